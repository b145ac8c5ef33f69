/*
 * Tests StreamStrategy in two forms. Built with a size, it keeps a fixed buffer that doubles as
 * the map, and reads and writes are clamped to that buffer. Built over a stream, it ignores
 * positions, appends writes and consumes reads in call order, has no map, and counts each failed
 * stream write.
 */
#include "engine/io/stream_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/memory_stream.h"

namespace lodex {
namespace {

using testing_support::MemoryStream;

// Bytes of a text, as a stream's input.
std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(StreamStrategyBufferTest, the_buffer_doubles_as_the_map) {
  StreamStrategy strategy(64);
  EXPECT_TRUE(strategy.IsOpen());
  ASSERT_NE(strategy.MapStart(), nullptr);
  EXPECT_EQ(strategy.MapLength(), 64);
  strategy.WriteAt(10, "abc", 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(strategy.MapStart()) + 10, 3), "abc");
  // Writing 3 bytes at 10 gives a size of 13, not the buffer length of 64.
  EXPECT_EQ(strategy.Size(), 13);  // the position after the last access
}

TEST(StreamStrategyBufferTest, reads_beyond_the_end_copy_nothing) {
  StreamStrategy strategy(16);
  strategy.WriteAt(0, "0123456789abcdef", 16);
  char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  // Reading 8 bytes at 12 from a 16-byte buffer copies only 16 - 12 = 4 and leaves the rest of the
  // destination untouched.
  EXPECT_EQ(strategy.ReadAt(12, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 8), "cdef----");
  std::fill_n(buffer, 8, '-');
  // At the end, past it or at a negative position, nothing is copied and the result is not
  // positive.
  EXPECT_LE(strategy.ReadAt(16, buffer, 8), 0);
  EXPECT_LE(strategy.ReadAt(40, buffer, 8), 0);
  EXPECT_LE(strategy.ReadAt(-4, buffer, 8), 0);
  EXPECT_EQ(std::string(buffer, 8), "--------");
}

TEST(StreamStrategyBufferTest, writes_stop_at_the_end_of_the_buffer) {
  StreamStrategy strategy(8);
  // Writing 5 bytes at 5 into 8 bytes keeps only 3 of them and counts no failure.
  strategy.WriteAt(5, "vwxyz", 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(strategy.MapStart()) + 5, 3), "vwx");
  EXPECT_EQ(strategy.Size(), 8);
  EXPECT_EQ(strategy.Failures(), 0);
}

TEST(StreamStrategyStreamTest, writes_append_in_call_order_whatever_their_positions) {
  MemoryStream stream;
  StreamStrategy strategy(&stream);
  strategy.WriteAt(100, "first", 5);
  strategy.WriteAt(0, "-second", 7);
  EXPECT_EQ(stream.Text(), "first-second");
  EXPECT_EQ(strategy.Size(), 12);
  EXPECT_EQ(strategy.Failures(), 0);
}

TEST(StreamStrategyStreamTest, each_failed_stream_write_adds_one_failure) {
  MemoryStream stream;
  stream.FailWrites();
  StreamStrategy strategy(&stream);
  strategy.WriteAt(0, "a", 1);
  strategy.WriteAt(1, "b", 1);
  EXPECT_EQ(strategy.Failures(), 2);
}

TEST(StreamStrategyStreamTest, reads_consume_the_stream_in_order) {
  MemoryStream stream(BytesOf("header and body"));
  StreamStrategy strategy(&stream);
  char buffer[16] = {};
  // The position 500 is ignored, and the first 7 bytes of the stream come back.
  EXPECT_EQ(strategy.ReadAt(500, buffer, 7), 7);
  EXPECT_EQ(std::string(buffer, 7), "header ");
  // Only 8 of the 15 bytes remain, so a 16-byte request returns 8, and the next read returns 0.
  EXPECT_EQ(strategy.ReadAt(0, buffer, 16), 8);
  EXPECT_EQ(std::string(buffer, 8), "and body");
  EXPECT_EQ(strategy.ReadAt(0, buffer, 16), 0);
  EXPECT_EQ(strategy.MapStart(), nullptr);
}

}  // namespace
}  // namespace lodex
