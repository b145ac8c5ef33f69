// Whole rows for the commands: the property words of a view, reading a row into a call's result,
// and setting property/value pairs, each cell converted as cell_values.h converts it.
#pragma once

#include <tcl.h>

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
