/*
 * Takes and releases locks on three single bytes that lie far past the data: a writer byte, a
 * reader byte and a version byte. LockForMode makes non-waiting attempts and sleeps briefly
 * between them until its deadline. LockVersion waits for its lock.
 */
#include "engine/datafile_lock.h"

#include <algorithm>
#include <thread>

#include "engine/platform/os_file.h"

namespace lodex {
namespace {

using os::LockResult;
using os::LockType;
using os::LockWait;

// The lock bytes lie beyond every byte a datafile can occupy (its positions are 32-bit), so that
// they never stand in the way of a read where locks are mandatory.
constexpr int64_t kWriterByte = int64_t{1} << 40;
// Readers share this byte, and a read-write writer takes it exclusively.
constexpr int64_t kReaderByte = kWriterByte + 1;
constexpr int64_t kVersionByte = kWriterByte + 2;

constexpr std::chrono::milliseconds kRetryPause{5};

OpenStatus SystemFailure(int error) { return {OpenFailure::kSystem, error}; }

OpenStatus LockAsReader(std::FILE* file, bool& held) {
  const os::LockOutcome outcome = os::LockByte(file, kReaderByte, LockType::kShared, LockWait::kNo);
  // A filesystem without locks still lets the reader open, with held false.
  held = outcome.result == LockResult::kTaken;
  switch (outcome.result) {
    case LockResult::kTaken:
    case LockResult::kUnsupported: return {};
    case LockResult::kBusy: return {OpenFailure::kInUseByWriter};
    // Any other result is a system failure carrying the system's error.
    default: return SystemFailure(outcome.error);
  }
}

// A writer takes the writer byte; a read-write writer also keeps readers out with the reader byte.
OpenStatus LockAsWriter(std::FILE* file, StorageMode mode, bool& held) {
  const os::LockOutcome writer =
      os::LockByte(file, kWriterByte, LockType::kExclusive, LockWait::kNo);
  if (writer.result == LockResult::kBusy) return {OpenFailure::kInUseByWriter};
  // For a writer, an unsupported lock is a system failure.
  if (writer.result != LockResult::kTaken) return SystemFailure(writer.error);
  if (mode == kReadWrite) {
    const os::LockOutcome readers =
        os::LockByte(file, kReaderByte, LockType::kExclusive, LockWait::kNo);
    if (readers.result != LockResult::kTaken) {
      // Releases the writer byte again, so a refused open keeps no lock.
      os::UnlockByte(file, kWriterByte);
      if (readers.result == LockResult::kBusy) return {OpenFailure::kInUseByReader};
      return SystemFailure(readers.error);
    }
  }
  // An extend writer holds only the writer byte.
  held = true;
  return {};
}

bool InUse(const OpenStatus& status) {
  return status.failure == OpenFailure::kInUseByWriter ||
         status.failure == OpenFailure::kInUseByReader;
}

}  // namespace

OpenStatus LockForMode(std::FILE* file, StorageMode mode, std::chrono::milliseconds wait, bool& held) {
  held = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const OpenStatus status =
        mode == kReadOnly ? LockAsReader(file, held) : LockAsWriter(file, mode, held);
    const auto now = std::chrono::steady_clock::now();
    // Only the two in-use failures are retried; success and system failures return at once, and a
    // zero wait gives a single try.
    if (!InUse(status) || now >= deadline) return status;
    const std::chrono::steady_clock::duration left = deadline - now;
    // Never sleeps past the deadline. With a 12 ms wait, tries come at 0, 5, 10 and 12 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryPause, left));
  }
}

bool LockVersion(std::FILE* file, VersionUse use) {
  const LockType type = use == VersionUse::kChange ? LockType::kExclusive : LockType::kShared;
  // Waits for the byte, taking it exclusively to change the version and shared to read it.
  return os::LockByte(file, kVersionByte, type, LockWait::kYes).result == LockResult::kTaken;
}

void UnlockVersion(std::FILE* file) { os::UnlockByte(file, kVersionByte); }

}  // namespace lodex
