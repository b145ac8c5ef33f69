// Conversion between script values and engine cells, by the property's type letter.
#pragma once

#include <tcl.h>

#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/util/write_result.h"

namespace lodex {
class ColumnReader;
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

// getValue through `column`, a reader of the property's column in the row's sequence made while
// its columns were as they are: for many reads of one column, which then skip its lookup.
Tcl_Obj* readValue(const lodex::ColumnReader& column, const lodex::RowRef& row,
                   const lodex::Property& property, Tcl_Obj* reuse = nullptr);

// Reads an integer for a column of type I (32 bits) or L (64 bits). The interpreter's own
// conversions wrap values of up to 32 (Tcl_GetIntFromObj) or 64 bits (Tcl_GetWideIntFromObj) of
// magnitude into their range; a value beyond the column's fails here with the interpreter's
// "integer value too large to represent" (left in `interp` unless it is null).
int getColumnInteger(Tcl_Interp* interp, Tcl_Obj* value, char type, Tcl_WideInt& number);

// The property a write of `property` into a row of `view` goes through: the view's column of that
// name, whose type the value is converted to whatever type letter the word carried, or `property`
// itself when the view has no such column (the write adds one of the word's type).
lodex::Property writtenAs(const lodex::View& view, const lodex::Property& property);

// TCL_OK for a stored write; otherwise TCL_ERROR with the refusal's message in `interp`:
// "view index is too large" when the engine stored nothing (the row is gone, or the column or the
// value did not fit in memory), the interpreter's "integer value too large to represent" and
// "floating-point value too large to represent" for a number beyond an I, L or F column, and
// "value does not convert to the column's type" for a value with no equal in the column's type.
int writeOutcome(Tcl_Interp* interp, lodex::WriteResult result);

// Stores the script value into the cell, converted by the type of the cell's column (writtenAs),
// so that a type letter in the property word changes nothing once the column exists; an empty
// value stores the type's default (0 or 0.0 for I, L, F and D). Fails, leaving the cell unchanged,
// with the interpreter library's conversion message, with its "integer value too large to
// represent" for an integer outside the column's 32 (I) or 64 (L) bits, with its "floating-point
// value too large to represent" for a finite number beyond the largest 4-byte float (F), with
// "unsupported property type" for any V value or column and for words with a letter outside I, L,
// F, D, S, B and columns of unknown types, with "too many
// property names" for a property the registry had no id for, with "property is not in the view's
// layout" for a property a commit would drop (see KeepsColumn), or with the refusals of
// writeOutcome when the engine stored nothing (a computed view that writes into a column of
// another type, for one).
int setValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& word,
             Tcl_Obj* value);

}  // namespace lodextcl
