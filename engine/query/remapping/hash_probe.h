// The hash tables of keyed views: their sizes, their probing order and the hash of a row's key,
// shared so that every table is probed alike; declared hash indexes take their sizes and key
// hashes too.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/util/property.h"

namespace lodex {

class Sequence;

// The largest hash table: a table needing more slots cannot be made.
inline constexpr int32_t kMaxHashSlots = 1 << 30;

// The number of slots of a table sized for `minimum` rows: 4, doubled while
// it is at most `minimum`. 0 when that passes kMaxHashSlots.
int32_t HashTableSize(int64_t minimum);
// The probing polynomial of a table of `slots` slots; 0 when `slots` is no
// table size.
int32_t HashPolynomial(int32_t slots);
// The hash of row `row` of `sequence` over the values of `keys` (key j is
// the j-th entry). A value's bytes enter whole up to 200 bytes, beyond that
// only its first and last 100; an absent value, and an empty one that is no
// text, leave the hash as it is. A text (a key of type S) enters as it compares: up to its first
// zero byte, case-folded, then one zero byte. Never 0: -1 stands for 0 and
// for an empty key list.
int32_t HashKey(Sequence& sequence, int row, const std::vector<Property>& keys);

// The slots a search for `hash` visits in a table of `slots` slots (a table size) probed with
// `polynomial`: the home slot first, then steps that double within the table's polynomial
// arithmetic. Every table of this module is probed in this order.
class HashProbe {
 public:
  HashProbe(int32_t hash, int32_t slots, int32_t polynomial)
      : mask_(static_cast<uint32_t>(slots) - 1), polynomial_(static_cast<uint32_t>(polynomial)) {
    const uint32_t h = static_cast<uint32_t>(hash);
    slot_ = ~h & mask_;
    step_ = (h ^ (h >> 3)) & mask_;
    if (step_ == 0) step_ = mask_;
  }
  int Slot() const { return static_cast<int>(slot_); }
  void Next() {
    slot_ = (slot_ + step_) & mask_;
    step_ <<= 1;
    if (step_ > mask_) step_ ^= polynomial_;
  }

 private:
  uint32_t mask_;
  uint32_t polynomial_;
  uint32_t slot_;
  uint32_t step_;
};

}  // namespace lodex
