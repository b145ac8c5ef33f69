/*
 * Checks LocateData, which looks back from a given end position for a datafile's closing records
 * and returns that end, or -1 when none is found. When it is given an end, a find also moves the
 * strategy's base to the datafile's header and records its root position, root length and byte
 * order. The helpers build byte images: a smallest complete datafile, older-layout headers,
 * filler, and 8-byte skip-mark records that may follow a datafile. Parameterised found and
 * not-found cases run each image through a FileStrategy, and a StreamStrategy case shows that
 * bytes past the given end are ignored.
 */
#include "engine/format/end_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/file_strategy.h"
#include "engine/io/stream_strategy.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using Buffer = std::vector<uint8_t>;

// Takes the left operand by value, so the caller's buffer is untouched and the returned copy
// carries both parts in order.
Buffer operator+(Buffer a, const Buffer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Goes through uint32_t so a negative value still yields its two's-complement bytes; for example
// 30 gives {0, 0, 0, 30}.
Buffer BigEndian32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// An 8-byte record: a marker byte, a 24-bit field L and a 32-bit field N, both big-endian.
Buffer Record(uint8_t marker, uint32_t l, int32_t n) {
  // Only the low three bytes of l are kept, so 0xABCDEF becomes AB CD EF and any higher bits are
  // dropped.
  return Buffer{marker, static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)} +
         BigEndian32(n);
}

// Datafile fills these six bytes with 0x80, and the found cases expect this length back as the
// root length.
constexpr int32_t kTocLength = 6;

// The smallest complete datafile: header, a table of contents at 8, the end mark and the pointer.
Buffer Datafile(bool bigEndian = false) {
  // 4 header bytes + 4 end bytes + 6 TOC bytes + two 8-byte records = 8 + 6 + 16 = 30, which is
  // also the image's full size.
  const int32_t end = 8 + kTocLength + 16;
  // The big-endian form swaps the first two bytes to 'L','J', and the tests expect IsSwapped() to
  // be true for it.
  const Buffer header = {static_cast<uint8_t>(bigEndian ? 'L' : 'J'), static_cast<uint8_t>(bigEndian ? 'J' : 'L'),
                         0x1A, 0x00};
  // The first record's N is 14, its own offset; the closing pointer carries L = 6 and N = 8, which
  // the found cases expect back as root length and root position.
  return header + BigEndian32(end) + Buffer{0x80, 0x80, 0x80, 0x80, 0x80, 0x80} +
         Record(0x80, 0, 8 + kTocLength) + Record(0x80, kTocLength, 8);
}

// An older-layout header: byte 3 is 0x80 and the root entry's position follows little-endian.
Buffer OldLayoutHeader(int32_t rootPosition) {
  // For example 0x123 gives the bytes 23 01 00 00 after the 'J','L',0x1A,0x80 marker.
  const auto p = static_cast<uint32_t>(rootPosition);
  return {'J', 'L', 0x1A, 0x80, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
          static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)};
}

// 'x' bytes stand for data that belongs to no datafile.
Buffer Filler(size_t length) { return Buffer(length, 'x'); }

// Datafile() is 30 bytes long, so every end and map length below is offset from 30.
const int32_t kDatafileLength = static_cast<int32_t>(Datafile().size());

// A root length of -1 marks the older layout, which carries only a root position.
struct FoundCase {
  const char* name;
  Buffer file;
  // base is the offset of the datafile's header in the image, so end - base is the datafile's own
  // length.
  int32_t end;  // expected result
  int32_t base;
  int32_t rootPosition;
  int32_t rootLength;
  bool swapped;
};

// Worked ends: 1000 + 30 = 1030; the older layout at 24 gives 24 + 8 + 200 = 232. In each
// skip-mark case, N equals the length of the filler placed just before the mark, and the expected
// end is where the datafile stops, not where the image stops.
std::vector<FoundCase> FoundCases() {
  return {
      {"alone", Datafile(), kDatafileLength, 0, 8, kTocLength, false},
      {"behind_other_bytes", Filler(1000) + Datafile(), 1000 + kDatafileLength, 1000, 8, kTocLength, false},
      {"before_a_trailer_and_its_skip_mark", Filler(300) + Datafile() + Filler(50) + Record(0x80, 0, 50),
       300 + kDatafileLength, 300, 8, kTocLength, false},
      {"before_a_9x_skip_mark", Datafile() + Filler(20) + Record(0x93, 0xABCDEF, 20), kDatafileLength, 0, 8,
       kTocLength, false},
      {"behind_two_skip_marks", Datafile() + Filler(4) + Record(0x80, 0, 4) + Filler(2) + Record(0x9F, 1, 2),
       kDatafileLength, 0, 8, kTocLength, false},
      {"big_endian", Filler(16) + Datafile(true), 16 + kDatafileLength, 16, 8, kTocLength, true},
      {"older_layout_in_the_first_4096_bytes", Filler(24) + OldLayoutHeader(0x123) + Filler(200), 232, 24, 0x123,
       -1, false},
      // An older-layout datafile ends in bytes of any value: ones that look like a pointer without
      // its end mark, or like a skip mark leading before the file, still lead to its header.
      {"older_layout_ending_like_a_pointer", OldLayoutHeader(0x40) + Filler(100) + Record(0x80, 5, 9), 116, 0,
       0x40, -1, false},
      {"older_layout_ending_like_a_skip_mark_past_the_start",
       OldLayoutHeader(0x40) + Filler(100) + Record(0x97, 1, 0x21BE01D0), 116, 0, 0x40, -1, false},
  };
}

