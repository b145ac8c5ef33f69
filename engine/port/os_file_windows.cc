// The Windows form of the engine's file primitives: names in UTF-8 opened with the wide-character
// calls, a read-only file mapping, FlushFileBuffers, and LockFileEx byte locks, which belong to an
// open handle rather than to a process.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <string>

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opened with every sharing allowed, deletion included, and not inherited by child processes.
HANDLE OpenHandle(const std::wstring& name, bool writable, DWORD disposition) {
  return CreateFileW(name.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0), kShareAll, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C library's error number for a system error, as its own open would give.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EINVAL;
  }
}

OVERLAPPED AtOffset(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Renames without replacing, the move put on disk before it returns; 0 or the system's error.
DWORD Move(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
}

}  // namespace

OpenedFile OpenFile(const char* name, Access access) {
  OpenedFile opened;
  const std::wstring wide = WideFromUtf8(name);
  const bool writable = access == Access::kReadWrite;
  HANDLE handle = OpenHandle(wide, writable, OPEN_EXISTING);
  opened.existed = handle != INVALID_HANDLE_VALUE;
  if (!opened.existed && writable && GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = OpenHandle(wide, writable, CREATE_NEW);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    // Windows refuses to open a directory as a file at all: tell it apart as POSIX does.
    const int error = ErrnoOf(GetLastError());
    opened.error = error == EACCES && IsDirectory(wide) ? EISDIR : error;
    return opened;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (writable ? 0 : _O_RDONLY));
  if (fd < 0) {
    opened.error = errno;
    CloseHandle(handle);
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

bool NamesOpenFile(std::FILE* file, const char* name) {
  BY_HANDLE_FILE_INFORMATION open{};
  BY_HANDLE_FILE_INFORMATION named{};
  if (!GetFileInformationByHandle(HandleOf(file), &open)) return false;
  HANDLE handle = CreateFileW(WideFromUtf8(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(handle, &named);
  CloseHandle(handle);
  return read && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

// Every open of a datafile shares deletion, which is what lets the old file be renamed and deleted
// while it is open and mapped; only an open that does not share it (another program's) stops that.
int RenameOver(const char* from, const char* to) {
  const std::wstring target = WideFromUtf8(to);
  const std::wstring aside = WideFromUtf8(AsideName(to));
  // What an earlier replacement left aside has been replaced already.
  DeleteFileW(aside.c_str());
  if (const DWORD error = Move(target, aside); error != 0) {
    // Refused for an open of the file that does not share deletion, or, when the aside name is
    // still taken, for one that holds the file an earlier replacement put aside.
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return held ? kHeldOpenElsewhere : ErrnoOf(error);
  }
  if (const DWORD error = Move(WideFromUtf8(from), target); error != 0) {
    Move(aside, target);
    return ErrnoOf(error);
  }
  // Gone at once when nothing holds the old file any more, else once its last open goes (or at
  // the next replacement): the name is no longer needed.
  DeleteFileW(aside.c_str());
  return 0;
}

bool Exists(const char* name) {
  return GetFileAttributesW(WideFromUtf8(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RestoreAside(const char* name) {
  const DWORD error = Move(WideFromUtf8(AsideName(name)), WideFromUtf8(name));
  return error == 0 ? 0 : ErrnoOf(error);
}

void RemoveFile(const char* name) { DeleteFileW(WideFromUtf8(name).c_str()); }

void CopyPermissions(std::FILE*, std::FILE*) {}

bool CutTo(std::FILE* file, int64_t size) {
  return std::fflush(file) == 0 && ::_chsize_s(::_fileno(file), size) == 0;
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

// Unlocking pages that are not locked takes them out of the process's working set.
void ReleaseViewPages(const void* view, size_t length) {
  VirtualUnlock(const_cast<void*>(view), length);
}

void ReleaseMemoryPages(void* start, size_t length) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  const auto at = reinterpret_cast<uintptr_t>(start);
  const uintptr_t first = (at + page - 1) / page * page;
  const uintptr_t end = (at + length) / page * page;
  if (first < end) VirtualUnlock(reinterpret_cast<void*>(first), end - first);
}

// The process heap decommits large free blocks by itself.
void ReleaseFreeHeap() {}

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
