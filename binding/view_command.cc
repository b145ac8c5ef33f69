// lodex::view: the structure of top-level views, view sizes, property lists and keyed lookup.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/cell_values.h"
#include "binding/row_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/layout_list.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/path_grammar.h"
#include "binding/view_object.h"
#include "binding/workspace.h"
#include "engine/table/field.h"
#include "engine/db/row.h"

namespace lodextcl {

// The storage named by the path's tag and the view name that must follow it alone, as the layout
// setter, delete and the index command require. Null after failing the call.
StorageItem* storageAndViewName(Call& call, std::string_view& name) {
  const std::string_view text = textOf(call.objv[2]);
  std::size_t pos = 0;
  StorageItem* item = call.workspace.findStorage(readToken(text, pos));
  if (item == nullptr) {
    call.fail(msg::kNoStorage);
    return nullptr;
  }
  const std::size_t start = pos;
  name = readToken(text, pos);
  if (name.empty() || start + name.size() != text.size()) {
    call.fail(msg::kBadViewName);
    return nullptr;
  }
  return item;
}

namespace {

enum Subcommand { kLayout, kDelete, kSize, kProperties, kLocate, kRestrict, kOpen, kNew, kInfo };
constexpr const char* kSubcommands[] = {"layout",   "delete", "size", "properties", "locate",
                                        "restrict", "open",   "new",  "info",       nullptr};

// The view of the path word; the empty view after failing the call when the path is refused.
lodex::View pathView(Call& call, Tcl_Obj* path) {
  const ObjectPath* usable = usablePath(call, path);
  return usable == nullptr ? lodex::View() : usable->view();
}

// The layout of tag.view; a trailing separator is let pass, anything after it is refused.
int getLayout(Call& call) {
  const std::string_view text = textOf(call.objv[2]);
  std::size_t pos = 0;
  StorageItem* item = call.workspace.findStorage(readToken(text, pos));
  if (item == nullptr) return call.fail(msg::kNoStorage);
  const std::string_view name = readToken(text, pos);
  if (pos < text.size()) return call.fail(msg::kBadViewName);
  if (!item->hasView(name)) return call.fail(msg::kNoView);
  const std::string layout = layoutFromDescription(item->storage().Describe(name));
  Tcl_SetObjResult(call.interp, Tcl_NewStringObj(layout.c_str(), -1));
  return TCL_OK;
}

int setLayout(Call& call) {
  std::string_view name;
  StorageItem* item = storageAndViewName(call, name);
  if (item == nullptr) return call.errorCode();
  if (!item->mayHoldView(name)) return call.fail(msg::kNoView);
  std::string description(name);
  // A layout that is no list at all leaves the bare name, which removes the view; a malformed
  // element inside a list is an error, so that a typo never drops a view and its data.
  int elements = 0;
  if (Tcl_ListObjLength(nullptr, call.objv[3], &elements) == TCL_OK) {
    std::string fields;
    if (!descriptionFromLayout(call.interp, call.objv[3], fields)) return call.fail();
    if (!fields.empty()) description += "[" + fields + "]";
  }
  switch (item->storage().ChangeLayout(description).status) {
    case lodex::LayoutStatus::kDone:
    case lodex::LayoutStatus::kRemoved: break;
    // Property words may carry brackets of their own.
    case lodex::LayoutStatus::kNestedTooDeep: return call.fail(msg::kNestedTooDeep);
    case lodex::LayoutStatus::kTooManyNames: return call.fail(msg::kTooManyNames);
    case lodex::LayoutStatus::kOutOfMemory: return call.fail(msg::kOutOfMemory);
  }
  detachPaths(*item);
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return TCL_OK;
}

int deleteView(Call& call) {
  std::string_view name;
  StorageItem* item = storageAndViewName(call, name);
  if (item == nullptr) return call.errorCode();
  if (!item->hasView(name)) return call.fail(msg::kNoView);
  // The view's index declarations go with it: kept, they would serve a later view of that name
  // they were not declared for. Dropped first, so that a failure deletes nothing.
  if (item->indexes().DropAll(name) != lodex::IndexChange::kDone) {
    return call.fail(msg::kIndexNotDropped);
  }
  if (item->storage().ChangeLayout(name).status == lodex::LayoutStatus::kOutOfMemory) {
    return call.fail(msg::kOutOfMemory);
  }
  detachPaths(*item);
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return TCL_OK;
}

int viewSize(Call& call) {
  int rows = 0;
  if (call.objc > 3 && Tcl_GetIntFromObj(call.interp, call.objv[3], &rows) != TCL_OK) {
    return call.fail();
  }
  const ObjectPath* usable = usablePath(call, call.objv[2]);
  if (usable == nullptr) return call.errorCode();
  const ObjectPath& path = *usable;
  lodex::View view = path.view();
  if (call.objc > 3) {
    if (rows < 0) return call.fail(msg::kNegative);
    if (path.leadsNowhere() || path.designatesRoot()) return call.fail(msg::kOutOfRange);
    if (!keepsRows(call, view)) return call.errorCode();
    const int before = view.Size();
    if (rows > before && (rows > kMaxRows || !view.SetSize(rows))) {
      return call.fail(msg::kTooLarge);
    }
    if (rows < before) view.SetSize(rows);
    // The rows cut off take their subviews along: cached paths into them must not keep those.
    if (view.Size() < before) invalidateBelow(path);
  }
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(view.Size()));
  return TCL_OK;
}

int listProperties(Call& call) {
  const lodex::View view = pathView(call, call.objv[2]);
  if (call.failed()) return call.errorCode();
  Tcl_SetObjResult(call.interp, propertyWords(view));
  return TCL_OK;
}

// A key row holding `count` key words in the view's leading properties, in order; keys beyond
// the view's properties have no column to go to and are ignored.
int buildKey(Call& call, const lodex::View& view, int count, Tcl_Obj* const words[],
             lodex::Row& key) {
  for (int i = 0; i < count && i < view.PropertyCount(); ++i) {
    if (setValue(call.interp, key.AsRowRef(), view.PropertyAt(i), words[i]) != TCL_OK) {
      return call.fail();
    }
  }
  return TCL_OK;
}

int locateKey(Call& call) {
  const lodex::View view = pathView(call, call.objv[2]);
  if (call.failed()) return call.errorCode();
  const bool force = call.objc > 3 && std::strcmp(Tcl_GetString(call.objv[3]), "-force") == 0;
  const int first = force ? 4 : 3;
  if (first >= call.objc) return call.fail(msg::kNoKey);
  lodex::Row key;
  if (buildKey(call, view, call.objc - first, call.objv + first, key) != TCL_OK) {
    return call.errorCode();
  }
  int position = 0;
  if (view.Locate(key.AsRowRef(), &position) == 0) {
    if (!force) return call.fail(msg::kKeyNotFound);
    if (toCursor(call.workspace, call.objv[2]).path->leadsNowhere()) {
      return call.fail(msg::kOutOfRange);
    }
    if (!keepsRows(call, view) || !takesRowOf(call, view, key.AsCursor())) {
      return call.errorCode();
    }
    lodex::View target = view;
    if (target.Size() >= kMaxRows || !target.InsertRows(position, key.AsRowRef(), 1)) {
      return call.fail(msg::kTooLarge);
    }
    invalidateBelow(*toCursor(call.workspace, call.objv[2]).path);
  }
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(position));
  return TCL_OK;
}

