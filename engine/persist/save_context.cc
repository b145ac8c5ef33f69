/*
 * Serialises a tree of tables for a commit or a stream. SaveSequence writes each table's entry and
 * asks its handlers to save, and they call SaveColumn for each column. A commit runs two passes
 * over the same tree: the layout pass places every column and records a Slot for it; EndLayoutPass
 * then switches to the write pass, which must meet the same columns in the same order and sizes,
 * writes the changed ones at their slots and lists them for AttachWritten. With an aside store
 * attached, changed columns go there instead. Entry bytes are buffered and appended to the current
 * target column, which SwitchTarget changes.
 */
#include "engine/persist/save_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/persist/aside_target.h"
#include "engine/io/column.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/varint.h"

namespace lodex {
namespace {

// Columns smaller than this get no reserve: rewriting them costs little.
constexpr int32_t kReserveFrom = 1024;

}  // namespace

// In read-write mode the new version gets a map of its own, so freeSpace_ keeps the old version's
// bytes marked used while the new one is laid out; in other modes both names refer to one map.
SaveContext::SaveContext(Strategy& strategy, SaveTarget target, StorageMode mode, Allocator* allocator)
    : strategy_(strategy), streaming_(target == SaveTarget::kStream), mode_(mode) {
  if (allocator == nullptr) {
    ownedFreeSpace_ = std::make_unique<Allocator>();
    allocator = ownedFreeSpace_.get();
  }
  freeSpace_ = allocator;
  if (mode_ == StorageMode::kReadWrite) {
    ownedNewVersionSpace_ = std::make_unique<Allocator>();
    newVersionSpace_ = ownedNewVersionSpace_.get();
  } else {
    newVersionSpace_ = freeSpace_;
  }
}

SaveContext::~SaveContext() = default;

void SaveContext::SaveSequence(HandlerSequence& seq, bool describe) {
  PutVarint(0);
  if (describe) {
    const std::string description = seq.Describe().value_or("");
    PutVarint(static_cast<int32_t>(description.size()));
    PutBytes(reinterpret_cast<const uint8_t*>(description.data()), static_cast<int32_t>(description.size()));
  }
  int rows = seq.RowCount();
  PutVarint(rows);
  // An empty table writes only its row count; its handlers are not asked to save anything.
  if (rows < 1) return;
  // Subview tables are saved within their parent's columns: each saves under its own rows.
  const int outerRows = rows_, outerExpected = expectedRows_;
  rows_ = rows;
  expectedRows_ = seq.ExpectedRows();
  for (int i = 0; i < seq.DescribedCount(); ++i) seq.HandlerAt(i).Save(*this);
  rows_ = outerRows;
  expectedRows_ = outerExpected;
}

bool SaveContext::SaveColumn(Column& column) {
  // A stream holds no earlier version, so every column counts as changed when streaming.
  bool changed = column.IsDirty() || streaming_;
  int32_t size = column.Size();
  PutVarint(size);
  // An empty column records its size only, with no position behind it.
  if (size <= 0) return changed;
  int32_t position = column.Position();
  if (aside_ != nullptr) {
    if (changed) {
      // An aside column's position is the complement of its aside row (position -3 is row 2); -1
      // asks the store for a new row, and the returned row is complemented back.
      position = ~aside_->Store(position < 0 ? ~position : -1, position, column);
      placed_.push_back(Placed{&column, position, size});
    }
  } else if (pass_ == SavePass::kLayout) {
    int32_t writeFrom = 0;
    // The reserve is computed for unmoved columns as well, because reservedLimit_ and the slot's
    // reserve range include it.
    const int32_t reserve = RoomBehind(size);
    // Growing in place writes only the bytes beyond what the file already holds, starting at the
    // old file size.
    if (changed && GrowsInPlace(column)) {
      writeFrom = column.FileSize();
    } else if (changed) {
      position = PlaceAnew(size, reserve);
    }
    newVersionSpace_->MarkUsed(position, size);
    if (mode_ == StorageMode::kReadWrite && position > 0) {
      reservedLimit_ = std::max<int64_t>(reservedLimit_, int64_t{position} + size + reserve);
    }
    // The last field is true when the reserve goes beyond the standard eighth, meaning it includes
    // room for expected rows.
    slots_.push_back(Slot{&column, size, position, writeFrom, reserve, reserve > ReserveFor(size)});
  } else {
    const Slot* slot = SlotLaidOutFor(column, size);
    // Once the passes disagree, this and every later column is skipped, so nothing is written at a
    // place the layout did not assign.
    if (slot == nullptr) return changed;
    position = slot->position;
    if (changed) column.StoreTo(strategy_, position, slot->writeFrom);
    if (!streaming_) placed_.push_back(Placed{&column, position, size});
  }
  PutVarint(position);
  return changed;
}

bool SaveContext::SaveItemColumn(Column& column) {
  // Item columns get no room for expected rows; the outer value is restored afterwards.
  const int expected = std::exchange(expectedRows_, 0);
  const bool changed = SaveColumn(column);
  expectedRows_ = expected;
  return changed;
}

const SaveContext::Slot* SaveContext::SlotLaidOutFor(const Column& column, int32_t size) {
  if (!passesAgree_ || nextSlot_ >= slots_.size() || slots_[nextSlot_].column != &column ||
      slots_[nextSlot_].size != size) {
    passesAgree_ = false;
    return nullptr;
  }
  return &slots_[nextSlot_++];
}

bool SaveContext::GrowsInPlace(Column& column) {
  // Only the read-write map tells which bytes no version on disk uses; in extend mode everything
  // below the old end counts as used, so nothing grows in place there either.
  if (streaming_ || column.GetStrategy() != &strategy_ || column.Size() <= column.FileSize()) return false;
  const int32_t end = column.Position() + column.FileSize();
  const int32_t added = column.Size() - column.FileSize();
  // Example: position 1000, file size 2000, size 2500 gives end 3000 and added 500, so [3000,
  // 3500) must be free and the column must have grown only at its end.
  if (column.Position() <= 0 || !freeSpace_->IsFree(end, added) || !column.GrewAtEnd()) return false;
  freeSpace_->MarkUsed(end, added);
  TakeFromReserveMaps(end, added);
  return true;
}

void SaveContext::AvoidReserves(const std::vector<Range>& reserves) { reservesToAvoid_ = reserves; }

std::vector<SaveContext::Range> SaveContext::Reserves() const {
  std::vector<Range> reserves;
  for (const Slot& slot : slots_) {
    // Reserves whose end would pass INT32_MAX are not reported.
    if (slot.position > 0 && slot.reserve > 0 && int64_t{slot.position} + slot.size + slot.reserve <= INT32_MAX) {
      reserves.push_back(Range{slot.position + slot.size, slot.reserve, slot.expected});
    }
  }
  return reserves;
}

// Example: 4096 bytes keep 512 spare; 1000 bytes keep none.
int32_t SaveContext::ReserveFor(int32_t size) { return size >= kReserveFrom ? size / 8 : 0; }

int32_t SaveContext::RoomBehind(int32_t size) const {
  if (mode_ != StorageMode::kReadWrite || streaming_) return 0;
  int64_t room = ReserveFor(size);
  // Example: size 800, 10 rows, 40 expected adds 800 * 30 / 10 = 2400, capped at 800 * kMaxGrowth;
  // the total is clamped so size plus room stays within int32.
  if (expectedRows_ > rows_ && rows_ > 0) {
    room += std::min(int64_t{size} * (expectedRows_ - rows_) / rows_, int64_t{size} * kMaxGrowth);
  }
  return static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX - int64_t{size}));
}

