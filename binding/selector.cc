#include "binding/selector.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/messages.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "engine/util/compare.h"
#include "engine/db/row.h"

namespace lodextcl {

// A condition as given, and what the search prepares from it once: the criterion converted for
// typed conditions, its text for text conditions, the compiled pattern for -regexp.
struct Condition {
  Condition(ConditionKind kind, std::vector<lodex::Property> properties, Tcl_Obj* criterion)
      : kind(kind), properties(std::move(properties)), criterion(criterion) {
    Tcl_IncrRefCount(criterion);
  }
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition() {
    Tcl_DecrRefCount(criterion);
    if (pattern != nullptr) Tcl_DecrRefCount(pattern);
  }

  bool isTyped() const {
    return kind == ConditionKind::kEquality || kind == ConditionKind::kMin ||
           kind == ConditionKind::kMax;
  }

  ConditionKind kind;
  std::vector<lodex::Property> properties;
  Tcl_Obj* criterion;
  // Typed conditions: the criterion in the type of the last property, which alone decides;
  // `convertible` is false when some property of the list did not take the criterion.
  lodex::Bytes converted;
  bool convertible = false;
  // The type of the view's column of that property (0 when it has none), whose values are
  // compared converted to the property's type.
  char stored = 0;
  // Text conditions: the criterion's text, and for each property whether the view's column has
  // the property's own type, so that its cells' texts are read in place.
  std::string text;
  std::vector<bool> inPlace;
  // -regexp: a private copy of the pattern holding the compiled expression, or none when the
  // pattern does not compile (the condition then matches no row).
  Tcl_Obj* pattern = nullptr;
  Tcl_RegExp regexp = nullptr;
  // Set when the index that found the rows to examine holds this condition for each of them.
  bool decided = false;
};

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char foldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// A word of the cell starts with `word`, letter case ignored: candidates are the start of the
// cell and every later position holding the word's first letter (in either case) that no ASCII
// letter or digit precedes. An empty word matches every cell.
bool keywordMatches(std::string_view cell, std::string_view word) {
  const std::size_t n = word.size();
  if (n == 0) return true;
  const unsigned char first = foldCase(static_cast<unsigned char>(word[0]));
  for (std::size_t i = 0; i + n <= cell.size(); ++i) {
    const bool candidate = i == 0 || (foldCase(static_cast<unsigned char>(cell[i])) == first &&
                                      !isAsciiAlnum(static_cast<unsigned char>(cell[i - 1])));
    if (candidate && lodex::CompareNoCase(cell.substr(i, n), word) == 0) return true;
  }
  return false;
}

// The properties a props list names against `view`; none for an empty or unparsable list.
std::vector<lodex::Property> propertiesOf(Tcl_Obj* props, const lodex::View& view) {
  int count = 0;
  Tcl_Obj** words = nullptr;
  std::vector<lodex::Property> properties;
  if (Tcl_ListObjGetElements(nullptr, props, &count, &words) != TCL_OK) return properties;
  for (int i = 0; i < count; ++i) properties.push_back(asProperty(words[i], view));
  return properties;
}

// The criterion in the property's type, as setValue stores it; false (leaving the interpreter's
// result as it was) when it does not convert.
bool convertCriterion(Tcl_Interp* interp, const lodex::Property& property, Tcl_Obj* criterion,
                      lodex::Bytes& converted) {
  lodex::Row scratch;
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  const bool done = setValue(interp, scratch.AsRowRef(), property, criterion) == TCL_OK;
  Tcl_RestoreInterpState(interp, state);
  if (!done) return false;
  lodex::Bytes stored;
  static_cast<void>(scratch.AsCursor().sequence->GetValue(0, property.Id(), stored));
  converted = lodex::Bytes(stored.Contents(), stored.Size(), true);
  return true;
}

// A typed condition compares values, and subviews have none: no script value converts to a
// subview (its cell is never set from one), and a subview cell holds a table reference that no
// other type may read. A typed condition on either matches no row.
bool comparesTyped(const lodex::View& view, const lodex::Property& property) {
  return property.Type() != 'V' && columnType(view, property) != 'V';
}

// A view without rows whose properties are the given ones, in order.
lodex::View propertyView(const std::vector<lodex::Property>& properties) {
  lodex::View view;
  for (const lodex::Property& property : properties) view.AddProperty(property);
  return view;
}

// Appends the numbers to the list as integers, in one step.
int appendNumbers(Tcl_Interp* interp, Tcl_Obj* list, const std::vector<int>& numbers) {
  std::vector<Tcl_Obj*> values;
  values.reserve(numbers.size());
  for (int number : numbers) values.push_back(Tcl_NewIntObj(number));
  Tcl_Obj* tail = Tcl_NewListObj(static_cast<int>(values.size()), values.data());
  Tcl_IncrRefCount(tail);
  const int code = Tcl_ListObjAppendList(interp, list, tail);
  Tcl_DecrRefCount(tail);
  return code;
}

}  // namespace

