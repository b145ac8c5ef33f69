// The Windows form of the engine's file primitives: names in UTF-8 opened with the wide-character
// calls, a read-only file mapping, FlushFileBuffers, and LockFileEx byte locks, which belong to an
// open handle rather than to a process.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>

#include "engine/port/os_file.h"
#include "engine/port/wide_text.h"

namespace lodex::os {
namespace {

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))); }

// The access a handle was opened with, as the system keeps it (FILE_ACCESS_INFORMATION).
constexpr auto kFileAccessInformation = static_cast<FILE_INFORMATION_CLASS>(8);
struct FileAccessInformation {
  ACCESS_MASK accessFlags;
};

bool IsDirectory(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

OVERLAPPED AtOffset(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

OpenedFile OpenFile(const char* name, Access access) {
  OpenedFile opened;
  const std::wstring wide = WideFromUtf8(name);
  const bool writable = access == Access::kReadWrite;
  const int flags = _O_BINARY | _O_NOINHERIT | (writable ? _O_RDWR : _O_RDONLY);
  int fd = ::_wopen(wide.c_str(), flags);
  opened.existed = fd >= 0;
  if (!opened.existed && writable && errno == ENOENT) {
    fd = ::_wopen(wide.c_str(), flags | _O_CREAT, _S_IREAD | _S_IWRITE);
  }
  if (fd < 0) {
    // Windows refuses to open a directory as a file at all: tell it apart as POSIX does.
    opened.error = errno == EACCES && IsDirectory(wide) ? EISDIR : errno;
    return opened;
  }
  struct _stat64 info {};
  const bool measured = ::_fstat64(fd, &info) == 0;
  if (!measured || (info.st_mode & _S_IFMT) != _S_IFREG) {
    opened.error = !measured ? errno : (info.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : kNotRegularFile;
    ::_close(fd);
    return opened;
  }
  opened.stream = ::_fdopen(fd, !writable ? "rb" : opened.existed ? "r+b" : "w+b");
  if (opened.stream == nullptr) {
    opened.error = errno;
    ::_close(fd);
  }
  return opened;
}

bool IsWritable(std::FILE* file) {
  IO_STATUS_BLOCK status{};
  FileAccessInformation information{};
  const NTSTATUS queried = NtQueryInformationFile(HandleOf(file), &status, &information,
                                                  sizeof information, kFileAccessInformation);
  // Should the system not tell, the file counts as written: a sync costs time, a missed one data.
  return queried != 0 || (information.accessFlags & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

bool SeekTo(std::FILE* file, int64_t offset) { return ::_fseeki64(file, offset, SEEK_SET) == 0; }

bool SeekToEnd(std::FILE* file) { return ::_fseeki64(file, 0, SEEK_END) == 0; }

int64_t PositionOf(std::FILE* file) { return ::_ftelli64(file); }

// The C runtime empties the buffer at a failed flush itself; only the error state stays.
void DiscardUnwritten(std::FILE* file) { std::clearerr(file); }

bool SyncToDisk(std::FILE* file) {
  if (FlushFileBuffers(HandleOf(file))) return true;
  // A console or a pipe keeps nothing to put on disk.
  const DWORD error = GetLastError();
  return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION;
}

const void* MapView(std::FILE* file, size_t length) {
  const auto size = static_cast<uint64_t>(length);
  HANDLE mapping = CreateFileMappingW(HandleOf(file), nullptr, PAGE_READONLY,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return nullptr;
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  return view;
}

void UnmapView(const void* view, size_t) { UnmapViewOfFile(view); }

// The system refuses to shorten a file while a view of it is mapped (ERROR_USER_MAPPED_FILE).
void BlankViewFrom(const void*, size_t, size_t) {}

LockOutcome LockByte(std::FILE* file, int64_t offset, LockType type) {
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (type == LockType::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  OVERLAPPED at = AtOffset(offset);
  if (LockFileEx(HandleOf(file), flags, 0, 1, 0, &at)) return {LockResult::kTaken, 0};
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING: return {LockResult::kBusy, EACCES};
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return {LockResult::kUnsupported, ENOLCK};
    default: return {LockResult::kFailed, EIO};
  }
}

void UnlockByte(std::FILE* file, int64_t offset) {
  OVERLAPPED at = AtOffset(offset);
  UnlockFileEx(HandleOf(file), 0, 1, 0, &at);
}

}  // namespace lodex::os
