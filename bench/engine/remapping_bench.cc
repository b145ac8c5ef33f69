// Remapping views against plain containers doing the same work:
// - 100k random key lookups through a hash view of 1M rows, and through a std::unordered_map;
// - 1M rows inserted one by one at random positions through a blocked view, and into a plain stored
//   view;
// - 10k removals at random positions from a hash view of 1M rows (every removal renumbers the
//   table's rows), against the same removals from the plain base view.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"

namespace lodex {
namespace {

constexpr int kBaseRows = 1000000;
constexpr int kLookups = 100000;
constexpr int kInsertions = 1000000;
constexpr int kRemovals = 10000;

const Property kKey('I', "k");
const Property kValue('I', "v");

// Keys 0, 7, 14, ... in a random row order.
std::vector<int32_t> ShuffledKeys() {
  std::vector<int32_t> keys(kBaseRows);
  for (int i = 0; i < kBaseRows; ++i) keys[i] = i * 7;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

View BaseOf(const std::vector<int32_t>& keys) {
  View base;
  base.AddProperty(kKey);
  base.AddProperty(kValue);
  base.SetSize(static_cast<int>(keys.size()));
  for (int row = 0; row < base.Size(); ++row) {
    CellRef(base.RowAt(row).AsCursor(), kKey).SetInt(keys[row]);
    CellRef(base.RowAt(row).AsCursor(), kValue).SetInt(row);
  }
  return base;
}

// Half of the looked-up keys exist.
std::vector<int32_t> LookedUpKeys() {
  std::mt19937 random(2);
  std::vector<int32_t> keys(kLookups);
  for (int32_t& key : keys) key = static_cast<int32_t>(random() % (kBaseRows * 14));
  return keys;
}

void BM_HashViewLookups(benchmark::State& state) {
  View map;
  const View hashed = BaseOf(ShuffledKeys()).Hash(map, 1);
  const std::vector<int32_t> keys = LookedUpKeys();
  Row key;
  for (auto _ : state) {
    int found = 0;
    for (int32_t k : keys) {
      key[kKey].SetInt(k);
      found += hashed.Find(key.AsRowRef()) >= 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_HashViewLookups)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookups(benchmark::State& state) {
  const std::vector<int32_t> rows = ShuffledKeys();
  std::unordered_map<int32_t, int32_t> index;
  for (int row = 0; row < kBaseRows; ++row) index.emplace(rows[row], row);
  const std::vector<int32_t> keys = LookedUpKeys();
  for (auto _ : state) {
    int found = 0;
    for (int32_t k : keys) found += index.find(k) != index.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_UnorderedMapLookups)->Unit(benchmark::kMillisecond);

// Inserts kInsertions rows one by one, each at a random position of the rows so far.
void InsertAtRandom(View& view) {
  std::mt19937 random(3);
  Row row;
  for (int i = 0; i < kInsertions; ++i) {
    row[kKey].SetInt(i);
    view.InsertRows(static_cast<int>(random() % (i + 1)), row.AsRowRef());
  }
}

void BM_BlockedViewRandomInsertions(benchmark::State& state) {
  for (auto _ : state) {
    Storage storage;
    View blocked = storage.GetAs("blocks[_B[k:I]]").Blocked();
    InsertAtRandom(blocked);
    benchmark::DoNotOptimize(blocked.Size());
  }
  state.SetItemsProcessed(state.iterations() * kInsertions);
}
BENCHMARK(BM_BlockedViewRandomInsertions)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StoredViewRandomInsertions(benchmark::State& state) {
  for (auto _ : state) {
    Storage storage;
    View plain = storage.GetAs("rows[k:I]");
    InsertAtRandom(plain);
    benchmark::DoNotOptimize(plain.Size());
  }
  state.SetItemsProcessed(state.iterations() * kInsertions);
}
BENCHMARK(BM_StoredViewRandomInsertions)->Unit(benchmark::kMillisecond)->Iterations(1);

// Removes kRemovals rows at random positions.
void RemoveAtRandom(View& view) {
  std::mt19937 random(4);
  for (int i = 0; i < kRemovals; ++i) view.RemoveRows(static_cast<int>(random() % view.Size()));
}

void BM_HashViewRemovals(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    View map;
    View hashed = BaseOf(ShuffledKeys()).Hash(map, 1);
    state.ResumeTiming();
    RemoveAtRandom(hashed);
    benchmark::DoNotOptimize(hashed.Size());
  }
  state.SetItemsProcessed(state.iterations() * kRemovals);
}
BENCHMARK(BM_HashViewRemovals)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BaseViewRemovals(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    View base = BaseOf(ShuffledKeys());
    state.ResumeTiming();
    RemoveAtRandom(base);
    benchmark::DoNotOptimize(base.Size());
  }
  state.SetItemsProcessed(state.iterations() * kRemovals);
}
BENCHMARK(BM_BaseViewRemovals)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lodex
