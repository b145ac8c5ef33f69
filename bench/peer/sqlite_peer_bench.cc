// The engine against SQLite's C API, workload by workload, at several row counts. Each workload runs
// for Lodex, for SQLite with its defaults and for SQLite with synchronous=OFF, interleaved, several
// times; the medians are printed as one tab-separated line per workload and row count:
//   workload <TAB> rows <TAB> lodex <TAB> sqlite <TAB> sqlite-sync-off <TAB> unit
// Rows hold an integer key, a 16-byte string and a double. VANDREL_BENCH_QUICK=1 stops at 100k rows;
// VANDREL_BENCH_ONLY=<text> runs only the workloads whose name contains the text (the load always runs).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"

namespace lodex {
namespace {

constexpr int kRuns = 3;
constexpr int kLookups = 100000;

const Property kId('I', "id");
const Property kName('S', "name");
const Property kWeight('D', "weight");
constexpr const char* kLayout = "rows[id:I,name:S,weight:D]";

// A scratch directory of this process, removed at exit.
const std::filesystem::path& Scratch() {
  static const std::filesystem::path directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-peer-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
    return made;
  }();
  return directory;
}

// Row r's string: 16 characters in an order unrelated to r, so that a sort on it moves rows.
std::string NameOf(int r) {
  char text[17];
  std::snprintf(text, sizeof text, "n%015u", static_cast<unsigned>(r) * 2654435761u);
  return text;
}

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "sqlite_peer_bench: %s\n", what.c_str());
  std::exit(1);
}

// --- Lodex ---------------------------------------------------------------------------------------

struct LodexSide {
  std::string path;

  void Load(const std::vector<std::string>& names) {
    const int n = static_cast<int>(names.size());
    std::filesystem::remove(path);
    Storage storage(path.c_str(), StorageMode::kReadWrite);
    View rows = storage.GetAs(kLayout);
    // Column by column, each column's values packed back to back: the numbers as arrays, the
    // texts with their zero bytes and where each ends.
    std::vector<int32_t> ids(n);
    std::vector<double> weights(n);
    std::string texts;
    std::vector<size_t> ends(n);
    for (int r = 0; r < n; ++r) {
      ids[r] = r;
      weights[r] = r * 0.5;
      texts.append(names[r].c_str(), names[r].size() + 1);
      ends[r] = texts.size();
    }
    const auto packed = [](const void* data) { return static_cast<const uint8_t*>(data); };
    const std::vector<ColumnValues> columns = {{kId, nullptr, packed(ids.data())},
                                               {kName, nullptr, packed(texts.data()), ends.data()},
                                               {kWeight, nullptr, packed(weights.data())}};
    if (rows.AppendColumns(n, columns) < 0) Fail("lodex append failed");
    if (!storage.Commit()) Fail("lodex commit failed");
  }
  // The column read in one pass, in blocks of rows.
  double Sum() {
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    View rows = storage.ViewNamed("rows");
    const int count = rows.Size();
    std::vector<double> block(4096);
    double sum = 0;
    for (int r = 0; r < count; r += static_cast<int>(block.size())) {
      const int n = std::min(count - r, static_cast<int>(block.size()));
      if (!rows.GetSequence()->GetDoubles(r, kWeight.Id(), block.data(), n)) Fail("lodex read failed");
      for (int i = 0; i < n; ++i) sum += block[i];
    }
    return sum;
  }
  double ReadAll() {
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    View rows = storage.ViewNamed("rows");
    double sum = 0;
    for (int r = 0; r < rows.Size(); ++r) {
      const Cursor at = rows.RowAt(r).AsCursor();
      sum += CellRef(at, kId).GetInt() + CellRef(at, kName).GetString()[15] + CellRef(at, kWeight).GetDouble();
    }
    return sum;
  }
  // Through a hash view on the key, whose table is built in memory first (the datafile holds none).
  double Lookups(const std::vector<int>& keys) {
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    const View hashed = storage.ViewNamed("rows").Hash(View(), 1);
    Row key;
    double sum = 0;
    for (int k : keys) {
      key[kId].SetInt(k);
      const int row = hashed.Find(key.AsRowRef());
      if (row < 0) Fail("lodex lookup missed");
      sum += CellRef(hashed.RowAt(row).AsCursor(), kWeight).GetDouble();
    }
    return sum;
  }
  double Range(int low, int high) {
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    View rows = storage.ViewNamed("rows");
    Row from, to;
    from[kId].SetInt(low);
    to[kId].SetInt(high);
    View selected = rows.SelectBetween(from.AsRowRef(), to.AsRowRef());
    double sum = 0;
    for (int r = 0; r < selected.Size(); ++r) sum += CellRef(selected.RowAt(r).AsCursor(), kWeight).GetDouble();
    return sum;
  }
  double SortOnName() {
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    View rows = storage.ViewNamed("rows");
    View keys;
    keys.AddProperty(kName);
    View sorted = rows.SortBy(keys);
    double sum = 0;
    for (int r = 0; r < sorted.Size(); r += 1000) sum += CellRef(sorted.RowAt(r).AsCursor(), kId).GetInt();
    return sum;
  }
  // Each run writes other values than the one before.
  void Update(const std::vector<int>& keys) {
    Storage storage(path.c_str(), StorageMode::kReadWrite);
    View rows = storage.ViewNamed("rows");
    ++updates;
    for (int k : keys) CellRef(rows.RowAt(k).AsCursor(), kWeight).SetDouble(k * 0.25 + updates);
    if (!storage.Commit()) Fail("lodex commit failed");
  }

