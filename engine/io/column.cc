#include "engine/io/column.h"

#include <algorithm>
#include <cstring>

#include "engine/util/hash64.h"
#include "engine/util/varint.h"

namespace lodex {
namespace {

// A gap that ends on a segment boundary at least this far beyond the data gives back the last segment.
constexpr int32_t kTrimThreshold = 500;

std::unique_ptr<uint8_t[]> NewBlock(int32_t length) {
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length));
}

}  // namespace

Column::Column(Strategy* strategy) : strategy_(strategy) {}

void Column::AttachAt(int32_t position, int32_t size) {
  DropSegments();
  position_ = position;
  size_ = std::max(size, 0);
  fileSize_ = position > 0 ? size_ : 0;
  dirty_ = position == 0;
  editedFrom_ = std::numeric_limits<int32_t>::max();
}

bool Column::ReadLocation(const uint8_t*& cursor, const uint8_t* end) {
  int32_t size = 0;
  int32_t position = 0;
  const bool valid = ReadVarint(cursor, end, &size) && size >= 0 &&
                     (size == 0 || ReadVarint(cursor, end, &position));
  if (!valid) {
    size = position = 0;
    if (strategy_ != nullptr) strategy_->MarkDamaged();
  }
  AttachAt(position, size);
  dirty_ = false;
  return valid;
}

bool Column::IsMapped() const {
  return position_ > 1 && strategy_ != nullptr && strategy_->MapStart() != nullptr;
}

// The column's bytes inside the map, or nullptr when they are not all there.
const uint8_t* Column::MappedBytes() const {
  if (!IsMapped() || static_cast<int64_t>(position_) + size_ > strategy_->MapLength()) return nullptr;
  return strategy_->MapStart() + position_;
}

void Column::Materialize() {
  if (!segments_.empty()) return;
  const int32_t full = size_ >> kSegmentBits;
  const int32_t rest = size_ & kSegmentMask;
  // Built aside, so that a table left half-built by an allocation failure is never used.
  std::vector<Segment> table;
  // Room for the segment that growing at the end adds, so that it moves no entries.
  table.reserve(static_cast<size_t>(full) + 2);
  table.resize(static_cast<size_t>(full) + 1);
  const uint8_t* mapped = MappedBytes();
  const std::vector<uint8_t> aside = AsideBytes();
  for (int32_t i = 0; i <= full; ++i) {
    const int32_t length = i < full ? kSegmentSize : rest;
    if (length == 0) break;
    Segment& segment = table[i];
    if (mapped != nullptr) {
      segment.data = mapped + static_cast<size_t>(i) * kSegmentSize;
    } else if (position_ < 0) {
      segment.owned = NewBlock(length);
      segment.data = segment.owned.get();
      std::memcpy(segment.owned.get(), aside.data() + static_cast<size_t>(i) * kSegmentSize, length);
    } else {
      segment.owned = NewBlock(length);
      segment.data = segment.owned.get();
      FillFromFile(segment, i, length);
    }
  }
  segments_ = std::move(table);
}

// The bytes of a column kept in the aside store, exactly Size() of them (zero where the store
// describes fewer); empty for a column in the file.
std::vector<uint8_t> Column::AsideBytes() const {
  if (position_ >= 0) return {};
  std::vector<uint8_t> bytes;
  if (strategy_ != nullptr && strategy_->GetAsideSource() != nullptr) {
    bytes = strategy_->GetAsideSource()->AsideBytes(~position_, size_);
  }
  bytes.resize(static_cast<size_t>(size_));
  return bytes;
}

// Reads segment index from the file; whatever the read did not deliver is zero.
void Column::FillFromFile(Segment& segment, int32_t index, int32_t length) {
  int32_t got = 0;
  if (position_ > 0 && strategy_ != nullptr) {
    got = std::max(strategy_->ReadAt(position_ + index * kSegmentSize, segment.owned.get(), length), 0);
  }
  std::memset(segment.owned.get() + got, 0, static_cast<size_t>(length - got));
}