Selector::Selector(Tcl_Interp* interp, const lodex::View& view) : interp_(interp), view_(view) {}

Selector::~Selector() {
  if (scratch_ != nullptr) Tcl_DecrRefCount(scratch_);
}

void Selector::addCondition(ConditionKind kind, Tcl_Obj* props, Tcl_Obj* criterion) {
  std::vector<lodex::Property> properties = propertiesOf(props, view_);
  if (properties.empty()) return;
  conditions_.push_back(std::make_unique<Condition>(kind, std::move(properties), criterion));
}

void Selector::addSort(Tcl_Obj* props, bool descending) {
  for (const lodex::Property& property : propertiesOf(props, view_)) {
    sort_.push_back(property);
    if (descending) descending_.push_back(property);
  }
}

// Converts typed criteria, takes the texts and compiles the patterns, once for the whole search.
void Selector::prepare() {
  for (const std::unique_ptr<Condition>& condition : conditions_) {
    if (condition->isTyped()) {
      prepareTyped(*condition);
      continue;
    }
    condition->text = textOf(condition->criterion);
    for (const lodex::Property& property : condition->properties) {
      condition->inPlace.push_back(columnType(view_, property) == property.Type());
    }
    if (condition->kind == ConditionKind::kRegexp) {
      condition->pattern = Tcl_DuplicateObj(condition->criterion);
      Tcl_IncrRefCount(condition->pattern);
      Tcl_InterpState state = Tcl_SaveInterpState(interp_, TCL_OK);
      condition->regexp = Tcl_GetRegExpFromObj(interp_, condition->pattern, TCL_REG_ADVANCED);
      Tcl_RestoreInterpState(interp_, state);
    }
  }
}

void Selector::prepareTyped(Condition& condition) const {
  condition.convertible = comparesTyped(view_, condition.properties.back());
  condition.stored = columnType(view_, condition.properties.back());
  for (const lodex::Property& property : condition.properties) {
    condition.convertible = condition.convertible &&
                            convertCriterion(interp_, property, condition.criterion,
                                             condition.converted);
  }
}

