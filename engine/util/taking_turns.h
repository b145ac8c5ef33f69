#ifndef VANDREL_ENGINE_TAKING_TURNS_H_
#define VANDREL_ENGINE_TAKING_TURNS_H_

#include <array>

namespace lodex {

// Two values that take turns: each Next() hands out the one not handed out the time before, so what
// a value holds stays valid until the second Next() after it. Readers keep the lifetime rule of
// Sequence::GetValue with it: a value read survives the next read.
template <typename T>
class TakingTurns {
 public:
  T& Next() {
    last_ ^= 1;
    return values_[last_];
  }
  const std::array<T, 2>& Values() const { return values_; }

 private:
  std::array<T, 2> values_{};
  int last_ = 0;
};

}  // namespace lodex

#endif  // VANDREL_ENGINE_TAKING_TURNS_H_
