#include "binding/layout_list.h"

#include "binding/messages.h"
#include "binding/path_grammar.h"
#include "engine/table/field.h"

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

namespace {

// Appends the fields of a layout nested `depth` lists deep in the view's layout. Deeper lists
// would make a description the engine refuses; stopping there also bounds the recursion.
bool appendFields(Tcl_Interp* interp, Tcl_Obj* layout, int depth, std::string& fields) {
  if (depth >= lodex::kMaxNesting) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kNestedTooDeep, -1));
    return false;
  }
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
      if (!appendFields(interp, parts[1], depth + 1, fields)) return false;
      fields += ']';
    }
  }
  return true;
}

}  // namespace

bool descriptionFromLayout(Tcl_Interp* interp, Tcl_Obj* layout, std::string& fields) {
  return appendFields(interp, layout, 0, fields);
}

}  // namespace lodextcl
