/*
 * Tests IntColumn, which stores one integer per row at a single width of 0, 1, 2, 4, 8, 16, 32 or
 * 64 bits, widening the whole column when a value needs more. BytesOf, ValuesOf and Append read a
 * column back or fill it row by row as a table does. Fixed cases pin the width choice, the size
 * table that lets a saved small column give its width back, bit packing across bytes, byte order,
 * damaged sizes and columns read from files. IntColumnModel then applies random edits against a
 * vector, saving and reloading the column every 400 steps.
 */
#include "engine/io/int_column.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "engine/io/file_strategy.h"
#include "engine/io/stream_strategy.h"
#include "tests/engine/soak.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using Buffer = std::vector<uint8_t>;

Buffer BytesOf(Column& column) {
  Bytes scratch;
  // Reads the column's whole byte range, 0 to Size, through the scratch buffer.
  const uint8_t* data = column.ReadRange(0, column.Size(), scratch, true);
  return Buffer(data, data + column.Size());
}

std::vector<int32_t> ValuesOf(IntColumn& column) {
  std::vector<int32_t> values;
  for (int32_t row = 0; row < column.Rows(); ++row) values.push_back(column.GetInt(row));
  return values;
}

// Appends the values one row at a time, as a table does.
void Append(IntColumn& column, const std::vector<int32_t>& values) {
  // Each value goes in at the current end, one row per call.
  for (int32_t value : values) column.InsertInts(column.Rows(), &value, 1);
}

// Widths below 8 hold only non-negative values (1 holds 0-1, 2 holds 2-3, 4 holds 4-15), so -1
// already needs 8 bits and 16 too; from 8 bits values are signed, so 128 needs 16 and 32768 needs
// 32.
TEST(IntColumnWidthTest, width_for_takes_the_narrowest_width_that_holds_the_value) {
  const struct {
    int32_t value;
    int width;
  } cases[] = {{0, 0},    {1, 1},      {2, 2},       {3, 2},     {4, 4},      {15, 4},         {16, 8},
               {127, 8},  {-1, 8},     {-128, 8},    {128, 16},  {-129, 16},  {32767, 16},     {-32768, 16},
               {32768, 32}, {40000, 32}, {-32769, 32}, {INT32_MAX, 32}, {INT32_MIN, 32}};
  for (const auto& c : cases) EXPECT_EQ(IntColumn::WidthFor(c.value), c.width) << c.value;
}

TEST(IntColumnWidthTest, width_from_size_reads_the_small_column_table) {
  // Rows 1-7 by sizes of 1-6 bytes, -1 meaning no width. Widths 1, 2 and 4 would round to the byte
  // sizes of wider ones, so they take otherwise unused sizes: one row in 3 bytes is width 1, in 5
  // bytes width 2, in 6 bytes width 4.
  const int table[7][6] = {
      {8, 16, 1, 32, 2, 4}, {4, 8, 1, 16, 2, -1}, {2, 4, 8, 1, -1, 16}, {2, 4, -1, 8, 1, -1},
      {1, 2, 4, -1, 8, -1}, {1, 2, 4, -1, -1, 8}, {1, 2, -1, 4, -1, -1},
  };
  for (int rows = 1; rows <= 7; ++rows) {
    for (int bytes = 1; bytes <= 6; ++bytes) {
      EXPECT_EQ(IntColumn::WidthFromSize(rows, bytes), table[rows - 1][bytes - 1]) << rows << " x " << bytes;
    }
  }
}

TEST(IntColumnWidthTest, width_from_size_divides_for_larger_columns_and_rejects_odd_widths) {
  const struct {
    int32_t rows;
    int32_t bytes;
    int width;
  } cases[] = {{8, 0, 0},    {8, 1, 1},     {8, 4, 4},      {8, 16, 16},   {10, 3, 2},   {100, 13, 1},
               {1000, 4000, 32}, {1, 8, 64}, {10, 4, -1},   {8, 3, -1},    {1, 16, -1},  {9, 27, -1},
               {3, 0, 0},    {2000000, 2147483647, -1}, {0, 5, -1}};
  for (const auto& c : cases) EXPECT_EQ(IntColumn::WidthFromSize(c.rows, c.bytes), c.width) << c.rows << " x " << c.bytes;
}