const char* Selector::cellText(int row, const lodex::Property& property, bool inPlace) {
  // Texts and integers of a column of the word's own type are read in place; everything else
  // goes through the script value.
  if (inPlace) {
    const auto digitsOf = [this](int64_t number) {
      char digits[24];
      text_.assign(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
      return text_.c_str();
    };
    switch (property.Type()) {
      case 'S': {
        lodex::Bytes bytes;
        static_cast<void>(view_.GetSequence()->GetValue(row, property.Id(), bytes));
        const char* text = reinterpret_cast<const char*>(bytes.Contents());
        const std::size_t length = strnlen(text, static_cast<std::size_t>(bytes.Size()));
        if (length < static_cast<std::size_t>(bytes.Size())) return text;
        text_.assign(text, length);
        return text_.c_str();
      }
      case 'I':
        return digitsOf(lodex::CellRef(view_.RowAt(row).AsCursor(), property).GetInt());
      case 'L':
        return digitsOf(lodex::CellRef(view_.RowAt(row).AsCursor(), property).GetLong());
      default:
        break;
    }
  }
  Tcl_Obj* value = getValue(nullptr, view_.RowAt(row), property);
  if (value == nullptr) return nullptr;
  Tcl_IncrRefCount(value);
  if (scratch_ != nullptr) Tcl_DecrRefCount(scratch_);
  scratch_ = value;
  return Tcl_GetString(value);
}

bool Selector::holdsText(Condition& condition, int row) {
  typedRow_ = -1;
  for (std::size_t k = 0; k < condition.properties.size(); ++k) {
    const char* text = cellText(row, condition.properties[k], condition.inPlace[k]);
    if (text == nullptr) continue;
    bool match = false;
    switch (condition.kind) {
      case ConditionKind::kExact:
        match = condition.text == text;
        break;
      case ConditionKind::kGlob:
        match = Tcl_StringCaseMatch(text, condition.text.c_str(), 0) != 0;
        break;
      case ConditionKind::kGlobnc:
        match = Tcl_StringCaseMatch(text, condition.text.c_str(), TCL_MATCH_NOCASE) != 0;
        break;
      case ConditionKind::kRegexp:
        match = condition.regexp != nullptr &&
                Tcl_RegExpExec(interp_, condition.regexp, text, text) == 1;
        break;
      default:
        match = keywordMatches(text, condition.text);
        break;
    }
    if (match) return true;
  }
  return false;
}

bool Selector::holdsTyped(const Condition& condition, int row) {
  if (!condition.convertible) return false;
  const lodex::Property& property = condition.properties.back();
  if (row != typedRow_ || property.Id() != typedId_ || property.Type() != typedType_) {
    // A view without the property reads as an empty item, its type's default. A column of
    // another type than the word's is compared by its value converted to the word's type; a
    // value with no equal in that type matches no typed condition.
    if (!view_.GetSequence()->GetValue(row, property.Id(), typedCell_)) typedCell_ = lodex::Bytes();
    typedConverts_ =
        itemAs(condition.stored, property.Type(), typedCell_) == lodex::WriteResult::kStored;
    typedRow_ = row;
    typedId_ = property.Id();
    typedType_ = property.Type();
  }
  if (!typedConverts_) return false;
  const int order = lodex::CompareValues(property.Type(), condition.converted, typedCell_);
  switch (condition.kind) {
    case ConditionKind::kMin: return order <= 0;
    case ConditionKind::kMax: return order >= 0;
    default: return order == 0;
  }
}

bool Selector::matches(int row) {
  for (const std::unique_ptr<Condition>& condition : conditions_) {
    if (condition->decided) continue;
    if (!(condition->isTyped() ? holdsTyped(*condition, row) : holdsText(*condition, row))) {
      return false;
    }
  }
  return true;
}

bool Selector::narrow(int& first, int& span) {
  lodex::Row key;
  bool keyed = false;
  for (const std::unique_ptr<Condition>& condition : conditions_) {
    if (!narrowsByKey(*condition)) continue;
    const lodex::Property& property = condition->properties[0];
    lodex::Bytes converted;
    if (!convertCriterion(interp_, property, condition->criterion, converted)) continue;
    keyed = key[property].Set(converted) || keyed;
  }
  return !keyed || view_.Restrict(key.AsRowRef(), first, span) == 0;
}

// Only a condition that every match satisfies through one column of its own type may narrow: a
// list of properties holds for any of them (or for the last), a word of another type compares
// converted values, which a key of the column's type does not find, and subviews have no key a
// view could look up.
bool Selector::narrowsByKey(const Condition& condition) const {
  if (condition.kind != ConditionKind::kEquality && condition.kind != ConditionKind::kExact) {
    return false;
  }
  return usesOneColumn(condition);
}

bool Selector::usesOneColumn(const Condition& condition) const {
  if (condition.properties.size() != 1) return false;
  const lodex::Property& property = condition.properties[0];
  return property.Type() != 'V' && columnType(view_, property) == property.Type();
}

void Selector::findIndexes() {
  Workspace* workspace = Workspace::of(interp_);
  lodex::Sequence& table = *view_.GetSequence();
  StorageItem* item = workspace == nullptr ? nullptr : workspace->storageHolding(table);
  if (item != nullptr) indexes_ = item->indexes().Searches(table);
}

// An -exact criterion narrows as equality does: cells whose text is the criterion's hold the
// value it converts to.
void Selector::takeIndexCriteria() {
  for (const std::unique_ptr<Condition>& condition : conditions_) {
    const bool bound =
        condition->kind == ConditionKind::kMin || condition->kind == ConditionKind::kMax;
    if (!narrowsByKey(*condition) && !(bound && usesOneColumn(*condition))) continue;
    lodex::Bytes converted;
    const lodex::Property& property = condition->properties[0];
    if (!convertCriterion(interp_, property, condition->criterion, converted)) continue;
    const bool typed = condition->kind != ConditionKind::kExact;
    criteria_.push_back({condition->properties[0].Id(),
                         bound ? condition->kind : ConditionKind::kEquality, std::move(converted),
                         typed ? condition.get() : nullptr});
  }
}

std::optional<Selector::IndexPlan> Selector::planFrom(lodex::IndexSearch& index) const {
  const std::vector<lodex::Property>& keys = index.Declaration().keys;
  IndexPlan plan;
  plan.index = &index;
  // The first criterion of that kind on the key; the index compares as its typed condition does.
  const auto criterionFor = [&](const lodex::Property& key, ConditionKind kind) {
    const auto found =
        std::find_if(criteria_.begin(), criteria_.end(),
                     [&](const IndexCriterion& c) { return c.id == key.Id() && c.kind == kind; });
    if (found == criteria_.end()) return static_cast<const lodex::Bytes*>(nullptr);
    if (found->typed != nullptr) plan.decided.push_back(found->typed);
    return &found->value;
  };
  for (const lodex::Property& key : keys) {
    const lodex::Bytes* value = criterionFor(key, ConditionKind::kEquality);
    if (value == nullptr) break;
    plan.values.push_back(*value);
  }
  // Bounds serve only a search that no equality served: the conditions looked up are those the
  // rows found are known to satisfy.
  const bool hash = index.Declaration().kind == lodex::IndexKind::kHash;
  const bool bounded = !hash && plan.values.empty();
  plan.low = bounded ? criterionFor(keys[0], ConditionKind::kMin) : nullptr;
  plan.high = bounded ? criterionFor(keys[0], ConditionKind::kMax) : nullptr;
  const bool serves = hash ? plan.values.size() == keys.size() && index.FindsEveryEqualRow()
                           : !plan.values.empty() || plan.low != nullptr || plan.high != nullptr;
  if (!serves || !index.Refresh()) return std::nullopt;
  // A hash index finds its rows at the cost of reading them; an ordered one counts them first.
  if (hash) {
    plan.rows = index.RowsEqual(plan.values);
    plan.estimate = plan.rows->size();
  } else {
    plan.entries = plan.values.empty() ? index.EntriesBetween(plan.low, plan.high)
                                       : index.EntriesEqual(plan.values);
    plan.estimate = static_cast<std::size_t>(plan.entries.end - plan.entries.begin);
  }
  return plan;
}

std::vector<int> Selector::rowsOf(IndexPlan& plan) const {
  if (plan.rows) return std::move(*plan.rows);
  return plan.values.empty() ? plan.index->RowsBetween(plan.low, plan.high, plan.entries)
                             : plan.index->RowsEqual(plan.values, plan.entries);
}

std::optional<std::vector<int>> Selector::indexedRows(int span, std::size_t limit) {
  if (indexes_.empty()) return std::nullopt;
  takeIndexCriteria();
  if (criteria_.empty()) return std::nullopt;
  std::optional<IndexPlan> best;
  for (lodex::IndexSearch* index : indexes_) {
    std::optional<IndexPlan> plan = planFrom(*index);
    if (plan && (!best || plan->estimate < best->estimate)) best = std::move(plan);
  }
  if (!best) return std::nullopt;
  // A scan stops at the count: with the matches spread evenly over the view it reads about
  // count * size / matches rows. When that is no more than the index would read, it scans.
  const std::size_t size = static_cast<std::size_t>(std::max(view_.Size(), 1));
  const std::size_t scanned =
      limit == std::numeric_limits<std::size_t>::max() || best->estimate == 0
          ? static_cast<std::size_t>(span)
          : std::min(static_cast<std::size_t>(span), (limit * size + best->estimate - 1) / best->estimate);
  if (best->estimate > 0 && scanned <= best->estimate) return std::nullopt;
  for (Condition* condition : best->decided) condition->decided = true;
  return rowsOf(*best);
}

lodex::IndexSearch* Selector::sortIndex() const {
  if (!descending_.empty()) return nullptr;
  for (lodex::IndexSearch* index : indexes_) {
    const lodex::IndexDeclaration& declaration = index->Declaration();
    const bool sameKeys = std::equal(
        sort_.begin(), sort_.end(), declaration.keys.begin(), declaration.keys.end(),
        [](const lodex::Property& a, const lodex::Property& b) {
          return a.Id() == b.Id() && a.Type() == b.Type();
        });
    if (declaration.kind == lodex::IndexKind::kOrdered && sameKeys && index->OrdersTies() &&
        index->Refresh()) {
      return index;
    }
  }
  return nullptr;
}

lodex::View Selector::indexView(const std::vector<int>& rows) {
  const lodex::Property index('I', "index");
  lodex::View view;
  view.AddProperty(index);
  if (!view.SetSize(static_cast<int>(rows.size()))) return view;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    lodex::CellRef(view.RowAt(static_cast<int>(i)).AsCursor(), index).SetInt(rows[i]);
  }
  return view;
}

