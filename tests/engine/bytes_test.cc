/*
 * Tests Bytes, a byte value that either borrows foreign memory or holds its own copy, inline up to
 * 24 bytes and in an owned heap block above. The placement cases run both copying tests on each
 * side of the inline limit. The other tests cover borrowing, moving, resizing, swapping, equality
 * and reading numbers from the leading bytes. Most checks see a value through ContentsOf, which
 * copies Size bytes from Contents into a vector.
 */
#include "engine/util/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace lodex {
namespace {

// Gives the bytes first, first+1 and so on as uint8_t, so past 255 they wrap to 0; the size is an
// int32_t to match the sizes Bytes takes.
std::vector<uint8_t> Pattern(int32_t size, uint8_t first = 1) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<uint8_t> ContentsOf(const Bytes& value) {
  return {value.Contents(), value.Contents() + value.Size()};
}

// Where a copied value of each size lives: inline up to 24 bytes, in an owned heap block above.
struct PlacementCase {
  int32_t size;
  bool owned;
};

class BytesPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(BytesPlacementTest, a_copied_value_is_inline_up_to_24_bytes_and_owned_above) {
  const std::vector<uint8_t> source = Pattern(GetParam().size);
  const Bytes value(source.data(), GetParam().size, true);
  EXPECT_EQ(value.Size(), GetParam().size);
  EXPECT_EQ(value.IsOwned(), GetParam().owned);
  EXPECT_FALSE(value.IsBorrowed());
  // A copied value points at its own storage whatever its size, so its pointer differs from the
  // source's even for 0 bytes.
  EXPECT_NE(value.Contents(), source.data());
  EXPECT_EQ(ContentsOf(value), source);
}

TEST_P(BytesPlacementTest, copying_a_copied_value_copies_the_bytes_again) {
  const std::vector<uint8_t> source = Pattern(GetParam().size);
  const Bytes original(source.data(), GetParam().size, true);
  const Bytes copy(original);
  Bytes assigned;
  assigned = original;
  for (const Bytes* duplicate : {&copy, static_cast<const Bytes*>(&assigned)}) {
    EXPECT_EQ(ContentsOf(*duplicate), source);
    EXPECT_EQ(duplicate->IsOwned(), GetParam().owned);
    // Copying a copied value never shares storage: each duplicate's pointer differs from the
    // original's, inline sizes included.
    EXPECT_NE(duplicate->Contents(), original.Contents());
  }
}

// 0, 1 and 24 bytes lie at or below the inline limit; 25 is the first size that needs an owned
// block, and 4096 is a large one.
INSTANTIATE_TEST_SUITE_P(Sizes, BytesPlacementTest,
                         ::testing::Values(PlacementCase{0, false}, PlacementCase{1, false},
                                           PlacementCase{24, false}, PlacementCase{25, true},
                                           PlacementCase{4096, true}));

TEST(BytesTest, a_borrowed_value_and_its_copies_share_the_foreign_memory) {
  std::vector<uint8_t> foreign = Pattern(40);
  const Bytes borrowed(foreign.data(), 40, false);
  const Bytes copy(borrowed);
  // Starts as an inline copy of 3 bytes, so the assignment below must replace a copied value with
  // a borrow.
  Bytes assigned(Pattern(3).data(), 3, true);
  assigned = borrowed;
  for (const Bytes* value : {&borrowed, &copy, static_cast<const Bytes*>(&assigned)}) {
    EXPECT_TRUE(value->IsBorrowed());
    EXPECT_EQ(value->Contents(), foreign.data());
    EXPECT_EQ(value->Size(), 40);
  }
  foreign[0] = 99;  // the borrow sees its owner's changes
  EXPECT_EQ(copy.Contents()[0], 99);
}

TEST(BytesTest, moving_takes_over_an_owned_block_and_empties_the_source) {
  Bytes source(Pattern(100).data(), 100, true);
  const uint8_t* block = source.Contents();
  Bytes target(std::move(source));
  // The move hands over the block pointer itself rather than copying its bytes.
  EXPECT_EQ(target.Contents(), block);
  EXPECT_EQ(source.Size(), 0);  // NOLINT(bugprone-use-after-move): moved-from Bytes are empty
  EXPECT_EQ(ContentsOf(target), Pattern(100));
}

TEST(BytesTest, set_size_gives_inline_room_up_to_24_bytes_and_zeroed_when_asked) {
  Bytes value(Pattern(50).data(), 50, true);
  // Shrinking from 50 to 24 bytes brings the value back into its inline area, so it no longer owns
  // a block, and the returned pointer is the inline one.
  uint8_t* small = value.SetSize(24);
  EXPECT_FALSE(value.IsOwned());
  EXPECT_EQ(small, value.Contents());
  // Growing to 300 bytes needs an owned block; all 300 bytes are zero, not only those past the old
  // 24.
  const uint8_t* zeroed = value.SetSizeZeroed(300);
  EXPECT_TRUE(value.IsOwned());
  EXPECT_EQ(ContentsOf(value), std::vector<uint8_t>(300, 0));
  EXPECT_EQ(zeroed, value.Contents());
}

TEST(BytesTest, swap_exchanges_values_and_each_keeps_its_own_inline_area) {
  Bytes small(Pattern(5, 10).data(), 5, true);
  Bytes large(Pattern(30, 50).data(), 30, true);
  const uint8_t* largeBlock = large.Contents();
  // The owned 30-byte block moves to small by its pointer, while the 5 inline bytes are copied
  // into large's own inline area.
  small.Swap(large);
  EXPECT_EQ(ContentsOf(small), Pattern(30, 50));
  EXPECT_EQ(small.Contents(), largeBlock);
  EXPECT_EQ(ContentsOf(large), Pattern(5, 10));
  EXPECT_FALSE(large.IsOwned());
  EXPECT_FALSE(large.IsBorrowed());  // points at its own inline area, not at the other's

  Bytes a(Pattern(4, 1).data(), 4, true);
  Bytes b(Pattern(6, 9).data(), 6, true);
  // Both values are inline, so the bytes themselves are exchanged, each into the other's own area.
  a.Swap(b);
  EXPECT_EQ(ContentsOf(a), Pattern(6, 9));
  EXPECT_EQ(ContentsOf(b), Pattern(4, 1));
  EXPECT_FALSE(a.IsBorrowed());
  EXPECT_FALSE(b.IsBorrowed());
}

TEST(BytesTest, equality_is_same_memory_or_same_bytes_of_the_same_size) {
  const std::vector<uint8_t> data = Pattern(20);
  const Bytes borrowed(data.data(), 20, false);
  const Bytes copied(data.data(), 20, true);
  const Bytes prefix(data.data(), 19, false);
  std::vector<uint8_t> changed = data;
  changed[19] = 0;
  // Two borrows of one pointer are equal by their memory; a borrow and a copy are equal by their
  // bytes.
  EXPECT_TRUE(borrowed == Bytes(data.data(), 20, false));
  EXPECT_TRUE(borrowed == copied);
  // A 19-byte prefix differs in size, and the copy with its last byte zeroed differs in content,
  // so neither is equal.
  EXPECT_FALSE(borrowed == prefix);
  EXPECT_FALSE(copied == Bytes(changed.data(), 20, false));
  // An empty default value equals an empty borrow of null.
  EXPECT_TRUE(Bytes() == Bytes(nullptr, 0, false));
}

TEST(BytesTest, a_number_reads_from_the_leading_bytes_zero_padded_when_the_value_is_shorter) {
  const int64_t wide = 0x0102030405060708;
  const uint8_t three[] = {0x01, 0x02, 0x03};
  const double half = 0.5;
  EXPECT_EQ(Bytes(&wide, 8, true).As<int64_t>(), wide);
  // The first four bytes of wide read as 0x05060708 on a little-endian host, where the lowest byte
  // of wide comes first.
  EXPECT_EQ(Bytes(&wide, 8, true).As<int32_t>(), 0x05060708);  // the first four bytes
  // The three bytes 01 02 03 fill the low three bytes, and the missing fourth is padded with zero:
  // 0x00030201.
  EXPECT_EQ(Bytes(three, 3, false).As<int32_t>(), 0x030201);
  // An empty value reads as zero, whatever the type.
  EXPECT_EQ(Bytes().As<int64_t>(), 0);
  EXPECT_EQ(Bytes().As<double>(), 0.0);
  EXPECT_EQ(Bytes(&half, 8, true).As<double>(), 0.5);
}

}  // namespace
}  // namespace lodex
