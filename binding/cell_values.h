// Conversion between script values and engine cells, by the property's type letter.
#pragma once

#include <tcl.h>

#include "engine/cursor.h"
#include "engine/property.h"

namespace lodextcl {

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

namespace lodex {
class View;
}

namespace lodextcl {

class Call;
struct CursorRow;

// The property words of the view in column order: the bare name for type S, otherwise the name,
// ":" and the type letter.
Tcl_Obj* propertyWords(const lodex::View& view);

// Reads the row into the call's result (unless the call fails): without property words a
// name/value list of every property except subviews, with one word that value alone, with
// several the list of their values; with `sizes`, stored sizes instead of values (-1 for a
// property the view lacks). A type without a script value fails with "unsupported property type".
int readRow(Call& call, const CursorRow& row, bool sizes, int count, Tcl_Obj* const words[]);

// Sets property/value pairs of `words` (count words; a trailing property without a value is
// ignored) into the row, each property word resolved against the row's view. Stops at the first
// value that does not convert and fails the call with its message.
int setPairs(Call& call, const CursorRow& row, int count, Tcl_Obj* const words[]);

}  // namespace lodextcl
