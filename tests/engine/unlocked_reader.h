// A read-only storage on a datafile opened without a reader's lock, for tests that look at the file
// while a read-write storage of this same process holds it: a locked open would be refused.
#pragma once

#include <memory>
#include <utility>

#include "engine/io/file_strategy.h"
#include "engine/db/storage.h"

namespace lodex::testing_support {

inline std::unique_ptr<Storage> OpenUnlocked(const char* path) {
  auto file = std::make_unique<FileStrategy>();
  (void)file->Open(path, kReadOnly);
  return std::make_unique<Storage>(std::move(file), kReadOnly);
}

}  // namespace lodex::testing_support