  // One row appended and committed by a program that opens the file for it, as a ledger does.
  void AppendOne(int n) {
    Storage storage(path.c_str(), StorageMode::kReadWrite);
    View rows = storage.ViewNamed("rows");
    const int key = n + appended++;
    Row row;
    row[kId].SetInt(key);
    row[kName].SetString(NameOf(key));
    row[kWeight].SetDouble(key * 0.5);
    rows.AppendRow(row.AsRowRef());
    if (!storage.Commit()) Fail("lodex commit failed");
  }
  // The bytes of live data: what a save of the storage writes.
  double LiveBytes() {
    struct Counter : Stream {
      int32_t Read(void*, int32_t) override { return 0; }
      bool Write(const void*, int32_t length) override {
        bytes += length;
        return true;
      }
      double bytes = 0;
    } counter;
    Storage storage(path.c_str(), StorageMode::kReadOnly);
    if (!storage.SaveTo(counter)) Fail("lodex save failed");
    return counter.bytes;
  }
  void DeleteMostAndCompact(int n) {
    Storage storage(path.c_str(), StorageMode::kReadWrite);
    storage.ViewNamed("rows").RemoveRows(0, n / 10 * 9);
    if (!storage.Compact()) Fail("lodex compaction failed");
  }

  int updates = 0;
  int appended = 0;
};

// --- SQLite --------------------------------------------------------------------------------------

class Database {
 public:
  Database(const std::string& path, bool syncOff) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("cannot open " + path);
    if (syncOff) Exec("PRAGMA synchronous=OFF");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
    return statement;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Sums column 0 (as a double) over every row the statement yields, then finalizes it.
double SumRows(sqlite3_stmt* statement) {
  double sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) sum += sqlite3_column_double(statement, 0);
  sqlite3_finalize(statement);
  return sum;
}

struct SqliteSide {
  std::string path;
  bool syncOff;
  int updates = 0;

