/*
 * Checks WriteVarint and ReadVarint against a fixed table that pairs each value with its exact
 * bytes. It also checks that many values round trip when written back to back into one buffer,
 * that truncated input fails cleanly, and that a long damaged run of bytes still ends. The writer
 * advances its cursor past the bytes it wrote. The reader advances its cursor up to a given end
 * and reports success as a bool.
 */
#include "engine/util/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lodex {
namespace {

struct VarintCase {
  int32_t value;
  std::vector<uint8_t> encoding;
};

// Values and their exact encodings. The widest, int32 minimum, takes six bytes, and the round-trip
// test sizes its buffer by kMaxVarintLength to hold the worst case.
const VarintCase kVarintCases[] = {
    {0, {0x80}},
    {1, {0x81}},
    {5, {0x85}},
    {127, {0xFF}},
    {128, {0x01, 0x80}},
    {300, {0x02, 0xAC}},
    {16384, {0x01, 0x00, 0x80}},
    {137066, {0x08, 0x2E, 0xEA}},
    {-1, {0x00, 0x80}},
    {-2, {0x00, 0x81}},
    {-129, {0x00, 0x01, 0x80}},
    {2147483647, {0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
    {std::numeric_limits<int32_t>::min(), {0x00, 0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
};

class VarintExampleTest : public ::testing::TestWithParam<VarintCase> {};

TEST_P(VarintExampleTest, encodes_to_exactly_the_documented_bytes) {
  uint8_t buffer[16] = {};
  uint8_t* cursor = buffer;
  WriteVarint(cursor, GetParam().value);
  EXPECT_EQ(std::vector<uint8_t>(buffer, cursor), GetParam().encoding);
}

TEST_P(VarintExampleTest, decodes_back_to_its_value_consuming_every_byte) {
  const std::vector<uint8_t>& bytes = GetParam().encoding;
  const uint8_t* cursor = bytes.data();
  // 12345 is in no case, so a decode that failed to write the output would not pass by accident.
  int32_t value = 12345;
  ASSERT_TRUE(ReadVarint(cursor, bytes.data() + bytes.size(), &value));
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(cursor, bytes.data() + bytes.size());
}

// Parameter names may not contain '-', so negative values get a "minus_" prefix. The value is
// widened to int64 first, so negating int32 minimum gives "minus_2147483648" without overflow.
INSTANTIATE_TEST_SUITE_P(Examples, VarintExampleTest, ::testing::ValuesIn(kVarintCases), [](const auto& info) {
  const int64_t value = info.param.value;
  return (value < 0 ? "minus_" : "") + std::to_string(value < 0 ? -value : value);
});

TEST(VarintTest, consecutive_values_round_trip_through_one_buffer) {
  std::vector<int32_t> values;
  // Steps of 37 from -70000 to 70000 cross every length boundary in that range with both signs.
  for (int64_t v = -70000; v <= 70000; v += 37) values.push_back(static_cast<int32_t>(v));
  for (int shift = 0; shift < 31; ++shift) {
    values.push_back(1 << shift);
    values.push_back(-(1 << shift));
    values.push_back((1 << shift) - 1);
  }
  // Room for the longest encoding of every value. The writes end at `out`, and the reads use `out`
  // as their end.
  std::vector<uint8_t> buffer(values.size() * kMaxVarintLength);
  uint8_t* out = buffer.data();
  for (int32_t v : values) WriteVarint(out, v);
  const uint8_t* in = buffer.data();
  for (int32_t expected : values) {
    int32_t value = 0;
    ASSERT_TRUE(ReadVarint(in, out, &value));
    ASSERT_EQ(value, expected);
  }
  // The reads stop exactly where the writes stopped, so encodings sit back to back with nothing
  // between them.
  EXPECT_EQ(in, out);
}

TEST(VarintTest, truncated_input_fails_without_reading_past_the_end) {
  const std::vector<std::vector<uint8_t>> truncated = {{}, {0x01}, {0x00}, {0x08, 0x2E}, {0x00, 0x07, 0x7F}};
  for (const auto& bytes : truncated) {
    const uint8_t* cursor = bytes.data();
    int32_t value = 99;
    EXPECT_FALSE(ReadVarint(cursor, bytes.data() + bytes.size(), &value)) << bytes.size() << " bytes";
    // A failed read still stores 0 and leaves the cursor at the end, never past it, even for empty
    // input.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
  }
}

// Forty bytes of one value and then a closing byte. Only termination and the final cursor are
// checked, not the decoded value.
TEST(VarintTest, an_overlong_run_of_groups_from_a_damaged_file_still_terminates) {
  std::vector<uint8_t> bytes(40, 0x7F);
  bytes.push_back(0x80);
  const uint8_t* cursor = bytes.data();
  int32_t value = 0;
  EXPECT_TRUE(ReadVarint(cursor, bytes.data() + bytes.size(), &value));
  EXPECT_EQ(cursor, bytes.data() + bytes.size());
}

}  // namespace
}  // namespace lodex
