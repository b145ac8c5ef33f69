#include "engine/io/file_strategy.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/port/os_file.h"

namespace lodex {
namespace {

// The largest write handed to the stream at once: callers write column runs and 8-byte records, never
// more than this per call.
constexpr int32_t kWriteChunk = 4096;
// The buffer of a stream the strategy opens itself.
constexpr size_t kStreamBuffer = 65536;
// How often an open that finds its file replaced opens the name again.
constexpr int kMaxReopens = 16;

}  // namespace

// The stream may carry writes of its caller that are not on disk yet.
FileStrategy::FileStrategy(std::FILE* stream) : file_(stream), unsynced_(true) { Remap(); }

FileStrategy::~FileStrategy() { Close(); }

void FileStrategy::Close() {
  file_ = nullptr;
  unsynced_ = false;
  locked_ = false;
  versionHolds_ = 0;
  streamAt_ = -1;
  Unmap();
  // Closing the file releases its locks.
  ownedFile_.reset();
}

bool FileStrategy::Open(const char* fileName, StorageMode mode) {
  bool existed = false;
  (void)OpenFile(fileName, mode, existed);
  return existed;
}

OpenStatus FileStrategy::OpenLocked(const char* fileName, StorageMode mode, LockWait wait) {
  wait_ = wait;
  // A compaction puts a new file in the place of the old one while other opens wait for its lock:
  // an open that got the lock of a file its name no longer names would write where nobody reads
  // again, so it opens the name anew. Bounded, should the name keep changing.
  for (int attempt = 0;; ++attempt) {
    const OpenStatus replaced = AwaitReplacement(fileName);
    if (!replaced.Succeeded()) return replaced;
    bool existed = false;
    const OpenStatus opened = OpenFile(fileName, mode, existed);
    if (!opened.Succeeded()) return opened;
    const OpenStatus locked = LockForMode(file_, mode, wait.ForMode(), locked_);
    if (!locked.Succeeded()) {
      Close();
      return locked;
    }
    if (attempt == kMaxReopens || os::NamesOpenFile(file_, fileName)) return locked;
  }
}

OpenStatus FileStrategy::AwaitReplacement(const char* fileName) {
  if (os::Exists(fileName)) return {};
  const std::string aside = os::AsideName(fileName);
  if (!os::Exists(aside.c_str())) return {};
  // Opened read-only, so that a missing file is not made: its lock, a reader's, waits for the
  // replacing writer.
  bool existed = false;
  const OpenStatus opened = OpenFile(aside.c_str(), StorageMode::kReadOnly, existed);
  if (!opened.Succeeded()) {
    // Gone, or going, once the new file has taken the name.
    return os::Exists(fileName) || !os::Exists(aside.c_str()) ? OpenStatus{} : opened;
  }
  const OpenStatus locked = LockForMode(file_, StorageMode::kReadOnly, wait_.ForMode(), locked_);
  // The replacing storage let go of the old file: it is done, or it stopped before the new file
  // took the name, and then the old one goes back.
  if (locked.Succeeded() && !os::Exists(fileName)) os::RestoreAside(fileName);
  Close();
  return locked;
}

OpenStatus FileStrategy::OpenFile(const char* fileName, StorageMode mode, bool& existed) {
  Close();
  const os::OpenedFile opened =
      os::OpenFile(fileName, mode != StorageMode::kReadOnly ? os::Access::kReadWrite : os::Access::kRead);
  existed = opened.stream != nullptr && opened.existed;
  if (opened.stream == nullptr) {
    if (opened.error == os::kNotRegularFile) return {OpenFailure::kNotRegularFile};
    return {OpenFailure::kSystem, opened.error};
  }
  // Columns are written in runs that follow each other: a larger buffer makes fewer system calls.
  // The buffer is given, since a C library may take the size only with the buffer (glibc keeps
  // its own 4 KB one otherwise). A file opened to read is read through its map and needs none:
  // the runtime opens its own file so at every start.
  if (mode != StorageMode::kReadOnly) {
    if (streamBuffer_ == nullptr) {
      streamBuffer_ = std::make_unique_for_overwrite<char[]>(kStreamBuffer);
    }
    std::setvbuf(opened.stream, streamBuffer_.get(), _IOFBF, kStreamBuffer);
  }
  ownedFile_.reset(opened.stream);
  file_ = opened.stream;
  name_ = fileName;
  if (existed) Remap();
  return {};
}

int32_t FileStrategy::ReadAt(int32_t position, void* buffer, int32_t length) {
  if (file_ == nullptr) return -1;
  if (length <= 0) return 0;
  streamAt_ = -1;
  if (!os::SeekTo(file_, int64_t{Base()} + position)) return -1;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), file_));
}

