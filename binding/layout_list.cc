#include "binding/layout_list.h"

#include "binding/path_grammar.h"

namespace lodextcl {
namespace {

// Drops a trailing ":S" from the field that ends the layout so far.
void endField(std::string& layout, std::size_t fieldStart) {
  if (layout.size() >= fieldStart + 2 && layout.ends_with(":S")) layout.resize(layout.size() - 2);
}

}  // namespace

std::string layoutFromDescription(std::string_view description) {
  std::string layout;
  std::size_t fieldStart = 0;
  for (const char c : description) {
    if (isTokenChar(static_cast<unsigned char>(c))) {
      layout += c;
    } else if (c == ',') {
      endField(layout, fieldStart);
      layout += ' ';
      fieldStart = layout.size();
    } else if (c == '[') {
      const std::string name = layout.substr(fieldStart);
      layout.resize(fieldStart);
      layout += "{" + name + " {";
      fieldStart = layout.size();
    } else if (c == ']') {
      endField(layout, fieldStart);
      layout += "}}";
    }
  }
  endField(layout, fieldStart);
  return layout;
}

bool descriptionFromLayout(Tcl_Interp* interp, Tcl_Obj* layout, std::string& fields) {
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(interp, layout, &count, &elements) != TCL_OK) return false;
  for (int i = 0; i < count; ++i) {
    int words = 0;
    Tcl_Obj** parts = nullptr;
    if (Tcl_ListObjGetElements(interp, elements[i], &words, &parts) != TCL_OK) return false;
    if (i > 0) fields += ',';
    if (words > 0) fields += Tcl_GetString(parts[0]);
    if (words > 1) {
      fields += '[';
      if (!descriptionFromLayout(interp, parts[1], fields)) return false;
      fields += ']';
    }
  }
  return true;
}

}  // namespace lodextcl
