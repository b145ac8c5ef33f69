// The matrix of the locks between opens of one datafile, shared by the suite that holds the first
// open in a forked child or in the same process (datafile_lock_test.cc) and the one that holds it
// in a separate program (lock_process_test.cc).
#pragma once

#include "engine/io/datafile_lock.h"
#include "engine/util/storage_mode.h"

namespace lodex::testing_support {

// The mode's name in test names and on lock_holder's command line.
inline const char* ModeName(StorageMode mode) {
  return mode == kReadOnly ? "reader" : mode == kReadWrite ? "read_write" : "extend";
}

struct Cell {
  StorageMode holder;
  StorageMode newcomer;
  OpenFailure expected;
};

// Which open of a file is refused while another is open: a read-write writer is alone, an extend
// writer shares the file with readers, writers never share it with each other.
constexpr Cell kMatrix[] = {
    {kReadOnly, kReadOnly, OpenFailure::kNone},
    {kReadOnly, kReadWrite, OpenFailure::kInUseByReader},
    {kReadOnly, kExtend, OpenFailure::kNone},
    {kReadWrite, kReadOnly, OpenFailure::kInUseByWriter},
    {kReadWrite, kReadWrite, OpenFailure::kInUseByWriter},
    {kReadWrite, kExtend, OpenFailure::kInUseByWriter},
    {kExtend, kReadOnly, OpenFailure::kNone},
    {kExtend, kReadWrite, OpenFailure::kInUseByWriter},
    {kExtend, kExtend, OpenFailure::kInUseByWriter},
};

}  // namespace lodex::testing_support
