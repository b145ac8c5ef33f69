// Checks of ColumnReader's typed reads against the items Sequence::GetValue gives, for the
// tests of every place a view's columns come from (tables in memory, mapped files, older layouts,
// datafiles of the other byte order).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "engine/table/sequence.h"

namespace lodex::testing_support {

// The text of an S item as a cell holds it: up to its first zero byte, never past the item.
inline std::string TextOfItem(const Bytes& item) {
  const char* text = reinterpret_cast<const char*>(item.Contents());
  return item.Size() <= 0 ? std::string() : std::string(text, strnlen(text, static_cast<std::size_t>(item.Size())));
}

// Every cell of the number and text columns of `view` read with `reader` (of the column of
// `prop`) equals the item GetValue gives, taken as a cell of the column's type. Doubles are
// compared by their bits, so that a NaN or -0.0 read otherwise shows.
inline void ExpectTypedReadsOfColumn(const View& view, const Property& prop, const ColumnReader& reader,
                                     const std::string& label) {
  Sequence& sequence = *view.GetSequence();
  for (int row = 0; row < view.Size(); ++row) {
    Bytes item;
    ASSERT_TRUE(sequence.GetValue(row, prop.Id(), item)) << label << " " << prop.Name();
    const std::string at = label + " " + prop.Name() + " row " + std::to_string(row);
    switch (reader.Type()) {
      case 'I':
        EXPECT_EQ(reader.ReadInteger(row), item.As<int32_t>()) << at;
        break;
      case 'L':
        EXPECT_EQ(reader.ReadInteger(row), item.As<int64_t>()) << at;
        break;
      case 'F':
        EXPECT_EQ(std::bit_cast<uint64_t>(reader.ReadReal(row)),
                  std::bit_cast<uint64_t>(static_cast<double>(item.As<float>())))
            << at;
        break;
      case 'D':
        EXPECT_EQ(std::bit_cast<uint64_t>(reader.ReadReal(row)), std::bit_cast<uint64_t>(item.As<double>()))
            << at;
        break;
      case 'S': {
        Bytes scratch;
        EXPECT_EQ(std::string(reader.ReadText(row, scratch)), TextOfItem(item)) << at;
        break;
      }
      default:
        return;
    }
  }
}

// ExpectTypedReadsOfColumn for every column of `view` with a reader made now, and for the views in
// its subview cells.
inline void ExpectTypedReadsAsItems(const View& view, const std::string& label) {
  for (int k = 0; k < view.PropertyCount(); ++k) {
    const Property prop = view.PropertyAt(k);
    if (prop.Type() == 'V') {
      for (int row = 0; row < view.Size(); ++row) {
        ExpectTypedReadsAsItems(CellRef(view.RowAt(row).AsCursor(), prop).GetView(),
                                label + "." + prop.Name() + "!" + std::to_string(row));
      }
      continue;
    }
    ExpectTypedReadsOfColumn(view, prop, ColumnReader(*view.GetSequence(), prop.Id()), label);
  }
}

}  // namespace lodex::testing_support