struct WideningCase {
  int32_t value;
  int width;
  Buffer bytes;
};

class IntColumnWideningTest : public ::testing::TestWithParam<WideningCase> {};

// A zero-only column has width 0 and takes no bytes until a value needs more.
TEST_P(IntColumnWideningTest, storing_into_a_zero_width_column_widens_it_to_fit) {
  IntColumn column(nullptr, 4);
  Append(column, {0});
  EXPECT_EQ(column.Width(), 0);
  EXPECT_EQ(column.Size(), 0);
  column.SetInt(0, GetParam().value);
  EXPECT_EQ(column.Width(), GetParam().width);
  EXPECT_EQ(BytesOf(column), GetParam().bytes);
  EXPECT_EQ(column.GetInt(0), GetParam().value);
}

// The expected bytes put the low byte first: 40000 is 0x9C40, too large for signed 16 bits, so it
// takes 32 bits as 40 9C 00 00; -129 is 0xFF7F at 16 bits.
INSTANTIATE_TEST_SUITE_P(Values, IntColumnWideningTest,
                         ::testing::Values(WideningCase{-1, 8, {0xFF}}, WideningCase{128, 16, {0x80, 0x00}},
                                           WideningCase{-129, 16, {0x7F, 0xFF}},
                                           WideningCase{40000, 32, {0x40, 0x9C, 0x00, 0x00}},
                                           WideningCase{1, 1, {0x01}}, WideningCase{9, 4, {0x09}}));

class IntColumnBlockReadTest : public testing::TestWithParam<int32_t> {};

// Values up to the parameter, negative ones too from 8 bits on, across several segments and a
// gap left by an insertion in the middle.
TEST_P(IntColumnBlockReadTest, get_ints_gives_what_get_int_gives_for_each_row) {
  const int32_t largest = GetParam();
  IntColumn column(nullptr, 4);
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 10000; ++i) {
    // Values spread over 0..largest; from a largest of 16 on, every third row is negated, while
    // smaller cases stay non-negative for the unsigned narrow widths.
    const int32_t value = static_cast<int32_t>((int64_t{i} * 7919) % (int64_t{largest} + 1));
    values.push_back(largest > 15 && i % 3 == 0 ? -value : value);
  }
  Append(column, values);
  const int32_t inserted = largest;
  // Three copies of the largest value go in mid-column, leaving a gap between the column's earlier
  // runs.
  column.InsertInts(5000, &inserted, 3);
  // The batch starts at row 3 and stops one row short of the end, so neither end sits on a
  // boundary of the storage.
  std::vector<int32_t> read(column.Rows() - 4);
  column.GetInts(3, static_cast<int32_t>(read.size()), read.data());
  const std::vector<int32_t> each = ValuesOf(column);
  EXPECT_EQ(read, std::vector<int32_t>(each.begin() + 3, each.end() - 1));
}

INSTANTIATE_TEST_SUITE_P(Widths, IntColumnBlockReadTest, testing::Values(1, 15, 127, 30000, 1 << 20));

