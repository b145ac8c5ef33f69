// The locks that keep separate opens of one datafile (in other processes, or in this one) from
// damaging it together. Every open of a storage's file holds one lock for as long as it is open:
//
//   opened as           shares the file with          is refused (or waits) while it is open by
//   reader (read-only)  readers, an extend writer     a read-write writer
//   read-write writer   nobody                        any reader or writer
//   extend writer       readers                       any writer
//
// A read-write commit reuses free space that a reader may still be reading from its map, so that
// writer is alone; an extend commit writes only behind the old end, which no reader reads. Besides,
// a commit holds the version lock exclusively while it writes and a load holds it shared while it
// finds and reads the table of contents, so that no reader loads a version half written.
#pragma once

#include <chrono>
#include <cstdio>

#include "engine/storage_mode.h"
#include "engine/strategy.h"

namespace lodex {

// Why a storage's file could not be opened.
enum class OpenFailure {
  kNone,
  kSystem,         // the system refused the open; systemError holds its errno
  kNotRegularFile, // the name is neither a regular file nor a directory (a device, a pipe)
  kInUseByWriter,  // another open of the file is a writer
  kInUseByReader,  // another open of the file is a reader, and this open would write in place
  kDamaged,        // the file holds a datafile that is damaged
};

struct OpenStatus {
  OpenFailure failure = OpenFailure::kNone;
  int systemError = 0;

  bool Succeeded() const { return failure == OpenFailure::kNone; }
};

// Takes the lock that a storage opened in `mode` holds on `file`, trying again every
// few milliseconds while another open holds a conflicting lock, until `wait` has passed. When the
// file's filesystem keeps no locks a reader opens without one (`held` false), as no writer can
// open there; a writer is refused with the system's reason.
OpenStatus LockForMode(std::FILE* file, StorageMode mode, std::chrono::milliseconds wait, bool& held);

// Takes the version lock of `file` for `use`, waiting for a commit of another open to end (kRead)
// or for loads of other opens to end (kChange). False when the lock could not be taken.
[[nodiscard]] bool LockVersion(std::FILE* file, VersionUse use);
void UnlockVersion(std::FILE* file);

}  // namespace lodex
