#include "engine/io/datafile_lock.h"

#include <algorithm>
#include <thread>

#include "engine/port/os_file.h"

namespace lodex {
namespace {

using os::LockResult;
using os::LockType;

// The lock bytes lie beyond every byte a datafile can occupy (its positions are 32-bit), so that
// they never stand in the way of a read where locks are mandatory.
constexpr int64_t kWriterByte = int64_t{1} << 40;
constexpr int64_t kReaderByte = kWriterByte + 1;
constexpr int64_t kVersionByte = kWriterByte + 2;

constexpr std::chrono::milliseconds kRetryPause{5};

OpenStatus SystemFailure(int error) { return {OpenFailure::kSystem, error}; }

OpenStatus LockAsReader(std::FILE* file, bool& held) {
  const os::LockOutcome outcome = os::LockByte(file, kReaderByte, LockType::kShared);
  held = outcome.result == LockResult::kTaken;
  switch (outcome.result) {
    case LockResult::kTaken:
    case LockResult::kUnsupported: return {};
    case LockResult::kBusy: return {OpenFailure::kInUseByWriter};
    default: return SystemFailure(outcome.error);
  }
}

// A writer takes the writer byte; a read-write writer also keeps readers out with the reader byte.
OpenStatus LockAsWriter(std::FILE* file, StorageMode mode, bool& held) {
  const os::LockOutcome writer = os::LockByte(file, kWriterByte, LockType::kExclusive);
  if (writer.result == LockResult::kBusy) return {OpenFailure::kInUseByWriter};
  if (writer.result != LockResult::kTaken) return SystemFailure(writer.error);
  if (mode == kReadWrite) {
    const os::LockOutcome readers = os::LockByte(file, kReaderByte, LockType::kExclusive);
    if (readers.result != LockResult::kTaken) {
      os::UnlockByte(file, kWriterByte);
      if (readers.result == LockResult::kBusy) return {OpenFailure::kInUseByReader};
      return SystemFailure(readers.error);
    }
  }
  held = true;
  return {};
}

bool InUse(const OpenStatus& status) {
  return status.failure == OpenFailure::kInUseByWriter ||
         status.failure == OpenFailure::kInUseByReader;
}

// Runs `attempt` until it succeeds or fails for another reason than a file in use, or until `wait`
// has passed: a pause of a few milliseconds between tries, none past the end.
template <typename Attempt>
OpenStatus RetryWhileInUse(std::chrono::milliseconds wait, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const OpenStatus status = attempt();
    const auto now = std::chrono::steady_clock::now();
    if (!InUse(status) || now >= deadline) return status;
    const std::chrono::steady_clock::duration left = deadline - now;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryPause, left));
  }
}

}  // namespace

OpenStatus LockForMode(std::FILE* file, StorageMode mode, std::chrono::milliseconds wait, bool& held) {
  held = false;
  return RetryWhileInUse(wait, [&] {
    return mode == kReadOnly ? LockAsReader(file, held) : LockAsWriter(file, mode, held);
  });
}

OpenStatus LockVersion(std::FILE* file, VersionUse use, std::chrono::milliseconds wait) {
  const bool change = use == VersionUse::kChange;
  return RetryWhileInUse(wait, [&]() -> OpenStatus {
    const os::LockOutcome outcome =
        os::LockByte(file, kVersionByte, change ? LockType::kExclusive : LockType::kShared);
    switch (outcome.result) {
      case LockResult::kTaken: return {};
      // Only a commit takes the lock exclusively, and only loads take it shared.
      case LockResult::kBusy: return {change ? OpenFailure::kInUseByReader : OpenFailure::kInUseByWriter};
      default: return SystemFailure(outcome.error);
    }
  });
}

void UnlockVersion(std::FILE* file) { os::UnlockByte(file, kVersionByte); }

}  // namespace lodex
