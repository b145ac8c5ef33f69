/*
 * Checks two file strategies. Moving the base of a buffer-backed StreamStrategy shifts the map
 * over the same bytes, and a plain Strategy with no file fails each read and write and counts it.
 */
#include "engine/io/strategy.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/io/stream_strategy.h"

namespace lodex {
namespace {

TEST(SetBaseTest, the_map_keeps_pointing_at_the_same_file_bytes) {
  StreamStrategy strategy(100);
  const uint8_t* start = strategy.MapStart();
  EXPECT_EQ(strategy.SetBase(30), 30);
  EXPECT_EQ(strategy.Base(), 30);
  EXPECT_EQ(strategy.MapStart(), start + 30);
  EXPECT_EQ(strategy.MapLength(), 70);
  // SetBase returns the shift from the previous base, 10 - 30 = -20, and the map then covers 100 -
  // 10 = 90 bytes.
  EXPECT_EQ(strategy.SetBase(10), -20);
  EXPECT_EQ(strategy.MapStart(), start + 10);
  EXPECT_EQ(strategy.MapLength(), 90);
}

TEST(MemoryStrategyTest, has_no_file_and_counts_every_read_and_write_as_failed) {
  Strategy strategy;
  uint8_t byte = 0;
  EXPECT_FALSE(strategy.IsOpen());
  EXPECT_EQ(strategy.ReadAt(0, &byte, 1), -1);
  strategy.WriteAt(0, &byte, 1);
  EXPECT_EQ(strategy.Failures(), 2);
  EXPECT_EQ(strategy.Size(), 0);
  EXPECT_EQ(strategy.MapStart(), nullptr);
  strategy.ResetFailures();
  EXPECT_EQ(strategy.Failures(), 0);
}

}  // namespace
}  // namespace lodex
