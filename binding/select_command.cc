// lodex::select: the numbers of the rows of a view that satisfy conditions.

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/selector.h"

namespace lodextcl {
namespace {

constexpr const char* kOptions[] = {"-min",   "-max",   "-exact", "-glob", "-regexp", "-keyword",
                                    "-first", "-count", "-sort",  "-rsort", "-globnc", nullptr};
enum Option { kFirst = 6, kCount = 7, kSort = 8, kRsort = 9 };

// Takes the option at objv[i] and its arguments into the selector; returns the number of words
// used, or 0 after failing the call.
int takeOption(Call& call, Selector& selector, int i) {
  int option = 0;
  if (!lookUpWord(call, call.objv[i], kOptions, option)) return 0;
  int number = 0;
  switch (option) {
    case kFirst:
    case kCount:
      if (Tcl_GetIntFromObj(call.interp, call.objv[i + 1], &number) != TCL_OK) {
        call.fail();
        return 0;
      }
      option == kFirst ? selector.setFirst(number) : selector.setCount(number);
      return 2;
    case kSort:
    case kRsort:
      selector.addSort(call.objv[i + 1], option == kRsort);
      return 2;
    default:
      if (call.objc - i < 3) {
        call.fail(msg::kNotEnoughArguments);
        return 0;
      }
      selector.addCondition(static_cast<ConditionKind>(option), call.objv[i + 1], call.objv[i + 2]);
      return 3;
  }
}

}  // namespace

int takeSelectArguments(Call& call, Selector& selector, int first) {
  for (int i = first; call.objc - i >= 2;) {
    if (Tcl_GetString(call.objv[i])[0] != '-') {
      selector.addCondition(ConditionKind::kEquality, call.objv[i], call.objv[i + 1]);
      i += 2;
      continue;
    }
    const int used = takeOption(call, selector, i);
    if (used == 0) return call.errorCode();
    i += used;
  }
  return TCL_OK;
}

/*
 * lodex::select path ?condition ...?
 *   The numbers of the rows of the path's view that satisfy every condition, as a list of
 *   integers. Conditions, tested in order:
 *     props value              equal, in the property's type (texts without regard to case)
 *     -min / -max props value  not less / not greater, in the property's type
 *     -exact props text        the cell's text is the text, byte for byte
 *     -glob / -globnc props p  glob match, letter case significant / ignored
 *     -regexp props p          regular-expression match (a pattern that does not compile
 *                              matches no row)
 *     -keyword props word      a word of the cell starts with word, letter case ignored
 *   A props word lists property names; text conditions hold when any of them matches, typed
 *   ones are decided by the last. -first n starts at row n, -count n stops after n matches (a
 *   negative n: no limit), -sort / -rsort props sort those matches ascending / descending. A
 *   single word left over at the end is ignored; a path naming no view gives an empty list.
 */
int selectCommand(Call& call) {
  Selector selector(call.interp, toCursor(call.workspace, call.objv[1]).path->view());
  if (takeSelectArguments(call, selector, 2) != TCL_OK) return call.errorCode();
  Tcl_Obj* rows = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(rows);
  const int code = selector.run(rows, nullptr);
  if (code == TCL_OK) Tcl_SetObjResult(call.interp, rows);
  Tcl_DecrRefCount(rows);
  return code == TCL_OK ? TCL_OK : call.fail();
}

}  // namespace lodextcl
