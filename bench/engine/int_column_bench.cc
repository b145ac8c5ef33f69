// Packed integer columns against a plain std::vector doing the same work: sequential reads of a column
// mapped from a file, and appending one value at a time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/io/file_strategy.h"
#include "engine/io/int_column.h"

namespace lodex {
namespace {

constexpr int32_t kRows = 1 << 20;
constexpr int32_t kPosition = 8;

// Unsigned multiplication wraps modulo 2^32 before the cast back to signed; e.g. row 1 gives
// 2654435761, read as -1640531535.
int32_t ValueOf(int32_t row) { return static_cast<int32_t>(static_cast<uint32_t>(row) * 2654435761u); }

std::vector<int32_t> Values() {
  std::vector<int32_t> values(kRows);
  for (int32_t row = 0; row < kRows; ++row) values[row] = ValueOf(row);
  return values;
}

// A file holding kRows 32-bit values at kPosition, removed when the benchmark ends.
class ColumnFile {
 public:
  ColumnFile() {
    std::string pattern = "/tmp/lodex-bench-XXXXXX";
    // mkstemp rewrites the XXXXXX of `pattern` in place, so the unique name is copied into path_
    // only after this call.
    const int fd = ::mkstemp(pattern.data());
    path_ = pattern;
    std::FILE* file = ::fdopen(fd, "wb");
    // The kPosition zero bytes come first so that the column data starts at offset 8 rather than
    // 0.
    const std::vector<uint8_t> header(kPosition, 0);
    std::fwrite(header.data(), 1, header.size(), file);
    const std::vector<int32_t> values = Values();
    std::fwrite(values.data(), sizeof(int32_t), values.size(), file);
    std::fclose(file);
  }
  ~ColumnFile() { std::remove(path_.c_str()); }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

void BM_VectorSum(benchmark::State& state) {
  const std::vector<int32_t> values = Values();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t value : values) sum += value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VectorSum);

void BM_MappedIntColumnGetInt(benchmark::State& state) {
  // Built once, outside the timed loop, so each iteration reads the same file without rewriting
  // it.
  const ColumnFile file;
  FileStrategy strategy;
  if (!strategy.Open(file.Path(), kReadOnly)) {
    state.SkipWithError("cannot open the column file");
    return;
  }
  IntColumn column(&strategy, 4);
  // The column covers kPosition onward for kRows * 4 = 4194304 bytes, exactly the values written
  // after the header.
  column.AttachAt(kPosition, kRows * 4);
  column.SetRows(kRows);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kRows; ++row) sum += column.GetInt(row);
    benchmark::DoNotOptimize(sum);
  }
  // Checked after timing: if any segment was not mapped, the times would not measure reads of a
  // mapped column, so the run is marked as an error.
  if (column.MappedSegmentCount() != column.SegmentCount()) state.SkipWithError("the column was copied");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MappedIntColumnGetInt);

void BM_VectorPushBack(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int32_t> values;
    for (int32_t row = 0; row < kRows; ++row) values.push_back(ValueOf(row));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VectorPushBack);

void BM_IntColumnAppend(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh column each iteration, with no strategy, so every iteration appends into an empty
    // column.
    IntColumn column(nullptr, 4);
    for (int32_t row = 0; row < kRows; ++row) {
      const int32_t value = ValueOf(row);
      // Inserting at `row`, which equals the current size, appends one value at the end.
      column.InsertInts(row, &value, 1);
    }
    benchmark::DoNotOptimize(column.Size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IntColumnAppend);

}  // namespace
}  // namespace lodex
