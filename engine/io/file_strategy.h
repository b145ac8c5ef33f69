#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/io/datafile_lock.h"
#include "engine/io/lock_wait.h"
#include "engine/io/strategy.h"

namespace lodex {

// Datafile access through a buffered C stream, with the whole file mapped read-only whenever possible so
// that clean columns are read without copies. The process writes only through the stream; the map is
// rebuilt after every commit (Flush with newEnd > 0).
class FileStrategy : public Strategy {
 public:
  // A closed strategy; Open attaches a file.
  FileStrategy() = default;
  // Uses a stream opened elsewhere, which the caller keeps open for the strategy's lifetime and closes
  // itself afterwards; maps it at once.
  explicit FileStrategy(std::FILE* stream);
  // Unmaps, then closes the file this strategy opened.
  ~FileStrategy() override;

  // Opens fileName read-only for kReadOnly, read-write otherwise, never inherited by child
  // processes, and takes no lock. Returns true when an existing file was opened (and mapped). When
  // the file cannot be opened read-only it stays closed; for read-write a missing file is then
  // created empty with the permissions Tcl's `open` gives (0666 less the umask), which leaves the
  // strategy open although the result is false: callers decide whether to load by IsOpen.
  // A name that is no regular file (a directory, a device) is refused: the strategy stays closed.
  [[nodiscard]] bool Open(const char* fileName, StorageMode mode);
  // Opens as Open does, for a storage in `mode`, and takes the lock that such a
  // storage holds while it is open (datafile_lock.h), waiting as `wait` says for other opens of
  // the file to give way, and later for the version lock. On failure the strategy stays closed
  // and the result says why.
  OpenStatus OpenLocked(const char* fileName, StorageMode mode, LockWait wait);
  // Unmaps and closes the file (releasing its locks); the strategy is closed afterwards.
  void Close();
  // The name the file was opened by (empty before any open).
  const std::string& Name() const { return name_; }
  // Records that the file is now known by `name` (after a rename).
  void NamedAs(const std::string& name) { name_ = name; }
  // How long this strategy's locks wait for other opens.
  LockWait Wait() const { return wait_; }
  // The stream of the open file, or null.
  std::FILE* File() const { return file_; }

  bool IsOpen() const override { return file_ != nullptr; }
  // Seeks to Base() + position and reads; -1 when the seek fails. Failed reads are not counted.
  [[nodiscard]] int32_t ReadAt(int32_t position, void* buffer, int32_t length) override;
  // Seeks to Base() + position and writes through a private buffer, so the source may lie inside this
  // file's own map. A failed seek or short write is counted.
  void WriteAt(int32_t position, const void* buffer, int32_t length) override;
  // Flushes the C stream and syncs the file to disk (a failure is counted; a file not written since
  // its last sync is already there); on success with kRebuild remaps.
  void Flush(MapAfterFlush map) override;
  // Drops the map; then, with a file of size > 0, flushes the operating system's buffers of the file to
  // disk (when written since the last sync) and maps the whole file read-only. A failed mapping simply leaves no map.
  void Remap() override;
  void ReleaseMapPages() override;
  // The size of the whole file; -1 (counted as a failure) when it cannot be determined or exceeds the
  // 32-bit range.
  [[nodiscard]] int32_t Size() override;
  // The version lock, when this strategy holds a lock on its file (OpenLocked). A hold taken while
  // this strategy holds it already (a reload inside a rollback's hold) is counted, not taken again.
  [[nodiscard]] OpenStatus HoldVersion(VersionUse use) override;
  void ReleaseVersion() override;
  [[nodiscard]] bool MapWithinFile() override;
  // A file opened for writing can be cut.
  bool CanCut() const override;
  bool CutTo(int32_t end) override;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  // Before an open of `fileName`: when the name is missing because a replacement (os::RenameOver)
  // moved the old file aside, waits as for the file's lock until the replacing storage lets go of
  // the old file, and puts it back in its place should the new one not have taken it. Fails only
  // when that wait does.
  OpenStatus AwaitReplacement(const char* fileName);
  // Opens the file, recording the system's reason when that fails.
  OpenStatus OpenFile(const char* fileName, StorageMode mode, bool& existed);
  void Unmap();
  // Pushes the operating system's buffers of the file to disk when this strategy wrote to it since
  // the last sync; a failure on a writable file is counted.
  void Sync();
  // Counts a failed write or flush and drops what the stream still holds for writing: the commit
  // that wrote it has failed, and the next one must find the file usable.
  void FailWrite();

  std::FILE* file_ = nullptr;
  // True when writes may not be on disk yet.
  bool unsynced_ = false;
  // True while this strategy holds a lock on its file.
  bool locked_ = false;
  // How long a lock waits for other opens of the file.
  LockWait wait_;
  // The holds of the version lock that are not released yet.
  int versionHolds_ = 0;
  // Where the stream stands after the last write, when nothing moved it since; -1 when unknown.
  int64_t streamAt_ = -1;
  // The buffer of the stream the strategy opened; declared first, so it outlives the stream.
  std::unique_ptr<char[]> streamBuffer_;
  std::unique_ptr<std::FILE, FileCloser> ownedFile_;
  std::string name_;
  const void* view_ = nullptr;  // the whole-file mapping, starting Base() bytes before MapStart()
  size_t viewLength_ = 0;
};

}  // namespace lodex
