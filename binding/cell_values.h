// Conversion between script values and engine cells, by the property's type letter.
#pragma once

#include <tcl.h>

#include "engine/util/bytes.h"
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

// The cell's value as a new script value, by the word's type letter: S as text, B as a byte
// array, I, L as integers, F, D as doubles, V as the subview's row count. A word whose letter
// differs from the column's reads the stored value converted by value, as writing it into a
// column of the word's type would convert it (5 read as S is "5", as D 5.0); a view without the
// column reads the word's type default. Null, with the message in `interp` unless it is null,
// for a value that does not convert (the refusals of writeOutcome), for any type with no script
// value and for a subview column read through another type ("unsupported property type").
// Given `reuse`, an unshared value the caller holds, the cell's value replaces its own and it is
// returned instead of a new one (left as it was when the result is null).
Tcl_Obj* getValue(Tcl_Interp* interp, const lodex::RowRef& row, const lodex::Property& property,
                  Tcl_Obj* reuse = nullptr);

// getValue through `column`, a reader of the property's column in the row's sequence made while
// its columns were as they are: for many reads of one column, which then skip its lookup.
Tcl_Obj* readValue(Tcl_Interp* interp, const lodex::ColumnReader& column,
                   const lodex::RowRef& row, const lodex::Property& property,
                   Tcl_Obj* reuse = nullptr);

// The value at `row` of a column whose type is the word's, for the types the reader takes
// straight from their columns (S, I, L, F, D: no conversion applies), as readValue reads it; null
// for any other type, which readValue reads.
Tcl_Obj* readStored(const lodex::ColumnReader& column, int row, Tcl_Obj* reuse = nullptr);

// The stored item `item` of a column of type `column` as an item of the word's type `word`:
// itself when both store alike or it is empty (every type's default), otherwise replaced by the
// value converted (lodex::ConvertForWrite). Anything but kStored is a refusal that leaves `item`
// as it was.
lodex::WriteResult itemAs(char column, char word, lodex::Bytes& item);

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

// What setValue stores for the value in a row of `view`, made without writing: `property` gets the
// column's property it is written as (writtenAs), `item` its bytes in that type (empty for the
// type's default). TCL_ERROR, with setValue's refusal in `interp`, for a value that setValue
// refuses before the engine sees it.
int cellItem(Tcl_Interp* interp, const lodex::View& view, const lodex::Property& word, Tcl_Obj* value,
             lodex::Property& property, lodex::Bytes& item);

// cellItem once the property the value is written as is known (writtenAs of the word, whose type
// letter is `wordType`): the item alone.
int itemFor(Tcl_Interp* interp, const lodex::View& view, char wordType,
            const lodex::Property& property, Tcl_Obj* value, lodex::Bytes& item);

}  // namespace lodextcl
