#include "engine/util/hash64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lodex {

namespace {

// Odd constants with well-spread bits, as multiplicative hashes take them.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;

uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  }
  return word;
}

// A multiplication carries a change only upward, so a change in a word's top bit reaches only the
// top bit of the product: the rotation brings it low before the next multiplication spreads it.
uint64_t Round(uint64_t lane, uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

uint64_t Fold(uint64_t hash, uint64_t word) {
  return std::rotl(hash ^ Round(0, word), 27) * kPrime1 + kPrime4;
}

}  // namespace

Hash64::Hash64(uint64_t seed)
    : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

void Hash64::MixStripe(const uint8_t* stripe) {
  for (int lane = 0; lane < 4; ++lane) lanes_[lane] = Round(lanes_[lane], LoadWord(stripe + 8 * lane));
}

void Hash64::Add(const uint8_t* bytes, std::size_t size) {
  length_ += size;
  if (pendingBytes_ > 0) {
    const std::size_t taken = std::min(size, kStripe - pendingBytes_);
    std::memcpy(pending_ + pendingBytes_, bytes, taken);
    pendingBytes_ += taken;
    bytes += taken;
    size -= taken;
    if (pendingBytes_ < kStripe) return;
    MixStripe(pending_);
    pendingBytes_ = 0;
  }
  for (; size >= kStripe; size -= kStripe, bytes += kStripe) MixStripe(bytes);
  std::memcpy(pending_, bytes, size);
  pendingBytes_ = size;
}

void Hash64::AddWord(uint64_t word) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  Add(bytes, sizeof bytes);
}

// The lanes are folded into one word, then the bytes that fill no stripe; the final avalanche
// spreads the last words' bits over the whole result, and the stream's length tells apart streams
// that differ only by trailing zero bytes.
uint64_t Hash64::Result() const {
  uint64_t hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                  std::rotl(lanes_[3], 18);
  for (const uint64_t lane : lanes_) hash = Fold(hash, lane);
  std::size_t at = 0;
  for (; at + 8 <= pendingBytes_; at += 8) hash = Fold(hash, LoadWord(pending_ + at));
  uint64_t rest = 0;
  for (std::size_t i = at; i < pendingBytes_; ++i) rest |= static_cast<uint64_t>(pending_[i]) << (8 * (i - at));
  if (at < pendingBytes_) hash = Fold(hash, rest);
  hash ^= length_ * kPrime3;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace lodex
