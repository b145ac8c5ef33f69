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
  Storage storage(file, kReadOnly);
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

}  // namespace lodex::fuzzing
