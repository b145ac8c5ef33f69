#pragma once

#include <cstdint>
#include <vector>

#include "engine/util/open_status.h"

namespace lodex {

// Supplies the bytes of columns kept in an aside store, which a column names by a negative position.
class AsideSource {
 public:
  virtual ~AsideSource() = default;
  // The bytes of aside row `row` for a column of `size` bytes (fewer when the store is damaged).
  virtual std::vector<uint8_t> AsideBytes(int32_t row, int32_t size) = 0;
};

// What a holder of a datafile's version lock does: reads which version is current (a load), or
// makes a new one current (a commit).
enum class VersionUse { kRead, kChange };

// What a flush does with the memory map once the writes are on disk: a flush within a commit keeps
// it (columns still point into it); the one that ends a commit rebuilds it over the new version.
enum class MapAfterFlush { kKeep, kRebuild };

// Byte-positioned access to one datafile. Every position is relative to Base(), the offset of the
// datafile's header inside its file, so a datafile can sit behind any other bytes. This base class serves
// storages that live only in memory: it has no file, and every read and write fails and is counted.
// A strategy belongs to one storage and is used by one thread at a time; it is neither copied nor moved.
class Strategy {
 public:
  Strategy() = default;
  Strategy(const Strategy&) = delete;
  Strategy& operator=(const Strategy&) = delete;
  virtual ~Strategy() = default;

  // True when the strategy reaches a file or buffer.
  virtual bool IsOpen() const;
  // Reads up to length bytes at position into buffer. Returns the number of bytes read, which is short
  // (or negative) when the read failed or passed the end.
  [[nodiscard]] virtual int32_t ReadAt(int32_t position, void* buffer, int32_t length);
  // Writes length bytes from buffer at position. A failure makes Failures() non-zero.
  virtual void WriteAt(int32_t position, const void* buffer, int32_t length);
  // Pushes buffered writes to the file; with kRebuild (the end of a commit) also rebuilds the map.
  virtual void Flush(MapAfterFlush map);
  // Rebuilds the read-only memory map of the file. Invalidates every pointer into the old map: columns
  // must drop their segments first.
  virtual void Remap();
  // Lets the system take back the pages of the map that reads brought in (see
  // os::ReleaseViewPages); pointers into the map stay valid. Nothing without a map.
  virtual void ReleaseMapPages();
  // The number of bytes reachable: the file's size for files, the mapped length here.
  [[nodiscard]] virtual int32_t Size();
  // Keeps other opens of the file from loading while a commit writes (kChange), or from committing
  // while a load reads the current version (kRead), waiting for them as long as the file's wait
  // allows; ReleaseVersion ends it. The failure says why it could not be ensured: the file is in
  // use, or the lock failed. Without a file there is nobody to keep out.
  [[nodiscard]] virtual OpenStatus HoldVersion(VersionUse use);
  virtual void ReleaseVersion();
  // False when the file has become shorter than the map (another program cut it): the mapped bytes
  // past its end then read as zeros from here on, so that a column still pointing there reads
  // zeros instead of ending the process with a bus error. True without a map.
  [[nodiscard]] virtual bool MapWithinFile();
  // True when CutTo may shorten the file.
  virtual bool CanCut() const;
  // Shortens the file so that it ends `end` bytes behind the base, dropping the map first (the
  // next Remap maps the shorter file). False when the file stays as long as it was.
  virtual bool CutTo(int32_t end);

  // Makes offset the new base, keeping the memory map pointing at the same file bytes: MapLength grows by
  // (old base - offset) and MapStart, when there is a map, moves by (offset - old base).
  // Returns offset - old base.
  int32_t SetBase(int32_t offset);

  // True when multi-byte column values are stored in the byte order opposite to this machine's.
  bool IsSwapped() const { return swapped_; }
  void SetSwapped(bool swapped) { swapped_ = swapped; }
  // Non-zero once a read of the base strategy, or a write, seek, flush or size query, has failed.
  int Failures() const { return failures_; }
  // Called by the commit as it starts; the strategy never resets the count itself.
  void ResetFailures() { failures_ = 0; }
  // The address of the datafile's first byte in the read-only map, or nullptr without a map; valid until
  // the next Remap or the strategy's destruction.
  const uint8_t* MapStart() const { return mapStart_; }
  // The number of mapped bytes from MapStart().
  int32_t MapLength() const { return mapLength_; }
  int32_t Base() const { return base_; }
  // Where the end-of-data scan (LocateData, end_scan.h) found the table of contents (or, for the
  // older layout, the root entry) and its length; a length of -1 after a successful scan means the
  // older layout. -1 and -1 until one has.
  int32_t RootPosition() const { return rootPosition_; }
  int32_t RootLength() const { return rootLength_; }
  void SetRoot(int32_t position, int32_t length) {
    rootPosition_ = position;
    rootLength_ = length;
  }

  // True once some reader found the datafile damaged (for example a packed-integer column whose byte
  // size gives no valid width for its row count). The reader substitutes a safe value and carries on;
  // the loader reports the datafile as damaged from this flag.
  bool IsDamaged() const { return damaged_; }
  void MarkDamaged() { damaged_ = true; }
  // Called by recovery before it loads another version of the datafile.
  void ClearDamaged() { damaged_ = false; }

  // Where columns at negative positions get their bytes; null (the default) when no aside store is
  // attached. The source is not owned and must outlive its installation.
  AsideSource* GetAsideSource() const { return asideSource_; }
  void SetAsideSource(AsideSource* source) { asideSource_ = source; }

 protected:
  void AddFailure() { ++failures_; }
  // Installs (or, with start nullptr, removes) the map of the datafile's bytes.
  void SetMap(const uint8_t* start, int32_t length) {
    mapStart_ = start;
    mapLength_ = length;
  }

 private:
  bool swapped_ = false;
  int failures_ = 0;
  const uint8_t* mapStart_ = nullptr;
  int32_t mapLength_ = 0;
  int32_t base_ = 0;
  int32_t rootPosition_ = -1;
  int32_t rootLength_ = -1;
  bool damaged_ = false;
  AsideSource* asideSource_ = nullptr;
};

// Holds a strategy's version lock for one scope.
class VersionHold {
 public:
  VersionHold(Strategy& strategy, VersionUse use)
      : strategy_(strategy), status_(strategy.HoldVersion(use)) {}
  ~VersionHold() {
    if (Held()) strategy_.ReleaseVersion();
  }
  VersionHold(const VersionHold&) = delete;
  VersionHold& operator=(const VersionHold&) = delete;

  bool Held() const { return status_.Succeeded(); }
  // Why the lock is not held.
  const OpenStatus& Status() const { return status_; }

 private:
  Strategy& strategy_;
  OpenStatus status_;
};

}  // namespace lodex
