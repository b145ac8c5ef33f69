#include "binding/row_values.h"

#include <string>
#include <vector>

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodextcl {
namespace {

// `value`, or null after failing the call when it is null.
Tcl_Obj* failedUnless(Call& call, Tcl_Obj* value) {
  if (value == nullptr) call.fail();
  return value;
}

// The value of one cell, or its stored size (-1 when the view lacks the property). Null after
// failing the call for a type that has no script value or a value that does not convert to it.
Tcl_Obj* cellResult(Call& call, const CursorRow& row, const lodex::Property& property, bool size) {
  if (size) return Tcl_NewIntObj(row.view.GetSequence()->ItemSize(row.row, property.Id()));
  return failedUnless(call, getValue(call.interp, row.ref(), property));
}

// cellResult of the property a word names, its value read through the column reader kept with
// the word's resolution.
Tcl_Obj* wordResult(Call& call, const CursorRow& row, Tcl_Obj* word, bool size) {
  if (size) return cellResult(call, row, asProperty(word, row.view), true);
  Tcl_Obj* value = nullptr;
  wordValues(call.interp, row, 1, &word, &value);
  return failedUnless(call, value);
}

// Appends a cell's result to the list; false when it is null (the call failed).
bool appendCell(Tcl_Obj* list, Tcl_Obj* value) {
  if (value == nullptr) return false;
  Tcl_ListObjAppendElement(nullptr, list, value);
  return true;
}

// Frees the values, which nothing holds yet (null ones are skipped).
void freeValues(Tcl_Obj* const values[], int count) {
  for (int i = 0; i < count; ++i) {
    if (values[i] == nullptr) continue;
    Tcl_IncrRefCount(values[i]);
    Tcl_DecrRefCount(values[i]);
  }
}

// Name/value pairs of every property of the row's view except subviews.
Tcl_Obj* allCells(Call& call, const CursorRow& row, bool size) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < row.view.PropertyCount(); ++i) {
    const lodex::Property property = row.view.PropertyAt(i);
    if (property.Type() == 'V') continue;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(property.Name().c_str(), -1));
    if (!appendCell(list, cellResult(call, row, property, size))) break;
  }
  return list;
}

// The values of the named properties, in the given order: made first, then the list at once,
// the workspace's kept list when the script holds it no more (null when one fails).
Tcl_Obj* namedCells(Call& call, const CursorRow& row, bool size, int count, Tcl_Obj* const words[]) {
  constexpr int kOnStack = 16;
  Tcl_Obj* onStack[kOnStack];
  std::vector<Tcl_Obj*> onHeap(count > kOnStack ? static_cast<std::size_t>(count) : 0);
  Tcl_Obj** values = count > kOnStack ? onHeap.data() : onStack;
  KeptList& kept = call.workspace.rowValues();
  int made = 0;
  if (size) {
    for (; made < count; ++made) values[made] = wordResult(call, row, words[made], true);
  } else {
    // The values are made in the spares the script has let go of where there are some.
    kept.takeSpares(count, values);
    made = wordValues(call.interp, row, count, words, values);
  }
  if (made < count) {
    call.fail();
    // Past the failed value, only the spares taken remain.
    freeValues(values, size ? made : count);
    return nullptr;
  }
  return kept.fill(count, values);
}

void setResultUnlessFailed(Call& call, Tcl_Obj* result) {
  if (!call.failed()) {
    Tcl_SetObjResult(call.interp, result);
  } else if (result != nullptr) {
    Tcl_IncrRefCount(result);
    Tcl_DecrRefCount(result);
  }
}

}  // namespace

Tcl_Obj* propertyWords(const lodex::View& view) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < view.PropertyCount(); ++i) {
    const lodex::Property property = view.PropertyAt(i);
    std::string word = property.Name();
    if (property.Type() != 'S') word += std::string(":") + property.Type();
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
  }
  return list;
}

int readRow(Call& call, const CursorRow& row, bool sizes, int count, Tcl_Obj* const words[]) {
  if (count == 0) {
    setResultUnlessFailed(call, allCells(call, row, sizes));
  } else if (count == 1) {
    setResultUnlessFailed(call, wordResult(call, row, words[0], sizes));
  } else {
    setResultUnlessFailed(call, namedCells(call, row, sizes, count, words));
  }
  return call.errorCode();
}

int setPairs(Call& call, const CursorRow& row, int count, Tcl_Obj* const words[]) {
  for (int i = 0; i + 1 < count; i += 2) {
    const lodex::Property property = asProperty(words[i], row.view);
    if (setValue(call.interp, row.ref(), property, words[i + 1]) != TCL_OK) return call.fail();
  }
  return call.errorCode();
}

}  // namespace lodextcl