// Copy-on-write: a segment in the map is replaced by a private copy of the bytes it holds (a full segment,
// or up to the physical end of the data for the segment that holds it).
uint8_t* Column::MakeWritable(int32_t physical) {
  dirty_ = true;
  Segment& segment = segments_[physical >> kSegmentBits];
  if (segment.owned == nullptr) {
    const int32_t start = physical & ~kSegmentMask;
    const int32_t length = std::min(kSegmentSize, PhysicalEnd() - start);
    segment.owned = NewBlock(length);
    std::memcpy(segment.owned.get(), segment.data, static_cast<size_t>(length));
    segment.data = segment.owned.get();
  }
  return segment.owned.get() + (physical & kSegmentMask);
}

uint8_t* Column::WritePointer(int32_t offset) {
  if (segments_.empty()) Materialize();
  EditedAt(offset);
  return MakeWritable(Physical(offset));
}

uint8_t* Column::WritableRun(int32_t offset, int32_t* length) {
  if (segments_.empty()) Materialize();
  EditedAt(offset);
  const int32_t physical = Physical(offset);
  *length = kSegmentSize - (physical & kSegmentMask);
  if (offset < gapStart_) *length = std::min(*length, gapStart_ - offset);
  return MakeWritable(physical);
}

void Column::Fill(int32_t offset, int32_t length, const uint8_t* source) {
  for (int32_t done = 0; done < length;) {
    int32_t piece = 0;
    uint8_t* target = WritableRun(offset + done, &piece);
    piece = std::min(piece, length - done);
    if (source != nullptr) {
      std::memcpy(target, source + done, static_cast<size_t>(piece));
    } else {
      std::memset(target, 0, static_cast<size_t>(piece));
    }
    done += piece;
  }
}

// Moves length bytes from physical offset from to physical offset to, piece by piece within segments, in
// the direction that never overwrites a byte before it has been moved.
void Column::MovePhysical(int32_t to, int32_t from, int32_t length) {
  while (length > 0) {
    int32_t piece;
    int32_t target;
    int32_t source;
    if (to < from) {
      piece = std::min({length, kSegmentSize - (from & kSegmentMask), kSegmentSize - (to & kSegmentMask)});
      target = to;
      source = from;
      to += piece;
      from += piece;
    } else {
      const int32_t fromEnd = from + length;
      const int32_t toEnd = to + length;
      piece = std::min({length, ((fromEnd - 1) & kSegmentMask) + 1, ((toEnd - 1) & kSegmentMask) + 1});
      target = toEnd - piece;
      source = fromEnd - piece;
    }
    // The target is made writable first: copying it out of the map may replace the source's segment.
    uint8_t* destination = MakeWritable(target);
    const uint8_t* origin = segments_[source >> kSegmentBits].data + (source & kSegmentMask);
    std::memmove(destination, origin, static_cast<size_t>(piece));
    length -= piece;
  }
}

void Column::MoveGapTo(int32_t offset) {
  if (segments_.empty()) Materialize();
  if (gapSize_ == 0 || offset == gapStart_) {
    gapStart_ = offset;
    return;
  }
  if (offset > gapStart_) {
    MovePhysical(gapStart_, gapStart_ + gapSize_, offset - gapStart_);
  } else if (gapStart_ - offset > size_ + (offset & kSegmentMask) - gapStart_) {
    // Shifting everything between offset and the gap costs more than closing the gap at the end.
    CloseGap();
  } else {
    MovePhysical(offset + gapSize_, offset, gapStart_ - offset);
  }
  gapStart_ = offset;
}

void Column::CloseGap() {
  if (gapSize_ == 0) return;
  MoveGapTo(size_);
  const int32_t last = size_ >> kSegmentBits;
  const int32_t rest = size_ & kSegmentMask;
  Segment& segment = segments_[last];
  if (rest > 0) {
    auto exact = NewBlock(rest);
    std::memcpy(exact.get(), segment.data, static_cast<size_t>(rest));
    segment.owned = std::move(exact);
    segment.data = segment.owned.get();
  } else {
    segment = Segment{};
  }
  segments_.resize(static_cast<size_t>(last) + 1);
  gapSize_ = 0;
}

