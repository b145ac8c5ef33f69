// The rows of a datafile held in memory, in the canonical text of view_dump.h, so that tests
// compare the versions a file holds with one string comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/view_dump.h"

namespace lodex::testing_support {

// Opens the datafile in `bytes` read-only and dumps its rows; a damaged datafile fails the test.
inline std::string DumpOf(const std::vector<uint8_t>& bytes) {
  MemoryFileStrategy file(bytes);
  Storage storage(file, kReadOnly);
  EXPECT_FALSE(storage.IsDamaged());
  return Dump(storage);
}

}  // namespace lodex::testing_support
