// The set operations of views, built from a grouping count over the rows: a hidden counter property
// counts how often each distinct row occurs, and the result never shows it.
#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex {

namespace {

const Property& Counter() {
  static const Property counter('I', "#N#");
  return counter;
}

// A view whose only property is the counter: what the results project away.
View CounterOnly() {
  View counter;
  counter.AddProperty(Counter());
  return counter;
}

// The distinct rows of `rows` (compared on the properties of `keys`) that occur exactly `times` times.
View Occurring(const View& rows, const View& keys, int times) {
  Row criteria;
  criteria[Counter()].SetInt(times);
  return rows.CountBy(keys, Counter()).Select(criteria.AsRowRef()).ProjectExcept(CounterOnly());
}

}  // namespace

View View::Unique() const { return CountBy(Clone(), Counter()).ProjectExcept(CounterOnly()); }

View View::Union(const View& other) const { return Concat(other).Unique(); }

View View::Intersect(const View& other) const { return Occurring(Concat(other), Clone(), 2); }

View View::Different(const View& other) const { return Occurring(Concat(other), Clone(), 1); }

View View::Minus(const View& other) const { return Intersect(Different(other)); }

}  // namespace lodex
