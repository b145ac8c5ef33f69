#include "binding/object_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/tcl_private.h"
#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/path_grammar.h"
#include "binding/workspace.h"

namespace lodextcl {
namespace {

// lodexCursor keeps the path in ptr1 and the row index in ptr2.
ObjectPath* pathOf(const Tcl_Obj* value) {
  return static_cast<ObjectPath*>(value->internalRep.twoPtrValue.ptr1);
}
int rowOf(const Tcl_Obj* value) {
  return static_cast<int>(reinterpret_cast<intptr_t>(value->internalRep.twoPtrValue.ptr2));
}

void freeCursor(Tcl_Obj* value) { pathOf(value)->release(); }

void duplicateCursor(Tcl_Obj* source, Tcl_Obj* copy) {
  pathOf(source)->addRef();
  copy->internalRep = source->internalRep;
  copy->typePtr = source->typePtr;
}

// Path text, then "!" and the row index when there is one ("!" only after a non-empty text).
void regenerateCursorText(Tcl_Obj* value) {
  std::string text = pathOf(value)->text();
  const int row = rowOf(value);
  if (row != -1) {
    if (!text.empty()) text += '!';
    text += std::to_string(row);
  }
  value->bytes = Tcl_Alloc(static_cast<unsigned>(text.size() + 1));
  text.copy(value->bytes, text.size());
  value->bytes[text.size()] = '\0';
  value->length = static_cast<int>(text.size());
}

// Cursors are made by toCursor, which needs the calling interpreter's workspace.
int cursorFromAny(Tcl_Interp* interp, Tcl_Obj* value) {
  Workspace* workspace = interp == nullptr ? nullptr : Workspace::of(interp);
  if (workspace == nullptr) return TCL_ERROR;
  toCursor(*workspace, value);
  return TCL_OK;
}

Tcl_ObjType cursorType = {"lodexCursor", freeCursor, duplicateCursor, regenerateCursorText,
                          cursorFromAny};

// A property word as resolved against one view. A bare name takes its type from the view's
// property of that name, so the resolution holds only for the same sequence (by serial: its
// address may belong to another one later), under the same layout generation (layouts, commits
// and loads may change types) and with the same number of columns (a write may add the named
// one).
struct ResolvedProperty {
  PropertyScope scope;
  lodex::Property property;
  // The reader of the view's column of the property, made on first use: it holds while the
  // scope does, as loop -bind's readers do.
  std::optional<lodex::ColumnReader> column;
};

// lodexProperty keeps an owned ResolvedProperty in ptr1.
ResolvedProperty* resolvedOf(const Tcl_Obj* value) {
  return static_cast<ResolvedProperty*>(value->internalRep.twoPtrValue.ptr1);
}

void freeProperty(Tcl_Obj* value) { delete resolvedOf(value); }

// A copy keeps only the text: it is resolved again on its first use.
void duplicateProperty(Tcl_Obj*, Tcl_Obj*) {}

// Property words convert when they are used against a view.
int propertyFromAny(Tcl_Interp*, Tcl_Obj*) { return TCL_OK; }

Tcl_ObjType propertyType = {"lodexProperty", freeProperty, duplicateProperty, nullptr,
                            propertyFromAny};

// The property that `text` names against `view`, whose scope is `scope`.
ResolvedProperty resolve(std::string_view text, const lodex::View& view,
                         const PropertyScope& scope) {
  std::string_view name = text;
  char type = 'S';
  if (name.size() > 2 && name[name.size() - 2] == ':') {
    type = name.back();
    name.remove_suffix(2);
  } else if (const int column = view.PropertyIndexByName(name); column >= 0) {
    type = view.PropertyAt(column).Type();
  }
  return {scope, lodex::Property(type, name), std::nullopt};
}

// Resolutions of words that hold another representation, in slots chosen by the word's address
// and the view. A script that uses the same literal word as a property and as a variable name
// (lassign [lodex::get $c id] id) would otherwise convert it back and forth on every use. The
// address only picks the slot: a slot holds for a word whose text is the same.
struct CachedWord {
  const Tcl_Obj* word;
  std::string text;
  ResolvedProperty resolved;
};
constexpr std::size_t kWordSlots = 64;
std::array<std::optional<CachedWord>, kWordSlots> wordCache;

ResolvedProperty& cachedResolution(Tcl_Obj* word, const lodex::View& view,
                                   const PropertyScope& scope) {
  const auto address = reinterpret_cast<std::uintptr_t>(word);
  std::optional<CachedWord>& slot = wordCache[((address >> 4) ^ scope.sequence) % kWordSlots];
  const std::string_view text = textOf(word);
  if (!slot || slot->word != word || slot->text != text || slot->resolved.scope != scope) {
    slot.emplace(CachedWord{word, std::string(text), resolve(text, view, scope)});
  }
  return slot->resolved;
}

void installCursor(Tcl_Obj* value, ObjectPath* path, int row) {
  value->internalRep.twoPtrValue.ptr1 = path;
  value->internalRep.twoPtrValue.ptr2 = reinterpret_cast<void*>(static_cast<intptr_t>(row));
  value->typePtr = &cursorType;
}

}  // namespace

void registerObjectTypes() {
  Tcl_RegisterObjType(&propertyType);
  Tcl_RegisterObjType(&cursorType);
}

CursorValue toCursor(Workspace& workspace, Tcl_Obj* value) {
  if (value->typePtr == &cursorType && pathOf(value)->isCurrent()) {
    return {pathOf(value), rowOf(value)};
  }
  // A stale representation goes only after the text is parsed again (its text is made from it
  // first when the value has none): the temporary row its path holds must not be freed between.
  const std::string_view text = textOf(value);
  int row = -1;
  ObjectPath* path = workspace.findByLastRowPrefix(text, row);
  if (path != nullptr) {
    path->addRef();
  } else {
    std::size_t used = 0;
    path = addPath(workspace, text, used);
    const std::string_view rest = text.substr(used);
    row = isRowIndex(rest) ? atoiOf(rest) : -1;
  }
  TclFreeIntRep(value);
  installCursor(value, path, row);
  return {path, row};
}

Tcl_Obj* newCursorObj(ObjectPath* path, int row) {
  Tcl_Obj* value = Tcl_NewObj();
  Tcl_InvalidateStringRep(value);
  installCursor(value, path, row);
  return value;
}

void setCursorRow(Tcl_Obj* value, int row) {
  value->internalRep.twoPtrValue.ptr2 = reinterpret_cast<void*>(static_cast<intptr_t>(row));
  Tcl_InvalidateStringRep(value);
}

const ObjectPath* usablePath(Call& call, Tcl_Obj* value) {
  const ObjectPath* path = toCursor(call.workspace, value).path;
  if (!path->refused()) return path;
  call.fail(path->fault().c_str());
  return nullptr;
}

CursorRow rowRef(Call& call, Tcl_Obj* value, RowCheck check) {
  const CursorValue cursor = toCursor(call.workspace, value);
  CursorRow result{cursor.path->view(), cursor.row};
  const int row = result.row;
  const int size = result.view.Size();
  if (cursor.path->refused()) {
    call.fail(cursor.path->fault().c_str());
    return result;
  }
  // A row of a view reached through a missing row is outside the storage in every mode.
  if (cursor.path->rowMissing()) {
    call.fail(msg::kOutOfRange);
    return result;
  }
  // A storage's root keeps its one row.
  const bool addsRows = check == RowCheck::kLimit || (check == RowCheck::kExtend && row != 0);
  if (addsRows && cursor.path->designatesRoot()) {
    call.fail(msg::kOutOfRange);
    return result;
  }
  switch (check) {
    case RowCheck::kExisting:
      if (row < 0 || row >= size) call.fail(msg::kOutOfRange);
      break;
    case RowCheck::kLimit:
      if (row > size) {
        call.fail(msg::kTooLarge);
      } else if (row < 0) {
        call.fail(msg::kNegative);
      } else {
        keepsRows(call, result.view);
      }
      break;
    case RowCheck::kExtend:
      if (row < 0) {
        call.fail(msg::kNegative);
      } else if (row >= size && keepsRows(call, result.view) &&
                 (row >= kMaxRows || !result.view.SetSize(row + 1))) {
        call.fail(refusedRowsMessage(result.view));
      }
      break;
  }
  return result;
}

bool keepsRows(Call& call, const lodex::View& view) {
  if (view.GetSequence()->KeepsRows()) return true;
  call.fail(msg::kNoView);
  return false;
}

bool takesRowOf(Call& call, const lodex::View& target, const lodex::Cursor& source) {
  if (writeOutcome(call.interp, target.GetSequence()->CheckRowOf(source)) != TCL_OK) {
    call.fail();
    return false;
  }
  if (target.GetSequence()->KeepsRowOf(source)) return true;
  call.fail(msg::kNotInLayout);
  return false;
}

const char* refusedRowsMessage(const lodex::View& view) {
  return lodex::LiesTooDeep(*view.GetSequence()) ? msg::kNestedTooDeep : msg::kTooLarge;
}

PropertyScope propertyScopeOf(const lodex::View& view) {
  return {view.GetSequence()->Serial(), layoutGeneration(), view.PropertyCount()};
}

namespace {

// resolution for a word that holds no resolution under `scope`. Kept out of line, so that the
// common case, a word resolved already, costs its callers no saved registers.
[[gnu::noinline]] ResolvedProperty& resolveAgain(Tcl_Obj* word, const lodex::View& view,
                                                 const PropertyScope& scope) {
  if (word->typePtr != nullptr && word->typePtr != &propertyType) {
    return cachedResolution(word, view, scope);
  }
  auto* resolved = new ResolvedProperty(resolve(textOf(word), view, scope));
  TclFreeIntRep(word);
  word->internalRep.twoPtrValue.ptr1 = resolved;
  word->internalRep.twoPtrValue.ptr2 = nullptr;
  word->typePtr = &propertyType;
  return *resolved;
}

// The resolution of the word against the view, whose scope is `scope`, kept as asProperty
// describes.
ResolvedProperty& resolution(Tcl_Obj* word, const lodex::View& view, const PropertyScope& scope) {
  if (word->typePtr == &propertyType && resolvedOf(word)->scope == scope) return *resolvedOf(word);
  return resolveAgain(word, view, scope);
}

}  // namespace

const lodex::Property& asProperty(Tcl_Obj* word, const lodex::View& view) {
  return resolution(word, view, propertyScopeOf(view)).property;
}

int wordValues(Tcl_Interp* interp, const CursorRow& row, int count, Tcl_Obj* const words[],
               Tcl_Obj* values[]) {
  const PropertyScope scope = propertyScopeOf(row.view);
  for (int i = 0; i < count; ++i) {
    ResolvedProperty& resolved = resolution(words[i], row.view, scope);
    if (!resolved.column) resolved.column.emplace(*row.view.GetSequence(), resolved.property.Id());
    const lodex::ColumnReader& column = *resolved.column;
    Tcl_Obj* const reuse = values[i];
    Tcl_Obj* value =
        column.Type() == resolved.property.Type() ? readStored(column, row.row, reuse) : nullptr;
    if (value == nullptr) value = readValue(interp, column, row.ref(), resolved.property, reuse);
    if (value == nullptr) return i;
    values[i] = value;
  }
  return count;
}

}  // namespace lodextcl
