#ifndef VANDREL_ENGINE_SAVE_CONTEXT_H_
#define VANDREL_ENGINE_SAVE_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/allocator.h"
#include "engine/storage_mode.h"
#include "engine/strategy.h"

namespace lodex {

class AsideStore;
class Column;
class HandlerSequence;

// Where a commit writes: into the storage's own datafile, or as a whole datafile to a stream.
enum class SaveTarget { kDatafile, kStream };

// One commit's walk over a tree of stored tables, run twice. The first (layout) pass chooses a file
// position for every column and collects the structure entries that locate them; the second pass writes
// the changed columns at those positions and re-attaches every column there. Structure bytes pass through
// a 512-byte buffer into the current target column. Handlers call SaveColumn for each of their columns
// and PutVarint / SwitchTarget for the structure bytes they produce.
class SaveContext {
 public:
  // A context writing through `strategy` (which must outlive it). `mode` is the storage's open mode;
  // `allocator` is the persist's free-space map (A), or null for a fresh one owned by the context. In
  // read-write mode a second fresh map (B) records the space of the new version; otherwise B is A.
  // Written to a stream, every column counts as changed and none is re-attached.
  SaveContext(Strategy& strategy, SaveTarget target, StorageMode mode, Allocator* allocator);
  SaveContext(const SaveContext&) = delete;
  SaveContext& operator=(const SaveContext&) = delete;
  ~SaveContext();

  // Puts the structure entry of `seq` (reserved 0, the description when `describe`, the row count) and,
  // when it has rows, runs the commit of each described column in order.
  void SaveSequence(HandlerSequence& seq, bool describe);
  // Places (first pass) or writes and re-attaches (second pass) `column`, putting its size and, when
  // above 0, its position into the structure bytes. Returns whether the column counted as changed.
  bool SaveColumn(Column& column);
  // Puts one varint into the structure bytes; nothing without a target.
  void PutVarint(int32_t value);
  // Puts `length` bytes into the structure bytes; nothing without a target.
  void PutBytes(const uint8_t* data, int32_t length);
  // Flushes the buffered structure bytes into the current target and makes `target` (may be null) the
  // new one. Returns the previous target.
  Column* SwitchTarget(Column* target);
  // Appends the buffered structure bytes to the end of the target and empties the buffer.
  void FlushBuffer();
  // Ends the layout pass: from now on columns are written at the positions chosen for them.
  void EndFirstPass();
  // Re-attaches every column written by the second pass at its new position. Called once the new
  // version is on disk, so that until then each column keeps its bytes in memory.
  void AttachWritten();
  // Sends changed columns to `aside` instead of the file: each goes to its aside row (a new one unless
  // its position already names one) and is referenced as ~row, where AttachWritten attaches it; nothing
  // is allocated or written.
  void UseAside(AsideStore* aside) { aside_ = aside; }
  // The position the second pass gave the column it saved last (0 before any).
  int32_t LastPosition() const { return nextPosition_ > 0 ? positions_[nextPosition_ - 1] : 0; }

  bool IsFirstPass() const { return firstPass_; }
  // True in the pass that gives columns their final places: the second pass, or the only pass of a
  // commit into the aside store.
  bool IsFinalPass() const { return !firstPass_ || aside_ != nullptr; }
  bool IsStreaming() const { return streaming_; }
  // The free-space map columns are allocated from (A) and the map of the new version (B).
  Allocator& AllocatorA() const { return *allocatorA_; }
  Allocator& AllocatorB() const { return *allocatorB_; }

 private:
  static constexpr int kBufferSize = 512;
  // Room kept free in the buffer before a varint is put.
  static constexpr int kVarintRoom = 10;

  Strategy& strategy_;
  Column* target_ = nullptr;
  std::unique_ptr<Allocator> ownedA_;
  std::unique_ptr<Allocator> ownedB_;
  Allocator* allocatorA_;
  Allocator* allocatorB_;
  bool firstPass_ = true;
  bool streaming_;
  StorageMode mode_;
  std::vector<int32_t> positions_;
  size_t nextPosition_ = 0;
  // The columns the second pass placed, with their positions and sizes, for AttachWritten.
  struct Placed {
    Column* column;
    int32_t position;
    int32_t size;
  };
  std::vector<Placed> placed_;
  AsideStore* aside_ = nullptr;
  uint8_t buffer_[kBufferSize];
  int32_t used_ = 0;
};

}  // namespace lodex

#endif  // VANDREL_ENGINE_SAVE_CONTEXT_H_
