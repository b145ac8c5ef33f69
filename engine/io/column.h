#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/io/strategy.h"

namespace lodex {

// Columns are held in segments of 4096 bytes.
inline constexpr int32_t kSegmentBits = 12;
inline constexpr int32_t kSegmentSize = 1 << kSegmentBits;
inline constexpr int32_t kSegmentMask = kSegmentSize - 1;

class ColumnRun;
class Hash64;

// `bytes` as the size of a column part. A count beyond the 32-bit range of column sizes cannot be
// held: std::length_error is thrown, which the operations that grow tables catch.
inline int32_t ColumnBytes(int64_t bytes) {
  if (bytes > std::numeric_limits<int32_t>::max()) {
    throw std::length_error("a column holds fewer than 2^31 bytes");
  }
  return static_cast<int32_t>(bytes);
}

// A growable byte vector attached to a position and size in a datafile. Its bytes are loaded on first
// access, straight from the strategy's read-only memory map when there is one (no copy), and copied
// segment by segment only when written. The content is held in 4096-byte segments with one movable gap,
// so that edits cost at most one segment copy plus moving the bytes between the gap and the edit point.
//
// The column reads through a Strategy it does not own, which must outlive it; every pointer into the map
// must be dropped (DropSegments) before that strategy remaps. Offsets and lengths handed to the editing
// operations must lie inside the content (0 <= offset <= Size(), offset + count <= Size()).
class Column {
 public:
  // An empty, unattached, clean column reading through strategy (nullptr: memory only).
  explicit Column(Strategy* strategy);
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  Column(Column&&) noexcept = default;
  Column& operator=(Column&&) noexcept = default;
  ~Column() = default;

  // Drops all segments, then attaches the column to size bytes (a negative size counts as 0) at position
  // of the datafile. The column is dirty exactly when position is 0 (its bytes are not in the file). A
  // negative position names row ~position of the aside store, whose bytes the strategy's aside source
  // supplies (zeros without one).
  void AttachAt(int32_t position, int32_t size);
  // Reads a column reference (varint size; varint position when the size is > 0) from [cursor, end),
  // advances cursor and attaches the column there, clean. The caller records the file bytes as used
  // (Position() > 0: [Position(), Position() + Size())). On a truncated reference or a negative size the
  // column is attached empty, the strategy is marked damaged and false is returned.
  [[nodiscard]] bool ReadLocation(const uint8_t*& cursor, const uint8_t* end);

  int32_t Size() const { return size_; }
  int32_t Position() const { return position_; }
  bool IsDirty() const { return dirty_; }
  // True when the column lies in the file (position > 1) and the strategy has a memory map.
  bool IsMapped() const;
  Strategy* GetStrategy() const { return strategy_; }

  // Builds the segment table on first access; every other operation calls it as needed. Segments point
  // into the map when the column's bytes lie inside it; otherwise they are read with ReadAt, and bytes a
  // failed read left unfilled are zero.
  void Materialize();

  // Returns the bytes [offset, offset + length). Unless forceCopy is set, a range that lies in one
  // contiguous piece of memory is returned in place (a pointer into a segment or the map, valid until the
  // next change of the column); otherwise the range is copied into buffer, whose contents are returned.
  const uint8_t* ReadRange(int32_t offset, int32_t length, Bytes& buffer, bool forceCopy);
  // The bytes [offset, offset + length) in place when they lie in one segment on one side of the
  // gap, as ReadRange would return them; null otherwise, and for a range not inside the content.
  // REQUIRES: offset >= 0, length > 0.
  const uint8_t* InPlace(int32_t offset, int32_t length) {
    if (offset + length > size_) return nullptr;
    if (segments_.empty()) Materialize();
    if (offset < gapStart_ && offset + length > gapStart_) return nullptr;
    const int32_t physical = Physical(offset);
    const int32_t within = physical & kSegmentMask;
    const uint8_t* segment = segments_[physical >> kSegmentBits].data;
    return segment == nullptr || within + length > kSegmentSize ? nullptr : segment + within;
  }
  // Overwrites value.Size() bytes at offset, copying mapped segments before writing them. Marks the column
  // dirty; the size does not change.
  void WriteRange(int32_t offset, const Bytes& value);
  // Opens count bytes of undefined content at offset; count <= 0 does nothing. The content stays as
  // it was when memory runs out (std::bad_alloc) or when the column would pass 2^31 - 1 bytes
  // (std::length_error); the operations that grow tables catch both.
  void InsertBytes(int32_t offset, int32_t count);
  // As InsertBytes, zero-filled when clear is set.
  void InsertZeroes(int32_t offset, int32_t count, bool clear);
  // Adds the count bytes at source behind the content, as InsertBytes at Size() and a write would:
  // copied straight into the gap when it lies at the end with room for them in its segment, the
  // usual case of appending, which then moves and allocates nothing. The source may lie in the
  // column.
  void Append(const uint8_t* source, int32_t count);
  // Removes count bytes at offset; count <= 0 does nothing. Segments left empty are released at once.
  void RemoveBytes(int32_t offset, int32_t count);
  // How many bytes an insertion or removal at logical offset moves to bring the gap there.
  int32_t GapDistance(int32_t offset) const { return gapSize_ == 0 ? 0 : std::abs(offset - gapStart_); }
  // Moves the gap to logical offset. When moving it down would shift more bytes than closing it and
  // starting a new empty gap there, it is closed instead.
  void MoveGapTo(int32_t offset);
  // Removes the gap: the content becomes one run from offset 0, the last segment sized exactly.
  void CloseGap();
  // Frees the owned segments and forgets all segments and the gap; clears dirty. Position and size stay
  // (an empty column also forgets its position), so the next access reloads from the file.
  void DropSegments();
  // Writes the content from offset `from` on at position + from through strategy in runs of at most
  // 4096 bytes, stopping after the first run during which the strategy's failure count rose.
  void StoreTo(Strategy& strategy, int32_t position, int32_t from = 0);
  // True when the column only grew at its end since it was attached in the file: it is longer
  // than its bytes there, and begins with exactly those bytes. Then only the bytes from
  // FileSize() on need writing, right behind them, when that space is free.
  [[nodiscard]] bool GrewAtEnd();
  // Names [position, position + size) of the file as where the content of this column, rebuilt in
  // memory since, was stored, so that a commit may append to those bytes in place when the new
  // content begins with them. The column stays dirty.
  void RememberFileBytes(int32_t position, int32_t size);
  // How many bytes the column holds in the file where it was attached (0 when not in the file).
  int32_t FileSize() const { return fileSize_; }

