// A short fingerprint of everything a storage holds, so that two processes can agree on which
// committed version a datafile carries without exchanging the whole content.
#pragma once

#include <cstdint>
#include <string>

#include "engine/db/view.h"
#include "tests/engine/view_dump.h"

namespace lodex::testing_support {

// FNV-1a over the canonical dump of the view's rows, subviews included.
inline uint64_t Digest(const View& view) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : Dump(view)) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

}  // namespace lodex::testing_support