int32_t SaveContext::PlaceAnew(int32_t size, int32_t reserve) {
  // When size plus reserve would overflow, the column is placed without a reserve.
  const int32_t length = int64_t{size} + reserve > INT32_MAX ? size : size + reserve;
  // Made at the first column placed, once the commit has taken the records it keeps.
  if (avoidingReserves_ == nullptr && !reservesToAvoid_.empty()) {
    avoidingReserves_ = std::make_unique<Allocator>(*freeSpace_);
    avoidingExpected_ = std::make_unique<Allocator>(*freeSpace_);
    for (const Range& r : reservesToAvoid_) {
      avoidingReserves_->MarkUsed(r.position, r.length);
      if (r.expected) avoidingExpected_->MarkUsed(r.position, r.length);
    }
  }
  if (avoidingReserves_ == nullptr) return freeSpace_->Allocate(length);
  int32_t position = avoidingReserves_->FirstFit(length);
  // Space is short when only the file's end would take the column: a gap in a reserve will do, at
  // the far end of the tightest one, where it keeps the column that the reserve lies behind from
  // growing least; the room of expected rows is left alone, as those rows are sure to come.
  if (position == 0 || position >= avoidingReserves_->UsedLimit()) {
    const int32_t inGap = avoidingExpected_->TightestFitEnd(length);
    if (inGap > 0) position = inGap;
  }
  // No gap outside the reserves: the plain map allocates it, normally at the end.
  if (position == 0) return freeSpace_->Allocate(length);
  freeSpace_->MarkUsed(position, length);
  TakeFromReserveMaps(position, length);
  return position;
}

void SaveContext::TakeFromReserveMaps(int32_t position, int32_t length) {
  if (avoidingReserves_ == nullptr) return;
  avoidingReserves_->MarkUsed(position, length);
  avoidingExpected_->MarkUsed(position, length);
}

void SaveContext::AttachWritten() {
  for (const Placed& p : placed_) p.column->AttachAt(p.position, p.size);
  placed_.clear();
}

void SaveContext::PutVarint(int32_t value) {
  if (target_ == nullptr) return;
  // Flushes first when fewer than kVarintRoom bytes remain, so the encoded varint never runs past
  // the buffer.
  if (kBufferSize - used_ < kVarintRoom) FlushBuffer();
  uint8_t* cursor = buffer_ + used_;
  WriteVarint(cursor, value);
  used_ = static_cast<int32_t>(cursor - buffer_);
}

void SaveContext::PutBytes(const uint8_t* data, int32_t length) {
  if (target_ == nullptr || length <= 0) return;
  if (length <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, data, static_cast<size_t>(length));
    used_ += length;
    return;
  }
  // Data larger than the space left is appended directly after the buffered bytes, not copied
  // through the buffer.
  FlushBuffer();
  int32_t end = target_->Size();
  target_->InsertBytes(end, length);
  target_->WriteRange(end, Bytes(data, length, false));
}

Column* SaveContext::SwitchTarget(Column* target) {
  // Flushing first makes buffered bytes land in the previous target.
  FlushBuffer();
  Column* previous = target_;
  target_ = target;
  return previous;
}

void SaveContext::FlushBuffer() {
  if (target_ != nullptr && used_ > 0) {
    int32_t end = target_->Size();
    target_->InsertBytes(end, used_);
    target_->WriteRange(end, Bytes(buffer_, used_, false));
  }
  used_ = 0;
}

void SaveContext::EndLayoutPass() {
  // The layout pass's buffered output is flushed, and the slot index restarts at 0 so the write
  // pass can match columns in order.
  FlushBuffer();
  pass_ = SavePass::kWrite;
  nextSlot_ = 0;
}

}  // namespace lodex
