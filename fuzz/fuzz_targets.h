// The bodies of the fuzz targets, shared by the libFuzzer entry points in this folder and by the
// regression test that replays every input a fuzzer once found failing. Each must return without
// a crash, a leak or undefined behaviour for any bytes at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field.h"
#include "engine/row.h"
#include "engine/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/view_dump.h"

namespace lodex::fuzzing {

// How many cells one walk reads at most. A few hundred bytes may validly declare millions of rows
// (columns of zero-bit integers and empty subviews take no space), and every subview read stays
// loaded, so an unbounded walk measures the size of the input's claims rather than its safety.
inline constexpr long kCellBudget = 1L << 16;

// Reads every cell of `view` through its typed getter, nested views first-to-last, until the
// budget is spent.
inline void Walk(const View& view, long& budget) {
  for (int r = 0; r < view.Size() && budget > 0; ++r) {
    for (int c = 0; c < view.PropertyCount() && budget > 0; ++c, --budget) {
      const CellRef cell(view.RowAt(r).AsCursor(), view.PropertyAt(c));
      if (cell.PropertyOf().Type() == 'V') {
        Walk(cell.GetView(), budget);
      } else {
        (void)testing_support::DumpValue(cell);
      }
    }
  }
}

inline void Walk(const View& view) {
  long budget = kCellBudget;
  Walk(view, budget);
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
