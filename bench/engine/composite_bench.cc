// Grouping and joining 1M rows through composite views, each against plain vectors doing the same
// work (a stable sort of the keys with their row numbers, then one pass) in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex {
namespace {

constexpr int32_t kRows = 1 << 20;

const Property kKey('I', "key");
const Property kValue('I', "value");
const Property kOther('I', "other");
const Property kCount('I', "count");

// kRows random keys below `range`.
std::vector<int32_t> RandomKeys(int32_t range, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> keys(kRows);
  for (int32_t& key : keys) key = static_cast<int32_t>(random() % static_cast<uint32_t>(range));
  return keys;
}

// A view of kRows rows: the keys, and in `value` the row number.
View TableOf(const std::vector<int32_t>& keys, const Property& value) {
  View view;
  view.AddProperty(kKey);
  view.AddProperty(value);
  if (!view.SetSize(kRows)) return view;
  for (int32_t i = 0; i < kRows; ++i) {
    view.SetCell(i, 0, Bytes(&keys[i], sizeof keys[i], true));
    view.SetCell(i, 1, Bytes(&i, sizeof i, true));
  }
  return view;
}

View KeysView() {
  View keys;
  keys.AddProperty(kKey);
  return keys;
}

// Group-by input: 1000 distinct keys, about a thousand rows each.
const std::vector<int32_t>& GroupKeys() {
  static const std::vector<int32_t> keys = RandomKeys(1000, 1);
  return keys;
}

// Join inputs: keys spread over kRows values, so most rows find about one match.
const std::vector<int32_t>& LeftKeys() {
  static const std::vector<int32_t> keys = RandomKeys(kRows, 2);
  return keys;
}

const std::vector<int32_t>& RightKeys() {
  static const std::vector<int32_t> keys = RandomKeys(kRows, 3);
  return keys;
}

// Row numbers ordered by key, ties in row order.
std::vector<int32_t> SortedRows(const std::vector<int32_t>& keys) {
  std::vector<int32_t> rows(keys.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int32_t>(i);
  std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) { return keys[a] < keys[b]; });
  return rows;
}

void BM_CountBy(benchmark::State& state) {
  const View table = TableOf(GroupKeys(), kValue);
  const View keys = KeysView();
  for (auto _ : state) {
    View groups = table.CountBy(keys, kCount);
    benchmark::DoNotOptimize(groups.Size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CountBy)->Unit(benchmark::kMillisecond);

void BM_GroupCountVectors(benchmark::State& state) {
  const std::vector<int32_t>& keys = GroupKeys();
  for (auto _ : state) {
    const std::vector<int32_t> rows = SortedRows(keys);
    std::vector<int32_t> starts{0};
    for (int32_t r = 1; r < kRows; ++r) {
      if (keys[rows[r]] != keys[rows[r - 1]]) starts.push_back(r);
    }
    benchmark::DoNotOptimize(starts.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GroupCountVectors)->Unit(benchmark::kMillisecond);

void BM_Join(benchmark::State& state) {
  const View left = TableOf(LeftKeys(), kValue);
  const View right = TableOf(RightKeys(), kOther);
  const View keys = KeysView();
  for (auto _ : state) {
    View joined = left.Join(keys, right, false);
    benchmark::DoNotOptimize(joined.Size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Join)->Unit(benchmark::kMillisecond);

void BM_JoinVectors(benchmark::State& state) {
  const std::vector<int32_t>& leftKeys = LeftKeys();
  const std::vector<int32_t>& rightKeys = RightKeys();
  for (auto _ : state) {
    const std::vector<int32_t> left = SortedRows(leftKeys);
    const std::vector<int32_t> right = SortedRows(rightKeys);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    size_t i = 0;
    for (int32_t row : left) {
      while (i < right.size() && rightKeys[right[i]] < leftKeys[row]) ++i;
      for (size_t j = i; j < right.size() && rightKeys[right[j]] == leftKeys[row]; ++j) {
        pairs.emplace_back(row, right[j]);
      }
    }
    benchmark::DoNotOptimize(pairs.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JoinVectors)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lodex
