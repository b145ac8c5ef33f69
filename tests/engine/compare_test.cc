/*
 * Checks how CompareValues orders two raw values by a one-letter type, and how CompareNoCase
 * compares texts ignoring case. Every table case is run both ways round, so each comparison must
 * flip its sign when its arguments swap. Only the sign is checked, except in the test that pins
 * the exact difference of lengths.
 */
#include "engine/util/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace lodex {
namespace {

template <typename T>
Bytes Value(T number) {
  // Wraps the bytes of the local copy of `number`, sizeof(T) long, so the value is read in the
  // machine's own byte layout.
  return Bytes(&number, sizeof(number), true);
}

// Counts the terminating zero: Text("ab") is 3 bytes. Raw below counts none, so Raw("") is empty
// and sorts before one zero byte, as B_empty_first expects.
Bytes Text(const std::string& text) { return Bytes(text.c_str(), static_cast<int32_t>(text.size()) + 1, true); }

Bytes Raw(const std::string& bytes) { return Bytes(bytes.data(), static_cast<int32_t>(bytes.size()), true); }

// Reduces any result to -1, 0 or 1, e.g. -3 gives -1, so the cases need not know a result's
// magnitude.
int Sign(int number) { return (number > 0) - (number < 0); }

struct CompareCase {
  const char* name;
  char type;
  Bytes a;
  Bytes b;
  // Sign of comparing a with b; 0 cases must also be equal reversed, NaN against a number
  // included.
  int expectedSign;
};

std::vector<CompareCase> Cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // '_' (0x5F) lies between 'A' (0x41) and 'a' (0x61), so S_underscore_before_upper holds only if
  // S folds upper case to lower. 0xFFFFFFFF as int64_t is 4294967295, above 0x7FFFFFFF.
  return {
      {"I_less", 'I', Value<int32_t>(-5), Value<int32_t>(3), -1},
      {"I_signed", 'I', Value<int32_t>(INT32_MIN), Value<int32_t>(INT32_MAX), -1},
      {"I_equal", 'I', Value<int32_t>(7), Value<int32_t>(7), 0},
      {"L_high_words_signed", 'L', Value<int64_t>(-1), Value<int64_t>(1), -1},
      {"L_low_words_unsigned", 'L', Value<int64_t>(0xFFFFFFFFLL), Value<int64_t>(0x7FFFFFFFLL), 1},
      {"F_less", 'F', Value(1.5f), Value(2.0f), -1},
      {"F_nan_equal", 'F', Value(nanf), Value(1.0f), 0},
      {"D_greater", 'D', Value(-0.5), Value(-1.0), 1},
      {"D_nan_left", 'D', Value(nan), Value(3.0), 0},
      {"D_nan_right", 'D', Value(3.0), Value(nan), 0},
      {"D_signed_zeros_equal", 'D', Value(0.0), Value(-0.0), 0},
      {"S_case_insensitive", 'S', Text("abc"), Text("ABC"), 0},
      {"S_underscore_before_lower", 'S', Text("_"), Text("a"), -1},
      {"S_underscore_before_upper", 'S', Text("_"), Text("A"), -1},
      {"S_prefix_first", 'S', Text("ab"), Text("abc"), -1},
      {"S_high_bytes_unsigned", 'S', Text("\xE9"), Text("z"), 1},
      {"S_stops_at_terminator", 'S', Raw(std::string("ab\0zz", 5)), Raw(std::string("ab\0aa", 5)), 0},
      {"B_prefix_first", 'B', Raw("ab"), Raw("abc"), -1},
      {"B_bytewise_before_length", 'B', Raw("abc"), Raw("b"), -1},
      {"B_case_sensitive", 'B', Raw("ABC"), Raw("abc"), -1},
      {"B_unsigned_bytes", 'B', Raw("\x80"), Raw("\x7F"), 1},
      {"B_empty_first", 'B', Raw(""), Raw(std::string(1, '\0')), -1},
      {"M_as_B", 'M', Raw("abc"), Raw("ab"), 1},
      {"other_letter_always_equal", 'X', Raw("a"), Raw("b"), 0},
  };
}

TEST(CompareValuesTest, orders_each_type_by_its_rule) {
  for (const CompareCase& c : Cases()) {
    EXPECT_EQ(Sign(CompareValues(c.type, c.a, c.b)), c.expectedSign) << c.name;
    EXPECT_EQ(Sign(CompareValues(c.type, c.b, c.a)), -c.expectedSign) << c.name << " reversed";
  }
}

TEST(CompareValuesTest, a_proper_prefix_compares_by_the_difference_of_lengths) {
  // Lengths 2 and 5 give 2 - 5 = -3.
  EXPECT_EQ(CompareValues('B', Raw("ab"), Raw("abcde")), -3);
  EXPECT_EQ(CompareValues('B', Raw("abcde"), Raw("ab")), 3);
}

// Subview items are table references: values alone do not order them (CompareItems does).
TEST(CompareValuesTest, subview_items_are_not_ordered_as_values) {
  EXPECT_EQ(CompareValues('V', Value<int64_t>(1), Value<int64_t>(2)), 0);
  EXPECT_EQ(CompareValues('V', Raw("a"), Raw("ab")), 0);
}

TEST(CompareNoCaseTest, folds_only_ascii_letters) {
  EXPECT_EQ(CompareNoCase("Hello_World", "hELLO_wORLD"), 0);
  EXPECT_LT(CompareNoCase("[", "a"), 0);   // '[' follows 'Z' but precedes 'a'
  EXPECT_NE(CompareNoCase("\xC4", "\xE4"), 0);  // no folding outside A-Z
  EXPECT_LT(CompareNoCase("", "a"), 0);
}

}  // namespace
}  // namespace lodex
