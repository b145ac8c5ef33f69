// How long an open of a datafile waits for other opens of the file to give way.
#pragma once

#include <chrono>
#include <optional>

namespace lodex {

// A wait named by the caller bounds every lock wait of the open, 0 meaning none. With none named
// the open's own lock is refused at once, as ever, while the version lock (held only while a load
// or a commit runs) waits up to kUnnamedVersionWait: a load or commit in progress ends well
// within it, and a holder stopped in one is reported instead of waited for without end.
struct LockWait {
  static constexpr std::chrono::milliseconds kUnnamedVersionWait{10000};

  LockWait() = default;
  // Any duration that converts to milliseconds without loss reads as a wait.
  template <class Rep, class Period>
  LockWait(std::chrono::duration<Rep, Period> wait) : named(std::chrono::milliseconds(wait)) {}

  std::chrono::milliseconds ForMode() const { return named.value_or(std::chrono::milliseconds{0}); }
  std::chrono::milliseconds ForVersion() const { return named.value_or(kUnnamedVersionWait); }

  std::optional<std::chrono::milliseconds> named;
};

}  // namespace lodex