TEST(IntColumnTest, the_worked_packing_example) {
  IntColumn column(nullptr, 4);
  Append(column, {0, 0, 0});
  // Three zero rows take width 0; setting row 0 to 1 makes width 1, three bits in one byte, 0x01.
  column.SetInt(0, 1);
  EXPECT_EQ(column.Width(), 1);
  EXPECT_EQ(BytesOf(column), Buffer({0x01}));
  // Width 2 puts row 0 in bits 0-1, row 1 in bits 2-3 and row 2 in bits 4-5: 1, 0, 3 give
  // 0b00110001, 0x31.
  column.SetInt(2, 3);
  EXPECT_EQ(column.Width(), 2);
  EXPECT_EQ(BytesOf(column), Buffer({0x31}));
  EXPECT_EQ(ValuesOf(column), std::vector<int32_t>({1, 0, 3}));
  column.FitSize(true);
  EXPECT_EQ(column.Size(), 1);
  EXPECT_EQ(IntColumn::WidthFromSize(3, 1), 2);

  IntColumn single(nullptr, 4);
  Append(single, {13});
  EXPECT_EQ(single.Width(), 4);
  // Thirteen needs width 4; one row would fit in one byte, but one byte reads back as width 8, so
  // FitSize keeps the 6 bytes that the size table maps to width 4.
  single.FitSize(true);
  EXPECT_EQ(BytesOf(single), Buffer({0x0D, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(IntColumn::WidthFromSize(1, 6), 4);
}

TEST(IntColumnTest, saved_small_columns_give_their_width_back_on_load) {
  for (int width : {1, 2, 4}) {
    for (int32_t rows = 1; rows <= 4; ++rows) {
      IntColumn column(nullptr, 4);
      std::vector<int32_t> values;
      // Values stay below 2 to the width, and row 0 takes the largest such value so the column
      // reaches that width and no less.
      for (int32_t row = 0; row < rows; ++row) values.push_back((row + 1) % (1 << width));
      values[0] = (1 << width) - 1;  // forces exactly this width
      Append(column, values);
      ASSERT_EQ(column.Width(), width);
      column.FitSize(true);
      EXPECT_EQ(IntColumn::WidthFromSize(rows, column.Size()), width) << rows << " rows of width " << width;
      EXPECT_EQ(ValuesOf(column), values);
    }
  }
}

TEST(IntColumnTest, a_small_column_loaded_with_its_saved_size_widens_to_an_exact_size) {
  StreamStrategy file(16);
  // Six bytes at offset 8 of a 16-byte stream give width 4 for one row; 200 is past the signed
  // 8-bit range, so it widens to 16 bits, whose exact size is 2 bytes.
  const Buffer saved = {0x0D, 0, 0, 0, 0, 0};  // one row of width 4, as saved
  file.WriteAt(8, saved.data(), 6);
  IntColumn column(&file, 4);
  column.AttachAt(8, 6);
  column.SetRows(1);
  ASSERT_EQ(column.Width(), 4);
  EXPECT_EQ(column.GetInt(0), 13);
  column.SetInt(0, 200);
  EXPECT_EQ(column.Width(), 16);
  EXPECT_EQ(BytesOf(column), Buffer({200, 0}));
}

TEST(IntColumnTest, inserting_rows_off_a_byte_boundary_of_a_1_bit_column_keeps_every_other_row) {
  // Thirteen bits, with insertions at the start, on and off byte boundaries, and at the end; 16
  // rows of width 1 need 2 bytes.
  const std::vector<int32_t> bits = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1};
  for (int32_t at : {0, 3, 5, 8, 11, 13}) {
    IntColumn column(nullptr, 4);
    Append(column, bits);
    ASSERT_EQ(column.Width(), 1);
    const int32_t zero = 0;
    column.InsertInts(at, &zero, 3);
    std::vector<int32_t> expected = bits;
    expected.insert(expected.begin() + at, 3, 0);
    EXPECT_EQ(ValuesOf(column), expected) << "inserted at " << at;
    EXPECT_EQ(column.Size(), (16 + 7) / 8);
  }
}

TEST(IntColumnTest, removing_rows_of_packed_columns_closes_up_the_bits) {
  for (int32_t width : {1, 2, 4}) {
    IntColumn column(nullptr, 4);
    std::vector<int32_t> values;
    // Row 1 takes the largest value so each loop keeps its width; removing 9 of 37 rows leaves 28,
    // so 4, 7 and 14 bytes for widths 1, 2 and 4.
    for (int32_t i = 0; i < 37; ++i) values.push_back(i * 7 % (1 << width));
    values[1] = (1 << width) - 1;
    Append(column, values);
    column.RemoveInts(5, 9);
    values.erase(values.begin() + 5, values.begin() + 14);
    EXPECT_EQ(ValuesOf(column), values) << width;
    EXPECT_EQ(column.Size(), (width * 28 + 7) / 8) << width;
  }
}

TEST(IntColumnTest, a_column_of_no_rows_takes_no_bytes_and_keeps_its_width) {
  IntColumn column(nullptr, 4);
  Append(column, {300, -5});
  ASSERT_EQ(column.Width(), 16);
  // Removing every row frees the bytes, yet the width stays 16, so one more value of 1 takes 2
  // bytes.
  column.RemoveInts(0, 2);
  EXPECT_EQ(column.Size(), 0);
  column.SetRows(0);
  EXPECT_EQ(column.Width(), 16);
  Append(column, {1});
  EXPECT_EQ(column.Size(), 2);
}

// AppendValue against InsertInts at the end, on the same values: every width, either byte order,
// values that widen the column on the way, 8-byte values, and a column read from a file.
TEST(IntColumnTest, append_value_stores_what_inserting_at_the_end_stores) {
  struct Case {
    const char* name;
    int valueSize;
    bool swapped;
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {"zeros_then_each_width", 4, false, {0, 0, 1, 3, 15, 100, -100, 30000, -70000, 5, 0, 2147483647, -2147483647 - 1}},
      {"each_width_swapped", 4, true, {0, 1, 7, -3, 300, 1 << 20, 9, 0}},
      {"one_width_throughout", 4, false, {1000, -1000, 5, 32767, -32768}},
      {"eight_byte_values", 8, false, {0, 1, -1, int64_t{1} << 40, -(int64_t{1} << 62), 7}},
      {"eight_byte_values_swapped", 8, true, {3, int64_t{1} << 50, -2}},
  };
  for (const Case& c : cases) {
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (fromFile ? " from a file" : ""));
      // Each value as valueSize bytes in this machine's order.
      std::vector<std::array<uint8_t, 8>> raw(c.values.size());
      for (size_t i = 0; i < c.values.size(); ++i) {
        const int32_t narrow = static_cast<int32_t>(c.values[i]);
        std::memcpy(raw[i].data(), c.valueSize == 8 ? static_cast<const void*>(&c.values[i]) : &narrow,
                    static_cast<size_t>(c.valueSize));
      }
      Strategy memory;
      memory.SetSwapped(c.swapped);
      // Room for offset 8 plus up to 8 bytes for each value.
      StreamStrategy file(64 + 8 * static_cast<int32_t>(c.values.size()));
      file.SetSwapped(c.swapped);
      Strategy* strategy = fromFile ? static_cast<Strategy*>(&file) : &memory;
      IntColumn appended(strategy, c.valueSize), inserted(strategy, c.valueSize);
      // From a file: the first half of the values stored, then both columns attached to it, clean.
      const size_t half = fromFile ? c.values.size() / 2 : 0;
      if (fromFile) {
        IntColumn stored(&file, c.valueSize);
        for (size_t i = 0; i < half; ++i) stored.InsertInts(stored.Rows(), raw[i].data(), 1);
        stored.FitSize(true);
        stored.StoreTo(file, 8);
        for (IntColumn* column : {&appended, &inserted}) {
          column->AttachAt(8, stored.Size());
          column->SetRows(static_cast<int32_t>(half));
        }
      }
      for (size_t i = half; i < c.values.size(); ++i) {
        appended.AppendValue(raw[i].data());
        inserted.InsertInts(inserted.Rows(), raw[i].data(), 1);
      }
      EXPECT_EQ(appended.Rows(), inserted.Rows());
      EXPECT_EQ(appended.Width(), inserted.Width());
      EXPECT_EQ(BytesOf(appended), BytesOf(inserted));
      // Get returns the value at the column's value size; every 4-byte case holds values that fit
      // 32 bits, so it compares equal to the int64 listed.
      for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(appended.Get(static_cast<int32_t>(i)), c.values[i]) << i;
    }
  }
}

