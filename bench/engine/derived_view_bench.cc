// Derived views at 1M rows: sorting on one text key and on one integer key against std::stable_sort of
// the same keys, and a select view kept current while 10k random value changes reach its base.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/util/compare.h"
#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex {
namespace {

constexpr int kRows = 1 << 20;
constexpr int kChanges = 10000;

const Property kKey('I', "key");
const Property kText('S', "text");

// kRows random integers from a range of a million values.
std::vector<int32_t> IntegerKeys() {
  std::mt19937 random(7);
  std::vector<int32_t> keys(kRows);
  for (int32_t& key : keys) key = std::uniform_int_distribution<int32_t>(0, 999999)(random);
  return keys;
}

// kRows random texts of 8 to 16 letters of either case.
std::vector<std::string> TextKeys() {
  std::mt19937 random(11);
  std::vector<std::string> keys(kRows);
  for (std::string& key : keys) {
    key.resize(std::uniform_int_distribution<int>(8, 16)(random));
    for (char& c : key) c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 52];
  }
  return keys;
}

View IntegerTable(const std::vector<int32_t>& keys) {
  View table;
  table.AddProperty(kKey);
  table.SetSize(kRows);
  for (int r = 0; r < kRows; ++r) CellRef(table.RowAt(r).AsCursor(), kKey).SetInt(keys[r]);
  return table;
}

View TextTable(const std::vector<std::string>& keys) {
  View table;
  table.AddProperty(kText);
  table.SetSize(kRows);
  for (int r = 0; r < kRows; ++r) CellRef(table.RowAt(r).AsCursor(), kText).SetString(keys[r]);
  return table;
}

void BM_SortViewIntegerKey(benchmark::State& state) {
  View table = IntegerTable(IntegerKeys());
  for (auto _ : state) benchmark::DoNotOptimize(table.Sort().Size());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortViewIntegerKey)->Unit(benchmark::kMillisecond);

void BM_StableSortIntegerKey(benchmark::State& state) {
  const std::vector<int32_t> keys = IntegerKeys();
  for (auto _ : state) {
    std::vector<int32_t> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StableSortIntegerKey)->Unit(benchmark::kMillisecond);

void BM_SortViewTextKey(benchmark::State& state) {
  View table = TextTable(TextKeys());
  for (auto _ : state) benchmark::DoNotOptimize(table.Sort().Size());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortViewTextKey)->Unit(benchmark::kMillisecond);

// The yardstick sorts the texts themselves with the same case-insensitive order.
void BM_StableSortTextKey(benchmark::State& state) {
  const std::vector<std::string> keys = TextKeys();
  for (auto _ : state) {
    std::vector<std::string> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StableSortTextKey)->Unit(benchmark::kMillisecond);

// kChanges random rows of the table get new random keys.
void ChangeRandomKeys(View& table, std::mt19937& random) {
  for (int i = 0; i < kChanges; ++i) {
    const int row = std::uniform_int_distribution<int>(0, kRows - 1)(random);
    CellRef(table.RowAt(row).AsCursor(), kKey).SetInt(std::uniform_int_distribution<int32_t>(0, 999999)(random));
  }
}

// A select view on key values below 500000 (about half the rows) while the keys change, each change
// moving a row in, out, or nowhere.
void BM_SelectViewUnderValueChanges(benchmark::State& state) {
  View table = IntegerTable(IntegerKeys());
  Row low;
  low[kKey].SetInt(0);
  Row high;
  high[kKey].SetInt(499999);
  View selected = table.SelectBetween(low.AsRowRef(), high.AsRowRef());
  std::mt19937 random(3);
  for (auto _ : state) {
    ChangeRandomKeys(table, random);
    benchmark::DoNotOptimize(selected.Size());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_SelectViewUnderValueChanges)->Unit(benchmark::kMillisecond);

// The same changes to a table without any view: the cost of the changes themselves.
void BM_ValueChangesWithoutViews(benchmark::State& state) {
  View table = IntegerTable(IntegerKeys());
  std::mt19937 random(3);
  for (auto _ : state) {
    ChangeRandomKeys(table, random);
    benchmark::DoNotOptimize(table.Size());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_ValueChangesWithoutViews)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lodex
