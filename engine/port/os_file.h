// The operating system's file primitives that the engine uses: opening, sizing and seeking,
// syncing, a read-only memory map and advisory byte locks. Each platform implements them in one file of this
// folder (os_file_posix.cc here), so that nothing else in the engine makes system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lodex::os {

enum class Access { kRead, kReadWrite };

// The error of OpenFile for a name that is neither a regular file nor a directory.
inline constexpr int kNotRegularFile = -1;

// The result of OpenFile: the stream, or null with the C library's error number (errno) of the
// reason or kNotRegularFile; `existed` tells whether an existing file was opened rather than a new
// one created.
struct OpenedFile {
  std::FILE* stream = nullptr;
  bool existed = false;
  int error = 0;
};

// Opens `name` byte-exact and not inherited by child processes, for reading or for reading and
// writing. kReadWrite creates a missing file, with the permissions Tcl's `open` gives a new file
// (0666 less the process's umask). Only a regular file opens: a directory fails with EISDIR, any
// other kind of file with kNotRegularFile. The caller owns the stream and closes it with
// std::fclose.
OpenedFile OpenFile(const char* name, Access access);

// True when the stream's file was opened for writing.
bool IsWritable(std::FILE* file);
// Moves the stream to `offset` from the file's start; false when that fails.
bool SeekTo(std::FILE* file, int64_t offset);
// Moves the stream to the file's end; false when that fails.
bool SeekToEnd(std::FILE* file);
// The stream's position, or -1.
int64_t PositionOf(std::FILE* file);
// Drops the bytes the stream still holds for writing after a write or flush failed to pass them
// to the system, and clears its error state. A library that keeps such bytes would try them again
// at every later seek and flush, so that one write past a file size limit would fail them all.
void DiscardUnwritten(std::FILE* file);
// Pushes the operating system's buffers of the file to disk. True also for a file that cannot be
// synced by its nature (a pipe, some special files); false when syncing failed.
bool SyncToDisk(std::FILE* file);

// True when `name` still names the file open in `file`: the same device and inode (on Windows the
// same volume and file index). False when the name is gone or names another file, as after a
// compaction replaced it.
bool NamesOpenFile(std::FILE* file, const char* name);
// The error of RenameOver when another open of `to` does not let it be renamed (on Windows, an open
// by another program that does not share deletion), or the system refuses to move it.
inline constexpr int kHeldOpenElsewhere = -2;
// Puts the file `from` in the place of `to`, so that `to` names the new file once it returns 0, and
// pushes the change of the directory to disk. `to` may be open (also in other processes, when they
// opened it through OpenFile), and mapped. On POSIX systems one rename replaces it. Windows refuses
// to rename over a file that is open, but lets an open file be renamed: there the old file moves to
// AsideName(to) first and the new one takes its name next, so that for a moment `to` names nothing
// (RestoreAside mends that after a crash); the old file is then deleted, which the system does once
// its last open goes. When the new file cannot take its name, the old one is moved back. 0, the
// errno of the failure, or kHeldOpenElsewhere.
int RenameOver(const char* from, const char* to);
// The name that RenameOver gives the file it replaces while it puts the new one in its place.
inline std::string AsideName(const std::string& name) { return name + ".replaced"; }
// True when `name` names a file (or a directory).
bool Exists(const char* name);
// Moves the file that an interrupted RenameOver left at AsideName(name) back to `name`, unless
// `name` names a file again. 0, or the errno of the failure (EEXIST when `name` exists).
int RestoreAside(const char* name);
// Removes the file `name`; a missing one is no failure.
void RemoveFile(const char* name);
// Gives `to` the permission bits of `from` (nothing on Windows, where a new file has the
// directory's).
void CopyPermissions(std::FILE* from, std::FILE* to);
// Cuts the file to `size` bytes; false when that fails. REQUIRES: no view of it is mapped (Windows
// refuses to shorten a mapped file).
bool CutTo(std::FILE* file, int64_t size);

// Maps the first `length` bytes of the file read-only; null when that fails. The map stays valid
// after the stream is closed, until UnmapView.
const void* MapView(std::FILE* file, size_t length);
void UnmapView(const void* view, size_t length);
// Lets the system take back the pages of a map that reads have brought in: the map stays, and its
// bytes are read again at their next use. A process that reads a large file once through its map
// keeps its resident memory that of what it reads between two calls.
void ReleaseViewPages(const void* view, size_t length);
// Lets the system take back the whole pages within [start, start + length) of the process's own
// memory, whose contents the caller no longer needs: they may read as anything afterwards.
void ReleaseMemoryPages(void* start, size_t length);
// Gives the pages of the heap's free blocks back to the system, so that what a batch freed does
// not stay resident while the blocks it was cut into wait to be used again.
void ReleaseFreeHeap();
// Makes the bytes of a map from `from` on read as zeros, no longer as the file's: a file cut
// shorter than its map faults on a read past its end (SIGBUS), a blank page does not. The address
// range stays the map's, for UnmapView. Windows refuses to shorten a mapped file at all, so there
// nothing needs doing.
void BlankViewFrom(const void* view, size_t length, size_t from);

// Advisory locks on single bytes of a file. A lock belongs to the open file (the stream), not to
// the process: two opens of one file conflict even inside one process. Every lock of a file is
// released when its stream is closed. Bytes beyond the file's end can be locked.
enum class LockType { kShared, kExclusive };
enum class LockResult {
  kTaken,        // the lock is held now
  kBusy,         // another open of the file holds a conflicting lock
  kUnsupported,  // the file's filesystem keeps no such locks
  kFailed,       // any other failure; `error` holds its errno
};
struct LockOutcome {
  LockResult result = LockResult::kFailed;
  int error = 0;
};
// Takes (or converts to) a lock of `type` on the byte at `offset`, or reports kBusy at once: the
// callers wait by trying again, so that every wait has an end.
LockOutcome LockByte(std::FILE* file, int64_t offset, LockType type);
// Releases this open's lock on the byte at `offset`, if it holds one.
void UnlockByte(std::FILE* file, int64_t offset);

}  // namespace lodex::os
