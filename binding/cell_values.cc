#include "binding/cell_values.h"

#include <cstring>
#include <string_view>

#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_types.h"
#include "engine/handler.h"
#include "engine/row.h"
#include "engine/view.h"

namespace lodextcl {
namespace {

// True when the row's column of that name holds subviews while the word asks for another type:
// such a cell holds a table reference, which no other type may read or overwrite.
bool mismatchesSubviewColumn(const lodex::RowRef& row, const lodex::Property& property) {
  if (property.Type() == 'V') return false;
  lodex::Sequence& sequence = *row.GetSequence();
  const int column = sequence.PropertyIndex(property.Id());
  return column >= 0 && sequence.HandlerAt(column).PropertyOf().Type() == 'V';
}

// The completion of a cell write: an error when the engine stored nothing, which for a row that
// exists means the column or the value did not fit in memory.
int stored(Tcl_Interp* interp, bool done) {
  if (done) return TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kTooLarge, -1));
  return TCL_ERROR;
}

}  // namespace

Tcl_Obj* getValue(const lodex::RowRef& row, const lodex::Property& property) {
  if (mismatchesSubviewColumn(row, property)) return nullptr;
  const lodex::CellRef cell(row.AsCursor(), property);
  switch (property.Type()) {
    case 'S': {
      // Up to the terminating zero, and never past the item: a word such as "n:S" may read a
      // column of another type.
      const lodex::Bytes bytes = cell.GetBytes();
      const char* text = reinterpret_cast<const char*>(bytes.Contents());
      return Tcl_NewStringObj(text, static_cast<int>(strnlen(text, bytes.Size())));
    }
    case 'B': {
      const lodex::Bytes bytes = cell.GetBytes();
      return Tcl_NewByteArrayObj(bytes.Contents(), bytes.Size());
    }
    case 'I':
      return Tcl_NewIntObj(cell.GetInt());
    case 'L':
      return Tcl_NewWideIntObj(cell.GetLong());
    case 'F':
      return Tcl_NewDoubleObj(cell.GetFloat());
    case 'D':
      return Tcl_NewDoubleObj(cell.GetDouble());
    case 'V': {
      // The stored size of a subview cell is its row count; asked through another column type
      // it is that item's size, never a pointer read out of it.
      const int rows = row.GetSequence()->ItemSize(row.Row(), property.Id());
      return Tcl_NewIntObj(rows < 0 ? 0 : rows);
    }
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
  const lodex::CellRef cell(row.AsCursor(), property);
  switch (property.Type()) {
    case 'S':
      return stored(interp, cell.SetString(textOf(value)));
    case 'B': {
      int length = 0;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(value, &length);
      return stored(interp, cell.SetBytes(lodex::Bytes(bytes, length, false)));
    }
    case 'I': {
      // Read as a 32-bit integer, so that a value too large for the cell is refused rather than
      // cut (a long has 64 bits here).
      int number = 0;
      if (Tcl_GetIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
      return stored(interp, cell.SetInt(number));
    }
    case 'L': {
      Tcl_WideInt number = 0;
      if (Tcl_GetWideIntFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
      return stored(interp, cell.SetLong(number));
    }
    case 'F':
    case 'D': {
      double number = 0;
      if (Tcl_GetDoubleFromObj(interp, value, &number) != TCL_OK) return TCL_ERROR;
      const bool done = property.Type() == 'F' ? cell.SetFloat(number) : cell.SetDouble(number);
      return stored(interp, done);
    }
    default:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kUnsupportedType, -1));
      return TCL_ERROR;
  }
}

}  // namespace lodextcl

namespace lodextcl {

int setPairs(Call& call, const CursorRow& row, int count, Tcl_Obj* const words[]) {
  for (int i = 0; i + 1 < count; i += 2) {
    const lodex::Property property = asProperty(words[i], row.view);
    if (setValue(call.interp, row.ref(), property, words[i + 1]) != TCL_OK) return call.fail();
  }
  return call.errorCode();
}

}  // namespace lodextcl
