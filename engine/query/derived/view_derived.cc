// The View operations that make derived views: projections, sorts and
// selections over a view's sequence. They live with the views they build,
// which lie above View.
#include "engine/db/view.h"
#include "engine/query/derived/project_sequence.h"
#include "engine/query/derived/select_sequence.h"
#include "engine/query/derived/sort_sequence.h"
#include "engine/util/out_of_memory.h"

namespace lodex {

namespace {

// A view on the sequence `make` returns; an empty view when memory runs out.
template <typename Make>
View Derived(Make make) {
  return UnlessOutOfMemory([&] { return View(make()); }, [] { return View(); });
}

}  // namespace

View View::Project(const View& props) const {
  return Derived([&] { return new ProjectSequence(*sequence_, *props.sequence_, false, nullptr); });
}

View View::ProjectExcept(const View& props) const {
  return Derived([&] { return new ProjectSequence(*sequence_, *sequence_, false, props.sequence_.get()); });
}

View View::SortBy(const View& keys) const { return SortBy(keys, View()); }

View View::SortBy(const View& keys, const View& descending) const {
  return Derived([&] {
    SequenceRef<> keyed(new ProjectSequence(*sequence_, *keys.sequence_, true, nullptr));
    return new SortSequence(*keyed, descending.sequence_.get());
  });
}

View View::Sort() const {
  return Derived([&] { return new SortSequence(*sequence_, nullptr); });
}

View View::Select(const RowRef& criteria) const {
  return SelectBetween(criteria, criteria);
}

View View::SelectBetween(const RowRef& low, const RowRef& high) const {
  return Derived([&] { return new SelectSequence(*sequence_, low.AsCursor(), high.AsCursor()); });
}

}  // namespace lodex