int Selector::run(Tcl_Obj* rows, lodex::View* result) {
  prepare();
  if (!conditions_.empty() || !sort_.empty()) findIndexes();
  const int size = view_.Size();
  // The view narrows the rows examined, [first, first + span); the count limits the matches.
  int first = std::clamp(first_, 0, size);
  int span = size - first;
  const std::size_t limit =
      count_ < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count_);
  std::vector<int> matched;
  if (limit > 0) collect(first, span, limit, matched);
  const bool sorting = !sort_.empty() && !matched.empty();
  const bool mostRows = matched.size() * kWholeViewShare >= static_cast<std::size_t>(size);
  if (sorting && result == nullptr && mostRows) {
    // An ordered index on the sort properties holds the order of the whole view's sort.
    const lodex::IndexSearch* ordered = sortIndex();
    if (ordered == nullptr || !sortInOrder(ordered->Order(), matched) ||
        !ordered->OrderTies(matched)) {
      sortThroughView(matched);
    }
  } else if (sorting || result != nullptr) {
    lodex::View found = indexView(matched);
    if (sorting) found = sortMatches(found, matched);
    if (result != nullptr) *result = found;
  }
  return rows != nullptr ? appendNumbers(interp_, rows, matched) : TCL_OK;
}

void Selector::collect(int first, int span, std::size_t limit, std::vector<int>& matched) {
  if (std::optional<std::vector<int>> candidates = indexedRows(span, limit)) {
    for (auto row = std::lower_bound(candidates->begin(), candidates->end(), first);
         row != candidates->end() && *row < view_.Size() && matched.size() < limit; ++row) {
      if (matches(*row)) matched.push_back(*row);
    }
  } else if (narrow(first, span)) {
    const int end = std::min(first + span, view_.Size());
    for (int row = first; row < end && matched.size() < limit; ++row) {
      if (matches(row)) matched.push_back(row);
    }
  }
}

