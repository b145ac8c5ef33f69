// The search machinery of lodex::select and of the select operation of view objects: conditions
// on the cells of one view, a first row, a largest number of matches, and sorting of the result.
#pragma once

#include <tcl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/query/index/index_search.h"
#include "engine/util/property.h"
#include "engine/db/view.h"

namespace lodextcl {

// The kinds of condition; the select command's option table names each but kEquality, which is a
// property/value pair without an option.
enum class ConditionKind { kMin, kMax, kExact, kGlob, kRegexp, kKeyword, kGlobnc, kEquality };

struct Condition;

// One search over one view, made and run within one command call.
class Selector {
 public:
  // A search of `view` with no conditions, from row 0, without limit or sorting. The interpreter
  // serves pattern matching and value conversion.
  Selector(Tcl_Interp* interp, const lodex::View& view);
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;
  ~Selector();

  // Adds a condition on the properties that the props list names (resolved against the view).
  // A list that names none, or does not parse, adds nothing.
  void addCondition(ConditionKind kind, Tcl_Obj* props, Tcl_Obj* criterion);
  // Appends the listed properties to the sort properties, and when `descending` also to the
  // descending ones.
  void addSort(Tcl_Obj* props, bool descending);
  void setFirst(int first) { first_ = first; }
  // A negative count means no limit.
  void setCount(int count) { count_ = count; }

  // Runs the search: the numbers of the matching rows, limited to count matches from the first
  // row on and then sorted when sort properties were given, are appended to `rows` (when given)
  // as integers; `result` (when given) receives the sorted view, or a view of the matches' row
  // numbers in one integer property "index", in scan order. Returns TCL_OK, or TCL_ERROR with
  // the interpreter's result set when the list could not take the numbers.
  int run(Tcl_Obj* rows, lodex::View* result);

 private:
  bool matches(int row);
  bool holds(Condition& condition, int row);
  bool holdsTyped(const Condition& condition, int row);
  bool holdsText(Condition& condition, int row);
  // The text of the row's cell as a script would see it (lodex::get), zero-terminated, read in
  // place when `inPlace` says the view's column has the property's type. Valid until the next call.
  const char* cellText(int row, const lodex::Property& property, bool inPlace);
  // Lets the view narrow the rows [first, first + span) to examine with the criteria of the
  // equality and -exact conditions; false when no row can match.
  bool narrow(int& first, int& span);
  bool narrowsByKey(const Condition& condition) const;
  // Appends the matches from row `first` on, at most `limit`: the rows an index finds, or those
  // the view narrows the search to, checked in row order.
  void collect(int first, int span, std::size_t limit, std::vector<int>& matched);
  // True for a condition on one property of its column's own type (and no subview).
  bool usesOneColumn(const Condition& condition) const;
  void findIndexes();
  // The rows that may match, in ascending order, as the index declared over the view that reads
  // the fewest finds them from the equality, -exact, -min and -max conditions (every match is
  // among them, so checking them in order gives the scan's result); none when no index serves
  // these conditions, or when a scan of the `span` rows examined, stopping at `limit` matches,
  // would read no more rows than that index.
  std::optional<std::vector<int>> indexedRows(int span, std::size_t limit);
  // How one index would serve the criteria: its keys' values or bounds, the typed conditions
  // that every row it finds satisfies, how many map entries it reads (an ordered index: which),
  // and (a hash index) the rows it found while counting them.
  struct IndexPlan {
    lodex::IndexSearch* index = nullptr;
    std::vector<lodex::Bytes> values;
    const lodex::Bytes* low = nullptr;
    const lodex::Bytes* high = nullptr;
    std::vector<Condition*> decided;
    std::size_t estimate = 0;
    lodex::IndexSearch::Entries entries;
    std::optional<std::vector<int>> rows;
  };
  // The plan of one index, or none when it serves none of the criteria.
  std::optional<IndexPlan> planFrom(lodex::IndexSearch& index) const;
  // The rows the plan's index finds, in ascending order.
  std::vector<int> rowsOf(IndexPlan& plan) const;
  // Reads the criteria that an index may use from the conditions into criteria_.
  void takeIndexCriteria();
  // The declared ordered index whose order is that of the sort, when there is one (brought up
  // to date).
  lodex::IndexSearch* sortIndex() const;
  // Keeps the matched rows in the order they take in `order` (every row of the view, sorted);
  // false, changing nothing, when `order` (a stored map read in place) lacks some of them.
  bool sortInOrder(const std::vector<int32_t>& order, std::vector<int>& matched) const;
  void prepare();
  // Converts the criterion of a typed condition for every property and keeps the last; none
  // converts for a subview.
  void prepareTyped(Condition& condition) const;
  // A view of one integer property "index" holding the row numbers.
  static lodex::View indexView(const std::vector<int>& rows);
  // Orders the matched rows (ascending row numbers) as sortMatches does, through a sort of the
  // whole view instead of a view of the matches: the view's own columns compare fastest, and
  // its order, which breaks full ties by row number as the scan order of the matches does,
  // restricted to the matches is theirs. Taken when the matches are at least 1/kWholeViewShare
  // of the view and no sorted view is asked for.
  void sortThroughView(std::vector<int>& matched) const;
  static constexpr std::size_t kWholeViewShare = 4;
  // Sorts the matched rows, which `index` holds, on the sort properties (the descending ones in
  // descending order; ties are ordered by the other properties in column order, then by scan
  // order): reorders `matched` and returns the sorted view of the view's matched rows.
  lodex::View sortMatches(const lodex::View& index, std::vector<int>& matched) const;

  Tcl_Interp* interp_;
  lodex::View view_;
  std::vector<std::unique_ptr<Condition>> conditions_;
  std::vector<lodex::Property> sort_;
  std::vector<lodex::Property> descending_;
  int first_ = 0;
  int count_ = -1;
  // The indexes declared over the view, current with it, and the criteria they may use: converted
  // values by property id, for equality and for the lower and upper bounds.
  std::vector<lodex::IndexSearch*> indexes_;
  struct IndexCriterion {
    int id;
    ConditionKind kind;
    lodex::Bytes value;
    // The typed condition it comes from, which an index that uses it decides for every row it
    // finds; null for -exact, which compares texts.
    Condition* typed;
  };
  std::vector<IndexCriterion> criteria_;
  // The cell the last typed condition read, in its word's type, which the next one on the same
  // cell and type reuses (-min and -max on one property read it once); -1 when none. Text
  // conditions read through the engine's buffers, which the cell may borrow from, so they drop it.
  int typedRow_ = -1;
  int typedId_ = -1;
  lodex::Bytes typedCell_;
  char typedType_ = 0;
  // False when typedCell_ has no equal in the type of the condition's property.
  bool typedConverts_ = true;
  std::string text_;
  Tcl_Obj* scratch_ = nullptr;
};

class Call;

// Reads the condition words of a select call from objv[first] on into the selector, two words
// at a time while at least two remain: an option word (starting with "-") with its arguments,
// else a props list and its value for equality. A single word left at the end is ignored.
// Fails the call with the index-lookup message for an unknown option, the integer message for
// -first and -count, and "not enough arguments" for a condition option without its value.
int takeSelectArguments(Call& call, Selector& selector, int first);

}  // namespace lodextcl
