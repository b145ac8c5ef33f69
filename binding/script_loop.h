// The iteration shared by lodex::loop and the loop operation of view objects: a position that
// runs from first towards limit by step while a body is evaluated.
#pragma once

#include <tcl.h>

namespace lodextcl {

class Call;

// 64 bits on every platform (a long has 32 on Windows), so that a script loops the same anywhere.
struct LoopRange {
  Tcl_WideInt position = 0;
  Tcl_WideInt limit = 0;
  Tcl_WideInt step = 1;
};

// Reads first, limit and step, in that order, from the expressions of `words` (up to three; the
// others keep their values). False after failing the call with the expression's message.
bool readLoopRange(Call& call, int count, Tcl_Obj* const words[], LoopRange& range);

// Stores a loop position for the body; false after failing the call.
using StorePosition = bool (*)(Call& call, Tcl_WideInt position, void* data);

// Runs `body` for each position of the range, calling `store` with the position first (a store
// that returns false ends the loop with the call's error code). The position is also stored,
// with `storeAtEnd`, once it has left the range, unless that is null. break and continue work as
// in Tcl loops; an error gets the body line added to errorInfo; return and other codes end the
// loop with that code. A loop that ends normally resets the interpreter's result.
int runLoop(Call& call, LoopRange& range, Tcl_Obj* body, StorePosition store,
            StorePosition storeAtEnd, void* data);

}  // namespace lodextcl
