// Conversion between a view's structure description (name:S,parent:I,files[name:S,size:I]) and
// its script form, the layout list (name parent:I {files {name size:I}}).
#pragma once

#include <tcl.h>

#include <string>
#include <string_view>

namespace lodextcl {

// The layout list of a description's fields: token characters are copied, a trailing ":S" of a
// field is dropped (string is the default type), "," separates elements, a subview's fields
// become a nested two-element list, other characters are dropped.
std::string layoutFromDescription(std::string_view description);

// The fields of a layout list joined by ",": an element's first word, followed, when it has a
// second word, by that word's own fields in brackets; further words are ignored. False, with the
// interpreter's list message when the layout or a nested layout is not a list, or with "layout is
// nested too deeply" when the brackets would nest deeper than a description may.
bool descriptionFromLayout(Tcl_Interp* interp, Tcl_Obj* layout, std::string& fields);

}  // namespace lodextcl