  void Load(const std::vector<std::string>& names) {
    const int n = static_cast<int>(names.size());
    std::filesystem::remove(path);
    Database db(path, syncOff);
    db.Exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT, weight REAL)");
    db.Exec("BEGIN");
    sqlite3_stmt* insert = db.Prepare("INSERT INTO rows VALUES(?,?,?)");
    for (int r = 0; r < n; ++r) {
      const std::string& name = names[r];
      sqlite3_bind_int(insert, 1, r);
      sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, r * 0.5);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db.Exec("COMMIT");
  }
  double Sum() {
    Database db(path, syncOff);
    return SumRows(db.Prepare("SELECT sum(weight) FROM rows"));
  }
  double ReadAll() {
    Database db(path, syncOff);
    sqlite3_stmt* select = db.Prepare("SELECT id, name, weight FROM rows");
    double sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + reinterpret_cast<const char*>(sqlite3_column_text(select, 1))[15] +
             sqlite3_column_double(select, 2);
    }
    sqlite3_finalize(select);
    return sum;
  }
  double Lookups(const std::vector<int>& keys) {
    Database db(path, syncOff);
    sqlite3_stmt* select = db.Prepare("SELECT weight FROM rows WHERE id=?");
    double sum = 0;
    for (int k : keys) {
      sqlite3_bind_int(select, 1, k);
      if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite lookup missed");
      sum += sqlite3_column_double(select, 0);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
  }
  // The unary plus keeps SQLite from using the key as an index: a range on a plain integer column.
  double Range(int low, int high) {
    Database db(path, syncOff);
    sqlite3_stmt* select = db.Prepare("SELECT weight FROM rows WHERE +id BETWEEN ? AND ?");
    sqlite3_bind_int(select, 1, low);
    sqlite3_bind_int(select, 2, high);
    return SumRows(select);
  }
  double SortOnName() {
    Database db(path, syncOff);
    sqlite3_stmt* select = db.Prepare("SELECT id FROM rows ORDER BY name");
    double sum = 0;
    for (int r = 0; sqlite3_step(select) == SQLITE_ROW; ++r) {
      if (r % 1000 == 0) sum += sqlite3_column_int(select, 0);
    }
    sqlite3_finalize(select);
    return sum;
  }
  void Update(const std::vector<int>& keys) {
    Database db(path, syncOff);
    db.Exec("BEGIN");
    sqlite3_stmt* update = db.Prepare("UPDATE rows SET weight=? WHERE id=?");
    ++updates;
    for (int k : keys) {
      sqlite3_bind_double(update, 1, k * 0.25 + updates);
      sqlite3_bind_int(update, 2, k);
      if (sqlite3_step(update) != SQLITE_DONE) Fail("update failed");
      sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    db.Exec("COMMIT");
  }
  void AppendOne(int n) {
    Database db(path, syncOff);
    db.Exec("BEGIN");
    sqlite3_stmt* insert = db.Prepare("INSERT INTO rows VALUES(?,?,?)");
    const int key = n + appended++;
    const std::string name = NameOf(key);
    sqlite3_bind_int(insert, 1, key);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, key * 0.5);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert failed");
    sqlite3_finalize(insert);
    db.Exec("COMMIT");
  }
  void DeleteMostAndCompact(int n) {
    Database db(path, syncOff);
    const std::string sql = "DELETE FROM rows WHERE id < " + std::to_string(n / 10 * 9);
    db.Exec(sql.c_str());
    db.Exec("VACUUM");
  }
  int appended = 0;
};

// The bytes this process has handed to write() so far (Linux), journals and syncs' data included.
double BytesWrittenSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

template <typename Work>
double BytesWrittenBy(Work work) {
  const double before = BytesWrittenSoFar();
  work();
  return BytesWrittenSoFar() - before;
}

// --- Driver --------------------------------------------------------------------------------------

std::vector<int> RandomKeys(int count, int n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int> keys(count);
  for (int& k : keys) k = std::uniform_int_distribution<int>(0, n - 1)(random);
  return keys;
}

// True when VANDREL_BENCH_ONLY is unset or names part of `workload`.
bool Selected(const char* workload) {
  const char* only = std::getenv("VANDREL_BENCH_ONLY");
  return only == nullptr || std::string(workload).find(only) != std::string::npos;
}

// Runs one workload on every side, interleaved kRuns times, and prints the medians in milliseconds.
template <typename Work>
void Measure(const char* workload, int n, LodexSide& lodex, SqliteSide& sqlite, SqliteSide& sqliteOff, Work work) {
  if (!Selected(workload)) return;
  std::vector<double> a, b, c;
  volatile double sink = 0;
  for (int run = 0; run < kRuns; ++run) {
    a.push_back(Milliseconds([&] { sink = sink + work(lodex); }));
    b.push_back(Milliseconds([&] { sink = sink + work(sqlite); }));
    c.push_back(Milliseconds([&] { sink = sink + work(sqliteOff); }));
  }
  std::printf("%s\t%d\t%.3f\t%.3f\t%.3f\tms\n", workload, n, Median(a), Median(b), Median(c));
  std::fflush(stdout);
}

