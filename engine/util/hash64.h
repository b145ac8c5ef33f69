// A fast, well-mixed 64-bit hash of byte streams (not cryptographic): the digest that tells whether
// a stored structure was built over the very bytes a table holds now.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lodex {

// Hashes the bytes handed to it, in order, as one stream: the result does not depend on how the
// stream is cut into pieces. Every input bit reaches every output bit, so changes confined to one
// bit (the sign of a number) are never lost, and two such changes do not cancel. The stream is
// taken 32 bytes at a time into four independent lanes, so that a long run hashes at about the
// speed memory delivers it.
class Hash64 {
 public:
  explicit Hash64(uint64_t seed = 0);

  // Adds `size` bytes at `bytes` to the stream.
  void Add(const uint8_t* bytes, std::size_t size);
  // Adds the 8 bytes of `word` (little-endian) to the stream.
  void AddWord(uint64_t word);
  // The hash of everything added so far; more may be added after.
  uint64_t Result() const;

 private:
  static constexpr std::size_t kStripe = 32;
  void MixStripe(const uint8_t* stripe);

  uint64_t lanes_[4];
  uint64_t length_ = 0;
  // The bytes that do not yet fill a stripe.
  uint8_t pending_[kStripe];
  std::size_t pendingBytes_ = 0;
};

}  // namespace lodex
