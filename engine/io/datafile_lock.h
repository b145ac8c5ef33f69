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
// finds and reads the table of contents, so that no reader loads a version half written. Every wait
// for a lock is bounded by the wait the storage was opened with: a writer stopped in its commit
// keeps no reader waiting longer than that, nor does a reader stopped in its load keep a commit.
#pragma once

#include <chrono>
#include <cstdio>

#include "engine/util/open_status.h"
#include "engine/util/storage_mode.h"
#include "engine/io/strategy.h"

namespace lodex {

// Takes the lock that a storage opened in `mode` holds on `file`, trying again every
// few milliseconds while another open holds a conflicting lock, until `wait` has passed. When the
// file's filesystem keeps no locks a reader opens without one (`held` false), as no writer can
// open there; a writer is refused with the system's reason.
OpenStatus LockForMode(std::FILE* file, StorageMode mode, std::chrono::milliseconds wait, bool& held);

// Takes the version lock of `file` for `use`, trying again every few milliseconds until `wait` has
// passed while a commit of another open holds it (kRead) or loads of other opens do (kChange).
// When the wait runs out the file is in use by a writer (kRead) or a reader (kChange).
OpenStatus LockVersion(std::FILE* file, VersionUse use, std::chrono::milliseconds wait);
void UnlockVersion(std::FILE* file);

}  // namespace lodex
