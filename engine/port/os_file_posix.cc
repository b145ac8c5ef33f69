// The POSIX form of the engine's file primitives. Locks are open-file-description locks (fcntl
// F_OFD_SETLK), which belong to an open file rather than to a process.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/port/os_file.h"

namespace lodex::os {

OpenedFile OpenFile(const char* name, Access access) {
  OpenedFile opened;
  const bool writable = access == Access::kReadWrite;
  int fd = ::open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  opened.existed = fd >= 0;
  // The umask takes its bits off, as it does for every file Tcl creates.
  if (!opened.existed && writable && errno == ENOENT) {
    fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  // A directory opens read-only like a file; only a regular file can hold a datafile.
  struct stat info {};
  const bool measured = ::fstat(fd, &info) == 0;
  if (!measured || !S_ISREG(info.st_mode)) {
    opened.error = !measured ? errno : S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
    ::close(fd);
    return opened;
  }
  opened.stream = ::fdopen(fd, !writable ? "rb" : opened.existed ? "r+b" : "w+b");
  if (opened.stream == nullptr) {
    opened.error = errno;
    ::close(fd);
  }
  return opened;
}

bool IsWritable(std::FILE* file) {
  const int flags = ::fcntl(::fileno(file), F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool SeekTo(std::FILE* file, int64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekToEnd(std::FILE* file) { return ::fseeko(file, 0, SEEK_END) == 0; }

int64_t PositionOf(std::FILE* file) { return ::ftello(file); }

void DiscardUnwritten(std::FILE* file) {
  ::__fpurge(file);
  std::clearerr(file);
}

bool SyncToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0 || errno == EINVAL; }

bool NamesOpenFile(std::FILE* file, const char* name) {
  struct stat open {};
  struct stat named {};
  return ::fstat(::fileno(file), &open) == 0 && ::stat(name, &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int RenameOver(const char* from, const char* to) {
  if (::rename(from, to) != 0) return errno;
  // The rename is durable only once its directory is on disk.
  const std::string path(to);
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

bool Exists(const char* name) {
  struct stat info {};
  return ::stat(name, &info) == 0;
}

int RestoreAside(const char* name) {
  const std::string aside = AsideName(name);
  return ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

void RemoveFile(const char* name) { ::unlink(name); }

void CopyPermissions(std::FILE* from, std::FILE* to) {
  struct stat info {};
  if (::fstat(::fileno(from), &info) == 0) ::fchmod(::fileno(to), info.st_mode & 07777);
}

bool CutTo(std::FILE* file, int64_t size) {
  return std::fflush(file) == 0 && ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

const void* MapView(std::FILE* file, size_t length) {
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, ::fileno(file), 0);
  return view != MAP_FAILED ? view : nullptr;
}

void UnmapView(const void* view, size_t length) { ::munmap(const_cast<void*>(view), length); }

void ReleaseViewPages(const void* view, size_t length) {
  // A shared map of the file gives its pages back to the page cache; the blank pages put in place
  // of a cut file's (BlankViewFrom) read as zeros again.
  ::madvise(const_cast<void*>(view), length, MADV_DONTNEED);
}

void ReleaseMemoryPages(void* start, size_t length) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<uintptr_t>(start);
  const uintptr_t first = (at + page - 1) / page * page;
  const uintptr_t end = (at + length) / page * page;
  if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void ReleaseFreeHeap() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void BlankViewFrom(const void* view, size_t length, size_t from) {
  // A page that still holds some of the file reads zeros past its end without a fault.
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t start = (from + page - 1) / page * page;
  if (start >= length) return;
  // Anonymous pages put in place of the file's: the same addresses, zeros to read.
  ::mmap(static_cast<char*>(const_cast<void*>(view)) + start, length - start, PROT_READ,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

namespace {

struct flock ByteRange(short type, int64_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  return range;
}

}  // namespace

LockOutcome LockByte(std::FILE* file, int64_t offset, LockType type) {
  struct flock range = ByteRange(type == LockType::kShared ? F_RDLCK : F_WRLCK, offset);
  int status = 0;
  do {
    status = ::fcntl(::fileno(file), F_OFD_SETLK, &range);
  } while (status != 0 && errno == EINTR);
  if (status == 0) return {LockResult::kTaken, 0};
  switch (errno) {
    case EAGAIN:
    case EACCES: return {LockResult::kBusy, errno};
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP: return {LockResult::kUnsupported, errno};
    default: return {LockResult::kFailed, errno};
  }
}

void UnlockByte(std::FILE* file, int64_t offset) {
  struct flock range = ByteRange(F_UNLCK, offset);
  ::fcntl(::fileno(file), F_OFD_SETLK, &range);
}

}  // namespace lodex::os
