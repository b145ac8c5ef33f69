#include "engine/table/bytes_handler.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/port/os_file.h"
#include "engine/table/handler_sequence.h"
#include "engine/table/entry_reader.h"
#include "engine/table/table_store.h"
#include "engine/table/read_position.h"
#include "engine/table/column_writer.h"
#include "engine/util/hash64.h"

namespace lodex {

namespace {

// Values up to this size are copied before they are written: they may lie inside the very column
// that the write is about to change.
constexpr int kCopyLimit = 4096;

// The memo rule: an item is kept in a column of its own when it is longer than kAlwaysBig, or longer
// than kNeverBig and than its share kShareOfTable / (rows + 1) of the table.
constexpr int kAlwaysBig = 10000;
constexpr int kNeverBig = 100;
constexpr int kShareOfTable = 1000000;

constexpr uint8_t kEmptyText[1] = {0};

// A change of an item's length that would move more of the data column than this to bring its gap
// to the item is far from the gap. The first such changes since the last commit are made in place;
// from then on they are written into memo columns, as a session that makes many of them pays less
// for one pass that returns them all than for a move per change.
constexpr int32_t kFarFromGap = 1 << 16;
constexpr int kFarChangesInPlace = 16;

// Makes room for `extra` more elements ahead of an insertion, growing the capacity geometrically as
// insertions would, so that the insertion itself allocates nothing.
template <typename Items>
void ReserveMore(Items& items, size_t extra) {
  if (items.capacity() - items.size() >= extra) return;
  items.reserve(std::max(items.size() + extra, 2 * items.capacity()));
}

bool IsBig(int length, int rows) {
  return length > kAlwaysBig || (length > kNeverBig && length > kShareOfTable / (rows + 1));
}

// The longest length a sizes column of `width` bits can hold (8 and 16 bits hold signed values).
int LongestHeld(int width) {
  switch (width) {
    case 0: return 0;
    case 1: case 2: case 4: return (1 << width) - 1;
    case 8: return std::numeric_limits<int8_t>::max();
    case 16: return std::numeric_limits<int16_t>::max();
    default: return std::numeric_limits<int>::max();
  }
}

}  // namespace

BytesHandler::BytesHandler(const Property& prop, HandlerSequence& owner)
    : TypedHandler(prop, owner),
      data_(ColumnStrategy()),
      sizes_(ColumnStrategy(), 4),
      memoMap_(ColumnStrategy()) {}

BytesHandler::~BytesHandler() = default;

int32_t BytesHandler::Offset(int row) {
  const size_t index = std::min(static_cast<size_t>(row), offsets_.size() - 1);
  const size_t block = index >> kShiftBlockBits;
  if (block - lazyFrom_ < lazyTo_ - lazyFrom_) {
    if (const int32_t* walked = Walked(index)) return *walked;
    BuildAt(row);
  }
  return BuiltOffset(index);
}

void BytesHandler::BuildAt(int row) {
  const size_t block = std::min(static_cast<size_t>(row), offsets_.size() - 1) >> kShiftBlockBits;
  if (block - lazyFrom_ < lazyTo_ - lazyFrom_) BuildBlock(block);
}

const int32_t* BytesHandler::Walked(size_t index) {
  if (index - walkFirst_ < walk_.size()) return &walk_[index - walkFirst_];
  const size_t block = index >> kShiftBlockBits;
  const size_t first = block << kShiftBlockBits;
  const bool follows = !walk_.empty() && first == walkFirst_ + walk_.size() - 1;
  if (!follows && block != lazyFrom_) return nullptr;
  const size_t blocks = std::min(kBatchBlocks, lazyTo_ - block);
  const size_t end = std::min((block + blocks) << kShiftBlockBits, offsets_.size());
  const size_t last = std::min(end, offsets_.size() - 1);
  // Checked as a build checks them: within the data column, meeting the built block behind.
  const bool joins = block + blocks == lazyTo_ && end < offsets_.size();
  const int32_t ceiling = joins ? BuiltOffset(end) : data_.Size();
  const int32_t start = first == 0 ? 0 : follows ? walk_[first - 1 - walkFirst_] : BuiltOffset(first - 1);
  walk_.resize(last - first + 1);
  const Summed summed = SumSizes(first, last, walk_.size(), start, ceiling, 0, walk_.data());
  if (summed.damaged || (joins && summed.reach != ceiling)) {
    // Built as a read in row order built them, up to the row's block: the sizes are cut and the
    // file marked once the damaged block itself is built.
    walk_.clear();
    BuildForward(block + 1);
    if (lazyFrom_ >= lazyTo_) lazyFrom_ = lazyTo_ = 0;
    return nullptr;
  }
  walkFirst_ = first;
  return &walk_[index - first];
}

BytesHandler::Summed BytesHandler::SumSizes(size_t first, size_t last, size_t count, int32_t start,
                                            int32_t ceiling, int32_t shift, int32_t* out) {
  // The sizes of the rows before each offset summed.
  std::array<int32_t, (kBatchBlocks << kShiftBlockBits) + 1> sizes;
  const size_t from = first == 0 ? 0 : first - 1;
  sizes_.GetInts(static_cast<int32_t>(from), static_cast<int32_t>(last - from), sizes.data());
  if (first == 0) out[0] = -shift;
  // Summed without a check per row, and again with one when a size is negative or the items pass
  // the ceiling.
  const size_t summed = first == 0 ? 1 : first;
  int64_t reach = start;
  int32_t signs = 0;
  for (size_t index = summed; index <= last; ++index) {
    const int32_t size = sizes[index - 1 - from];
    signs |= size;
    reach += size;
    if (index - first < count) out[index - first] = static_cast<int32_t>(reach) - shift;
  }
  const bool damaged = signs < 0 || reach > ceiling;
  int32_t at = start;
  for (size_t index = summed; damaged && index <= last; ++index) {
    at += std::clamp(sizes[index - 1 - from], 0, ceiling - at);
    if (index - first < count) out[index - first] = at - shift;
  }
  return {reach, damaged};
}

void BytesHandler::ReserveOffsets(size_t count) {
  if (offsets_.capacity() >= count) return;
  decltype(offsets_) grown;
  grown.reserve(std::max(count, 2 * offsets_.capacity()));
  grown.resize(offsets_.size());
  const auto copy = [&](size_t from, size_t to) {
    std::copy(offsets_.begin() + static_cast<std::ptrdiff_t>(from),
              offsets_.begin() + static_cast<std::ptrdiff_t>(to),
              grown.begin() + static_cast<std::ptrdiff_t>(from));
  };
  const size_t unbuiltFrom = std::min(lazyFrom_ << kShiftBlockBits, offsets_.size());
  const size_t unbuiltTo = std::min(lazyTo_ << kShiftBlockBits, offsets_.size());
  copy(0, unbuiltFrom);
  copy(std::max(unbuiltFrom, unbuiltTo), offsets_.size());
  offsets_.swap(grown);
}

int32_t BytesHandler::BuiltOffset(size_t index) const {
  return offsets_[index] + PendingShift(index >> kShiftBlockBits);
}

int32_t BytesHandler::PendingShift(size_t block) const {
  const int32_t tail = block >= tailBlock_ ? tailShift_ : 0;
  return block < blockShifts_.size() ? tail + blockShifts_[block] : tail;
}

void BytesHandler::ShiftFrom(size_t from, int32_t diff) {
  walk_.clear();
  const size_t block = from >> kShiftBlockBits;
  const size_t blockEnd = std::min((block + 1) << kShiftBlockBits, offsets_.size());
  for (size_t r = from; r < blockEnd; ++r) offsets_[r] += diff;
  const size_t first = block + 1;
  if (tailShift_ == 0) {
    tailBlock_ = first;
  } else if (first > tailBlock_) {
    blockShifts_.resize(std::max(blockShifts_.size(), first));
    for (size_t b = tailBlock_; b < first; ++b) blockShifts_[b] += tailShift_;
    tailBlock_ = first;
  } else {
    blockShifts_.resize(std::max(blockShifts_.size(), tailBlock_));
    for (size_t b = first; b < tailBlock_; ++b) blockShifts_[b] += diff;
  }
  // The blocks the tail covered before lie behind pendingFrom_ already.
  pendingFrom_ = std::min(pendingFrom_, first);
  tailShift_ += diff;
}

void BytesHandler::Settle() {
  if (pendingFrom_ == kNothingPending) return;
  constexpr size_t kBlock = size_t{1} << kShiftBlockBits;
  for (size_t start = pendingFrom_ * kBlock; start < offsets_.size(); start += kBlock) {
    const size_t block = start >> kShiftBlockBits;
    // An unbuilt block is built from its neighbours' offsets as they are then: it keeps no addition.
    if (block - lazyFrom_ < lazyTo_ - lazyFrom_) continue;
    const int32_t shift = PendingShift(block);
    if (shift == 0) continue;
    const size_t end = std::min(start + kBlock, offsets_.size());
    for (size_t r = start; r < end; ++r) offsets_[r] += shift;
  }
  ForgetShifts();
}

void BytesHandler::ForgetShifts() {
  blockShifts_.clear();
  tailShift_ = 0;
  pendingFrom_ = kNothingPending;
}

Column* BytesHandler::MemoAt(int row) const {
  return static_cast<size_t>(row) < memos_.size() ? memos_[row].get() : nullptr;
}

int BytesHandler::ItemLength(int row) {
  Column* memo = MemoAt(row);
  return memo != nullptr ? memo->Size() : Offset(row + 1) - Offset(row);
}

int BytesHandler::ItemSize(int row) { return ItemLength(row); }

const uint8_t* BytesHandler::Get(int row, int& length) {
  Column* memo = MemoAt(row);
  length = ItemLength(row);
  if (length == 0) return kEmptyText;
  Column& column = memo != nullptr ? *memo : data_;
  int32_t start = memo != nullptr ? 0 : Offset(row);
  return column.ReadRange(start, length, Owner().NextReadBuffer(), false);
}

const uint8_t* BytesHandler::ItemInPlace(int row, int& length) {
  if (MemoAt(row) != nullptr) return nullptr;
  // A reader in row order finds both ends of the item in the walk, which every change empties.
  const size_t at = static_cast<size_t>(row) - walkFirst_;
  const bool walked = at < walk_.size() && at + 1 < walk_.size();
  const int32_t start = walked ? walk_[at] : Offset(row);
  length = (walked ? walk_[at + 1] : Offset(row + 1)) - start;
  return length == 0 ? kEmptyText : data_.InPlace(start, length);
}

void BytesHandler::Set(int row, const Bytes& value) { WriteItem(row, value, false); }

void BytesHandler::SetAppended(int first, const Bytes* values, int count) {
  walk_.clear();
  BuildFrom(std::min(static_cast<size_t>(first), offsets_.size() - 1) >> kShiftBlockBits);
  Settle();
  const int32_t start = Offset(first);
  // Rows that may hold memo columns, or bytes behind the rows' place, take the general way.
  if (static_cast<size_t>(first) < memos_.size() || start != data_.Size()) {
    Handler::SetAppended(first, values, count);
    return;
  }
  const bool text = TextHandler() != nullptr;
  const auto stored = [text](const Bytes& value) { return text && value.Size() == 1 ? 0 : value.Size(); };
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += stored(values[i]);
  if (total == 0) return;
  // Everything that allocates comes first, so that running out of memory changes nothing.
  const int32_t end = ColumnBytes(start + total);
  constexpr int32_t kRun = 1 << 16;
  std::vector<uint8_t> run;
  run.reserve(static_cast<size_t>(std::min(total, int64_t{kRun})));
  ReserveOffsets(static_cast<size_t>(first) + static_cast<size_t>(count) + 1);
  data_.InsertBytes(start, end - start);
  offsets_.resize(static_cast<size_t>(first) + 1, offsets_.back());
  int32_t at = start;
  const auto writeRun = [&] {
    if (run.empty()) return;
    data_.WriteRange(at, Bytes(run.data(), static_cast<int32_t>(run.size()), false));
    at += static_cast<int32_t>(run.size());
    run.clear();
  };
  for (int i = 0; i < count; ++i) {
    const int32_t size = stored(values[i]);
    if (run.size() + static_cast<size_t>(size) > static_cast<size_t>(kRun)) writeRun();
    if (size > kRun) {
      data_.WriteRange(at, Bytes(values[i].Contents(), size, false));
      at += size;
    } else {
      run.insert(run.end(), values[i].Contents(), values[i].Contents() + size);
    }
    offsets_.push_back(offsets_.back() + size);
  }
  writeRun();
  changed_ = true;
  ChangedAt(first);
}

void BytesHandler::AddToDigest(Hash64& hash, int rows) {
  // Lengths are added in another form while items lie in memo columns.
  ReturnSetAside();
  AddLengthsToDigest(hash, rows);
  for (int row = 0; row < rows;) {
    int end = row;
    while (end < rows && MemoAt(end) == nullptr) {
      // No row past the memo slots has a memo column: the rest is one run of the data column.
      end = static_cast<size_t>(end) < memos_.size() ? end + 1 : rows;
    }
    if (end > row) AddToHash(data_, Offset(row), Offset(end), hash);
    if (end == rows) break;
    Column& memo = *MemoAt(end);
    AddToHash(memo, 0, memo.Size(), hash);
    row = end + 1;
  }
}

// Without memo columns the item starts stand for the lengths and are added as one block.
void BytesHandler::AddLengthsToDigest(Hash64& hash, int rows) {
  if (!memos_.empty()) {
    for (int row = 0; row < rows; ++row) hash.AddWord(static_cast<uint64_t>(ItemLength(row)));
    return;
  }
  BuildFrom(0);
  Settle();
  const std::size_t held = std::min(offsets_.size(), static_cast<std::size_t>(rows) + 1);
  hash.Add(reinterpret_cast<const uint8_t*>(offsets_.data()), held * sizeof(int32_t));
  for (std::size_t row = held; row <= static_cast<std::size_t>(rows); ++row) {
    hash.AddWord(static_cast<uint64_t>(offsets_.back()));
  }
}

void BytesHandler::WriteItem(int row, const Bytes& value, bool ignoreMemo) {
  Bytes copy;
  const Bytes* source = &value;
  if (value.Size() >= 1 && value.Size() <= kCopyLimit) {
    copy = Bytes(value.Contents(), value.Size(), true);
    source = &copy;
  }
  // A change of length shifts the offsets behind the row: their block is built first.
  BuildAt(row + 1);
  Column* memo = ignoreMemo ? nullptr : MemoAt(row);
  if (memo == nullptr && !ignoreMemo && source->Size() != Offset(row + 1) - Offset(row) &&
      data_.GapDistance(Offset(row)) > kFarFromGap && ++farChanges_ > kFarChangesInPlace) {
    memo = SetAside(row);
  }
  Column& column = memo != nullptr ? *memo : data_;
  int32_t start = memo != nullptr ? 0 : Offset(row);
  int32_t old = memo != nullptr ? memo->Size() : Offset(row + 1) - start;
  int32_t diff = source->Size() - old;
  if (diff == 0 && source->Size() == 0) return;
  const bool growsOffsets = memo == nullptr && diff != 0 && offsets_.size() < static_cast<size_t>(row) + 2;
  if (growsOffsets) {
    Settle();
    ReserveOffsets(static_cast<size_t>(row) + 2);
  }
  ReplaceRange(column, start, old, *source);
  changed_ = true;
  ChangedAt(row);
  if (memo != nullptr || diff == 0) return;
  if (growsOffsets) offsets_.resize(row + 2, offsets_.back());
  ShiftFrom(static_cast<size_t>(row) + 1, diff);
}

void BytesHandler::ReplaceRange(Column& column, int32_t start, int32_t length, const Bytes& value) {
  // The bytes as they were, put back when memory runs out part way; resizing alone either
  // completes or leaves the column as it was.
  Bytes former;
  const uint8_t* old = column.ReadRange(start, length, former, true);
  const int32_t diff = value.Size() - length;
  ResizeRange(column, start, diff);
  try {
    column.WriteRange(start, value);
  } catch (...) {
    ResizeRange(column, start, -diff);
    column.WriteRange(start, Bytes(old, length, false));
    throw;
  }
}

void BytesHandler::ResizeRange(Column& column, int32_t start, int32_t diff) {
  if (diff > 0) {
    column.InsertBytes(start, diff);
  } else if (diff < 0) {
    column.RemoveBytes(start, -diff);
  }
}

void BytesHandler::Insert(int row, const Bytes& value, int count) {
  if (count <= 0) return;
  walk_.clear();
  BuildFrom(std::min(static_cast<size_t>(row), offsets_.size() - 1) >> kShiftBlockBits);
  Settle();
  Bytes copy(value.Contents(), value.Size(), value.Size() <= kCopyLimit);
  int32_t length = copy.Size();
  int32_t start = Offset(row);
  int32_t total = ColumnBytes(int64_t{count} * length);
  // The memo slots end after the last row that may hold one: rows added behind them need none.
  const bool shiftsMemos = static_cast<size_t>(row) < memos_.size();
  // Everything that allocates comes before the first change, so that running out of memory leaves
  // the column as it was.
  if (shiftsMemos) ReserveMore(memos_, static_cast<size_t>(count));
  ReserveOffsets(offsets_.size() + static_cast<size_t>(count));
  if (total > 0) data_.InsertBytes(start, total);
  changed_ = true;
  ChangedAt(row);
  if (shiftsMemos) {
    memos_.resize(memos_.size() + static_cast<size_t>(count));
    std::rotate(memos_.begin() + row, memos_.end() - count, memos_.end());
  }
  for (int& moved : setAside_) moved += moved >= row ? count : 0;
  for (int k = 0; k < count && total > 0; ++k) data_.WriteRange(start + k * length, copy);
  size_t at = std::min(static_cast<size_t>(row), offsets_.size() - 1);
  offsets_.insert(offsets_.begin() + at, count, 0);
  for (int k = 0; k < count; ++k) offsets_[at + k] = start + k * length;
  for (size_t r = at + count; r < offsets_.size(); ++r) offsets_[r] += total;
}

void BytesHandler::Append(int row, const Bytes& value) {
  const size_t at = static_cast<size_t>(row);
  const size_t block = at >> kShiftBlockBits;
  if (at + 1 != offsets_.size() || block - lazyFrom_ < lazyTo_ - lazyFrom_ || pendingFrom_ != kNothingPending ||
      at < memos_.size() || offsets_.back() != data_.Size()) {
    Insert(row, value, 1);
    return;
  }
  // Everything that allocates comes before the first change.
  ReserveMore(offsets_, 1);
  data_.Append(value.Contents(), value.Size());
  offsets_.push_back(data_.Size());
  changed_ = true;
  ChangedAt(row);
}

void BytesHandler::Remove(int row, int count) {
  if (count <= 0) return;
  walk_.clear();
  BuildFrom(std::min(static_cast<size_t>(row), offsets_.size() - 1) >> kShiftBlockBits);
  Settle();
  changed_ = true;
  ChangedAt(row);
  auto memoAt = memos_.begin() + std::min(static_cast<size_t>(row), memos_.size());
  auto memoEnd = memoAt + std::min<std::ptrdiff_t>(count, memos_.end() - memoAt);
  memos_.erase(memoAt, memoEnd);
  std::erase_if(setAside_, [&](int aside) { return aside >= row && aside - row < count; });
  for (int& moved : setAside_) moved -= moved >= row ? count : 0;
  int32_t start = Offset(row);
  int32_t removed = Offset(row + count) - start;
  data_.RemoveBytes(start, removed);
  size_t at = std::min(static_cast<size_t>(row), offsets_.size() - 1);
  size_t erased = std::min(static_cast<size_t>(count), offsets_.size() - 1 - at);
  offsets_.erase(offsets_.begin() + at, offsets_.begin() + at + erased);
  for (size_t r = at; r < offsets_.size(); ++r) offsets_[r] -= removed;
}

Column* BytesHandler::ItemColumn(int row, bool create) {
  if (Column* memo = MemoAt(row)) {
    // A column handed out stays the row's own: it no longer goes back at the next set-aside.
    std::erase(setAside_, row);
    return memo;
  }
  return create ? MakeMemo(row) : &data_;
}

Column* BytesHandler::SetAside(int row) {
  if (setAside_.size() >= kMostSetAside) {
    ReturnSetAside();
    return nullptr;
  }
  Column* memo = MakeMemo(row);
  setAside_.push_back(row);
  return memo;
}

void BytesHandler::ReturnSetAside() {
  if (setAside_.empty()) return;
  std::sort(setAside_.begin(), setAside_.end());
  for (int row : setAside_) {
    Column& memo = *memos_[row];
    Bytes item;
    if (memo.Size() > 0) memo.ReadRange(0, memo.Size(), item, true);
    memos_[row].reset();
    WriteItem(row, item, true);
  }
  setAside_.clear();
  if (std::none_of(memos_.begin(), memos_.end(), [](const auto& memo) { return memo != nullptr; })) memos_.clear();
}

Column* BytesHandler::MakeMemo(int row) {
  auto memo = std::make_unique<Column>(ColumnStrategy());
  int32_t start = Offset(row);
  int32_t length = ItemLength(row);
  if (length > 0) {
    if (!data_.IsDirty() && data_.Position() > 0) {
      // The item's bytes are in the file: the new column points there and reads nothing until used.
      memo->AttachAt(data_.Position() + start, length);
    } else {
      Bytes buffer;
      const uint8_t* item = data_.ReadRange(start, length, buffer, false);
      memo->InsertBytes(0, length);
      memo->WriteRange(0, Bytes(item, length, false));
    }
  }
  if (memos_.size() <= static_cast<size_t>(row)) memos_.resize(row + 1);
  memos_[row] = std::move(memo);
  return memos_[row].get();
}

void BytesHandler::Define(int rows, ReadPosition* position) {
  if (position != nullptr) {
    position->ReadLocation(data_);
    if (data_.Size() > 0) position->ReadLocation(sizes_);
    position->ReadLocation(memoMap_);
  }
  AttachOffsets(rows);
  if (memoMap_.Size() > 0) {
    Bytes map;
    const uint8_t* bytes = memoMap_.ReadRange(0, memoMap_.Size(), map, true);
    ReadPosition entries{bytes, bytes + memoMap_.Size(), position != nullptr ? position->persist : nullptr};
    ReadMemoMap(entries, rows);
  }
}

void BytesHandler::OldDefine(char type, EntryReader& reader) {
  const int rows = Owner().RowCount();
  sizes_.AttachAt(0, 0);
  memoMap_.AttachAt(0, 0);
  switch (type) {
    case 'M': OldDefineMemos(reader, rows); break;
    case 'S': OldDefineTexts(reader, rows); break;
    default: OldDefineBytes(reader, rows); break;
  }
  changed_ = true;
  changedFrom_ = 0;
}

void BytesHandler::OldDefineTexts(EntryReader& reader, int rows) {
  reader.ReadLocation(data_);
  Bytes buffer;
  const uint8_t* texts = data_.ReadRange(0, data_.Size(), buffer, false);
  std::vector<int32_t> lengths;
  int32_t start = 0;
  for (int32_t i = 0; i < data_.Size(); ++i) {
    if (texts[i] == 0) {
      lengths.push_back(i + 1 - start);
      start = i + 1;
    }
  }
  if (start < data_.Size()) {
    // The last text lacks its zero byte: it gets one.
    lengths.push_back(data_.Size() + 1 - start);
    const int32_t end = data_.Size();
    data_.InsertBytes(end, 1);
    data_.WriteRange(end, Bytes(kEmptyText, 1, false));
  }
  // Rows past the last text are empty (a trailing empty text may have lost its one zero byte
  // too); texts past the last row would be lost, so they mark the datafile damaged.
  if (lengths.size() > static_cast<size_t>(rows)) MarkDamaged();
  // Only rows with a text have work to do: a few bytes may claim a great many rows.
  const int withText = static_cast<int>(std::min(lengths.size(), static_cast<size_t>(rows)));
  sizes_.SetRows(rows);
  for (int row = 0; row < withText; ++row) sizes_.SetInt(row, lengths[row]);
  lengths.resize(withText);
  RebuildOffsets(rows, lengths);
  // An empty text is stored as no bytes at all.
  for (int row = withText - 1; row >= 0; --row) {
    if (ItemLength(row) == 1) WriteItem(row, Bytes(), true);
  }
}

void BytesHandler::OldDefineBytes(EntryReader& reader, int rows) {
  reader.ReadLocation(data_);
  reader.ReadLocation(sizes_);
  // Older writers put the two references in either order: the sizes must be a packed column for
  // the rows, and when the data could be one too, the sizes must add up to the data.
  if (rows > 0 && (IntColumn::WidthFromSize(rows, sizes_.Size()) < 0 ||
                   (IntColumn::WidthFromSize(rows, data_.Size()) >= 0 && !SizesFitData(rows)))) {
    const int32_t position = data_.Position();
    const int32_t size = data_.Size();
    data_.AttachAt(sizes_.Position(), sizes_.Size());
    sizes_.AttachAt(position, size);
  }
  sizes_.SetRows(rows);
  // An older file is rewritten whole at its first commit: its offsets are built, and checked, now.
  AttachOffsets(rows);
  BuildFrom(0);
}

bool BytesHandler::SizesFitData(int rows) {
  sizes_.SetRows(rows);
  int64_t total = 0;
  for (int row = 0; row < rows; ++row) {
    const int32_t size = sizes_.GetInt(row);
    if (size < 0) return false;
    total += size;
  }
  return total == data_.Size();
}

void BytesHandler::OldDefineMemos(EntryReader& reader, int rows) {
  data_.AttachAt(0, 0);
  AttachOffsets(rows);
  IntColumn sizes(ColumnStrategy(), 4);
  IntColumn positions(ColumnStrategy(), 4);
  reader.ReadLocation(sizes);
  reader.ReadLocation(positions);
  sizes.SetRows(rows);
  positions.SetRows(rows);
  memos_.resize(rows);
  for (int row = 0; row < rows; ++row) {
    const int32_t size = sizes.GetInt(row);
    if (size == 0) continue;
    memos_[row] = std::make_unique<Column>(ColumnStrategy());
    memos_[row]->AttachAt(positions.GetInt(row), size);
    if (size < 0 || positions.GetInt(row) <= 0) {
      MarkDamaged();
      memos_[row]->AttachAt(0, 0);
    }
    reader.PersistOf().LocationRead(*memos_[row]);
  }
}

void BytesHandler::MarkDamaged() {
  if (ColumnStrategy() != nullptr) ColumnStrategy()->MarkDamaged();
}

void BytesHandler::AttachOffsets(int rows) {
  if (sizes_.Rows() != rows) sizes_.SetRows(rows);
  // Rows past the end of the list have no column of their own: the list only grows as far as it
  // has to, so a table without item columns keeps none.
  memos_.clear();
  setAside_.clear();
  farChanges_ = 0;
  ForgetShifts();
  walk_.clear();
  // Room for appended rows too (up to a block), so that the first append moves no offsets.
  const size_t count = static_cast<size_t>(rows) + 1;
  offsets_.clear();
  offsets_.reserve(count + std::min(count, size_t{1} << kShiftBlockBits));
  offsets_.resize(count);
  lazyFrom_ = 0;
  lazyTo_ = (static_cast<size_t>(rows) >> kShiftBlockBits) + 1;
}

void BytesHandler::BuildBlock(size_t block) {
  if (block - lazyFrom_ <= lazyTo_ - 1 - block) {
    BuildForward(block + 1);
  } else {
    while (lazyTo_ > block) BuildBackward(--lazyTo_);
  }
  if (lazyFrom_ >= lazyTo_) lazyFrom_ = lazyTo_ = 0;
}

void BytesHandler::BuildFrom(size_t block) {
  // Forward when the blocks to build follow the built ones at the front, as they all do at first.
  if (lazyFrom_ >= block) {
    BuildForward(lazyTo_);
  } else {
    while (lazyTo_ > block) BuildBackward(--lazyTo_);
  }
  if (lazyFrom_ >= lazyTo_) lazyFrom_ = lazyTo_ = 0;
}

void BytesHandler::BuildForward(size_t limit) {
  while (lazyFrom_ < limit) {
    const size_t blocks = std::min(kBatchBlocks, limit - lazyFrom_);
    const size_t first = lazyFrom_ << kShiftBlockBits;
    const size_t end = std::min((lazyFrom_ + blocks) << kShiftBlockBits, offsets_.size());
    // Where the items must end: the next block's start when it is built, else the data's end.
    const bool joins = lazyFrom_ + blocks == lazyTo_ && end < offsets_.size();
    const int32_t ceiling = joins ? BuiltOffset(end) : data_.Size();
    const size_t last = std::min(end, offsets_.size() - 1);
    const int32_t start = first == 0 ? 0 : BuiltOffset(first - 1);
    // Every unbuilt block lacks the same addition: a change lies in a built block and shifts
    // every block behind it.
    const int32_t shift = PendingShift(lazyFrom_);
    const Summed summed = SumSizes(first, last, end - first, start, ceiling, shift, offsets_.data() + first);
    if (summed.damaged || (joins && summed.reach != ceiling)) MarkDamaged();
    lazyFrom_ += blocks;
  }
}

void BytesHandler::BuildBackward(size_t block) {
  constexpr size_t kBlock = size_t{1} << kShiftBlockBits;
  const size_t first = block << kShiftBlockBits;
  const size_t end = std::min(first + kBlock, offsets_.size());
  // Where the block's items must start: the previous block's last item's end when that block is
  // built, else 0.
  const bool joins = block > 0 && block == lazyFrom_;
  const size_t from = joins ? first - 1 : first;
  const int32_t floor = joins ? BuiltOffset(from) : 0;
  // The sizes of the rows from the one before the block (when it joins) to the block's last row.
  std::array<int32_t, kBlock + 1> sizes;
  const size_t last = std::min(end, offsets_.size() - 1);
  sizes_.GetInts(static_cast<int32_t>(from), static_cast<int32_t>(last - from), sizes.data());
  const int32_t top = end < offsets_.size() ? BuiltOffset(end) : data_.Size();
  const int32_t shift = PendingShift(block);
  // Taken off without a check per row, and again with one when a size is negative or the items
  // pass the floor.
  int64_t reach = top;
  int32_t signs = 0;
  for (size_t index = last; index > from; --index) {
    if (index < end) offsets_[index] = static_cast<int32_t>(reach) - shift;
    const int32_t size = sizes[index - 1 - from];
    signs |= size;
    reach -= size;
  }
  const bool damaged = signs < 0 || reach < floor;
  int32_t at = top;
  for (size_t index = last; damaged && index > from; --index) {
    if (index < end) offsets_[index] = at - shift;
    at -= std::clamp(sizes[index - 1 - from], 0, at - floor);
  }
  if (!joins) offsets_[first] = (damaged ? at : static_cast<int32_t>(reach)) - shift;
  if (damaged || (joins && reach != floor)) MarkDamaged();
}

void BytesHandler::RebuildOffsets(int rows, const std::vector<int32_t>& lengths) {
  memos_.clear();
  setAside_.clear();
  offsets_.assign(rows + 1, 0);
  ForgetShifts();
  walk_.clear();
  lazyFrom_ = lazyTo_ = 0;
  for (size_t i = 0; i < lengths.size(); ++i) offsets_[i + 1] = offsets_[i] + lengths[i];
  std::fill(offsets_.begin() + static_cast<std::ptrdiff_t>(lengths.size()) + 1, offsets_.end(),
            offsets_[lengths.size()]);
}

void BytesHandler::ReadMemoMap(ReadPosition& entries, int rows) {
  memos_.resize(rows);
  int32_t row = 0;
  while (entries.cursor < entries.end) {
    int32_t skipped = 0;
    if (!entries.ReadVarint(&skipped) || skipped < 0 || skipped >= rows - row) {
      if (ColumnStrategy() != nullptr) ColumnStrategy()->MarkDamaged();
      return;
    }
    row += skipped;
    memos_[row] = std::make_unique<Column>(ColumnStrategy());
    entries.ReadLocation(*memos_[row]);
    ++row;
  }
}

void BytesHandler::Save(ColumnWriter& context) {
  ReturnSetAside();
  farChanges_ = 0;
  bool hasMemos = std::any_of(memos_.begin(), memos_.end(), [](const auto& memo) { return memo != nullptr; });
  const bool rebuild = changed_ || context.IsStreaming() || hasMemos;
  // A layout pass's rebuild that put no item in a column of its own left the sizes as the write
  // pass would set them again: only memo columns need the write pass to save them in their turn.
  if (rebuild && !(context.IsWritePass() && rebuiltForWrite_ && !hasMemos)) RebuildForSave(context);
  rebuiltForWrite_ = !context.IsFinalPass() && rebuild && memoMap_.Size() == 0;
  context.SaveColumn(data_);
  if (data_.Size() > 0) {
    sizes_.FitSize(true);
    context.SaveColumn(sizes_);
  }
  context.SaveColumn(memoMap_);
  // The write pass of a commit must rebuild exactly as the layout pass did; the flag drops once the
  // rebuilt columns have been placed (they stay dirty until the commit has put them on disk).
  if (!context.IsStreaming()) {
    changed_ = !context.IsFinalPass() &&
               ((sizes_.Size() > 0 && sizes_.IsDirty()) || (memoMap_.Size() > 0 && memoMap_.IsDirty()));
    if (!changed_) changedFrom_ = std::numeric_limits<int>::max();
  }
}

void BytesHandler::RebuildForSave(ColumnWriter& context) {
  int rows = Owner().RowCount();
  const int from = context.IsStreaming() ? -1 : RowsToResize(rows);
  // The sizes from `from` on are written below: the offsets that would be built from them are
  // built first.
  BuildFrom(static_cast<size_t>(std::max(from, 0)) >> kShiftBlockBits);
  // Rebuilt sizes that only grew may be appended in place behind the stored ones.
  const int32_t storedAt = sizes_.Position();
  const int32_t storedSize = sizes_.FileSize();
  if (from >= 0) {
    // No row before `from` goes into an item column: the memo map stays empty.
    KeepSizes(rows);
  } else {
    sizes_.AttachAt(0, 0);
    sizes_.SetWidth(0);
    sizes_.SetRows(rows);
  }
  memoMap_.AttachAt(0, 0);
  Column* previous = context.SwitchTarget(&memoMap_);
  int lastListed = -1;
  for (int row = std::max(from, 0); row < rows; ++row) {
    int length = ItemLength(row);
    if (IsBig(length, rows)) {
      Column* memo = ItemColumn(row, true);
      context.PutVarint(row - lastListed - 1);
      lastListed = row;
      context.SaveItemColumn(*memo);
      WriteItem(row, Bytes(), true);
    } else if (Column* memo = MemoAt(row)) {
      if (length >= 1) sizes_.SetInt(row, length);
      Bytes item;
      if (length > 0) memo->ReadRange(0, length, item, true);
      memos_[row].reset();
      WriteItem(row, item, true);
    } else {
      sizes_.SetInt(row, length);
    }
  }
  context.SwitchTarget(previous);
  if (from < 0) sizes_.RememberFileBytes(storedAt, storedSize);
}

int BytesHandler::RowsToResize(int rows) {
  // Small tables gain nothing, and their sizes column may carry the padding of a tiny column.
  constexpr int kKeepFrom = 64;
  const int kept = std::min({changedFrom_, rows, static_cast<int>(sizes_.Rows())});
  const bool hasMemos = memoMap_.Size() > 0 ||
                        std::any_of(memos_.begin(), memos_.end(), [](const auto& memo) { return memo != nullptr; });
  if (kept < kKeepFrom || hasMemos || data_.Size() == 0) return -1;
  // An item is big by its share of the table for lengths in (kNeverBig, kAlwaysBig]: the rule
  // stays as it was for every length the sizes column can hold unless the share's limit moved
  // across them.
  const int longest = std::min(LongestHeld(sizes_.Width()), kAlwaysBig);
  const int before = kShareOfTable / (sizes_.Rows() + 1);
  const int now = kShareOfTable / (rows + 1);
  const int low = std::min(before, now), high = std::max(before, now);
  const bool steady = low == high || high <= kNeverBig || low >= longest;
  return steady ? kept : -1;
}

void BytesHandler::KeepSizes(int rows) {
  if (sizes_.Rows() > rows) sizes_.RemoveInts(rows, sizes_.Rows() - rows);
  const int32_t zero = 0;
  if (sizes_.Rows() < rows) sizes_.InsertInts(sizes_.Rows(), &zero, rows - sizes_.Rows());
}

void BytesHandler::DropRebuildable() {
  constexpr size_t kBlock = size_t{1} << kShiftBlockBits;
  if (changedFrom_ != std::numeric_limits<int>::max() || !setAside_.empty() || offsets_.size() <= kBlock) {
    return;
  }
  // The block that holds the end stays built, so that appends build nothing.
  Settle();
  const size_t kept = (offsets_.size() - 1) >> kShiftBlockBits;
  lazyTo_ = lazyFrom_ < lazyTo_ ? std::max(lazyTo_, kept) : kept;
  lazyFrom_ = 0;
  const size_t unbuilt = std::min(lazyTo_ << kShiftBlockBits, offsets_.size());
  os::ReleaseMemoryPages(offsets_.data(), unbuilt * sizeof(int32_t));
}

void BytesHandler::Unmapped() {
  data_.DropSegments();
  sizes_.DropSegments();
  memoMap_.DropSegments();
  for (auto& memo : memos_) {
    if (memo != nullptr) memo->DropSegments();
  }
}

}  // namespace lodex
