#include "engine/file_strategy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace lodex {
namespace {

// The largest write handed to the stream at once: callers write column runs and 8-byte records, never
// more than this per call.
constexpr int32_t kWriteChunk = 4096;
// The buffer of a stream the strategy opens itself.
constexpr size_t kStreamBuffer = 65536;

bool IsWritable(std::FILE* file) {
  const int flags = ::fcntl(::fileno(file), F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

// The stream may carry writes of its caller that are not on disk yet.
FileStrategy::FileStrategy(std::FILE* stream) : file_(stream), unsynced_(true) { Remap(); }

FileStrategy::~FileStrategy() { Close(); }

void FileStrategy::Close() {
  file_ = nullptr;
  unsynced_ = false;
  streamAt_ = -1;
  Unmap();
  ownedFile_.reset();
}

bool FileStrategy::Open(const char* fileName, int mode) {
  Close();
  const bool writable = mode > kReadOnly;
  int fd = ::open(fileName, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  const bool existed = fd >= 0;
  if (!existed && writable) fd = ::open(fileName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A directory opens read-only like a file; only a regular file can hold a datafile.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::FILE* file = ::fdopen(fd, !writable ? "rb" : existed ? "r+b" : "w+b");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  // Columns are written in runs that follow each other: a larger buffer makes fewer system calls.
  std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
  ownedFile_.reset(file);
  file_ = file;
  if (existed) Remap();
  return existed;
}

int32_t FileStrategy::ReadAt(int32_t position, void* buffer, int32_t length) {
  if (file_ == nullptr) return -1;
  if (length <= 0) return 0;
  streamAt_ = -1;
  if (::fseeko(file_, static_cast<off_t>(Base()) + position, SEEK_SET) != 0) return -1;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), file_));
}

void FileStrategy::WriteAt(int32_t position, const void* buffer, int32_t length) {
  const off_t at = static_cast<off_t>(Base()) + position;
  unsynced_ = true;
  // A write that continues the previous one needs no seek, which would also empty the buffer.
  if (file_ == nullptr || (at != streamAt_ && ::fseeko(file_, at, SEEK_SET) != 0)) {
    streamAt_ = -1;
    AddFailure();
    return;
  }
  streamAt_ = -1;
  std::array<uint8_t, kWriteChunk> copy;
  const auto* source = static_cast<const uint8_t*>(buffer);
  for (int32_t done = 0; done < length; done += kWriteChunk) {
    const size_t chunk = static_cast<size_t>(std::min(kWriteChunk, length - done));
    std::copy_n(source + done, chunk, copy.begin());
    if (std::fwrite(copy.data(), 1, chunk, file_) != chunk) {
      AddFailure();
      return;
    }
  }
  streamAt_ = at + length;
}

void FileStrategy::Flush(int32_t newEnd) {
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0) {
    AddFailure();
    return;
  }
  // A commit relies on each flush putting the written bytes on disk before
  // it writes the records that make them live.
  if (newEnd > 0) {
    Remap();
  } else {
    Sync();
  }
}

void FileStrategy::Sync() {
  // A read-only file has nothing of ours to put on disk, and a sync can cost a flush of the
  // device's cache: opening the runtime's own file must not pay that. Not every file supports
  // syncing (EINVAL).
  // Nor does a file that this strategy left untouched since its last sync.
  if (!unsynced_ || !IsWritable(file_)) return;
  if (::fsync(::fileno(file_)) != 0 && errno != EINVAL) {
    AddFailure();
    return;
  }
  unsynced_ = false;
}

void FileStrategy::Unmap() {
  if (view_ != nullptr) ::munmap(view_, viewLength_);
  view_ = nullptr;
  viewLength_ = 0;
  SetMap(nullptr, 0);
}

void FileStrategy::Remap() {
  Unmap();
  if (file_ == nullptr) return;
  const int32_t size = Size();
  if (size <= 0) return;
  const int fd = ::fileno(file_);
  Sync();
  void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return;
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
  const off_t here = ::ftello(file_);
  off_t size = -1;
  const bool measured = here >= 0 && ::fseeko(file_, 0, SEEK_END) == 0 && (size = ::ftello(file_)) >= 0 &&
                        ::fseeko(file_, here, SEEK_SET) == 0;
  if (!measured || size > INT32_MAX) {
    AddFailure();
    return -1;
  }
  return static_cast<int32_t>(size);
}

}  // namespace lodex
