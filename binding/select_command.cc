// lodex::select: the numbers of the rows of a view that satisfy conditions.

#include <iterator>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/selector.h"

namespace lodextcl {
namespace {

// What an option does: add a condition of its kind, or shape the search.
enum class OptionRole { kCondition, kFirst, kCount, kSort, kRsort };

struct SelectOption {
  const char* word;
  OptionRole role;
  ConditionKind kind;  // for conditions
};

// The options in the order their words are listed in messages, ending in an entry without a word.
constexpr SelectOption kOptions[] = {
    {"-min", OptionRole::kCondition, ConditionKind::kMin},
    {"-max", OptionRole::kCondition, ConditionKind::kMax},
    {"-exact", OptionRole::kCondition, ConditionKind::kExact},
    {"-glob", OptionRole::kCondition, ConditionKind::kGlob},
    {"-regexp", OptionRole::kCondition, ConditionKind::kRegexp},
    {"-keyword", OptionRole::kCondition, ConditionKind::kKeyword},
    {"-first", OptionRole::kFirst, {}},
    {"-count", OptionRole::kCount, {}},
    {"-sort", OptionRole::kSort, {}},
    {"-rsort", OptionRole::kRsort, {}},
    {"-globnc", OptionRole::kCondition, ConditionKind::kGlobnc},
    {nullptr, OptionRole::kCondition, {}},
};

// True when every condition kind but equality (which has no option word) is named by exactly one
// condition option, and the table ends in its entry without a word.
constexpr bool namesEachConditionOnce() {
  constexpr ConditionKind kinds[] = {ConditionKind::kMin,    ConditionKind::kMax,     ConditionKind::kExact,
                                     ConditionKind::kGlob,   ConditionKind::kRegexp,  ConditionKind::kKeyword,
                                     ConditionKind::kGlobnc, ConditionKind::kEquality};
  for (ConditionKind kind : kinds) {
    int named = 0;
    for (const SelectOption& option : kOptions) {
      named += option.word != nullptr && option.role == OptionRole::kCondition && option.kind == kind;
    }
    if (named != (kind == ConditionKind::kEquality ? 0 : 1)) return false;
  }
  return kOptions[std::size(kOptions) - 1].word == nullptr;
}
static_assert(namesEachConditionOnce(), "each condition kind needs one select option word");

// Takes the option at objv[i] and its arguments into the selector; returns the number of words
// used, or 0 after failing the call.
int takeOption(Call& call, Selector& selector, int i) {
  int index = 0;
  if (!lookUpWord(call, call.objv[i], kOptions, index)) return 0;
  const SelectOption& option = kOptions[index];
  int number = 0;
  switch (option.role) {
    case OptionRole::kFirst:
    case OptionRole::kCount:
      if (Tcl_GetIntFromObj(call.interp, call.objv[i + 1], &number) != TCL_OK) {
        call.fail();
        return 0;
      }
      option.role == OptionRole::kFirst ? selector.setFirst(number) : selector.setCount(number);
      return 2;
    case OptionRole::kSort:
    case OptionRole::kRsort:
      selector.addSort(call.objv[i + 1], option.role == OptionRole::kRsort);
      return 2;
    default:
      if (call.objc - i < 3) {
        call.fail(msg::kNotEnoughArguments);
        return 0;
      }
      selector.addCondition(option.kind, call.objv[i + 1], call.objv[i + 2]);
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
 *   single word left over at the end is ignored. A path through a row that does not exist gives
 *   an empty list; one whose tag is not open, or with a part that names nothing, is refused.
 */
int selectCommand(Call& call) {
  const ObjectPath* path = usablePath(call, call.objv[1]);
  if (path == nullptr) return call.errorCode();
  Selector selector(call.interp, path->view());
  if (takeSelectArguments(call, selector, 2) != TCL_OK) return call.errorCode();
  Tcl_Obj* rows = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(rows);
  const int code = selector.run(rows, nullptr);
  if (code == TCL_OK) Tcl_SetObjResult(call.interp, rows);
  Tcl_DecrRefCount(rows);
  return code == TCL_OK ? TCL_OK : call.fail();
}

}  // namespace lodextcl
