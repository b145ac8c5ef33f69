/*
 * Tests the allocator's free list, which Ints() exposes as flat start/end pairs: a fixed (0, 0)
 * pair first, then the free gaps in order, then one pair running from the used limit to kOpenEnd.
 * Two helpers build an allocator with chosen gaps below a limit and read those gaps back.
 * Parameterized cases check that MarkUsed, MarkFree, first-fit Allocate and the read-only
 * TightestFitEnd leave the expected gaps and used limit. Single tests cover overflow, counting,
 * and the trimming of long lists.
 */
#include "engine/persist/allocator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lodex {
namespace {

using Gaps = std::vector<std::pair<int32_t, int32_t>>;

// An allocator whose bytes below `limit` are used except for `gaps`.
Allocator WithGaps(int32_t limit, const Gaps& gaps) {
  Allocator a;
  // Byte 0 is never handed out, so marking starts at 1; a length of limit - 1 makes the used limit
  // exactly `limit`, for example bytes 1 to 99 for a limit of 100.
  a.MarkUsed(1, limit - 1);
  // Gaps are given as start and exclusive end, so {10, 20} frees ten bytes.
  for (auto [start, end] : gaps) a.MarkFree(start, end - start);
  return a;
}

// The free ranges between the fixed first pair and the open end.
Gaps GapsOf(const Allocator& a) {
  const auto& ints = a.Ints();
  Gaps gaps;
  // Stopping while i + 2 < size leaves out the last pair, the open range that starts at the used
  // limit.
  for (size_t i = 2; i + 2 < ints.size(); i += 2) gaps.emplace_back(ints[i], ints[i + 1]);
  return gaps;
}

TEST(Allocator, fresh_allocator_has_everything_from_one_free) {
  Allocator a;
  EXPECT_EQ(a.Ints(), (std::vector<int32_t>{0, 0, 1, Allocator::kOpenEnd}));
  EXPECT_EQ(a.UsedLimit(), 1);
  // The first allocation lands at 1 and moves the used limit past its 8 bytes, to 9.
  EXPECT_EQ(a.Allocate(8), 1);
  EXPECT_EQ(a.UsedLimit(), 9);
}

struct RangeCase {
  const char* name;
  bool free;  // MarkFree when set, MarkUsed otherwise
  int32_t position;
  int32_t length;
  // The gaps GapsOf should read after the call, and the UsedLimit() expected after it.
  Gaps gaps_after;
  int32_t limit_after;
};

class MarkRange : public testing::TestWithParam<RangeCase> {};

TEST_P(MarkRange, updates_the_free_list) {
  const RangeCase& c = GetParam();
  // Every case starts from gaps 10 to 20 and 30 to 40 below a limit of 100.
  Allocator a = WithGaps(100, {{10, 20}, {30, 40}});
  if (c.free) {
    a.MarkFree(c.position, c.length);
  } else {
    a.MarkUsed(c.position, c.length);
  }
  EXPECT_EQ(GapsOf(a), c.gaps_after);
  EXPECT_EQ(a.UsedLimit(), c.limit_after);
}

// Marking used past the limit leaves the bytes in between as a new gap (100 to 120, limit 128).
// Freeing up to the limit folds into the open end and lowers it. Freeing from 0 still keeps byte 0
// used, giving a gap that starts at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkRange,
    testing::Values(
        RangeCase{"used_inside_gap_splits_it", false, 12, 3, {{10, 12}, {15, 20}, {30, 40}}, 100},
        RangeCase{"used_at_gap_start_shrinks_it", false, 10, 5, {{15, 20}, {30, 40}}, 100},
        RangeCase{"used_whole_gap_removes_it", false, 10, 10, {{30, 40}}, 100},
        RangeCase{"used_up_to_gap_end_shortens_it", false, 15, 5, {{10, 15}, {30, 40}}, 100},
        RangeCase{"used_in_used_space_changes_nothing", false, 50, 5, {{10, 20}, {30, 40}}, 100},
        RangeCase{"used_across_two_gaps_trims_both", false, 15, 20, {{10, 15}, {35, 40}}, 100},
        RangeCase{"used_at_limit_raises_it", false, 100, 8, {{10, 20}, {30, 40}}, 108},
        RangeCase{"used_beyond_limit_leaves_a_gap", false, 120, 8,
                  {{10, 20}, {30, 40}, {100, 120}}, 128},
        RangeCase{"used_position_zero_is_ignored", false, 0, 1, {{10, 20}, {30, 40}}, 100},
        RangeCase{"free_between_two_gaps_merges_all_three", true, 20, 10, {{10, 40}}, 100},
        RangeCase{"free_after_gap_extends_it", true, 20, 5, {{10, 25}, {30, 40}}, 100},
        RangeCase{"free_before_gap_extends_it", true, 25, 5, {{10, 20}, {25, 40}}, 100},
        RangeCase{"free_alone_inserts_a_gap", true, 50, 5, {{10, 20}, {30, 40}, {50, 55}}, 100},
        RangeCase{"free_overlapping_gap_joins_it", true, 15, 10, {{10, 25}, {30, 40}}, 100},
        RangeCase{"free_up_to_limit_lowers_it", true, 90, 10, {{10, 20}, {30, 40}}, 90},
        RangeCase{"free_covering_everything_empties_the_list", true, 1, 99, {}, 1},
        RangeCase{"free_of_position_zero_keeps_it_used", true, 0, 5, {{1, 5}, {10, 20}, {30, 40}},
                  100}),
    [](const auto& info) { return info.param.name; });

