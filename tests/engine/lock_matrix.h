// The matrix of the locks between opens of one datafile, shared by the suite that holds the first
// open in a forked child or in the same process (datafile_lock_test.cc) and the one that holds it
// in a separate program (lock_process_test.cc).
#pragma once

#include "engine/io/datafile_lock.h"
#include "engine/util/storage_mode.h"

namespace lodex::testing_support {

// The mode's name in test names and on lock_holder's command line.
inline const char* ModeName(StorageMode mode) {
  return mode == StorageMode::kReadOnly ? "reader" : mode == StorageMode::kReadWrite ? "read_write" : "extend";
}

struct Cell {
  StorageMode holder;
  StorageMode newcomer;
  OpenFailure expected;
};

// Which open of a file is refused while another is open: a read-write writer is alone, an extend
// writer shares the file with readers, writers never share it with each other.
constexpr Cell kMatrix[] = {
    {StorageMode::kReadOnly, StorageMode::kReadOnly, OpenFailure::kNone},
    {StorageMode::kReadOnly, StorageMode::kReadWrite, OpenFailure::kInUseByReader},
    {StorageMode::kReadOnly, StorageMode::kExtend, OpenFailure::kNone},
    {StorageMode::kReadWrite, StorageMode::kReadOnly, OpenFailure::kInUseByWriter},
    {StorageMode::kReadWrite, StorageMode::kReadWrite, OpenFailure::kInUseByWriter},
    {StorageMode::kReadWrite, StorageMode::kExtend, OpenFailure::kInUseByWriter},
    {StorageMode::kExtend, StorageMode::kReadOnly, OpenFailure::kNone},
    {StorageMode::kExtend, StorageMode::kReadWrite, OpenFailure::kInUseByWriter},
    {StorageMode::kExtend, StorageMode::kExtend, OpenFailure::kInUseByWriter},
};

}  // namespace lodex::testing_support