  // Number of segments currently holding memory, and how many of them point into the map (diagnostics:
  // a column must hold no map pointers across a remap).
  int32_t SegmentCount() const;
  int32_t MappedSegmentCount() const;

 protected:
  // The byte at logical offset, for reading. REQUIRES: 0 <= offset < Size().
  const uint8_t* ReadPointer(int32_t offset) {
    if (segments_.empty()) Materialize();
    const int32_t physical = Physical(offset);
    return segments_[physical >> kSegmentBits].data + (physical & kSegmentMask);
  }
  // The byte at logical offset, made writable (its segment copied out of the map if needed); marks the
  // column dirty. REQUIRES: 0 <= offset < Size().
  uint8_t* WritePointer(int32_t offset);
  // A writable pointer at logical offset and, in *length, how many bytes from there are contiguous (up to
  // the segment's end or the gap).
  uint8_t* WritableRun(int32_t offset, int32_t* length);
  // Notes that the bytes from logical offset on may differ from those in the file.
  void EditedAt(int32_t offset) { editedFrom_ = std::min(editedFrom_, offset); }

 private:
  friend class ColumnRun;

  // One entry of the segment table: a heap block owned by the column, a pointer into the map (owned is
  // null), or nothing (data is null: the entry after the data when it ends on a segment boundary).
  struct Segment {
    const uint8_t* data = nullptr;
    std::unique_ptr<uint8_t[]> owned;
  };

  // Writes length bytes at offset, from source or zeros when source is nullptr.
  void Fill(int32_t offset, int32_t length, const uint8_t* source);
  int32_t Physical(int32_t offset) const { return offset < gapStart_ ? offset : offset + gapSize_; }
  int32_t PhysicalEnd() const { return size_ + gapSize_; }
  const uint8_t* MappedBytes() const;
  std::vector<uint8_t> AsideBytes() const;
  void FillFromFile(Segment& segment, int32_t index, int32_t length);
  uint8_t* MakeWritable(int32_t physical);
  void MovePhysical(int32_t to, int32_t from, int32_t length);
  void InsertSegments(int32_t index, int32_t count);
  void EraseSegments(int32_t index, int32_t count);
  void ReleaseLastSegment(int32_t index);
  void ReleaseWholeSegmentsInGap();
  void ShrinkGapAtEnd();
  void ShrinkLargeGap();
  void Trim();
  // The piece at logical offset inside [offset, limit): never crossing the gap or a segment boundary.
  bool PieceAt(int32_t offset, int32_t limit, const uint8_t** data, int32_t* length) const;

  std::vector<Segment> segments_;
  int32_t position_ = 0;
  int32_t size_ = 0;
  // The size at the last attach in the file: the bytes [position_, position_ + fileSize_) there.
  int32_t fileSize_ = 0;
  // The lowest offset written, inserted at or removed at since the bytes were last those of the
  // file (the maximum when none), so that GrewAtEnd compares no byte before it.
  int32_t editedFrom_ = std::numeric_limits<int32_t>::max();
  Strategy* strategy_;
  int32_t gapStart_ = 0;
  int32_t gapSize_ = 0;
  bool dirty_ = false;
};

// Walks the bytes [from, limit) of a column as pieces of contiguous memory, in logical order. A piece
// never crosses the gap. The merging form joins pieces that follow each other in memory (consecutive
// segments of the map form one piece); the bounded form never joins and caps each piece at maxLength.
// The column must not change while a run walks it.
class ColumnRun {
 public:
  static ColumnRun Merged(Column& column, int32_t from, int32_t limit);
  static ColumnRun Bounded(Column& column, int32_t from, int32_t limit, int32_t maxLength);

  // Yields the next piece; false at the limit (or at a missing segment).
  [[nodiscard]] bool Next(const uint8_t** data, int32_t* length);
  // Logical offset of the next piece.
  int32_t Offset() const { return offset_; }

 private:
  ColumnRun(Column& column, int32_t from, int32_t limit, int32_t maxLength);

  Column& column_;
  int32_t offset_;
  int32_t limit_;
  int32_t maxLength_;  // 0: merging
};

// Adds the bytes [from, limit) of `column` to `hash`, read in place. REQUIRES: the range lies inside
// the content.
void AddToHash(Column& column, int32_t from, int32_t limit, Hash64& hash);

}  // namespace lodex