void RunAt(int n) {
  const std::string stem = (Scratch() / std::to_string(n)).string();
  LodexSide lodex{stem + ".lodex"};
  SqliteSide sqlite{stem + ".sqlite", false};
  SqliteSide sqliteOff{stem + "-off.sqlite", true};
  auto& s = sqlite;
  auto& o = sqliteOff;
  // The names are made before timing: formatting them is no part of either database's load.
  std::vector<std::string> names;
  names.reserve(n);
  for (int r = 0; r < n; ++r) names.push_back(NameOf(r));
  Measure("bulk load and commit", n, lodex, s, o, [&names](auto& side) { side.Load(names); return 0.0; });
  if (!Selected("bulk load and commit")) {
    lodex.Load(names);
    s.Load(names);
    o.Load(names);
  }
  std::printf("file size\t%d\t%.0f\t%.0f\t%.0f\tbytes\n", n,
              static_cast<double>(std::filesystem::file_size(lodex.path)),
              static_cast<double>(std::filesystem::file_size(sqlite.path)),
              static_cast<double>(std::filesystem::file_size(sqliteOff.path)));
  Measure("reopen and sum one column", n, lodex, s, o, [](auto& side) { return side.Sum(); });
  Measure("reopen and read every cell", n, lodex, s, o, [](auto& side) { return side.ReadAll(); });
  const std::vector<int> lookups = RandomKeys(kLookups, n, 1);
  Measure("100k point lookups by key", n, lodex, s, o, [&](auto& side) { return side.Lookups(lookups); });
  Measure("range select on the integer", n, lodex, s, o, [n](auto& side) { return side.Range(n / 4, n / 2); });
  Measure("sort on the string", n, lodex, s, o, [](auto& side) { return side.SortOnName(); });
  const std::vector<int> changes = RandomKeys(n / 100, n, 2);
  Measure("change 1% of rows and commit", n, lodex, s, o, [&](auto& side) { side.Update(changes); return 0.0; });
  Measure("one-row append and commit", n, lodex, s, o, [n](auto& side) { side.AppendOne(n); return 0.0; });
  if (Selected("one-row append: bytes written")) {
    std::printf("one-row append: bytes written\t%d\t%.0f\t%.0f\t%.0f\tbytes\n", n,
                BytesWrittenBy([&] { lodex.AppendOne(n); }), BytesWrittenBy([&] { s.AppendOne(n); }),
                BytesWrittenBy([&] { o.AppendOne(n); }));
  }
  if (Selected("1000 single-row append commits")) {
    // From a fresh load, so that the file's growth is the appends' own and not that of the
    // changes measured before. Once each: a thousand commits are their own repetition.
    lodex.Load(names);
    s.Load(names);
    o.Load(names);
    const auto thousand = [n](auto& side) {
      return Milliseconds([&] {
        for (int i = 0; i < 1000; ++i) side.AppendOne(n);
      });
    };
    const double a = thousand(lodex), b = thousand(s), c = thousand(o);
    std::printf("1000 single-row append commits\t%d\t%.3f\t%.3f\t%.3f\tms\n", n, a, b, c);
    std::printf("file size after 1000 append commits\t%d\t%.0f\t%.0f\t%.0f\tbytes\n", n,
                static_cast<double>(std::filesystem::file_size(lodex.path)),
                static_cast<double>(std::filesystem::file_size(sqlite.path)),
                static_cast<double>(std::filesystem::file_size(sqliteOff.path)));
    // Against what a save of the same rows writes: how much the appends left unused.
    std::printf("lodex file against its live data after 1000 append commits\t%d\t%.0f\t%.0f\t0\tbytes\n", n,
                static_cast<double>(std::filesystem::file_size(lodex.path)), lodex.LiveBytes());
  }
  if (Selected("delete 90% then compact")) {
    const double a = Milliseconds([&] { lodex.DeleteMostAndCompact(n); });
    const double b = Milliseconds([&] { s.DeleteMostAndCompact(n); });
    const double c = Milliseconds([&] { o.DeleteMostAndCompact(n); });
    std::printf("delete 90%% then compact\t%d\t%.3f\t%.3f\t%.3f\tms\n", n, a, b, c);
    std::printf("file size after delete 90%% and compact\t%d\t%.0f\t%.0f\t%.0f\tbytes\n", n,
                static_cast<double>(std::filesystem::file_size(lodex.path)),
                static_cast<double>(std::filesystem::file_size(sqlite.path)),
                static_cast<double>(std::filesystem::file_size(sqliteOff.path)));
    std::printf("lodex file against its save after delete 90%% and compact\t%d\t%.0f\t%.0f\t0\tbytes\n", n,
                static_cast<double>(std::filesystem::file_size(lodex.path)), lodex.LiveBytes());
  }
}

}  // namespace
}  // namespace lodex

int main() {
  const bool quick = std::getenv("VANDREL_BENCH_QUICK") != nullptr;
  for (int n : {10000, 100000, 1000000}) {
    if (quick && n > 100000) break;
    lodex::RunAt(n);
  }
  return 0;
}
