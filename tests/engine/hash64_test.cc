// Hash64: one stream hashes the same however it is cut, and changes confined to single bits, the
// top bit of a word above all, always change the result.
#include "engine/util/hash64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace lodex {
namespace {

// HashOf feeds the bytes to one Hash64 in two Add calls split at `cut`. A cut of 0 leaves the
// first piece empty and a cut of bytes.size() leaves the second empty, so both empty-piece edges
// are exercised.
uint64_t HashOf(const std::vector<uint8_t>& bytes, std::size_t cut) {
  Hash64 hash;
  hash.Add(bytes.data(), cut);
  hash.Add(bytes.data() + cut, bytes.size() - cut);
  return hash.Result();
}

// Lays each word out lowest byte first. For example 0x8000000000000000 becomes seven zero bytes
// followed by 0x80. The first test expects AddWord to hash a word exactly as Add hashes these
// eight bytes.
std::vector<uint8_t> Words(const std::vector<uint64_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 8);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return bytes;
}

TEST(Hash64, a_stream_hashes_alike_however_it_is_cut_and_as_its_words) {
  const std::vector<uint64_t> words = {1, 0x8000000000000000u, 42, 7};
  const std::vector<uint8_t> bytes = Words(words);
  Hash64 byWords;
  for (uint64_t word : words) byWords.AddWord(word);
  // Cuts run from 0 to 32 inclusive for the 32 bytes. That covers both empty pieces and every
  // split inside or between words.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(HashOf(bytes, cut), byWords.Result()) << "cut at " << cut;
  }
}

TEST(Hash64, changes_of_single_bits_and_pairs_of_top_bits_are_all_told_apart) {
  const std::vector<uint64_t> base = {0x3FF8000000000000u, 0x4004000000000000u, 3, 0};
  // The set starts with the unflipped hash. Each later insert must report a new value, so every
  // variant must differ from the base and from all earlier variants, not just from its neighbour.
  std::set<uint64_t> seen = {HashOf(Words(base), 0)};
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, int>> flips;  // word, bit
  };
  const Case cases[] = {
      {"the sign of one double", {{0, 63}}},
      {"the signs of two doubles", {{0, 63}, {1, 63}}},
      {"the top bits of two integers", {{2, 63}, {3, 63}}},
      {"the low bit of the last word", {{3, 0}}},
      {"the same bit of every word", {{0, 31}, {1, 31}, {2, 31}, {3, 31}}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> words = base;
    // XOR flips one bit, so a case never touches anything but the listed bits.
    for (const auto& [word, bit] : c.flips) words[word] ^= uint64_t{1} << bit;
    EXPECT_TRUE(seen.insert(HashOf(Words(words), 0)).second) << c.name;
  }
  // The 33 bytes hold the same words plus a zero byte. Expecting a new hash means the length
  // counts, not only the nonzero content.
  std::vector<uint8_t> longer = Words(base);
  longer.push_back(0);
  EXPECT_TRUE(seen.insert(HashOf(longer, 0)).second) << "a trailing zero byte";
}

}  // namespace
}  // namespace lodex