TEST(IntColumnTest, byte_order_follows_the_datafile) {
  for (bool swapped : {false, true}) {
    Strategy strategy;
    strategy.SetSwapped(swapped);
    IntColumn column(&strategy, 4);
    Append(column, {0x0102});
    EXPECT_EQ(column.Width(), 16);
    // 0x0102 needs 16 bits; a swapped datafile stores it high byte first, 01 02, the other order
    // 02 01.
    EXPECT_EQ(BytesOf(column), swapped ? Buffer({0x01, 0x02}) : Buffer({0x02, 0x01})) << "swapped " << swapped;
    EXPECT_EQ(column.GetInt(0), 0x0102);
  }
}

TEST(IntColumnTest, swap_order_reverses_each_value_of_16_bits_and_more) {
  IntColumn column(nullptr, 4);
  Append(column, {0x01020304, 0x0A0B0C0D});
  // At 32 bits each value's four bytes are reversed; the narrow column holds 5 and 100 in 8 bits,
  // so its bytes stay as they were.
  column.SwapOrder();
  EXPECT_EQ(BytesOf(column), Buffer({0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D}));
  IntColumn narrow(nullptr, 4);
  Append(narrow, {5, 100});
  const Buffer before = BytesOf(narrow);
  narrow.SwapOrder();
  EXPECT_EQ(BytesOf(narrow), before);
}

