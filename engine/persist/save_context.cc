#include "engine/persist/save_context.h"

#include <cstring>
#include <string_view>

#include "engine/persist/aside_store.h"
#include "engine/io/column.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/varint.h"

namespace lodex {

SaveContext::SaveContext(Strategy& strategy, SaveTarget target, StorageMode mode, Allocator* allocator)
    : strategy_(strategy), streaming_(target == SaveTarget::kStream), mode_(mode) {
  if (allocator == nullptr) {
    ownedFreeSpace_ = std::make_unique<Allocator>();
    allocator = ownedFreeSpace_.get();
  }
  freeSpace_ = allocator;
  if (mode_ == kReadWrite) {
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
  if (rows < 1) return;
  for (int i = 0; i < seq.DescribedCount(); ++i) seq.HandlerAt(i).Save(*this);
}

bool SaveContext::SaveColumn(Column& column) {
  bool changed = column.IsDirty() || streaming_;
  int32_t size = column.Size();
  PutVarint(size);
  if (size <= 0) return changed;
  int32_t position = column.Position();
  if (aside_ != nullptr) {
    if (changed) {
      position = ~aside_->Store(position < 0 ? ~position : -1, position, column);
      placed_.push_back(Placed{&column, position, size});
    }
  } else if (pass_ == SavePass::kLayout) {
    if (changed) position = freeSpace_->Allocate(size);
    newVersionSpace_->MarkUsed(position, size);
    slots_.push_back(Slot{&column, size, position});
  } else {
    position = PositionLaidOutFor(column, size);
    if (position < 0) return changed;
    if (changed) column.StoreTo(strategy_, position);
    if (!streaming_) placed_.push_back(Placed{&column, position, size});
  }
  PutVarint(position);
  return changed;
}

int32_t SaveContext::PositionLaidOutFor(const Column& column, int32_t size) {
  if (!passesAgree_ || nextSlot_ >= slots_.size() || slots_[nextSlot_].column != &column ||
      slots_[nextSlot_].size != size) {
    passesAgree_ = false;
    return -1;
  }
  return slots_[nextSlot_++].position;
}

void SaveContext::AttachWritten() {
  for (const Placed& p : placed_) p.column->AttachAt(p.position, p.size);
  placed_.clear();
}

void SaveContext::PutVarint(int32_t value) {
  if (target_ == nullptr) return;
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
  FlushBuffer();
  int32_t end = target_->Size();
  target_->InsertBytes(end, length);
  target_->WriteRange(end, Bytes(data, length, false));
}

Column* SaveContext::SwitchTarget(Column* target) {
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
  FlushBuffer();
  pass_ = SavePass::kWrite;
  nextSlot_ = 0;
}

}  // namespace lodex