// restrict path map numkeys key ?key ...?: the rows of the path's view, hashed on its first
// numkeys properties, that may hold the keys. The hash table lives in the map's view: that of the
// view object the word names, else that of the word as a path; never the path's own view, whose
// rows it would overwrite. Fewer than 1 key is refused as for hash views.
int restrictRange(Call& call) {
  if (call.objc < 6) return call.fail(msg::kTooFewArgs);
  int keyCount = 0;
  if (Tcl_GetIntFromObj(call.interp, call.objv[4], &keyCount) != TCL_OK) return call.fail();
  if (keyCount < 1) return call.fail(msg::kKeyCount);
  const std::optional<lodex::View> object = findViewObject(call.interp, call.objv[3]);
  const lodex::View map = object ? *object : pathView(call, call.objv[3]);
  const lodex::View view = pathView(call, call.objv[2]);
  if (call.failed()) return call.errorCode();
  if (map.GetSequence() == view.GetSequence()) return call.fail(msg::kMapIsView);
  const lodex::View hashed = view.Hash(map, keyCount);
  lodex::Row key;
  if (buildKey(call, hashed, call.objc - 5, call.objv + 5, key) != TCL_OK) {
    return call.errorCode();
  }
  int first = 0;
  int count = hashed.Size();
  const int outcome = hashed.Restrict(key.AsRowRef(), first, count);
  Tcl_Obj* const values[] = {Tcl_NewIntObj(outcome), Tcl_NewIntObj(first), Tcl_NewIntObj(count)};
  Tcl_SetObjResult(call.interp, Tcl_NewListObj(3, values));
  return TCL_OK;
}