struct AllocateCase {
  const char* name;
  int32_t length;
  int32_t position;
  Gaps gaps_after;
  int32_t limit_after;
};

class AllocateFirstFit : public testing::TestWithParam<AllocateCase> {};

TEST_P(AllocateFirstFit, takes_the_first_gap_that_holds_the_length) {
  const AllocateCase& c = GetParam();
  // The gap from 10 to 14 holds four bytes, so a length of 5 skips to 30, and a length of 50 goes
  // to the used limit, raising it to 150.
  Allocator a = WithGaps(100, {{10, 14}, {30, 40}});
  EXPECT_EQ(a.Allocate(c.length), c.position);
  EXPECT_EQ(GapsOf(a), c.gaps_after);
  EXPECT_EQ(a.UsedLimit(), c.limit_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocateFirstFit,
    testing::Values(AllocateCase{"small_goes_to_first_gap", 3, 10, {{13, 14}, {30, 40}}, 100},
                    AllocateCase{"exact_fit_removes_the_gap", 4, 10, {{30, 40}}, 100},
                    AllocateCase{"skips_a_gap_too_small", 5, 30, {{10, 14}, {35, 40}}, 100},
                    AllocateCase{"too_big_for_any_gap_goes_to_the_end", 50, 100,
                                 {{10, 14}, {30, 40}}, 150}),
    [](const auto& info) { return info.param.name; });

struct TightestCase {
  const char* name;
  int32_t length;
  int32_t position;
};

class TightestFitEnd : public testing::TestWithParam<TightestCase> {};

TEST_P(TightestFitEnd, names_the_end_of_the_smallest_gap_that_holds_the_length_and_takes_nothing) {
  const TightestCase& c = GetParam();
  const Allocator a = WithGaps(100, {{10, 20}, {30, 34}, {50, 56}});
  // The smallest gap that holds the length wins, and the position is its end minus the length. A
  // length of 5 fits the 6-byte gap 50 to 56 best, giving 51; 8 fits only 10 to 20, giving 12; 11
  // fits none and gives 0.
  EXPECT_EQ(a.TightestFitEnd(c.length), c.position);
  EXPECT_EQ(GapsOf(a), (Gaps{{10, 20}, {30, 34}, {50, 56}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TightestFitEnd,
    testing::Values(TightestCase{"the_smallest_gap_when_it_holds_the_length", 3, 31},
                    TightestCase{"an_exact_fit_fills_the_gap", 4, 30},
                    TightestCase{"a_later_gap_when_it_is_tighter", 5, 51},
                    TightestCase{"a_large_gap_at_its_end", 8, 12},
                    TightestCase{"never_the_open_end", 11, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Allocator, allocation_past_two_gigabytes_fails_and_flags_the_limit) {
  Allocator a;
  // The used limit now sits 99 below kOpenEnd, so 1000 more bytes cannot fit. Allocate returns 0,
  // which a real allocation never is, and the limit goes negative.
  a.MarkUsed(1, Allocator::kOpenEnd - 100);
  EXPECT_EQ(a.Allocate(1000), 0);
  EXPECT_LT(a.UsedLimit(), 0);
}

TEST(Allocator, count_free_reports_gaps_below_the_limit) {
  Allocator a = WithGaps(100, {{10, 20}, {30, 45}});
  // Starting at -1 shows that CountFree writes the byte total even when it is 0.
  int64_t bytes = -1;
  // Two gaps of 10 and 15 bytes give a count of 2 and 25 bytes.
  EXPECT_EQ(a.CountFree(bytes), 2);
  EXPECT_EQ(bytes, 25);

  Allocator fresh;
  EXPECT_EQ(fresh.CountFree(bytes), 0);
  EXPECT_EQ(bytes, 0);
}

TEST(Allocator, drop_small_gaps_raises_the_threshold_until_the_goal_is_met) {
  // Used limit 65536: the thresholds are 16 at shift 12 and 32 at shift 11.
  Allocator a = WithGaps(65536, {{100, 110}, {200, 220}, {300, 340}, {400, 500}});
  // Six pairs: the fixed one, four gaps, and the open end.
  ASSERT_EQ(a.Ints().size(), 12u);
  a.DropSmallGaps(10, 12, 6);
  // The 10- and 20-byte gaps fall under the threshold of 32 and become used, so the limit stays
  // the same; the 40- and 100-byte gaps remain.
  EXPECT_EQ(GapsOf(a), (Gaps{{300, 340}, {400, 500}}));
  EXPECT_EQ(a.UsedLimit(), 65536);
}

TEST(Allocator, long_free_lists_lose_their_smallest_gaps) {
  Allocator a = WithGaps(10'000'000, {{50, 9050}});
  // Single free bytes 100 apart never merge, so each one adds a pair, 7526 ints in all unless
  // small gaps are dropped. The 9000-byte gap at 50 still stays first.
  for (int i = 1; i <= 3760; ++i) a.MarkFree(10'000 + 100 * i, 1);
  EXPECT_LT(a.Ints().size(), 5000u);
  EXPECT_EQ(GapsOf(a).front(), (std::pair<int32_t, int32_t>{50, 9050}));
  EXPECT_EQ(a.UsedLimit(), 10'000'000);
}

}  // namespace
}  // namespace lodex
