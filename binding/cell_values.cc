#include "binding/cell_values.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_types.h"
#include "binding/tcl_private.h"
#include "engine/handler.h"
#include "engine/row.h"
#include "engine/view.h"

namespace lodextcl {
namespace {

// True when the row's view has a column of that name holding subviews.
bool holdsSubviews(const lodex::RowRef& row, const lodex::Property& property) {
  lodex::Sequence& sequence = *row.GetSequence();
  const int column = sequence.PropertyIndex(property.Id());
  return column >= 0 && sequence.HandlerAt(column).PropertyOf().Type() == 'V';
}

// True when the row's column of that name holds subviews while the word asks for another type:
// such a cell holds a table reference, which no other type may read or overwrite.
bool mismatchesSubviewColumn(const lodex::RowRef& row, const lodex::Property& property) {
  return property.Type() != 'V' && holdsSubviews(row, property);
}

// The completion of a cell write: an error when the engine stored nothing, which for a row that
// exists means the column or the value did not fit in memory.
int stored(Tcl_Interp* interp, bool done) {
  if (done) return TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kTooLarge, -1));
  return TCL_ERROR;
}

// A subview cell's row count, taken from the subview itself: a computed view (a group-by, say)
// holds its subviews as references, whose item size is no row count. Asked through another
// column type it is that item's size, never a pointer read out of it.
Tcl_Obj* subviewSize(const lodex::RowRef& row, const lodex::Property& property) {
  if (holdsSubviews(row, property)) {
    return Tcl_NewIntObj(lodex::CellRef(row.AsCursor(), property).GetView().Size());
  }
  const int rows = row.GetSequence()->ItemSize(row.Row(), property.Id());
  return Tcl_NewIntObj(rows < 0 ? 0 : rows);
}

// An empty value stores the type's default (0, 0.0 or an empty subview), as an empty item does
// in the engine. Any other value that did not convert fails with the message of `convert`, run
// again with the interpreter: the first try left no text form or message behind.
template <typename Convert>
int storeDefaultOrFail(Tcl_Interp* interp, const lodex::CellRef& cell, Tcl_Obj* value,
                       Convert convert) {
  if (textOf(value).empty()) return stored(interp, cell.SetBytes(lodex::Bytes()));
  convert(interp);
  return TCL_ERROR;
}

}  // namespace

int getColumnInteger(Tcl_Interp* interp, Tcl_Obj* value, char type, Tcl_WideInt& number) {
  const bool narrow = type == 'I';
  const Tcl_WideInt lowest = narrow ? INT32_MIN : INT64_MIN;
  const Tcl_WideInt highest = narrow ? INT32_MAX : INT64_MAX;
  ClientData data = nullptr;
  int kind = 0;
  const bool beyondWide = TclGetNumberFromObj(nullptr, value, &data, &kind) == TCL_OK &&
                          kind == TCL_NUMBER_BIG;
  if (!beyondWide) {
    if (Tcl_GetWideIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
    if (number >= lowest && number <= highest) return TCL_OK;
  }
  if (interp != nullptr) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kIntegerTooLarge, -1));
    Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", msg::kIntegerTooLarge, nullptr);
  }
  return TCL_ERROR;
}

Tcl_Obj* getValue(const lodex::RowRef& row, const lodex::Property& property) {
  if (mismatchesSubviewColumn(row, property)) return nullptr;
  if (property.Type() == 'V') return subviewSize(row, property);
  // Read by the property's id, as a cell reference reads, without copying the property into one;
  // a view without the property leaves the value empty, its type's default.
  lodex::Bytes value;
  static_cast<void>(row.GetSequence()->GetValue(row.Row(), property.Id(), value));
  switch (property.Type()) {
    case 'S': {
      // Up to the terminating zero, and never past the item: a word such as "n:S" may read a
      // column of another type.
      const char* text = reinterpret_cast<const char*>(value.Contents());
      return Tcl_NewStringObj(text, static_cast<int>(strnlen(text, value.Size())));
    }
    case 'B':
      return Tcl_NewByteArrayObj(value.Contents(), value.Size());
    case 'I':
      return Tcl_NewIntObj(value.As<int32_t>());
    case 'L':
      return Tcl_NewWideIntObj(value.As<int64_t>());
    case 'F':
      return Tcl_NewDoubleObj(value.As<float>());
    case 'D':
      return Tcl_NewDoubleObj(value.As<double>());
    default:
      return nullptr;
  }
}

int setValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& property,
             Tcl_Obj* value) {
  if (mismatchesSubviewColumn(row, property)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kUnsupportedType, -1));
    return TCL_ERROR;
  }
  if (property.Id() == lodex::PropertyRegistry::kNoId) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kTooManyNames, -1));
    return TCL_ERROR;
  }
  if (!row.GetSequence()->KeepsColumn(property)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kNotInLayout, -1));
    return TCL_ERROR;
  }
  const lodex::CellRef cell(row.AsCursor(), property);
  switch (property.Type()) {
    case 'S':
      return stored(interp, cell.SetString(textOf(value)));
    case 'B': {
      int length = 0;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
      return stored(interp, cell.SetBytes(lodex::Bytes(bytes, length, false)));
    }
    case 'I':
    case 'L': {
      Tcl_WideInt number = 0;
      auto convert = [&](Tcl_Interp* to) {
        return getColumnInteger(to, value, property.Type(), number);
      };
      if (convert(nullptr) != TCL_OK) return storeDefaultOrFail(interp, cell, value, convert);
      return stored(interp, property.Type() == 'I' ? cell.SetInt(static_cast<int32_t>(number))
                                                   : cell.SetLong(number));
    }
    case 'F':
    case 'D': {
      double number = 0;
      auto convert = [&](Tcl_Interp* to) { return Tcl_GetDoubleFromObj(to, value, &number); };
      if (convert(nullptr) != TCL_OK) return storeDefaultOrFail(interp, cell, value, convert);
      const bool done = property.Type() == 'F' ? cell.SetFloat(number) : cell.SetDouble(number);
      return stored(interp, done);
    }
    default:
      // A subview is never replaced through its cell, not even by an empty value: its rows stay.
      Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kUnsupportedType, -1));
      return TCL_ERROR;
  }
}

}  // namespace lodextcl

namespace lodextcl {
namespace {

// The value of one cell, or its stored size (-1 when the view lacks the property). Null after
// failing the call for a type that has no script value.
Tcl_Obj* cellResult(Call& call, const CursorRow& row, const lodex::Property& property, bool size) {
  if (size) return Tcl_NewIntObj(row.view.GetSequence()->ItemSize(row.row, property.Id()));
  Tcl_Obj* value = getValue(row.ref(), property);
  if (value == nullptr) call.fail(msg::kUnsupportedType);
  return value;
}

// Appends the cell's result to the list; false after failing the call.
bool appendCell(Call& call, Tcl_Obj* list, const CursorRow& row, const lodex::Property& property,
                bool size) {
  Tcl_Obj* value = cellResult(call, row, property, size);
  if (value == nullptr) return false;
  Tcl_ListObjAppendElement(nullptr, list, value);
  return true;
}

// Name/value pairs of every property of the row's view except subviews.
Tcl_Obj* allCells(Call& call, const CursorRow& row, bool size) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < row.view.PropertyCount(); ++i) {
    const lodex::Property property = row.view.PropertyAt(i);
    if (property.Type() == 'V') continue;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(property.Name().c_str(), -1));
    if (!appendCell(call, list, row, property, size)) break;
  }
  return list;
}

// The values of the named properties, in the given order (the list is made with room for all).
Tcl_Obj* namedCells(Call& call, const CursorRow& row, bool size, int count, Tcl_Obj* const words[]) {
  Tcl_Obj* list = Tcl_NewListObj(count, nullptr);
  for (int i = 0; i < count; ++i) {
    if (!appendCell(call, list, row, asProperty(words[i], row.view), size)) break;
  }
  return list;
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
    setResultUnlessFailed(call, cellResult(call, row, asProperty(words[0], row.view), sizes));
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
