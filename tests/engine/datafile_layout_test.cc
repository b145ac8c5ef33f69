/*
 * Checks the encoders and decoders of the datafile's 8-byte records against fixed records, and
 * checks each record-kind classifier against a table of cases. The fixed records are used both
 * ways: the encoders must produce them, and the decoders must return the values the encoders were
 * given. The classifier table states, for each record, which of the four tests accepts it, so a
 * record that fits one kind can be shown to fail the others.
 */
#include "engine/format/datafile_layout.h"

#include <gtest/gtest.h>

namespace lodex {
namespace {

// Records of the runtime's own appended datafile (137166 bytes).
constexpr Record kHeader{0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x02, 0x17, 0xCE};
constexpr Record kEndMark{0x80, 0x00, 0x00, 0x00, 0x00, 0x02, 0x17, 0xBE};
constexpr Record kTocPointer{0x80, 0x00, 0x00, 0x42, 0x00, 0x00, 0x01, 0x4F};
constexpr Record kGrowthMarker{0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x02, 0x13, 0x52};

// The growth marker's argument works out to 137150 + 16 - 1148 = 136018. The first argument of
// EncodeHeader changes the leading pair: false gives 'J','L' as in kHeader, and true gives
// 'L','J'.
TEST(DatafileLayout, encoders_reproduce_the_worked_example) {
  EXPECT_EQ(EncodeHeader(false, 137166), kHeader);
  EXPECT_EQ(EncodeEndMark(137150), kEndMark);
  EXPECT_EQ(EncodeTocPointer(66, 335), kTocPointer);
  EXPECT_EQ(EncodeGrowthMarker(false, 137150 + 16 - 1148), kGrowthMarker);
  Record big = EncodeHeader(true, 8);
  EXPECT_EQ(big[0], 'L');
  EXPECT_EQ(big[1], 'J');
}

// The tail's fields come back as the values passed to EncodeTocPointer (66 and 335), and the
// header's length reads back as 137166, so decoding undoes encoding.
TEST(DatafileLayout, decodes_tail_fields) {
  TailFields toc = DecodeTail(kTocPointer.data());
  EXPECT_EQ(toc.lead, 0x80);
  EXPECT_EQ(toc.l, 66);
  EXPECT_EQ(toc.n, 335);
  EXPECT_EQ(HeaderLength(kHeader.data()), 137166);
}

// The four flags give the expected answer of IsHeader, IsOlderLayoutHeader, IsSkipMark and
// IsTocPointer for the record.
struct ClassifyCase {
  const char* name;
  Record record;
  bool header;
  bool older;
  bool skip;
  bool toc;
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, recognises_each_record_kind) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(IsHeader(c.record.data()), c.header);
  EXPECT_EQ(IsOlderLayoutHeader(c.record.data()), c.older);
  EXPECT_EQ(IsSkipMark(c.record.data()), c.skip);
  EXPECT_EQ(IsTocPointer(c.record.data()), c.toc);
}

// A header in the older layout also passes IsHeader. The growth marker shares the header's first
// two bytes but is no header, and the end mark counts as a skip mark. A skip mark or TOC pointer
// whose last field is zero or has its top bit set is none of the four kinds.
INSTANTIATE_TEST_SUITE_P(
    Records, Classify,
    testing::Values(
        ClassifyCase{"header", kHeader, true, false, false, false},
        ClassifyCase{"big_endian_header", {'L', 'J', 0x1A, 0, 0, 0, 0, 24}, true, false, false,
                     false},
        ClassifyCase{"older_layout_header", {'J', 'L', 0x1A, 0x80, 8, 0, 0, 0}, true, true, false,
                     false},
        ClassifyCase{"byte_3_with_bit_6_is_no_header", {'J', 'L', 0x1A, 0x40, 0, 0, 0, 8}, false,
                     false, false, false},
        ClassifyCase{"wrong_pair_is_no_header", {'J', 'J', 0x1A, 0, 0, 0, 0, 8}, false, false,
                     false, false},
        ClassifyCase{"growth_marker_is_no_header", kGrowthMarker, false, false, false, false},
        ClassifyCase{"end_mark_is_a_skip_mark", kEndMark, false, false, true, false},
        ClassifyCase{"lead_9x_is_a_skip_mark", {0x9C, 1, 2, 3, 0, 0, 0, 40}, false, false, true,
                     false},
        ClassifyCase{"skip_mark_needs_positive_n", {0x80, 0, 0, 0, 0, 0, 0, 0}, false, false,
                     false, false},
        ClassifyCase{"negative_n_is_nothing", {0x80, 0, 0, 0, 0x80, 0, 0, 0}, false, false,
                     false, false},
        ClassifyCase{"toc_pointer", kTocPointer, false, false, false, true},
        ClassifyCase{"toc_pointer_needs_positive_position", {0x80, 0, 0, 0x42, 0, 0, 0, 0}, false,
                     false, false, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lodex
