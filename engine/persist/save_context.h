#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/persist/allocator.h"
#include "engine/util/storage_mode.h"
#include "engine/io/strategy.h"
#include "engine/table/column_writer.h"

namespace lodex {

class AsideTarget;
class Column;
class HandlerSequence;

// Where a commit writes: into the storage's own datafile, or as a whole datafile to a stream.
enum class SaveTarget { kDatafile, kStream };

// One commit's walk over a tree of stored tables, run twice. The layout pass chooses a file position
// for every column and collects the structure entries that locate them; the write pass writes the
// changed columns at those positions and re-attaches every column there. The write pass must save the
// same columns, of the same sizes, in the same order as the layout pass: each position belongs to the
// column it was chosen for, so the context checks this and refuses to write a column out of turn.
// Structure bytes pass through a 512-byte buffer into the current target column. Handlers call
// SaveColumn for each of their columns and PutVarint / SwitchTarget for the structure bytes they produce.
class SaveContext final : public ColumnWriter {
 public:
  // A context writing through `strategy` (which must outlive it). `mode` is the storage's open mode;
  // `allocator` is the persist's free-space map, or null for a fresh one owned by the context. In
  // read-write mode a second fresh map records the space of the new version; otherwise the one
  // map serves both.
  // Written to a stream, every column counts as changed and none is re-attached.
  SaveContext(Strategy& strategy, SaveTarget target, StorageMode mode, Allocator* allocator);
  SaveContext(const SaveContext&) = delete;
  SaveContext& operator=(const SaveContext&) = delete;
  ~SaveContext();

  // Puts the structure entry of `seq` (reserved 0, the description when `describe`, the row count) and,
  // when it has rows, saves each described column in order (Handler::Save).
  void SaveSequence(HandlerSequence& seq, bool describe) override;
  // Places (layout pass) or writes and re-attaches (write pass) `column`, putting its size and, when
  // above 0, its position into the structure bytes. Returns whether the column counted as changed. A
  // write-pass column other than the one laid out in its turn, or of another size, is not written and
  // makes PassesAgree false.
  bool SaveColumn(Column& column) override;
  bool SaveItemColumn(Column& column) override;
  // Puts one varint into the structure bytes; nothing without a target.
  void PutVarint(int32_t value) override;
  // Puts `length` bytes into the structure bytes; nothing without a target.
  void PutBytes(const uint8_t* data, int32_t length) override;
  // Flushes the buffered structure bytes into the current target and makes `target` (may be null) the
  // new one. Returns the previous target.
  Column* SwitchTarget(Column* target) override;
  // Appends the buffered structure bytes to the end of the target and empties the buffer.
  void FlushBuffer();
  // Ends the layout pass: from now on columns are written at the positions chosen for them.
  void EndLayoutPass();
  // True when the write pass saved every column the layout pass placed, each in its turn and at its
  // size. Asked once the write pass is over: a version written otherwise must not be made live.
  [[nodiscard]] bool PassesAgree() const { return passesAgree_ && nextSlot_ == slots_.size(); }
  // Re-attaches every column written by the write pass at its new position. Called once the new
  // version is on disk, so that until then each column keeps its bytes in memory.
  void AttachWritten();
  // Sends changed columns to `aside` instead of the file: each goes to its aside row (a new one unless
  // its position already names one) and is referenced as ~row, where AttachWritten attaches it; nothing
  // is allocated or written.
  void UseAside(AsideTarget* aside) { aside_ = aside; }
  // The position the write pass gave the column it saved last (0 before any).
  int32_t LastPosition() const { return nextSlot_ > 0 ? slots_[nextSlot_ - 1].position : 0; }

