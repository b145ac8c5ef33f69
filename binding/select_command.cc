// lodex::select: the row numbers of a view whose cells equal given values.

#include <string_view>
#include <vector>

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "engine/compare.h"
#include "engine/row.h"

namespace lodextcl {
namespace {

constexpr const char* kOptions[] = {"-min",   "-max",   "-exact", "-glob", "-regexp", "-keyword",
                                    "-first", "-count", "-sort",  "-rsort", "-globnc", nullptr};
enum Option { kFirst = 6, kCount = 7, kSort = 8, kRsort = 9, kGlobnc = 10 };

// A plain equality condition reduced to what decides it: the property the props list named last,
// and the criterion converted to that property's type. A criterion that does not convert for
// some property of the list matches no row.
struct Equality {
  lodex::Property property;
  lodex::Bytes criterion;
  bool convertible;
};

// Builds the condition from a props list and a value; false when the list names no property.
bool makeEquality(Tcl_Interp* interp, const lodex::View& view, Tcl_Obj* props, Tcl_Obj* value,
                  std::vector<Equality>& conditions) {
  int count = 0;
  Tcl_Obj** words = nullptr;
  if (Tcl_ListObjGetElements(nullptr, props, &count, &words) != TCL_OK || count == 0) return false;
  bool convertible = true;
  lodex::Row scratch;
  lodex::Property property = asProperty(words[0], view);
  for (int i = 0; i < count; ++i) {
    property = asProperty(words[i], view);
    convertible = convertible && setValue(interp, scratch.AsRowRef(), property, value) == TCL_OK;
  }
  lodex::Bytes criterion;
  if (convertible) {
    lodex::Bytes stored;
    static_cast<void>(scratch.AsCursor().sequence->GetValue(0, property.Id(), stored));
    criterion = lodex::Bytes(stored.Contents(), stored.Size(), true);
  }
  conditions.push_back({property, criterion, convertible});
  return true;
}

// Checks the words of an option other than a plain condition and fails: only equality
// conditions are searched in this build.
int otherOption(Call& call, int option, int remaining) {
  const bool isCondition = option < kFirst || option == kGlobnc;
  if (isCondition && remaining < 3) return call.fail(msg::kNotEnoughArguments);
  return call.fail(msg::kSelectEqualityOnly);
}

bool matches(const lodex::View& view, int row, const std::vector<Equality>& conditions) {
  for (const Equality& condition : conditions) {
    if (!condition.convertible) return false;
    lodex::Bytes cell;
    static_cast<void>(view.GetSequence()->GetValue(row, condition.property.Id(), cell));
    if (lodex::CompareValues(condition.property.Type(), condition.criterion, cell) != 0) {
      return false;
    }
  }
  return true;
}

// Lets the view narrow the rows to scan with a key row of the conditions' criteria (views with a
// key lookup do; stored views keep the whole range). False when no row can match.
bool narrowRange(const lodex::View& view, const std::vector<Equality>& conditions, int& first,
                 int& count) {
  lodex::Row key;
  bool any = false;
  for (const Equality& condition : conditions) {
    if (!condition.convertible) return false;
    key[condition.property].Set(condition.criterion);
    any = true;
  }
  return !any || view.Restrict(key.AsRowRef(), first, count) == 0;
}

}  // namespace

/*
 * lodex::select path ?prop value ...?
 *   The numbers of the rows of the path's view whose cells equal every given value, as a list of
 *   integers (texts compare without regard to letter case, numbers by value). A props word may
 *   list several properties. A single word left over at the end is ignored; a path naming no
 *   view gives an empty list. The option forms (-min, -glob, -sort, ...) are recognised and
 *   refused: this build searches by equality only.
 */
int selectCommand(Call& call) {
  const lodex::View view = toCursor(call.interp, call.objv[1]).path->view();
  std::vector<Equality> conditions;
  for (int i = 2; call.objc - i >= 2; i += 2) {
    if (Tcl_GetString(call.objv[i])[0] == '-') {
      int option = 0;
      if (Tcl_GetIndexFromObj(call.interp, call.objv[i], kOptions, "option", 0, &option) !=
          TCL_OK) {
        return call.fail();
      }
      return otherOption(call, option, call.objc - i);
    }
    makeEquality(call.interp, view, call.objv[i], call.objv[i + 1], conditions);
  }
  Tcl_Obj* rows = Tcl_NewListObj(0, nullptr);
  int first = 0;
  int count = view.Size();
  if (narrowRange(view, conditions, first, count)) {
    for (int row = first; row < first + count && row < view.Size(); ++row) {
      if (matches(view, row, conditions)) Tcl_ListObjAppendElement(nullptr, rows, Tcl_NewIntObj(row));
    }
  }
  Tcl_SetObjResult(call.interp, rows);
  return TCL_OK;
}

}  // namespace lodextcl