// open path ?name? and new ?name?: a view object on the path's view or on a new empty view.
int openObject(Call& call, int minimum) {
  if (call.objc < minimum || call.objc > minimum + 1) return call.fail(msg::kWrongNumberOfArgs);
  const lodex::View view = minimum == 3 ? pathView(call, call.objv[2]) : lodex::View();
  if (call.failed()) return call.errorCode();
  const std::string_view name = call.objc > minimum ? textOf(call.objv[minimum]) : "";
  Tcl_SetObjResult(call.interp, newViewObject(call.interp, view, name));
  return TCL_OK;
}

}  // namespace

/*
 * lodex::view option view ?arg?
 *   layout tag.view             the view's layout list (properties and nested subviews)
 *   layout tag.view layout      restructures the view to the layout (keeping the data of the
 *                               properties that remain); an empty layout, or a word that is no
 *                               list, removes the view; a malformed element fails, changing nothing
 *   delete tag.view             removes the top-level view
 *   size path ?rows?            the row count, after setting it when rows is given; rows cut
 *                               off make cached paths into their subviews stale; a negative
 *                               count fails with "view index is negative", changing nothing
 *   properties path, info path  the property words of the view
 *   locate path ?-force? key... the first row of a view sorted on its leading properties that
 *                               equals the keys; with -force a missing key is inserted in order
 *   open path ?name?            a view object on the path's view; result: its command name
 *   new ?name?                  a view object on a new empty view
 *   restrict path map numkeys key...  {outcome first count}: the range of rows of the path's
 *                               view, hashed on its first numkeys properties with the table kept
 *                               in map (a view object, or a path), that may hold the keys;
 *                               outcome -1 when none can
 * Layout changes and view deletion drop the cached views of the storage's paths. Nothing is
 * written through a path that passes through a missing row: "view index is out of range". A path
 * whose tag is not open ("no storage with this name"), or with a part that names nothing (no
 * subview "x" in path "...", bad row number "x" in path "..."), is refused by every subcommand.
 * Growing a view beyond kMaxRows rows, or beyond what memory holds, fails with "view index is
 * too large" and adds nothing.
 */
int viewCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  if (subcommand == kNew) return openObject(call, 2);
  if (call.objc < 3) return call.failUsage();
  switch (subcommand) {
    case kLayout: return call.objc == 3 ? getLayout(call) : setLayout(call);
    case kDelete: return deleteView(call);
    case kSize: return viewSize(call);
    case kProperties:
    case kInfo: return listProperties(call);
    case kLocate: return locateKey(call);
    case kRestrict: return restrictRange(call);
    default: return openObject(call, 3);
  }
}

}  // namespace lodextcl
