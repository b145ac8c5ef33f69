#include "binding/memo_channel.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "binding/object_path.h"
#include "binding/workspace.h"
#include "engine/db/row.h"
#include "engine/db/row_tracker.h"

namespace lodextcl {
namespace {

// Names the channels lodex1, lodex2, ... across all interpreters (one thread: see workspace.h).
int channelCounter = 0;

constexpr int64_t kLargestPosition = std::numeric_limits<int32_t>::max();

// The cell is in memory, so the channel layer's cost per buffer, not the copying, decides how
// fast a cell streams: buffers larger than the usual 4 KB read a big cell several times faster.
constexpr int kBufferSize = 64 * 1024;

// The state behind one memo channel: the cell (a tracked row and a property), the position and
// the failure count of its writes.
class MemoChannel {
 public:
  MemoChannel(ObjectPath& path, const lodex::View& view, int row, const lodex::Property& property,
              int mode)
      : path_(&path),
        row_(new lodex::RowTracker(view, row)),
        property_(property),
        mode_(mode) {
    path_->addRef();
  }
  MemoChannel(const MemoChannel&) = delete;
  MemoChannel& operator=(const MemoChannel&) = delete;
  ~MemoChannel() {
    cancelTimer();
    path_->release();
  }

  void attach(Tcl_Channel channel) { channel_ = channel; }

  int input(char* buffer, int wanted, int* error);
  int output(const char* buffer, int length, int* error);
  long seek(long offset, int origin, int* error);
  void watch(int mask);

 private:
  bool cellExists() const;
  lodex::CellRef cell() const {
    return lodex::CellRef(lodex::Cursor{&row_->Tracked(), row_->Row()}, property_);
  }
  void cancelTimer();
  static void onTimer(ClientData data);

  ObjectPath* path_;
  lodex::SequenceRef<lodex::RowTracker> row_;
  lodex::Property property_;
  int mode_;
  int64_t position_ = 0;
  int writeFailures_ = 0;
  int interest_ = 0;
  Tcl_Channel channel_ = nullptr;
  Tcl_TimerToken timer_ = nullptr;
};

// The cell is still the one the channel was opened on: its storage is open, its row has not been
// removed, and its table still belongs to the storage.
bool MemoChannel::cellExists() const {
  const StorageItem* storage = path_->storage();
  const int row = row_->Row();
  const lodex::Sequence& table = row_->Tracked();
  return storage != nullptr && row >= 0 && row < table.RowCount() && storage->holdsTable(table);
}

// Copies from the cell at the position, piece by piece as the engine hands the bytes out.
int MemoChannel::input(char* buffer, int wanted, int* error) {
  if (!cellExists()) {
    *error = EINVAL;
    return -1;
  }
  int copied = 0;
  while (copied < wanted && position_ + copied < kLargestPosition) {
    const lodex::Bytes piece =
        cell().Access(static_cast<int32_t>(position_ + copied), wanted - copied, true);
    if (piece.Size() == 0) break;
    std::memcpy(buffer + copied, piece.Contents(), static_cast<std::size_t>(piece.Size()));
    copied += piece.Size();
  }
  position_ += copied;
  return copied;
}

// Overwrites the cell at the position, growing it when the bytes run past its end. A failed
// write fails this and every later write of the channel.
int MemoChannel::output(const char* buffer, int length, int* error) {
  const bool fits = position_ + length <= kLargestPosition;
  if (!fits || !cellExists() ||
      !cell().Modify(lodex::Bytes(buffer, length, false), static_cast<int32_t>(position_), 0)) {
    ++writeFailures_;
  } else {
    position_ += length;
  }
  if (writeFailures_ != 0) {
    *error = EINVAL;
    return -1;
  }
  return length;
}

// Moves the position from the start (0), the current position (1) or the end of the cell (2).
// The position may lie past the end; a write there grows the cell.
long MemoChannel::seek(long offset, int origin, int* error) {
  int64_t base = 0;
  if (origin == SEEK_CUR) {
    base = position_;
  } else if (origin == SEEK_END && cellExists()) {
    base = row_->Tracked().ItemSize(row_->Row(), property_.Id());
    if (base < 0) base = 0;
  } else if (origin != SEEK_SET) {
    *error = EINVAL;
    return -1;
  }
  const int64_t position = base + offset;
  if (position < 0 || position > kLargestPosition) {
    *error = EINVAL;
    return -1;
  }
  position_ = position;
  return static_cast<long>(position_);
}

// The cell is always ready: while directions are wanted, a zero-delay timer tells the channel so.
void MemoChannel::watch(int mask) {
  interest_ = mask & mode_;
  if (interest_ == 0) {
    cancelTimer();
    return;
  }
  Tcl_Time none = {0, 0};
  Tcl_SetMaxBlockTime(&none);
  if (timer_ == nullptr) timer_ = Tcl_CreateTimerHandler(0, onTimer, this);
}

void MemoChannel::cancelTimer() {
  if (timer_ == nullptr) return;
  Tcl_DeleteTimerHandler(timer_);
  timer_ = nullptr;
}

void MemoChannel::onTimer(ClientData data) {
  auto* channel = static_cast<MemoChannel*>(data);
  channel->timer_ = nullptr;
  // The notification may close the channel; nothing of it is touched afterwards.
  Tcl_NotifyChannel(channel->channel_, channel->interest_);
}

MemoChannel* state(ClientData data) { return static_cast<MemoChannel*>(data); }

// Closing commits nothing: what was written stays in the storage for its next commit.
int closeProc(ClientData data, Tcl_Interp*) {
  delete state(data);
  return 0;
}

int inputProc(ClientData data, char* buffer, int wanted, int* error) {
  return state(data)->input(buffer, wanted, error);
}

int outputProc(ClientData data, const char* buffer, int length, int* error) {
  return state(data)->output(buffer, length, error);
}

int seekProc(ClientData data, long offset, int origin, int* error) {
  return static_cast<int>(state(data)->seek(offset, origin, error));
}

void watchProc(ClientData data, int mask) { state(data)->watch(mask); }

// The channel has no operating-system handle.
int getHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

const Tcl_ChannelType kMemoChannelType = {
    "lodex",
    TCL_CHANNEL_VERSION_5,
    closeProc,
    inputProc,
    outputProc,
    seekProc,
    nullptr,  // setOptionProc
    nullptr,  // getOptionProc
    watchProc,
    getHandleProc,
    nullptr,  // close2Proc
    nullptr,  // blockModeProc
    nullptr,  // flushProc
    nullptr,  // handlerProc
    nullptr,  // wideSeekProc
    nullptr,  // threadActionProc
    nullptr,  // truncateProc
};

}  // namespace

Tcl_Channel createMemoChannel(ObjectPath& path, const lodex::View& view, int row,
                              const lodex::Property& property, int mode) {
  char name[32];
  std::snprintf(name, sizeof name, "lodex%d", ++channelCounter);
  auto* memo = new MemoChannel(path, view, row, property, mode);
  Tcl_Channel channel = Tcl_CreateChannel(&kMemoChannelType, name, memo, mode);
  memo->attach(channel);
  Tcl_SetChannelBufferSize(channel, kBufferSize);
  return channel;
}

}  // namespace lodextcl