TEST(IntColumnTest, eight_byte_values_use_64_bits_and_come_back_whole) {
  IntColumn column(nullptr, 8);
  const int64_t big = 0x123456789ABCDEF0;
  const double real = -2.5;
  // At 8 bytes a value is kept as its raw 64 bits, so a double comes back bit for bit as well as
  // an integer.
  column.InsertInts(0, &big, 1);
  column.InsertInts(1, &real, 1);
  EXPECT_EQ(column.Width(), 64);
  int32_t length = 0;
  const uint8_t* raw = column.GetRaw(0, &length);
  ASSERT_EQ(length, 8);
  EXPECT_EQ(std::memcmp(raw, &big, 8), 0);
  raw = column.GetRaw(1, &length);
  EXPECT_EQ(std::memcmp(raw, &real, 8), 0);
}

TEST(IntColumnTest, float_columns_pack_bit_patterns_and_all_zeros_take_no_bytes) {
  IntColumn column(nullptr, 4);
  const float zero = 0.0f;
  const float one = 1.0f;
  // The bit pattern of 0.0f is all zeros, so five such rows take width 0 and no bytes; 1.0f's
  // pattern needs all 32 bits, and row 4 still reads back as 0.0f.
  column.InsertInts(0, &zero, 5);
  EXPECT_EQ(column.Width(), 0);
  EXPECT_EQ(column.Size(), 0);
  column.SetRaw(2, &one);
  EXPECT_EQ(column.Width(), 32);
  int32_t length = 0;
  EXPECT_EQ(std::memcmp(column.GetRaw(2, &length), &one, 4), 0);
  EXPECT_EQ(std::memcmp(column.GetRaw(4, &length), &zero, 4), 0);
}

TEST(IntColumnTest, inserting_a_nonzero_value_stores_it_in_every_new_row) {
  IntColumn column(nullptr, 4);
  Append(column, {1, 2, 3});
  const int32_t value = -7;
  column.InsertInts(1, &value, 4);
  EXPECT_EQ(ValuesOf(column), std::vector<int32_t>({1, -7, -7, -7, -7, 2, 3}));
}

TEST(IntColumnTest, a_size_with_no_valid_width_marks_the_datafile_damaged_and_reads_as_zeros) {
  StreamStrategy file(64);
  const Buffer garbage(5, 0xFF);
  file.WriteAt(8, garbage.data(), 5);
  IntColumn column(&file, 4);
  column.AttachAt(8, 5);
  // The size table has no width for 3 rows in 5 bytes; the file is marked damaged and the column
  // treats its rows as zeros yet still takes new values.
  column.SetRows(3);  // 3 rows in 5 bytes: no width gives that
  EXPECT_TRUE(file.IsDamaged());
  EXPECT_EQ(column.Width(), 0);
  EXPECT_EQ(ValuesOf(column), std::vector<int32_t>({0, 0, 0}));
  column.SetInt(1, 9);
  EXPECT_EQ(ValuesOf(column), std::vector<int32_t>({0, 9, 0}));
}

