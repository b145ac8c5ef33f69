#include "engine/util/hash64.h"

#include <bit>
#include <cstring>

namespace lodex {

namespace {

// Odd constants with well-spread bits, as multiplicative hashes take them.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;

uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  }
  return word;
}

}  // namespace

Hash64::Hash64(uint64_t seed) : state_(seed + kPrime3) {}

// A multiplication carries a change only upward, so a change in a word's top bit reaches only the
// top bit of the product: the rotation brings it low before the next multiplication spreads it.
void Hash64::Mix(uint64_t word) {
  state_ = std::rotl(state_ ^ std::rotl(word * kPrime2, 31) * kPrime1, 27) * kPrime1 + kPrime3;
}

void Hash64::Add(const uint8_t* bytes, std::size_t size) {
  length_ += size;
  while (pendingBytes_ > 0 && size > 0) {
    pending_ |= static_cast<uint64_t>(*bytes++) << (8 * pendingBytes_);
    --size;
    if (++pendingBytes_ == 8) {
      Mix(pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  for (; size >= 8; size -= 8, bytes += 8) Mix(LoadWord(bytes));
  for (; size > 0; --size) pending_ |= static_cast<uint64_t>(*bytes++) << (8 * pendingBytes_++);
}

void Hash64::AddWord(uint64_t word) {
  if (pendingBytes_ == 0) {
    length_ += 8;
    Mix(word);
    return;
  }
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  Add(bytes, sizeof bytes);
}

// The final avalanche spreads the last words' bits over the whole result, and the stream's length
// tells apart streams that differ only by trailing zero bytes.
uint64_t Hash64::Result() const {
  uint64_t hash = state_ ^ (pendingBytes_ > 0 ? std::rotl(pending_ * kPrime2, 31) * kPrime1 : 0);
  hash ^= length_ * kPrime3;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace lodex
