// The bodies of the fuzz targets, shared by the libFuzzer entry points in this folder and by the
// regression test that replays every input a fuzzer once found failing. Each must return without
// a crash, a leak or undefined behaviour for any bytes at all.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/index/declared_index.h"
#include "engine/table/field.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"

namespace lodex::fuzzing {

// How many cells one walk reads at most. A few hundred bytes may validly declare a million rows
// (columns of zero-bit integers and empty texts take no space), and every subview read stays
// loaded, so an unbounded walk measures the size of the input's claims rather than its safety.
// The budget reads the largest seed (some 700 cells) whole several times over; beyond it a walk
// repeats the same reads on rows that no bytes back, at a millisecond per thousand cells.
inline constexpr long kCellBudget = 1L << 12;

// Where a walk leaves the sum of what it read, so that no read is optimised away.
inline volatile uint64_t gReadSum = 0;

// Reads one cell through the getter of its type, and every byte a text or bytes item hands out,
// so that the sanitizers check each of them. The value is summed, not formatted: formatting
// checks nothing more and cost the walk most of its time.
inline uint64_t ReadCell(const CellRef& cell) {
  switch (cell.PropertyOf().Type()) {
    case 'I': return static_cast<uint32_t>(cell.GetInt());
    case 'L': return static_cast<uint64_t>(cell.GetLong());
    case 'F': return std::bit_cast<uint64_t>(cell.GetFloat());
    case 'D': return std::bit_cast<uint64_t>(cell.GetDouble());
    case 'S': return std::string_view(cell.GetString()).size();
    default: {
      const Bytes bytes = cell.GetBytes();
      uint64_t sum = 0;
      for (int32_t i = 0; i < bytes.Size(); ++i) sum += bytes.Contents()[i];
      return sum;
    }
  }
}

// Reads every cell of `view` through its typed getter, nested views first-to-last, until the
// budget is spent.
inline void Walk(const View& view, long& budget, uint64_t& sum) {
  std::vector<Property> columns;
  for (int c = 0; c < view.PropertyCount(); ++c) columns.push_back(view.PropertyAt(c));
  for (int r = 0; r < view.Size() && budget > 0; ++r) {
    const Cursor row = view.RowAt(r).AsCursor();
    for (size_t c = 0; c < columns.size() && budget > 0; ++c, --budget) {
      const CellRef cell(row, columns[c]);
      if (columns[c].Type() == 'V') {
        Walk(cell.GetView(), budget, sum);
      } else {
        sum += ReadCell(cell);
      }
    }
  }
}

inline void Walk(const View& view) {
  long budget = kCellBudget;
  uint64_t sum = 0;
  Walk(view, budget, sum);
  gReadSum = sum;
}

// Opens the bytes as a datafile, read-only, then reads its views, rows, cells and nested views.
inline void OpenAndWalk(const uint8_t* data, size_t size) {
  testing_support::MemoryFileStrategy file(std::vector<uint8_t>(data, data + size));
  Storage storage(file, StorageMode::kReadOnly);
  Walk(storage);
  (void)storage.Describe();
}

// Loads a storage from the bytes as a stream, then reads all of it and saves it again.
inline void LoadAndWalk(const uint8_t* data, size_t size) {
  testing_support::MemoryStream input(std::vector<uint8_t>(data, data + size));
  Storage storage;
  if (!storage.LoadFrom(input)) return;
  Walk(storage);
  testing_support::MemoryStream output;
  (void)storage.SaveTo(output);
}

// Parses the bytes as a structure description, and applies it to a storage.
inline void ParseDescription(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)Field::Parse(text);
  Storage storage;
  (void)storage.GetAs(text);
  (void)storage.Describe();
}

// Searches a declared index for every key the index fuzzer's table holds, in every way it offers.
inline void SearchIndex(DeclaredIndex& index) {
  uint64_t sum = 0;
  for (int32_t value = 0; value < 8; ++value) {
    const Bytes bytes(&value, sizeof value, true);
    sum += index.RowsEqual({bytes}).size();
    if (index.Declaration().kind == IndexKind::kOrdered) {
      sum += index.RowsBetween(&bytes, nullptr).size() + index.Order().size();
    }
  }
  gReadSum = sum;
}

// Declares an index over a small table whose keys the first bytes give, replaces bytes of the
// stored map as the remaining bytes say, then opens the index again and changes and searches the
// table through it. The table's values stay as they were, so the stored digest matches and the
// crafted map is what the index finds: however it is made, it may cost neither a read outside the
// table nor an endless walk. Bytes: the kind (bit 0), the row count, one key per row, then pairs
// of (byte of the stored map, its new value).
inline void CraftedIndexMap(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const IndexKind kind = (data[0] & 1) != 0 ? IndexKind::kOrdered : IndexKind::kHash;
  const int rows = data[1] % 32;
  data += 2;
  size -= 2;
  const Property key('I', "k");
  Storage storage;
  View table = storage.GetAs("t[k:I]");
  if (!table.SetSize(rows)) return;
  for (int row = 0; row < rows && size > 0; ++row, ++data, --size) {
    CellRef(table.RowAt(row).AsCursor(), key).SetInt(*data % 8);
  }
  {
    StorageIndexes indexes(storage);
    if (indexes.Add({"t", kind, {key}}) != IndexChange::kDone) return;
  }
  const CellRef packed(storage.ViewNamed(kIndexViewName).RowAt(0).AsCursor(), Property('B', "packed"));
  const Bytes stored = packed.GetBytes();
  std::vector<uint8_t> map(stored.Contents(), stored.Contents() + stored.Size());
  for (; size >= 2 && !map.empty(); data += 2, size -= 2) map[data[0] % map.size()] = data[1];
  if (!packed.SetBytes(Bytes(map.data(), static_cast<int>(map.size()), false))) return;
  StorageIndexes indexes(storage);
  Row added;
  added[key].SetInt(rows % 8);
  const auto change = [&](int step) {
    const int count = table.Size();
    switch (step) {
      case 0: table.AppendRow(added.AsRowRef()); break;
      case 1: table.InsertRows(0, added.AsRowRef()); break;
      case 2: CellRef(table.RowAt(count / 2).AsCursor(), key).SetInt(step); break;
      case 3: table.RemoveRows(count - 1); break;
      default: table.RemoveRows(0); break;
    }
  };
  for (int step = 0; step <= 5; ++step) {
    for (DeclaredIndex* index : indexes.Serving(*table.GetSequence())) {
      if (index->Refresh()) SearchIndex(*index);
    }
    if (step < 5 && table.Size() > 0) change(step);
  }
}

}  // namespace lodex::fuzzing