TEST(IntColumnTest, a_column_read_from_a_file_deduces_its_width_from_rows_and_size) {
  testing_support::TempFile file;
  // The column's 6 bytes start at offset 8; 3 rows in 6 bytes give width 16, and low byte first 34
  // 12, CD AB, FF 7F read as 0x1234, 0xABCD (negative at 16 bits, -0x5433) and 0x7FFF.
  file.Write({'J', 'L', 0x1A, 0, 0, 0, 0, 0, 0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x7F});
  FileStrategy strategy;
  ASSERT_TRUE(strategy.Open(file.Path(), StorageMode::kReadOnly));
  IntColumn column(&strategy, 4);
  column.AttachAt(8, 6);
  column.SetRows(3);
  EXPECT_EQ(column.Width(), 16);
  EXPECT_EQ(ValuesOf(column), std::vector<int32_t>({0x1234, -0x5433, 0x7FFF}));
  EXPECT_FALSE(strategy.IsDamaged());
}

// Random row edits against a vector of values, with saves and reloads along the way; every value read
// must match, and the byte size must stay what rows and width need.
class IntColumnModel {
 public:
  // Each seed caps its values at a width (1, 2, 4, 8, 16 bits, or none), so that every width, the packed
  // ones included, lives through a long run of edits.
  IntColumnModel(Strategy* strategy, int valueSize, uint32_t seed)
      : strategy_(strategy), valueSize_(valueSize), random_(seed), widthCap_(kWidthCaps[seed % 6]) {}