  // True in the pass that gives columns their final places: the write pass, or the only pass of a
  // commit into the aside store.
  bool IsFinalPass() const override { return pass_ == SavePass::kWrite || aside_ != nullptr; }
  bool IsWritePass() const override { return pass_ == SavePass::kWrite; }
  bool IsStreaming() const override { return streaming_; }
  // A range of the file: [position, position + length).
  struct Range {
    int32_t position;
    int32_t length;
    // Room kept for the rows a table expects (RoomBehind): no column written anew takes it, not
    // even when it would otherwise go at the file's end.
    bool expected = false;
  };
  // Keeps the layout pass from placing columns written anew in `reserves` (the room columns of the
  // current version keep to grow) unless the datafile would grow otherwise. Call before the layout;
  // whatever the free-space map takes before the first column is placed anew counts too.
  void AvoidReserves(const std::vector<Range>& reserves);
  // The room every column of the new version keeps to grow behind it, known once laid out.
  std::vector<Range> Reserves() const;
  // Room left free behind a column of `size` bytes written anew in read-write mode, so that later
  // commits can append to it in place: an eighth of its size, none for small columns.
  static int32_t ReserveFor(int32_t size);
  // The room a column of `size` bytes keeps behind it in this commit: ReserveFor, and for a column
  // of a table expecting more rows (HandlerSequence::ExpectedRows) also the bytes those rows would
  // add at the column's present bytes per row, up to kMaxGrowth times its size. None outside
  // read-write commits into the datafile.
  int32_t RoomBehind(int32_t size) const;
  // One past the reserve of the last column of the new version: a tail placed below it would take
  // the room that column grows into.
  int32_t ReservedLimit() const { return reservedLimit_; }
  // The free-space map that changed columns are allocated from.
  Allocator& FreeSpace() const { return *freeSpace_; }
  // The map of the space the new version uses (the free-space map itself outside read-write mode).
  Allocator& NewVersionSpace() const { return *newVersionSpace_; }

 private:
  static constexpr int kBufferSize = 512;
  // The most room an expected growth keeps behind a column, in multiples of its size: a wrong
  // guess of the rows to come leaves at most this much unused.
  static constexpr int64_t kMaxGrowth = 16;
  // Room kept free in the buffer before a varint is put.
  static constexpr int kVarintRoom = 10;

  enum class SavePass { kLayout, kWrite };
  // A position the layout pass chose, with the column and size it chose it for, and the offset from
  // which on a changed column's bytes are written (above 0 for a column that grew in place).
  struct Slot {
    const Column* column;
    int32_t size;
    int32_t position;
    int32_t writeFrom;
    int32_t reserve;
    // The reserve is room for rows the table expects.
    bool expected;
  };

  // The write pass's slot for `column`, or null when the column is not the one laid out in its turn.
  const Slot* SlotLaidOutFor(const Column& column, int32_t size);
  // True, taking the space, when a changed column of the datafile only grew at its end and the space
  // right behind its bytes is free: it keeps its place and only its new bytes are written.
  bool GrowsInPlace(Column& column);
  // Allocates a place for a column written anew, followed by `reserve` bytes (RoomBehind), which
  // this commit keeps free of other columns and the new version's map counts as free.
  int32_t PlaceAnew(int32_t size, int32_t reserve);
  // Takes [position, position + length) out of the maps that keep reserves free.
  void TakeFromReserveMaps(int32_t position, int32_t length);

  Strategy& strategy_;
  Column* target_ = nullptr;
  std::unique_ptr<Allocator> ownedFreeSpace_;
  std::unique_ptr<Allocator> ownedNewVersionSpace_;
  // The free-space map with the reserves of the current version taken out (AvoidReserves), made
  // when the first column is placed anew and kept in step with the free-space map from then on.
  std::vector<Range> reservesToAvoid_;
  std::unique_ptr<Allocator> avoidingReserves_;
  // The free-space map with only the room kept for expected rows taken out, made and kept with
  // avoidingReserves_.
  std::unique_ptr<Allocator> avoidingExpected_;
  Allocator* freeSpace_;
  Allocator* newVersionSpace_;
  SavePass pass_ = SavePass::kLayout;
  bool streaming_;
  StorageMode mode_;
  std::vector<Slot> slots_;
  size_t nextSlot_ = 0;
  bool passesAgree_ = true;
  int32_t reservedLimit_ = 0;
  // The rows the table whose columns are being saved has, and those it expects (SaveSequence).
  int rows_ = 0;
  int expectedRows_ = 0;
  // The columns the write pass placed, with their positions and sizes, for AttachWritten.
  struct Placed {
    Column* column;
    int32_t position;
    int32_t size;
  };
  std::vector<Placed> placed_;
  AsideTarget* aside_ = nullptr;
  uint8_t buffer_[kBufferSize];
  int32_t used_ = 0;
};

}  // namespace lodex