// Each case writes its image to a fresh temporary file.
class LocateDataFoundTest : public ::testing::TestWithParam<FoundCase> {
 protected:
  testing_support::TempFile file_;
};

TEST_P(LocateDataFoundTest, finds_the_datafile_and_moves_the_base_to_its_header) {
  const FoundCase& c = GetParam();
  file_.Write(c.file);
  FileStrategy strategy;
  ASSERT_TRUE(strategy.Open(file_.Path(), StorageMode::kReadOnly));
  // Passing Size() as the end lets the scan start at the image's last byte.
  EXPECT_EQ(LocateData(strategy, strategy.Size()), c.end);
  EXPECT_EQ(strategy.Base(), c.base);
  EXPECT_EQ(strategy.RootPosition(), c.rootPosition);
  EXPECT_EQ(strategy.RootLength(), c.rootLength);
  EXPECT_EQ(strategy.IsSwapped(), c.swapped);
  // The map follows the base: it now starts at the header.
  ASSERT_NE(strategy.MapStart(), nullptr);
  // After the base moves, byte 0 of the map is the header's first byte: 'J', or 'L' when swapped.
  EXPECT_EQ(strategy.MapStart()[0], c.swapped ? 'L' : 'J');
  // For behind_other_bytes: 1030 - 1000 = 30, the datafile's own length.
  EXPECT_EQ(strategy.MapLength(), static_cast<int32_t>(c.file.size()) - c.base);
}

// With -1 as the end, the scan still finds the same end, but base and root stay at their defaults;
// only the byte order is recorded.
TEST_P(LocateDataFoundTest, scanning_from_the_size_changes_nothing_but_the_byte_order) {
  const FoundCase& c = GetParam();
  file_.Write(c.file);
  FileStrategy strategy;
  ASSERT_TRUE(strategy.Open(file_.Path(), StorageMode::kReadOnly));
  EXPECT_EQ(LocateData(strategy, -1), c.end);
  EXPECT_EQ(strategy.Base(), 0);
  EXPECT_EQ(strategy.RootPosition(), -1);
  EXPECT_EQ(strategy.RootLength(), -1);
  EXPECT_EQ(strategy.IsSwapped(), c.swapped);
}

// Case names become test names, so they must be valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Files, LocateDataFoundTest, ::testing::ValuesIn(FoundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotFoundCase {
  const char* name;
  Buffer file;
};

// Each image lacks some part the scan requires: enough bytes, closing records, a valid header, a
// header within reach, or a skip that stays inside the file.
std::vector<NotFoundCase> NotFoundCases() {
  Buffer badHeader = Filler(40) + Datafile();
  // Offset 42 is byte 2 of the header at 40, where 0x1A would be.
  badHeader[40 + 2] = 0x0A;  // a growth marker is no header
  return {
      {"empty", {}},
      {"seven_bytes", Buffer{'J', 'L', 0x1A, 0x00, 0x00, 0x00, 0x07}},
      {"header_without_tail", Buffer{'J', 'L', 0x1A, 0x00} + BigEndian32(8)},
      {"pointer_without_end_mark", Buffer{'J', 'L', 0x1A, 0x00} + BigEndian32(30) + Filler(6) +
                                       Filler(8) + Record(0x80, kTocLength, 8)},
      {"end_mark_leading_to_no_header", badHeader},
      {"older_layout_header_beyond_4096_bytes", Filler(4104) + OldLayoutHeader(8) + Filler(16)},
      {"skip_mark_pointing_before_the_file", Datafile() + Record(0x80, 0, 5000)},
  };
}

// Same fixture shape as the found cases: one temporary file per case.
class LocateDataNotFoundTest : public ::testing::TestWithParam<NotFoundCase> {
 protected:
  testing_support::TempFile file_;
};

TEST_P(LocateDataNotFoundTest, recognises_no_datafile_and_keeps_the_base) {
  file_.Write(GetParam().file);
  FileStrategy strategy;
  ASSERT_TRUE(strategy.Open(file_.Path(), StorageMode::kReadOnly));
  // A failed scan must leave base 0 and root position -1.
  EXPECT_EQ(LocateData(strategy, strategy.Size()), -1);
  EXPECT_EQ(strategy.Base(), 0);
  EXPECT_EQ(strategy.RootPosition(), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, LocateDataNotFoundTest, ::testing::ValuesIn(NotFoundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream is 130 bytes: the datafile followed by 100 filler bytes.
TEST(LocateDataTest, an_end_inside_the_file_ignores_the_bytes_behind_it) {
  StreamStrategy strategy(kDatafileLength + 100);
  const Buffer bytes = Datafile() + Filler(100);
  strategy.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
  // Ending at 30 ignores the filler; ending at 130 puts 'x' bytes where the closing pointer would
  // be, so nothing is found.
  EXPECT_EQ(LocateData(strategy, kDatafileLength), kDatafileLength);
  EXPECT_EQ(LocateData(strategy, kDatafileLength + 100), -1);
}

}  // namespace
}  // namespace lodex