  void Run(IntColumn& column, std::vector<int64_t> model, int steps) {
    model_ = std::move(model);
    startWidth_ = column.Width();
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      Step(column);
      if (step % 64 == 0) Check(column);
      if (step % 400 == 399) Reload(column);
    }
    if (!::testing::Test::HasFailure()) Check(column);
  }

 private:
  int32_t Rows() const { return static_cast<int32_t>(model_.size()); }
  int32_t Uniform(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }

  static constexpr int kWidthCaps[6] = {1, 2, 4, 8, 16, 64};

  // Zeros, small values and now and then a wide one, within the seed's cap.
  int64_t Value() {
    switch (Uniform(0, 9)) {
      case 0: case 1: return 0;
      case 2: return Fit(Uniform(-40000, 40000));
      case 3: return Fit(static_cast<int32_t>(random_()));
      case 4: return Fit(static_cast<int64_t>((uint64_t{random_()} << 32) | random_()));
      default: return Fit(Uniform(0, 15));
    }
  }
  // Brings value into the range the cap allows (unsigned below 8 bits, signed from 8).
  int64_t Fit(int64_t value) const {
    // Below 8 bits only the low bits are kept, unsigned: cap 4 turns 37 into 5. From 8 bits the
    // low bits are sign-extended: cap 8 turns 200 into -56.
    if (widthCap_ < 8) return value & ((1 << widthCap_) - 1);
    if (widthCap_ < 64) return static_cast<int64_t>(static_cast<uint64_t>(value) << (64 - widthCap_)) >> (64 - widthCap_);
    return value;
  }

  void Step(IntColumn& column) {
    // Past 5000 rows every step removes rows, since 40-69 are all removals, so the column shrinks
    // back.
    const int choice = Rows() > 5000 ? Uniform(40, 69) : Uniform(0, 99);
    if (choice < 40) {
      // Row can equal Rows(), which appends; a quarter of insertions add 1-300 rows, the rest 1-4.
      const int32_t row = Uniform(0, Rows());
      const int32_t count = Uniform(0, 3) == 0 ? Uniform(1, 300) : Uniform(1, 4);
      int64_t value = Value();
      column.InsertInts(row, Encoded(value), count);
      model_.insert(model_.begin() + row, static_cast<size_t>(count), Stored(value));
    } else if (choice < 70) {
      if (Rows() == 0) return;
      const int32_t row = Uniform(0, Rows() - 1);
      const int32_t count = std::min(Uniform(1, Uniform(0, 3) == 0 ? 300 : 4), Rows() - row);
      column.RemoveInts(row, count);
      model_.erase(model_.begin() + row, model_.begin() + row + count);
    } else if (choice < 90) {
      if (Rows() == 0) return;
      const int32_t row = Uniform(0, Rows() - 1);
      int64_t value = Value();
      column.SetRaw(row, Encoded(value));
      model_[row] = Stored(value);
    } else {
      if (Rows() == 0) return;
      const int32_t row = Uniform(0, Rows() - 1);
      int32_t length = 0;
      const uint8_t* raw = column.GetRaw(row, &length);
      ASSERT_EQ(length, valueSize_);
      int64_t value = 0;
      std::memcpy(&value, raw, static_cast<size_t>(length));
      ASSERT_EQ(Stored(value), model_[row]) << "row " << row;
    }
    ASSERT_EQ(column.Rows(), Rows());
  }

  // The value as the column hands it back: 4-byte columns keep the low 32 bits.
  int64_t Stored(int64_t value) const { return valueSize_ == 4 ? static_cast<int32_t>(value) : value; }
  // The value as valueSize bytes, the way a table hands it in.
  const void* Encoded(int64_t& value) {
    // scratch32_ holds the 4-byte form so the pointer returned stays valid after the call; 8-byte
    // columns read value itself, which must outlive the call.
    scratch32_ = static_cast<int32_t>(value);
    return valueSize_ == 4 ? static_cast<const void*>(&scratch32_) : &value;
  }

  void Check(IntColumn& column) {
    ASSERT_EQ(column.Rows(), Rows());
    // A column read from a file may start wider than the cap, so its starting width also counts as
    // a limit.
    if (valueSize_ == 4 && widthCap_ < 64) {
      ASSERT_LE(column.Width(), std::max(widthCap_, startWidth_));
    }
    // The size is what rows and width need, or for a small column the saved size that gives the width.
    const int64_t exact = (static_cast<int64_t>(column.Width()) * Rows() + 7) / 8;
    // Example: 3 rows of width 2 need 1 byte exactly; 1 row of width 4 saved as 6 bytes is allowed
    // because the size table maps it back to width 4.
    ASSERT_TRUE(column.Size() == exact ||
                (Rows() <= 4 && IntColumn::WidthFromSize(Rows(), column.Size()) == column.Width()))
        << column.Size() << " bytes for " << Rows() << " rows of width " << column.Width();
    for (int32_t row = 0; row < Rows(); ++row) {
      int32_t length = 0;
      const uint8_t* raw = column.GetRaw(row, &length);
      int64_t value = 0;
      std::memcpy(&value, raw, static_cast<size_t>(length));
      ASSERT_EQ(Stored(value), model_[row]) << "row " << row;
    }
    // The batch read gives what GetInt gives, row by row, wherever the range starts.
    const int32_t from = Rows() > 0 ? Uniform(0, Rows() - 1) : 0;
    std::vector<int32_t> batch(static_cast<size_t>(Rows() - from));
    column.GetInts(from, Rows() - from, batch.data());
    for (int32_t row = from; row < Rows(); ++row) {
      ASSERT_EQ(batch[row - from], column.GetInt(row)) << "row " << row;
      ASSERT_EQ(batch[row - from], static_cast<int32_t>(model_[row])) << "row " << row;
    }
  }

  // Saves the column into a buffer as a commit would and loads it back from there into a fresh column.
  void Reload(IntColumn& column) {
    // The column is fitted first so its size is what a commit writes, small-column sizes included.
    column.FitSize(true);
    buffer_ = std::make_unique<StreamStrategy>(16 + column.Size());
    // The buffer uses the datafile's byte order, or the unswapped order when there is no strategy.
    buffer_->SetSwapped(strategy_ != nullptr && strategy_->IsSwapped());
    column.StoreTo(*buffer_, 16);
    IntColumn loaded(buffer_.get(), valueSize_);
    loaded.AttachAt(16, column.Size());
    loaded.SetRows(Rows());
    ASSERT_FALSE(buffer_->IsDamaged());
    // A column of no rows loads as width 0, since zero bytes give width 0.
    ASSERT_EQ(loaded.Width(), Rows() > 0 ? column.Width() : 0);
    column = std::move(loaded);
    Check(column);
  }

  Strategy* strategy_;
  int valueSize_;
  std::mt19937 random_;
  std::vector<int64_t> model_;
  int widthCap_;
  int startWidth_ = 0;
  std::unique_ptr<StreamStrategy> buffer_;
  int32_t scratch32_ = 0;
};