void FileStrategy::WriteAt(int32_t position, const void* buffer, int32_t length) {
  const int64_t at = int64_t{Base()} + position;
  unsynced_ = true;
  if (file_ == nullptr) {
    AddFailure();
    return;
  }
  // A write that continues the previous one needs no seek, which would also empty the buffer.
  if (at != streamAt_ && !os::SeekTo(file_, at)) {
    FailWrite();
    return;
  }
  streamAt_ = -1;
  std::array<uint8_t, kWriteChunk> copy;
  const auto* source = static_cast<const uint8_t*>(buffer);
  for (int32_t done = 0; done < length; done += kWriteChunk) {
    const size_t chunk = static_cast<size_t>(std::min(kWriteChunk, length - done));
    std::copy_n(source + done, chunk, copy.begin());
    if (std::fwrite(copy.data(), 1, chunk, file_) != chunk) {
      FailWrite();
      return;
    }
  }
  streamAt_ = at + length;
}

void FileStrategy::Flush(MapAfterFlush map) {
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0) {
    FailWrite();
    return;
  }
  // A commit relies on each flush putting the written bytes on disk before
  // it writes the records that make them live.
  if (map == MapAfterFlush::kRebuild) {
    Remap();
  } else {
    Sync();
  }
}

void FileStrategy::FailWrite() {
  streamAt_ = -1;
  os::DiscardUnwritten(file_);
  AddFailure();
}

void FileStrategy::Sync() {
  // A read-only file has nothing of ours to put on disk, and a sync can cost a flush of the
  // device's cache: opening the runtime's own file must not pay that.
  // Nor does a file that this strategy left untouched since its last sync.
  if (!unsynced_ || !os::IsWritable(file_)) return;
  if (!os::SyncToDisk(file_)) {
    AddFailure();
    return;
  }
  unsynced_ = false;
}

void FileStrategy::Unmap() {
  if (view_ != nullptr) os::UnmapView(view_, viewLength_);
  view_ = nullptr;
  viewLength_ = 0;
  SetMap(nullptr, 0);
}

void FileStrategy::ReleaseMapPages() {
  if (view_ != nullptr) os::ReleaseViewPages(view_, viewLength_);
}

void FileStrategy::Remap() {
  Unmap();
  if (file_ == nullptr) return;
  const int32_t size = Size();
  if (size <= 0) return;
  Sync();
  const void* view = os::MapView(file_, static_cast<size_t>(size));
  if (view == nullptr) return;
  view_ = view;
  viewLength_ = static_cast<size_t>(size);
  SetMap(static_cast<const uint8_t*>(view) + Base(), size - Base());
}

int32_t FileStrategy::Size() {
  if (file_ == nullptr) {
    AddFailure();
    return -1;
  }
  streamAt_ = -1;
  const int64_t here = os::PositionOf(file_);
  int64_t size = -1;
  const bool measured = here >= 0 && os::SeekToEnd(file_) && (size = os::PositionOf(file_)) >= 0 &&
                        os::SeekTo(file_, here);
  if (!measured || size > INT32_MAX) {
    AddFailure();
    return -1;
  }
  return static_cast<int32_t>(size);
}

OpenStatus FileStrategy::HoldVersion(VersionUse use) {
  if (!locked_) return {};
  if (versionHolds_ == 0) {
    const OpenStatus status = LockVersion(file_, use, wait_.ForVersion());
    if (!status.Succeeded()) return status;
  }
  ++versionHolds_;
  return {};
}

void FileStrategy::ReleaseVersion() {
  if (versionHolds_ > 0 && --versionHolds_ == 0) UnlockVersion(file_);
}

bool FileStrategy::MapWithinFile() {
  if (view_ == nullptr) return true;
  const int32_t size = Size();
  // A size that cannot be read is a counted failure, which fails the commit by itself.
  if (size < 0 || static_cast<size_t>(size) >= viewLength_) return true;
  os::BlankViewFrom(view_, viewLength_, static_cast<size_t>(size));
  return false;
}

bool FileStrategy::CanCut() const { return file_ != nullptr && os::IsWritable(file_); }

bool FileStrategy::CutTo(int32_t end) {
  if (!CanCut()) return false;
  // Windows refuses to shorten a file while a view of it is mapped.
  Unmap();
  streamAt_ = -1;
  unsynced_ = true;
  return os::CutTo(file_, int64_t{Base()} + end);
}

}  // namespace lodex
