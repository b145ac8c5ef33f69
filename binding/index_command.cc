// lodex::index: declaring, listing and dropping the indexes that select searches use.

#include <cstring>
#include <string_view>
#include <vector>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "engine/query/index/index_search.h"

namespace lodextcl {
namespace {

enum Subcommand { kAdd, kDrop, kList };
constexpr const char* kSubcommands[] = {"add", "drop", "list", nullptr};
constexpr const char* kKinds[] = {"-hash", "-ordered", nullptr};

// The key a drop names by `word` when the view has no such column (it was removed or converted
// after the declaration): a bare name stands for the declared key of that name, whatever its type.
lodex::Property droppedKey(Tcl_Obj* word, const lodex::Property& resolved,
                           const std::vector<lodex::IndexDeclaration>& declared) {
  if (std::strchr(Tcl_GetString(word), ':') != nullptr) return resolved;
  for (const lodex::IndexDeclaration& declaration : declared) {
    for (const lodex::Property& key : declaration.keys) {
      if (key.Id() == resolved.Id()) return key;
    }
  }
  return resolved;
}

// Reads ?-hash|-ordered? prop ?prop ...? from objv[3] on into the declaration; for add, each
// property must be a column of the view, of the type the word gives, and no subview; a drop
// (`declared` given: the view's declarations) also names keys whose columns are gone. False after
// failing the call.
bool takeKeys(Call& call, const lodex::View& view, lodex::IndexDeclaration& declaration,
              const std::vector<lodex::IndexDeclaration>* declared) {
  int first = 3;
  if (first < call.objc && Tcl_GetString(call.objv[first])[0] == '-') {
    int kind = 0;
    if (!lookUpWord(call, call.objv[first], kKinds, kind)) return false;
    declaration.kind = kind == 0 ? lodex::IndexKind::kHash : lodex::IndexKind::kOrdered;
    ++first;
  }
  const auto refuse = [&call](const char* message) {
    call.fail(message);
    return false;
  };
  if (first >= call.objc) return refuse(msg::kNoKey);
  for (int i = first; i < call.objc; ++i) {
    lodex::Property key = asProperty(call.objv[i], view);
    const int column = view.PropertyIndex(key.Id());
    const bool present = column >= 0 && view.PropertyAt(column).Type() == key.Type();
    if (!present && declared == nullptr) return refuse(msg::kNotInView);
    if (column < 0 && declared != nullptr) key = droppedKey(call.objv[i], key, *declared);
    if (key.Type() == 'V') return refuse(msg::kIndexKeyIsView);
    declaration.keys.push_back(key);
  }
  return true;
}

// The declarations as a list of {kind {prop ...}} pairs, each prop as "name:T".
Tcl_Obj* declarationList(const std::vector<lodex::IndexDeclaration>& declarations) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const lodex::IndexDeclaration& declaration : declarations) {
    Tcl_Obj* keys = Tcl_NewListObj(0, nullptr);
    for (const lodex::Property& key : declaration.keys) {
      const std::string word = key.Name() + ':' + key.Type();
      Tcl_ListObjAppendElement(nullptr, keys, Tcl_NewStringObj(word.c_str(), -1));
    }
    Tcl_Obj* pair[] = {
        Tcl_NewStringObj(declaration.kind == lodex::IndexKind::kHash ? "hash" : "ordered", -1),
        keys};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  return list;
}

int changeIndex(Call& call, StorageItem& item, const lodex::View& view, std::string_view name,
                int subcommand) {
  lodex::IndexDeclaration declaration{std::string(name), lodex::IndexKind::kHash, {}};
  lodex::IndexCatalog& indexes = item.indexes();
  const std::vector<lodex::IndexDeclaration> declared =
      subcommand == kAdd ? std::vector<lodex::IndexDeclaration>() : indexes.List(name);
  if (!takeKeys(call, view, declaration, subcommand == kAdd ? nullptr : &declared)) {
    return call.errorCode();
  }
  switch (subcommand == kAdd ? indexes.Add(declaration) : indexes.Drop(declaration)) {
    case lodex::IndexChange::kDone:
    case lodex::IndexChange::kExists:
      break;
    case lodex::IndexChange::kMissing:
      return call.fail(msg::kNoIndex);
    case lodex::IndexChange::kNoView:
      return call.fail(msg::kNoView);
    case lodex::IndexChange::kNoProperty:
      return call.fail(msg::kNotInView);
    case lodex::IndexChange::kNameTaken:
      return call.fail(msg::kIndexViewNameTaken);
    case lodex::IndexChange::kFailed:
      return call.fail(msg::kIndexNotBuilt);
  }
  // The declarations live in a top-level view of their own, which this may have made or removed.
  detachPaths(item);
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return TCL_OK;
}

}  // namespace

/*
 * lodex::index option tag.view ?-hash|-ordered? ?prop ...?
 *   add tag.view ?-hash|-ordered? prop ?prop ...?
 *       declares an index on the properties of the top-level view (a hash index unless
 *       -ordered) and builds it; declaring one that exists changes nothing. Result: the path.
 *   drop tag.view ?-hash|-ordered? prop ?prop ...?
 *       removes the declaration and its map; "no index on these properties" when there is none.
 *       A key whose column is gone may be named by its bare name.
 *   list tag.view
 *       the view's declarations, {kind {prop ...}} each, in the order they were made.
 *   The declarations and their maps are stored in the storage's view "_lodex_index" and are
 *   committed with it. lodex::select and the select of view objects use them on their own.
 *   Errors: the view must exist ("no view with this name"), each property added must be a column
 *   of it ("bad property: not in this view") and no subview; at least one is needed ("no key
 *   specified"); add fails with "view name taken: _lodex_index" when the storage has a view of
 *   that name that is not its own bookkeeping.
 */
int indexCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  std::string_view name;
  StorageItem* item = storageAndViewName(call, name);
  if (item == nullptr) return call.errorCode();
  if (!item->hasView(name)) return call.fail(msg::kNoView);
  if (subcommand == kList) {
    if (call.objc != 3) return call.failUsage();
    Tcl_SetObjResult(call.interp, declarationList(item->indexes().List(name)));
    return TCL_OK;
  }
  return changeIndex(call, *item, item->storage().ViewNamed(name), name, subcommand);
}

}  // namespace lodextcl
