// OrderedRows: an ordered index's working map in blocks answers every position, insert, removal,
// search and renumbering as one flat vector of its rows would, across block splits and merges.
#include "engine/query/index/ordered_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace lodex {
namespace {

void ExpectSame(const OrderedRows& rows, const std::vector<int32_t>& model, int step) {
  ASSERT_EQ(rows.Size(), static_cast<int>(model.size())) << "step " << step;
  EXPECT_EQ(rows.Flat(), model) << "step " << step;
  for (int i = 0; i < rows.Size(); i += 97) EXPECT_EQ(rows.At(i), model[i]) << "step " << step;
}

// Several thousand rows (a few blocks), then random inserts and removals at random places, with
// a search, a renumbering and a removal of a range of rows now and then.
TEST(OrderedRows, random_edits_match_a_flat_vector) {
  std::mt19937 random(7);
  std::vector<int32_t> model(5000);
  for (int32_t i = 0; i < 5000; ++i) model[i] = i * 3;
  OrderedRows rows;
  rows.Assign(model);
  ExpectSame(rows, model, -1);
  for (int step = 0; step < 6000; ++step) {
    const int size = static_cast<int>(model.size());
    switch (random() % 8) {
      case 0:
      case 1:
      case 2: {
        const int at = static_cast<int>(random() % (size + 1));
        const int32_t row = static_cast<int32_t>(random() % 100000);
        rows.Insert(at, row);
        model.insert(model.begin() + at, row);
        break;
      }
      case 3:
      case 4:
        if (size > 0) {
          const int at = static_cast<int>(random() % size);
          rows.Erase(at);
          model.erase(model.begin() + at);
        }
        break;
      case 5: {
        const int32_t row = size > 0 && random() % 2 ? model[random() % size] : -5;
        const auto found = std::find(model.begin(), model.end(), row);
        EXPECT_EQ(rows.Find(row), static_cast<int>(found - model.begin())) << "step " << step;
        break;
      }
      case 6: {
        const int32_t from = static_cast<int32_t>(random() % 100000);
        rows.Renumber(from, 2);
        for (int32_t& row : model) row += row >= from ? 2 : 0;
        break;
      }
      default:
        if (step % 50 == 0) {
          const int32_t from = static_cast<int32_t>(random() % 100000);
          rows.EraseRows(from, from + 500);
          model.erase(std::remove_if(model.begin(), model.end(),
                                     [&](int32_t row) { return row >= from && row < from + 500; }),
                      model.end());
        }
        break;
    }
    if (step % 500 == 0) ExpectSame(rows, model, step);
  }
  ExpectSame(rows, model, 6000);
}

// An empty map, and one emptied row by row, still takes rows at either end.
TEST(OrderedRows, an_emptied_map_takes_rows_again) {
  OrderedRows rows;
  rows.Assign({});
  EXPECT_EQ(rows.Size(), 0);
  EXPECT_EQ(rows.Find(3), 0);
  rows.Insert(0, 3);
  rows.Insert(0, 1);
  rows.Insert(2, 5);
  EXPECT_EQ(rows.Flat(), (std::vector<int32_t>{1, 3, 5}));
  for (int i = 0; i < 3; ++i) rows.Erase(0);
  EXPECT_EQ(rows.Size(), 0);
  rows.Insert(0, 9);
  EXPECT_EQ(rows.Flat(), std::vector<int32_t>{9});
  rows.Clear();
  rows.Insert(0, 4);
  EXPECT_EQ(rows.Flat(), std::vector<int32_t>{4});
}

// Rows kept in ascending order by inserting each at its partition point: every search answers as
// the lower bound in a sorted vector does, in an empty map, across block splits and as blocks
// empty and go.
TEST(OrderedRows, partition_point_finds_the_lower_bound_of_a_sorted_vector) {
  std::mt19937 random(11);
  std::vector<int32_t> model;
  OrderedRows rows;
  rows.Assign({});
  auto lowerBound = [&](int32_t value) {
    return rows.PartitionPoint([value](int32_t row) { return row < value; });
  };
  for (int step = 0; step < 24000; ++step) {
    const auto value = static_cast<int32_t>(random() % 3000);
    const int expected = static_cast<int>(std::lower_bound(model.begin(), model.end(), value) - model.begin());
    ASSERT_EQ(lowerBound(value), expected) << "step " << step;
    // Mostly inserts, then mostly removals, until the map is empty again.
    const bool grows = step < 12000 ? random() % 4 != 0 : random() % 4 == 0;
    if (grows) {
      rows.Insert(expected, value);
      model.insert(model.begin() + expected, value);
    } else if (!model.empty()) {
      const int at = static_cast<int>(random() % model.size());
      rows.Erase(at);
      model.erase(model.begin() + at);
    }
  }
  EXPECT_EQ(rows.Flat(), model);
  EXPECT_EQ(lowerBound(3000), static_cast<int>(model.size()));
}

}  // namespace
}  // namespace lodex
