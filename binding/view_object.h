// View objects: script commands bound to one engine view, through which scripts reach the views
// that path texts cannot name (derived, composite and remapping views).
#pragma once

#include <tcl.h>

#include <optional>
#include <string_view>

#include "engine/db/view.h"

namespace lodextcl {

// Makes a view object on `view` (sharing its rows) and returns its command name: `name`, or when
// that is empty "view%d" from a process-wide counter starting at 0. A command of that name is
// replaced. The object lives until its command is deleted. REQUIRES: the binding is loaded in
// the interpreter.
Tcl_Obj* newViewObject(Tcl_Interp* interp, const lodex::View& view, std::string_view name = {});

// The view of the view object whose command the word names in the interpreter; none for any
// other word.
std::optional<lodex::View> findViewObject(Tcl_Interp* interp, Tcl_Obj* word);

// The view of the view object whose command the word names in the interpreter, or a new empty
// view for any other word.
lodex::View viewOfObject(Tcl_Interp* interp, Tcl_Obj* word);

}  // namespace lodextcl