void Selector::sortThroughView(std::vector<int>& matched) const {
  const lodex::View sorted = view_.SortBy(propertyView(sort_), propertyView(descending_));
  std::vector<int32_t> order;
  order.reserve(static_cast<std::size_t>(sorted.Size()));
  for (int i = 0; i < sorted.Size(); ++i) {
    order.push_back(view_.IndexOf(sorted.RowAt(i).AsCursor()));
  }
  static_cast<void>(sortInOrder(order, matched));
}

bool Selector::sortInOrder(const std::vector<int32_t>& order, std::vector<int>& matched) const {
  const int size = view_.Size();
  std::vector<bool> wanted(static_cast<std::size_t>(size), false);
  for (int row : matched) wanted[static_cast<std::size_t>(row)] = true;
  std::vector<int> sorted;
  sorted.reserve(matched.size());
  for (const int32_t row : order) {
    if (row >= 0 && row < size && wanted[static_cast<std::size_t>(row)]) {
      sorted.push_back(row);
      wanted[static_cast<std::size_t>(row)] = false;
    }
  }
  if (sorted.size() != matched.size()) return false;
  matched = std::move(sorted);
  return true;
}

lodex::View Selector::sortMatches(const lodex::View& index, std::vector<int>& matched) const {
  const lodex::View mapped = view_.Map(index);
  const lodex::View sorted = mapped.SortBy(propertyView(sort_), propertyView(descending_));
  std::vector<int> order;
  for (int i = 0; i < sorted.Size(); ++i) {
    const int position = mapped.IndexOf(sorted.RowAt(i).AsCursor());
    if (position >= 0 && position < static_cast<int>(matched.size())) {
      order.push_back(matched[position]);
    }
  }
  matched = std::move(order);
  return sorted;
}

}  // namespace lodextcl