void Column::InsertSegments(int32_t index, int32_t count) {
  std::vector<Segment> added(static_cast<size_t>(count));
  for (Segment& segment : added) {
    segment.owned = NewBlock(kSegmentSize);
    segment.data = segment.owned.get();
  }
  segments_.insert(segments_.begin() + index, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
}

void Column::EraseSegments(int32_t index, int32_t count) {
  segments_.erase(segments_.begin() + index, segments_.begin() + index + count);
}

// Releases the segment at index, which holds nothing but gap and is the last one with memory.
void Column::ReleaseLastSegment(int32_t index) {
  segments_[index] = Segment{};
  segments_.resize(static_cast<size_t>(index) + 1);
}

void Column::InsertBytes(int32_t offset, int32_t count) {
  if (count <= 0) return;
  if (segments_.empty()) Materialize();
  dirty_ = true;
  EditedAt(offset);
  MoveGapTo(offset);
  if (gapSize_ < count) {
    ColumnBytes(int64_t{PhysicalEnd()} + count + kSegmentSize);  // the segment arithmetic fits
    const int32_t first = gapStart_ >> kSegmentBits;
    const int32_t added = (count - gapSize_ + kSegmentMask) >> kSegmentBits;
    if (((gapStart_ + gapSize_) >> kSegmentBits) > first) {
      // The gap runs into the next segment: the new segments go between the two.
      InsertSegments(first + 1, added);
    } else {
      // The gap lies inside one segment: new segments go in front of it, and the bytes before the gap
      // move into the first of them.
      InsertSegments(first, added);
      const int32_t front = gapStart_ & kSegmentMask;
      if (front > 0) {
        std::memcpy(segments_[first].owned.get(), segments_[first + added].data, static_cast<size_t>(front));
      }
    }
    gapSize_ += added * kSegmentSize;
  }
  gapStart_ += count;
  gapSize_ -= count;
  size_ += count;
  Trim();
}

void Column::InsertZeroes(int32_t offset, int32_t count, bool clear) {
  if (count <= 0) return;
  InsertBytes(offset, count);
  if (clear) Fill(offset, count, nullptr);
}

void Column::Append(const uint8_t* source, int32_t count) {
  if (count <= 0) return;
  const int32_t within = gapStart_ & kSegmentMask;
  if (!segments_.empty() && gapStart_ == size_ && gapSize_ >= count && within + count <= kSegmentSize) {
    Segment& segment = segments_[gapStart_ >> kSegmentBits];
    if (segment.owned != nullptr) {
      // The gap holds no content, so a source inside the column is not overwritten.
      std::memcpy(segment.owned.get() + within, source, static_cast<size_t>(count));
      dirty_ = true;
      EditedAt(size_);
      gapStart_ += count;
      gapSize_ -= count;
      size_ += count;
      return;
    }
  }
  // Copied first: opening the room may move the bytes a source inside the column lies in.
  const Bytes copy(source, count, true);
  InsertBytes(size_, count);
  WriteRange(size_ - count, copy);
}

void Column::RemoveBytes(int32_t offset, int32_t count) {
  if (count <= 0) return;
  if (segments_.empty()) Materialize();
  dirty_ = true;
  EditedAt(offset);
  if (gapSize_ > 0) {
    if (gapStart_ < offset) {
      MoveGapTo(offset);
    } else if (gapStart_ > offset + count) {
      MoveGapTo(offset + count);
    }
  }
  // The gap now touches (or lies inside) the removed range, which joins it.
  gapStart_ = offset;
  gapSize_ += count;
  size_ -= count;
  if (size_ == 0) {
    segments_.clear();
    segments_.resize(1);
    gapStart_ = gapSize_ = 0;
    return;
  }
  ReleaseWholeSegmentsInGap();
  ShrinkGapAtEnd();
  ShrinkLargeGap();
  Trim();
}

void Column::ReleaseWholeSegmentsInGap() {
  const int32_t first = (gapStart_ + kSegmentMask) >> kSegmentBits;
  const int32_t limit = (gapStart_ + gapSize_) >> kSegmentBits;
  if (limit <= first) return;
  EraseSegments(first, limit - first);
  gapSize_ -= (limit - first) * kSegmentSize;
}

// A gap at the end of the data that reaches into a further segment gives that segment back.
void Column::ShrinkGapAtEnd() {
  if (gapStart_ != size_ || gapSize_ == 0) return;
  const int32_t last = (gapStart_ + gapSize_ - 1) >> kSegmentBits;
  if (last == gapStart_ >> kSegmentBits) return;
  ReleaseLastSegment(last);
  gapSize_ = last * kSegmentSize - gapStart_;
}

// A gap of a segment or more spans two segments: the data behind it in the second one moves in front of
// it, which empties that segment.
void Column::ShrinkLargeGap() {
  if (gapSize_ < kSegmentSize) return;
  const int32_t second = (gapStart_ + gapSize_) >> kSegmentBits;
  const int32_t moved = std::min(PhysicalEnd(), (second + 1) * kSegmentSize) - (gapStart_ + gapSize_);
  MoveGapTo(gapStart_ + moved);
  if (gapStart_ == size_) {
    ReleaseLastSegment(second);
    gapSize_ = second * kSegmentSize - gapStart_;
  } else {
    EraseSegments(second, 1);
    gapSize_ -= kSegmentSize;
  }
}

// When the gap ends on a segment boundary well beyond the data, the few bytes behind it move down into
// the gap and the segment that held them is released.
void Column::Trim() {
  const int32_t gapEnd = gapStart_ + gapSize_;
  if (gapSize_ == 0 || (gapEnd & kSegmentMask) != 0 || gapEnd < size_ + kTrimThreshold) return;
  const int32_t tail = size_ - gapStart_;
  MovePhysical(gapEnd - tail, gapEnd, tail);
  ReleaseLastSegment(gapEnd >> kSegmentBits);
  gapSize_ -= tail;
}

void Column::DropSegments() {
  segments_.clear();
  gapStart_ = gapSize_ = 0;
  if (size_ == 0) position_ = 0;
  dirty_ = false;
  editedFrom_ = std::numeric_limits<int32_t>::max();
}

bool Column::PieceAt(int32_t offset, int32_t limit, const uint8_t** data, int32_t* length) const {
  const int32_t physical = Physical(offset);
  const uint8_t* segment = segments_[physical >> kSegmentBits].data;
  if (segment == nullptr) return false;
  *data = segment + (physical & kSegmentMask);
  *length = std::min(limit - offset, kSegmentSize - (physical & kSegmentMask));
  if (offset < gapStart_) *length = std::min(*length, gapStart_ - offset);
  return true;
}

const uint8_t* Column::ReadRange(int32_t offset, int32_t length, Bytes& buffer, bool forceCopy) {
  if (length <= 0) {
    buffer.SetSize(0);
    return buffer.Contents();
  }
  // A clean column in the map holds exactly its bytes there: no walk over its segments.
  if (segments_.empty()) Materialize();
  if (!forceCopy && !dirty_ && gapSize_ == 0) {
    if (const uint8_t* mapped = MappedBytes()) return mapped + offset;
  }
  ColumnRun run = ColumnRun::Merged(*this, offset, offset + length);
  const uint8_t* piece = nullptr;
  int32_t pieceLength = 0;
  bool more = run.Next(&piece, &pieceLength);
  if (more && pieceLength == length && !forceCopy) return piece;
  uint8_t* target = buffer.SetSize(length);
  int32_t done = 0;
  for (; more; more = run.Next(&piece, &pieceLength)) {
    std::memcpy(target + done, piece, static_cast<size_t>(pieceLength));
    done += pieceLength;
  }
  std::memset(target + done, 0, static_cast<size_t>(length - done));
  return target;
}

void Column::WriteRange(int32_t offset, const Bytes& value) { Fill(offset, value.Size(), value.Contents()); }

void Column::RememberFileBytes(int32_t position, int32_t size) {
  if (position <= 0 || size <= 0 || size_ <= 0) return;
  position_ = position;
  fileSize_ = size;
  dirty_ = true;
  editedFrom_ = 0;
}

bool Column::GrewAtEnd() {
  if (strategy_ == nullptr || position_ <= 0 || fileSize_ <= 0 || size_ <= fileSize_) return false;
  const uint8_t* file = strategy_->MapStart() != nullptr && int64_t{position_} + fileSize_ <= strategy_->MapLength()
                            ? strategy_->MapStart() + position_
                            : nullptr;
  // Bytes before the first edit are the file's own when they were taken from the map.
  int32_t offset = file != nullptr ? std::min(editedFrom_, fileSize_) : 0;
  std::vector<uint8_t> read;
  ColumnRun run = ColumnRun::Merged(*this, offset, fileSize_);
  const uint8_t* piece = nullptr;
  int32_t length = 0;
  while (run.Next(&piece, &length)) {
    // Bytes still read from the map are the file's own.
    const uint8_t* stored = file != nullptr ? file + offset : nullptr;
    if (stored == nullptr) {
      read.resize(static_cast<size_t>(length));
      if (strategy_->ReadAt(position_ + offset, read.data(), length) != length) return false;
      stored = read.data();
    }
    if (piece != stored && std::memcmp(piece, stored, static_cast<size_t>(length)) != 0) return false;
    offset += length;
  }
  return offset == fileSize_;
}

void Column::StoreTo(Strategy& strategy, int32_t position, int32_t from) {
  const int failuresBefore = strategy.Failures();
  ColumnRun run = ColumnRun::Bounded(*this, from, size_, kSegmentSize);
  int32_t offset = from;
  const uint8_t* piece = nullptr;
  int32_t length = 0;
  // A large column read from the map would otherwise keep every page it passed resident until the
  // process ends or remaps: a commit that moves columns keeps its memory that of a few pages.
  constexpr int32_t kReleaseEvery = 1 << 20;
  int32_t sinceRelease = 0;
  while (run.Next(&piece, &length)) {
    strategy.WriteAt(position + offset, piece, length);
    offset += length;
    if (strategy.Failures() != failuresBefore) return;
    sinceRelease += length;
    if (sinceRelease >= kReleaseEvery) {
      strategy.ReleaseMapPages();
      sinceRelease = 0;
    }
  }
}

int32_t Column::SegmentCount() const {
  return static_cast<int32_t>(
      std::count_if(segments_.begin(), segments_.end(), [](const Segment& s) { return s.data != nullptr; }));
}

int32_t Column::MappedSegmentCount() const {
  return static_cast<int32_t>(std::count_if(segments_.begin(), segments_.end(), [](const Segment& s) {
    return s.data != nullptr && s.owned == nullptr;
  }));
}

ColumnRun::ColumnRun(Column& column, int32_t from, int32_t limit, int32_t maxLength)
    : column_(column), offset_(from), limit_(limit), maxLength_(maxLength) {
  column_.Materialize();
}

ColumnRun ColumnRun::Merged(Column& column, int32_t from, int32_t limit) {
  return ColumnRun(column, from, limit, 0);
}

ColumnRun ColumnRun::Bounded(Column& column, int32_t from, int32_t limit, int32_t maxLength) {
  return ColumnRun(column, from, limit, std::max(maxLength, 1));
}

bool ColumnRun::Next(const uint8_t** data, int32_t* length) {
  if (offset_ >= limit_ || !column_.PieceAt(offset_, limit_, data, length)) {
    offset_ = limit_;
    return false;
  }
  if (maxLength_ > 0) {
    *length = std::min(*length, maxLength_);
    offset_ += *length;
    return true;
  }
  offset_ += *length;
  const uint8_t* next = nullptr;
  int32_t more = 0;
  while (offset_ < limit_ && column_.PieceAt(offset_, limit_, &next, &more) && next == *data + *length) {
    *length += more;
    offset_ += more;
  }
  return true;
}

void AddToHash(Column& column, int32_t from, int32_t limit, Hash64& hash) {
  ColumnRun run = ColumnRun::Bounded(column, from, limit, kSegmentSize);
  const uint8_t* data = nullptr;
  int32_t length = 0;
  while (run.Next(&data, &length)) hash.Add(data, static_cast<std::size_t>(length));
}

}  // namespace lodex