// With reloads every 400 steps, 1200 steps reload the column three times.
constexpr int kModelSteps = 1200;

struct ModelCase {
  const char* name;
  int valueSize;
  bool swapped;
  // The width that SetRows must deduce from the mapped bytes: 4, 32 or 64.
  int fileWidth;  // the width of the column that the mapped runs start from
};

class IntColumnModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(IntColumnModelTest, random_row_edits_in_memory_match_a_vector) {
  const int seeds = testing_support::SoakSeeds(12);
  for (int seed = 0; seed < seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Strategy memory;
    memory.SetSwapped(GetParam().swapped);
    IntColumn column(&memory, GetParam().valueSize);
    IntColumnModel(&memory, GetParam().valueSize, static_cast<uint32_t>(seed)).Run(column, {}, kModelSteps);
  }
}

// The bytes of a column holding values at fileWidth bits (4, 32 or 64), in the requested byte order.
Buffer Encode(const std::vector<int64_t>& values, int fileWidth, bool swapped) {
  Buffer bytes;
  // Width 4 packs two values per byte, the even row in the low four bits; values must lie in 0-15.
  if (fileWidth == 4) {
    bytes.resize((values.size() + 1) / 2);
    for (size_t row = 0; row < values.size(); ++row) bytes[row / 2] |= static_cast<uint8_t>(values[row] << (row % 2 * 4));
    return bytes;
  }
  for (int64_t value : values) {
    uint8_t encoded[8];
    std::memcpy(encoded, &value, 8);
    const int size = fileWidth / 8;
    // The first fileWidth / 8 bytes of the value's in-memory copy, reversed for a swapped file.
    if (swapped) std::reverse(encoded, encoded + size);
    bytes.insert(bytes.end(), encoded, encoded + size);
  }
  return bytes;
}

TEST_P(IntColumnModelTest, random_row_edits_of_a_column_read_from_the_map_match_a_vector) {
  const int32_t rows = 3001;
  const int fileWidth = GetParam().fileWidth;
  std::vector<int64_t> model;
  for (int32_t row = 0; row < rows; ++row) {
    // Values spread over -50000 to 49999; the packed case keeps only the low four bits, 0-15.
    const auto value = static_cast<int32_t>(row * 2654435761u % 100000) - 50000;
    model.push_back(fileWidth == 4 ? (value & 15) : value);
  }
  Buffer bytes(40, 0);  // the column sits behind 40 other bytes
  const Buffer column = Encode(model, fileWidth, GetParam().swapped);
  bytes.insert(bytes.end(), column.begin(), column.end());
  testing_support::TempFile file;
  file.Write(bytes);
  const int seeds = testing_support::SoakSeeds(6);
  for (int seed = 0; seed < seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    FileStrategy strategy;
    ASSERT_TRUE(strategy.Open(file.Path(), StorageMode::kReadOnly));
    strategy.SetSwapped(GetParam().swapped);
    IntColumn column(&strategy, GetParam().valueSize);
    // Attached at offset 40, 3001 rows in 12004 bytes give 32, in 1501 bytes give 4, and in 24008
    // bytes give 64.
    column.AttachAt(40, static_cast<int32_t>(bytes.size()) - 40);
    column.SetRows(rows);
    ASSERT_EQ(column.Width(), fileWidth);
    // Seeds from 500 give different runs from the in-memory test; 500 % 6 is 2, so the caps cycle
    // from 4 bits.
    IntColumnModel(&strategy, GetParam().valueSize, static_cast<uint32_t>(500 + seed)).Run(column, model, kModelSteps);
  }
  // The edits must never write back into the file opened read-only; it must hold exactly what was
  // written.
  EXPECT_EQ(file.Read(), bytes);
}

// Each case is named by its name field in the test output.
INSTANTIATE_TEST_SUITE_P(Columns, IntColumnModelTest,
                         ::testing::Values(ModelCase{"int32", 4, false, 32}, ModelCase{"int32_swapped", 4, true, 32},
                                           ModelCase{"int32_packed", 4, false, 4},
                                           ModelCase{"int64", 8, false, 64}, ModelCase{"int64_swapped", 8, true, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lodex
