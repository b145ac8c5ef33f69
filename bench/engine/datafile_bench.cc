// Datafiles: opening reads only the tail and the table of contents, a commit
// writes only what changed, and bulk rows go in and come out at speed.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"

namespace lodex {
namespace {

using testing_support::MemoryFileStrategy;

constexpr int kColumns = 100;
constexpr int32_t kRowsPerMegabyte = 1 << 18;  // 32-bit values: 1 MB per column

std::string ScratchPath(const std::string& name) {
  static const std::filesystem::path directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-bench-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
    return made;
  }();
  return (directory / name).string();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A datafile of `columns` 1 MB integer columns in one view "t", written
// once per process and kept on disk.
const std::string& WideDatafile(int columns) {
  static std::map<int, std::string> made;
  auto found = made.find(columns);
  if (found != made.end()) return found->second;
  std::string path = ScratchPath("wide" + std::to_string(columns) + ".dat");
  {
    Storage storage(path.c_str(), kReadWrite);
    std::string description = "t[";
    for (int c = 0; c < columns; ++c) description += (c ? ",c" : "c") + std::to_string(c) + ":I";
    View t = storage.GetAs(description + "]");
    t.SetSize(kRowsPerMegabyte);
    uint32_t value = 12345;
    for (int c = 0; c < columns; ++c) {
      Property prop('I', "c" + std::to_string(c));
      for (int32_t r = 0; r < kRowsPerMegabyte; ++r) {
        value = value * 1664525u + 1013904223u;
        CellRef(t.RowAt(r).AsCursor(), prop).SetInt(static_cast<int32_t>(value | 0x40000000u));
      }
    }
    if (!storage.Commit()) std::fprintf(stderr, "could not write %s\n", path.c_str());
  }
  return made.emplace(columns, path).first->second;
}

// Opening a datafile of 1 or 100 MB from a real file; the counter is the
// number of bytes read through the strategy (measured without a map, so
// that every read is counted).
void BM_OpenDatafile(benchmark::State& state) {
  const std::string& path = WideDatafile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Storage storage(path.c_str(), kReadOnly);
    benchmark::DoNotOptimize(storage.Describe().size());
  }
  MemoryFileStrategy counting(ReadFile(path), /*mapped=*/false);
  Storage storage(counting, kReadOnly);
  state.counters["bytes_read_at_open"] = static_cast<double>(counting.BytesRead());
  state.counters["file_bytes"] = static_cast<double>(counting.File().size());
}
BENCHMARK(BM_OpenDatafile)->Arg(1)->Arg(kColumns)->Unit(benchmark::kMicrosecond);

// Changing one value of a 100 MB datafile of 100 columns and committing in
// place: the counter is the number of bytes each commit writes.
void BM_CommitOneValue(benchmark::State& state) {
  MemoryFileStrategy file(ReadFile(WideDatafile(kColumns)));
  Storage storage(file, kReadWrite);
  View t = storage.ViewNamed("t");
  Property prop('I', "c50");
  int32_t value = 0;
  int64_t written = 0;
  int64_t commits = 0;
  for (auto _ : state) {
    CellRef(t.RowAt(1000).AsCursor(), prop).SetInt(++value);
    file.ClearCounters();
    if (!storage.Commit()) state.SkipWithError("commit failed");
    written += file.BytesWritten();
    ++commits;
  }
  state.counters["bytes_written_per_commit"] = static_cast<double>(written) / std::max<int64_t>(commits, 1);
  state.counters["column_bytes"] = static_cast<double>(kRowsPerMegabyte) * 4;
}
BENCHMARK(BM_CommitOneValue)->Unit(benchmark::kMillisecond);

constexpr int32_t kBulkRows = 1'000'000;

const Property kId('I', "id");
const Property kName('S', "name");
const Property kWeight('D', "weight");

std::string NameOf(int32_t row) {
  char text[17];
  std::snprintf(text, sizeof text, "name-%011d", row);
  return text;
}

// Appends kBulkRows rows of (I, 16-byte S, D) to a view "rows" of the storage.
void FillBulkRows(Storage& storage) {
  View rows = storage.GetAs("rows[id:I,name:S,weight:D]");
  Row row;
  for (int32_t r = 0; r < kBulkRows; ++r) {
    row[kId].SetInt(r);
    row[kName].SetString(NameOf(r));
    row[kWeight].SetDouble(r * 0.5);
    rows.AppendRow(row.AsRowRef());
  }
}

// Writes a new file `path` holding kBulkRows rows.
void WriteBulkFile(const std::string& path, benchmark::State& state) {
  std::filesystem::remove(path);
  Storage storage(path.c_str(), kReadWrite);
  FillBulkRows(storage);
  if (!storage.Commit()) state.SkipWithError("commit failed");
}

// 1M rows of (I, 16-byte S, D) appended to a new file and committed.
void BM_BulkInsertAndCommit(benchmark::State& state) {
  const std::string path = ScratchPath("bulk.dat");
  for (auto _ : state) WriteBulkFile(path, state);
  state.SetItemsProcessed(state.iterations() * kBulkRows);
}
BENCHMARK(BM_BulkInsertAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes `file` once, then reopens it for each iteration and hands its rows to `read`.
template <typename Read>
void ReopenAndRead(benchmark::State& state, const char* file, Read read) {
  const std::string path = ScratchPath(file);
  WriteBulkFile(path, state);
  for (auto _ : state) {
    Storage storage(path.c_str(), kReadOnly);
    benchmark::DoNotOptimize(read(storage.ViewNamed("rows")));
  }
  state.SetItemsProcessed(state.iterations() * kBulkRows);
}

// The same file reopened and every row read back.
void BM_BulkReopenAndScan(benchmark::State& state) {
  ReopenAndRead(state, "bulk-scan.dat", [](const View& rows) {
    int64_t sum = 0;
    for (int32_t r = 0; r < rows.Size(); ++r) {
      const Cursor at = rows.RowAt(r).AsCursor();
      sum += CellRef(at, kId).GetInt();
      sum += CellRef(at, kName).GetString()[15];
      sum += static_cast<int64_t>(CellRef(at, kWeight).GetDouble());
    }
    return sum;
  });
}
BENCHMARK(BM_BulkReopenAndScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file reopened and one column summed.
void BM_BulkReopenAndSum(benchmark::State& state) {
  ReopenAndRead(state, "bulk-sum.dat", [](const View& rows) {
    double sum = 0;
    for (int32_t r = 0; r < rows.Size(); ++r) sum += CellRef(rows.RowAt(r).AsCursor(), kWeight).GetDouble();
    return sum;
  });
}
BENCHMARK(BM_BulkReopenAndSum)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace lodex
