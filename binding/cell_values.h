// Conversion between script values and engine cells, by the property's type letter.
#pragma once

#include <tcl.h>

#include "engine/cursor.h"
#include "engine/property.h"

namespace lodex {
class View;
}

namespace lodextcl {

// The type letter of the view's column of that property, or 0 when the view has none. A column
// of type V holds table references, which no value of another type may read or overwrite.
char columnType(const lodex::View& view, const lodex::Property& property);

// The cell's value as a new script value: S as text, B as a byte array, I, L as integers, F, D as
// doubles, V as the subview's row count. Null for any other type ("unsupported property type").
// Given `reuse`, an unshared value the caller holds, the cell's value replaces its own and it is
// returned instead of a new one (left as it was when the result is null).
Tcl_Obj* getValue(const lodex::RowRef& row, const lodex::Property& property,
                  Tcl_Obj* reuse = nullptr);

// Reads an integer for a column of type I (32 bits) or L (64 bits). The interpreter's own
// conversions wrap values of up to 32 (Tcl_GetIntFromObj) or 64 bits (Tcl_GetWideIntFromObj) of
// magnitude into their range; a value beyond the column's fails here with the interpreter's
// "integer value too large to represent" (left in `interp` unless it is null).
int getColumnInteger(Tcl_Interp* interp, Tcl_Obj* value, char type, Tcl_WideInt& number);

// Stores the script value into the cell; an empty value stores the type's default (0 or 0.0 for
// I, L, F and D). Fails, leaving the cell unchanged, with the interpreter library's conversion
// message, with its "integer value too large to represent" for an integer outside the cell's 32
// (I) or 64 (L) bits, with "unsupported property type" for any V value and for unknown types,
// with "too many property names" for a property the registry had no id for, with "property is
// not in the view's layout" for a property a commit would drop (see KeepsColumn), or with
// "view index is too large" when the engine stored nothing (the column or the value did not fit
// in memory).
int setValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& property,
             Tcl_Obj* value);

}  // namespace lodextcl
