#include "engine/persist/persist.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/persist/aside_target.h"
#include "engine/io/column.h"
#include "engine/format/datafile_layout.h"
#include "engine/format/end_scan.h"
#include "engine/table/field.h"
#include "engine/table/handler_sequence.h"
#include "engine/format/older_layout_reader.h"
#include "engine/table/read_position.h"
#include "engine/persist/save_context.h"
#include "engine/io/stream_strategy.h"
#include "engine/util/varint.h"

namespace lodex {

namespace {

// Streams are read in chunks of this size when a datafile is loaded from one.
constexpr int32_t kStreamChunk = 4096;

// True when the version a commit lays out ends within the format's 2^31 - 1 bytes: its tail takes
// the place of the old one (used limit = old end + 8), or goes behind the used limit.
bool EndsWithinLimit(int32_t end, int32_t limit) {
  return limit >= 0 && (limit == int64_t{end} + kRecordSize ||
                        int64_t{limit} + kTailSize <= std::numeric_limits<int32_t>::max());
}
// Rows a structure entry may claim beyond 8 per datafile byte: views whose
// columns all hold defaults take no bytes at all, yet cost memory per row.
constexpr int64_t kRowMargin = 1 << 20;
// Bytes a column kept in the aside store may hold beyond those its row
// supplies (zeros its changes insert and never write): a store written by
// this engine supplies every byte, so far more than this is damage.
constexpr int64_t kUnsuppliedMargin = 1 << 20;
// The tail records the table of contents' length in 24 bits.
constexpr int32_t kMaxTocLength = 0xFFFFFF;

// Runs `action` when the scope ends, however it ends (an allocation failure unwinds through a
// commit).
template <typename Action>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Action action) : action_(action) {}
  ~AtScopeEnd() { action_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Action action_;
};

// Checks the prefix of a root entry (reserved varint, description, row
// count) before the root is restructured by it.
bool RootEntryIsSound(const std::vector<uint8_t>& entry) {
  const uint8_t* cursor = entry.data();
  const uint8_t* end = cursor + entry.size();
  int32_t reserved = 0;
  int32_t length = 0;
  int32_t rows = 0;
  if (!ReadVarint(cursor, end, &reserved) || !ReadVarint(cursor, end, &length)) return false;
  if (length < 0 || length > end - cursor) return false;
  std::string_view description(reinterpret_cast<const char*>(cursor), length);
  cursor += length;
  if (!ReadVarint(cursor, end, &rows)) return false;
  return (rows == 0 || rows == 1) && NestingDepth(description) <= kMaxNesting;
}

bool AllFieldsNamed(const Field& node) {
  for (int i = 0; i < node.SubfieldCount(); ++i) {
    if (node.Subfield(i).Name().empty() || !AllFieldsNamed(node.Subfield(i))) return false;
  }
  return true;
}

// True when `description` reads as a list of fields to its very end, with balanced brackets and a
// name for every field: an older-layout datafile is read in the order its description gives, so a
// description that says something else than was written makes every later read wrong.
bool DescriptionParses(std::string_view description) {
  int depth = 0;
  for (const char c : description) {
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (depth < 0) return false;
  }
  if (depth != 0 || NestingDepth(description) > kMaxNesting) return false;
  const std::string text = "[" + std::string(description) + "]";
  std::size_t pos = 0;
  const Field root(text, pos, nullptr);
  return pos == text.size() && AllFieldsNamed(root);
}

// Parses every subview column below `root`, so that each table, and each column reference it
// holds, is in memory.
void LoadAllTables(HandlerSequence& root) {
  root.ForEachTable([](HandlerSequence&) {});
}

void WriteRecord(Strategy& strategy, int32_t position, const Record& record) {
  strategy.WriteAt(position, record.data(), kRecordSize);
}

// The bytes of a column, read whole.
std::vector<uint8_t> ContentOf(Column& column) {
  Bytes buffer;
  const uint8_t* bytes = column.ReadRange(0, column.Size(), buffer, false);
  return std::vector<uint8_t>(bytes, bytes + column.Size());
}

// Reads exactly `length` bytes unless the stream ends first.
int32_t ReadFully(Stream& stream, uint8_t* buffer, int32_t length) {
  int32_t got = 0;
  while (got < length) {
    int32_t n = stream.Read(buffer + got, length - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The header of a serialised datafile: the byte-order pair and 1A; byte 3
// is not examined.
bool IsStreamHeader(const uint8_t* record) {
  return (record[0] == 'J' || record[0] == 'L') && (record[0] ^ record[1]) == 6 &&
         record[2] == 0x1A;
}

}  // namespace

Persist::Persist(std::unique_ptr<Strategy> strategy, StorageMode mode)
    : ownedStrategy_(std::move(strategy)), strategy_(ownedStrategy_.get()), mode_(mode) {
  if (mode_ == StorageMode::kReadWrite) allocator_ = std::make_unique<Allocator>();
}

Persist::Persist(Strategy& strategy, StorageMode mode) : strategy_(&strategy), mode_(mode) {
  if (mode_ == StorageMode::kReadWrite) allocator_ = std::make_unique<Allocator>();
}

Persist::~Persist() {
  if (strategy_ != nullptr && strategy_->GetAsideSource() == this) strategy_->SetAsideSource(nullptr);
}

void Persist::MarkUsed(int32_t position, int32_t length) {
  if (allocator_ != nullptr) allocator_->MarkUsed(position, length);
}

void Persist::LocationRead(Column& column) {
  const int32_t position = column.Position();
  const int32_t size = column.Size();
  if (size <= 0) return;
  if (position < 0 && aside_ != nullptr) {
    // A column larger than its aside row describes would be filled up with
    // zeros, and one far larger than the bytes the row holds would be made
    // of inserted zeros: a damaged store could make either gigabytes.
    if (aside_->DescribedLength(~position, size, *strategy_) < size ||
        size > aside_->SuppliedLength(~position, *strategy_) + kUnsuppliedMargin) {
      strategy_->MarkDamaged();
      column.AttachAt(0, 0);
    }
    return;
  }
  // A reference into an aside store that is not attached is as unreadable
  // as one outside the file.
  if (position < kHeaderSize || int64_t{position} + size > DatafileLength()) {
    strategy_->MarkDamaged();
    column.AttachAt(0, 0);
    return;
  }
  MarkUsed(position, size);
  if (mode_ == StorageMode::kReadWrite && SaveContext::ReserveFor(size) > 0 && int64_t{position} + size < INT32_MAX) {
    reserves_.push_back(SaveContext::Range{position + size, SaveContext::ReserveFor(size)});
  }
}

int64_t Persist::DatafileLength() const {
  return end_ > 0 ? end_ : int64_t{strategy_->Size()} - strategy_->Base();
}

int64_t Persist::RowBudget() const { return DatafileLength() * 8 + kRowMargin; }

bool Persist::PlausibleRowCount(int32_t rows, int entryBytes) const {
  // Entries kept in an aside store do not lie in this datafile.
  const int64_t budget = entryBytes > 0 && aside_ == nullptr ? DatafileLength() / entryBytes : RowBudget();
  if (rows <= budget) return true;
  strategy_->MarkDamaged();
  return false;
}

std::vector<uint8_t> Persist::AsideBytes(int32_t row, int32_t size) {
  if (aside_ == nullptr) return {};
  return aside_->Materialize(row, size, *strategy_);
}

bool Persist::LocateRoot(Column& toc) {
  const int32_t size = strategy_->Size();
  if (strategy_->Failures() != 0) return false;
  const int32_t end = LocateData(*strategy_, loadEnd_ >= 0 ? loadEnd_ : size);
  if (end < 0) {
    if (end < 0 && LostItsEnd()) {
      strategy_->MarkDamaged();
      return false;
    }
    strategy_->SetBase(std::max(size, 0));
    end_ = 0;
    return false;
  }
  end_ = end - strategy_->Base();
  if (strategy_->RootLength() > 0) toc.AttachAt(strategy_->RootPosition(), strategy_->RootLength());
  // A map shorter than the file misses a newer version; a longer one outlived a file cut short.
  if (strategy_->MapStart() != nullptr &&
      int64_t{strategy_->Base()} + strategy_->MapLength() != strategy_->Size()) {
    strategy_->Remap();
  }
  return true;
}

bool Persist::LostItsEnd() {
  Record header;
  if (strategy_->ReadAt(0, header.data(), kRecordSize) != kRecordSize || !IsHeader(header.data()) ||
      IsOlderLayoutHeader(header.data())) {
    return false;
  }
  const int32_t committedEnd = HeaderLength(header.data());
  const int32_t size = strategy_->Size();
  if (committedEnd < kHeaderSize + kTailSize) return false;
  // A commit makes the file that long before it writes the header: a shorter file was cut short.
  if (committedEnd > size) return true;
  if (committedEnd == size) return false;
  return LocateData(*strategy_, committedEnd) == committedEnd && strategy_->RootLength() >= 0;
}

bool Persist::ReadsWhole(HandlerSequence& root) {
  root.ForEachTable([](HandlerSequence& table) {
    for (int c = 0; c < table.HandlerCount(); ++c) {
      Handler& handler = table.HandlerAt(c);
      // Subview tables are read by the walk itself.
      if (handler.PropertyOf().Type() == 'V') continue;
      int length = 0;
      for (int row = 0; row < table.RowCount(); ++row) (void)handler.Get(row, length);
    }
  });
  return end_ > 0 && !strategy_->IsDamaged() && strategy_->Failures() == 0;
}

void Persist::Load(HandlerSequence& root) {
  // Another open's commit must not switch versions while this one is found and read.
  const VersionHold hold(*strategy_, VersionUse::kRead);
  status_ = hold.Status();
  loadRefused_ = !hold.Held();
  if (loadRefused_) return;
  Column toc(strategy_);
  const bool located = LocateRoot(toc);
  // What a commit checks the file against; a reader never commits to it.
  if (mode_ != StorageMode::kReadOnly) fileState_ = CurrentFileState();
  if (!located) {
    // A file with no datafile yet still shows what its aside store keeps.
    if (aside_ != nullptr && aside_->LatestTableOfContents(tocCopy_)) {
      loadedFromAside_ = true;
      static_cast<void>(PrepareRoot(root));
    }
    return;
  }
  if (strategy_->RootLength() < 0) {
    LoadOlderLayout(root);
  } else {
    LoadRoot(root, toc);
  }
}

void Persist::LoadOlderLayout(HandlerSequence& root) {
  OlderLayoutReader reader(*this, strategy_->RootPosition());
  int32_t reserved = 0;
  int32_t length = 0;
  std::string description;
  if (!reader.ReadVarint(&reserved) || !reader.ReadVarint(&length) ||
      !reader.ReadText(length, &description) || !DescriptionParses(description) ||
      !root.SetStructure(description)) {
    strategy_->MarkDamaged();
    return;
  }
  root.OldDefineAll(reader);
  if (end_ > 1) MarkUsed(1, end_ - 1);
}

bool Persist::LoadRoot(HandlerSequence& root, Column& toc) {
  const int32_t position = toc.Position();
  const int32_t length = toc.Size();
  if (position < kHeaderSize || int64_t{position} + length > end_ - kTailSize) {
    strategy_->MarkDamaged();
    return false;
  }
  Bytes buffer;
  const uint8_t* bytes = toc.ReadRange(0, length, buffer, false);
  tocCopy_.assign(bytes, bytes + length);
  loadedFromAside_ = aside_ != nullptr && aside_->LatestTableOfContents(tocCopy_);
  MarkUsed(position, length);
  return PrepareRoot(root);
}

bool Persist::PrepareRoot(HandlerSequence& root) {
  if (!RootEntryIsSound(tocCopy_)) {
    strategy_->MarkDamaged();
    return false;
  }
  ReadPosition entry{tocCopy_.data(), tocCopy_.data() + tocCopy_.size(), this};
  root.Prepare(entry, true);
  // A sound table of contents is read to its last byte; one read from elsewhere (a pointer torn
  // in its last byte) almost never is.
  if (entry.cursor != entry.end) {
    strategy_->MarkDamaged();
    return false;
  }
  return true;
}

SequenceRef<HandlerSequence> Persist::LoadFrom(Stream& stream) {
  uint8_t header[kHeaderSize];
  if (ReadFully(stream, header, kHeaderSize) != kHeaderSize || !IsStreamHeader(header)) return {};
  const int32_t end = HeaderLength(header);
  if (end < kHeaderSize + kTailSize) return {};
  // The bytes are gathered before the buffer is made, so a header claiming a
  // huge length costs only what the stream really delivers.
  std::vector<uint8_t> data(header, header + kHeaderSize);
  std::vector<uint8_t> chunk(kStreamChunk);
  while (static_cast<int64_t>(data.size()) < end) {
    int32_t n = stream.Read(chunk.data(), kStreamChunk);
    if (n <= 0) return {};
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
  auto buffer = std::make_unique<StreamStrategy>(end);
  buffer->WriteAt(0, data.data(), end);
  auto persist = std::make_unique<Persist>(std::move(buffer), StorageMode::kReadOnly);
  Persist& loader = *persist;
  SequenceRef<HandlerSequence> root(HandlerSequence::CreateRoot(std::move(persist)));
  Column toc(loader.strategy_);
  if (!loader.LocateRoot(toc) || !loader.LoadRoot(*root, toc)) return {};
  // Every table is read now: a damaged one fails the load, where it would otherwise be copied as
  // defaults that the caller, whose storage never sees this strategy, could not tell from data.
  LoadAllTables(*root);
  if (loader.strategy_->IsDamaged()) return {};
  return root;
}

bool Persist::Commit(HandlerSequence& root, bool full) {
  strategy_->ResetFailures();
  status_ = {OpenFailure::kSystem};
  if (!strategy_->IsOpen()) return false;
  const bool aside = aside_ != nullptr && !full;
  if (mode_ == StorageMode::kReadOnly && !aside) return false;
  if (loadRefused_) return Finish({OpenFailure::kInUseByWriter});
  // An aside commit leaves the file alone (an extend writer may grow it meanwhile), but reads its
  // columns through the map: that must not fault on a file cut short.
  if (aside) {
    if (!strategy_->MapWithinFile()) return FinishDamaged();
    ReadAllStored(root);
    return CommitAside(root) && Finish({});
  }
  // No other open of the file may load while this commit changes it. The file's own bytes are
  // not read before it is known to hold them still.
  const VersionHold hold(*strategy_, VersionUse::kChange);
  if (!hold.Held()) return Finish(hold.Status());
  if (!strategy_->MapWithinFile() || !HoldsItsVersion()) return FinishDamaged();
  // Whatever this commit writes, also when it fails, is its own: the next one starts from there.
  const AtScopeEnd remeasure([this] {
    if (const FileState state = CurrentFileState(); state.size >= 0) fileState_ = state;
  });
  ReadAllStored(root);
  // A version that came from the aside store is not what the file's own
  // free-space map describes: such a commit only appends.
  const bool appendOnly = mode_ != StorageMode::kReadWrite || loadedFromAside_;
  SaveContext context(*strategy_, SaveTarget::kDatafile, mode_, appendOnly ? nullptr : allocator_.get());
  const int32_t end = strategy_->Size() - strategy_->Base();
  if (strategy_->Failures() != 0 || end < 0) return false;
  if (appendOnly && end > 0) MarkUsedBoth(context, 1, end - 1);
  context.AvoidReserves(reserves_);
  // The layout takes the space of the new version out of the free-space map as it places columns.
  const std::optional<Allocator> freeBefore =
      allocator_ != nullptr ? std::optional<Allocator>(*allocator_) : std::nullopt;
  const CommitResult result = SaveAll(context, root, end);
  if (result == CommitResult::kFailed || result == CommitResult::kFailedMaybeLive) {
    // The columns stay dirty in memory; the next commit rewrites them. While the previous version
    // is surely the one on disk it may reuse the space this one took, so that a smaller commit
    // can still fit; otherwise that space stays taken, as it may hold the live version.
    if (result == CommitResult::kFailed && freeBefore) *allocator_ = *freeBefore;
    tocCopy_.clear();
    return false;
  }
  if (result == CommitResult::kEmpty && allocator_ != nullptr) {
    allocator_ = std::make_unique<Allocator>();
  }
  if (result == CommitResult::kWritten) {
    if (allocator_ != nullptr) *allocator_ = context.NewVersionSpace();
    reserves_.swap(nextReserves_);
    loadedFromAside_ = false;
    end_ = strategy_->Size() - strategy_->Base();
  }
  return strategy_->Failures() == 0 && Finish({});
}

void Persist::ReadAllStored(HandlerSequence& root) {
  // Every column reference of the current version must be known to the
  // free-space map before anything is placed.
  if (mode_ == StorageMode::kReadWrite) LoadAllTables(root);
  // Temporary columns go in every mode: the version written lacks them, so
  // what reads back after the commit must lack them too.
  root.DropColumns(false);
}

Persist::FileState Persist::CurrentFileState() {
  FileState state;
  state.size = strategy_->Size();
  state.headerBytes = std::max(strategy_->ReadAt(0, state.header.data(), kRecordSize), 0);
  return state;
}

// A persist made without a load has no version of the file to lose.
bool Persist::HoldsItsVersion() { return fileState_.size < 0 || CurrentFileState() == fileState_; }

bool Persist::Finish(OpenStatus status) {
  status_ = status;
  return status.Succeeded();
}

bool Persist::FinishDamaged() {
  strategy_->MarkDamaged();
  return Finish({OpenFailure::kDamaged});
}

void Persist::MarkUsedBoth(SaveContext& context, int32_t position, int32_t length) {
  context.FreeSpace().MarkUsed(position, length);
  context.NewVersionSpace().MarkUsed(position, length);
}

Persist::CommitResult Persist::SaveAll(SaveContext& context, HandlerSequence& root, int32_t end) {
  MarkUsedBoth(context, 1, kHeaderSize - 1);
  if (end > 0) {
    MarkUsedBoth(context, end - kTailSize, kTailSize + kRecordSize);
    // Behind a trailer the live tail is not at the physical end: keep it too.
    if (end_ > kTailSize && end_ != end) MarkUsedBoth(context, end_ - kTailSize, kTailSize);
    KeepSkipMarks(context, end);
  }
  Column toc(strategy_);
  std::vector<uint8_t> entry = LayOut(context, root, toc);
  const int32_t limit = TailLimit(context);
  if (!EndsWithinLimit(end, limit) || toc.Size() > kMaxTocLength) return CommitResult::kFailed;
  const bool changed = entry != tocCopy_;
  tocCopy_ = std::move(entry);
  if (mode_ == StorageMode::kReadWrite) nextReserves_ = context.Reserves();
  if (limit <= kHeaderSize + 3) return CommitResult::kEmpty;
  if (!changed) return CommitResult::kUnchanged;

  const int32_t tail = PlaceTail(context, end, limit);
  if (tail < 0) return CommitResult::kFailed;
  return WriteVersion(context, root, toc, tail, end);
}

int32_t Persist::TailLimit(SaveContext& context) {
  // In read-write mode the free-space map also holds the reserves of the columns this commit
  // placed, which the new version's map counts as free.
  const int32_t used = context.NewVersionSpace().UsedLimit();
  const int32_t held = context.FreeSpace().UsedLimit();
  return used < 0 || held < 0 ? -1 : std::max(used, held);
}


void Persist::KeepSkipMarks(SaveContext& context, int32_t end) {
  // Broken growing commits leave skip marks that lead the end scan from the physical end back to
  // the live tail; until this commit switches, none of them may be overwritten by a column.
  int32_t position = end - kRecordSize;
  Record record;
  while (position > end_ && position >= kHeaderSize &&
         strategy_->ReadAt(position, record.data(), kRecordSize) == kRecordSize &&
         IsSkipMark(record.data())) {
    MarkUsedBoth(context, position, kRecordSize);
    position -= DecodeTail(record.data()).n + kRecordSize;
  }
}

int32_t Persist::PlaceTail(SaveContext& context, int32_t end, int32_t limit) {
  if (limit == int64_t{end} + kRecordSize) {
    context.FreeSpace().MarkFree(end, kRecordSize);
    context.NewVersionSpace().MarkFree(end, kRecordSize);
    MarkUsedBoth(context, end - kTailSize, kTailSize);
    return end - kTailSize;
  }
  const int32_t tail = limit;
  // Until the switch the file ends with a skip mark that leads the end scan
  // back to the previous version's tail.
  WriteRecord(*strategy_, tail + kRecordSize, EncodeEndMark(tail + kRecordSize - end));
  strategy_->Flush(MapAfterFlush::kKeep);
  if (strategy_->Failures() != 0) return -1;
  const bool bigEndian = strategy_->IsSwapped();
  const int32_t toEnd = tail + kTailSize - end;
  WriteRecord(*strategy_, end,
              end == 0 ? EncodeHeader(bigEndian, toEnd) : EncodeGrowthMarker(bigEndian, toEnd));
  MarkUsedBoth(context, tail, kTailSize);
  return tail;
}

Persist::CommitResult Persist::WriteVersion(SaveContext& context, HandlerSequence& root,
                                            Column& toc, int32_t tail, int32_t end) {
  context.SaveSequence(root, true);
  context.SaveColumn(toc);
  const int32_t tocPosition = context.LastPosition();
  // Also when the tail takes the last 16 bytes of the file: those may be the trailer a broken
  // growing commit left (a skip mark behind an unwritten end mark) rather than a live tail. A
  // live tail already holds the mark and is not written again.
  const Record endMark = EncodeEndMark(tail);
  Record found{};
  if (strategy_->ReadAt(tail, found.data(), kRecordSize) != kRecordSize || found != endMark) {
    WriteRecord(*strategy_, tail, endMark);
  }
  if (tocPosition <= 0 || !context.PassesAgree() || strategy_->Failures() != 0) return CommitResult::kFailed;
  // The columns must be on disk before the pointer that makes them live.
  strategy_->Flush(MapAfterFlush::kKeep);
  if (strategy_->Failures() != 0) return CommitResult::kFailed;
  // Made before the pointer: once that is written, running out of memory must not stop the commit.
  std::optional<Allocator> settled = SettledSpace(context, tail, end);
  WriteRecord(*strategy_, tail + kRecordSize, EncodeTocPointer(toc.Size(), tocPosition));
  // A datafile that did not exist yet needs its header even when an earlier,
  // failed commit left bytes behind the base.
  if (mode_ == StorageMode::kReadWrite || end_ == 0) {
    strategy_->Flush(MapAfterFlush::kKeep);
    WriteRecord(*strategy_, 0, EncodeHeader(strategy_->IsSwapped(), tail + kTailSize));
  }
  strategy_->Flush(MapAfterFlush::kKeep);
  if (strategy_->Failures() != 0) return CommitResult::kFailedMaybeLive;
  const int32_t cutAt = settled ? SettleTail(context, *settled, TocRecord{toc.Size(), tocPosition}, tail) : -1;
  if (strategy_->Failures() != 0) return CommitResult::kFailedMaybeLive;
  Switch(context, root, cutAt);
  return CommitResult::kWritten;
}

std::optional<Allocator> Persist::SettledSpace(SaveContext& context, int32_t tail, int32_t end) {
  // Only a lone writer may cut: a reader of another version may still map the bytes.
  if (mode_ != StorageMode::kReadWrite || !strategy_->CanCut() ||
      int64_t{tail} + kTailSize != int64_t{strategy_->Size()} - strategy_->Base()) {
    return std::nullopt;
  }
  // Once the new version is live, the previous one's tail and what it alone used are free.
  Allocator settled = context.NewVersionSpace();
  settled.MarkFree(tail, kTailSize);
  if (end > 0) settled.MarkFree(end - kTailSize, kTailSize + kRecordSize);
  return settled;
}

int32_t Persist::SettleTail(SaveContext& context, Allocator& settled, TocRecord toc, int32_t tail) {
  const int32_t lower = std::max(settled.UsedLimit(), context.ReservedLimit());
  if (lower < kHeaderSize || int64_t{lower} + kTailSize > tail) return -1;
  // A second tail of the same version: whichever one the file ends with, it is this version. The
  // cut, which Switch makes, is what makes the lower one the end; the header never names more
  // than the file holds.
  WriteRecord(*strategy_, lower, EncodeEndMark(lower));
  WriteRecord(*strategy_, lower + kRecordSize, EncodeTocPointer(toc.length, toc.position));
  strategy_->Flush(MapAfterFlush::kKeep);
  WriteRecord(*strategy_, 0, EncodeHeader(strategy_->IsSwapped(), lower + kTailSize));
  strategy_->Flush(MapAfterFlush::kKeep);
  if (strategy_->Failures() != 0) return -1;
  settled.MarkUsed(lower, kTailSize);
  std::swap(context.NewVersionSpace(), settled);
  return lower + kTailSize;
}

std::vector<uint8_t> Persist::LayOut(SaveContext& context, HandlerSequence& root, Column& toc) {
  context.SwitchTarget(&toc);
  context.SaveSequence(root, true);
  context.SwitchTarget(nullptr);
  context.SaveColumn(toc);
  context.EndLayoutPass();
  return ContentOf(toc);
}

void Persist::Switch(SaveContext& context, HandlerSequence& root, int32_t cutAt) {
  context.AttachWritten();
  if (strategy_->MapStart() != nullptr) {
    root.ForEachTable([](HandlerSequence& table) {
      for (int i = 0; i < table.HandlerCount(); ++i) table.HandlerAt(i).Unmapped();
    });
  }
  // Should the cut fail, the skip mark at the old end keeps leading to the new tail.
  if (cutAt >= 0) static_cast<void>(strategy_->CutTo(cutAt));
  strategy_->Flush(MapAfterFlush::kRebuild);
}

bool Persist::SaveTo(HandlerSequence& root, bool bigEndian, Stream& stream) {
  StreamStrategy out(&stream);
  out.SetSwapped(bigEndian);
  // A fresh map with only the header used places the columns one after the
  // other from position 8, in walk order, and the table of contents last,
  // so the stream receives them in file order.
  SaveContext context(out, SaveTarget::kStream, StorageMode::kReadOnly, nullptr);
  MarkUsedBoth(context, 1, kHeaderSize - 1);
  Column toc(&out);
  LayOut(context, root, toc);
  const int32_t limit = context.NewVersionSpace().UsedLimit();
  if (!EndsWithinLimit(0, limit) || toc.Size() > kMaxTocLength) return false;
  WriteRecord(out, 0, EncodeHeader(bigEndian, limit + kTailSize));
  context.SaveSequence(root, true);
  context.SaveColumn(toc);
  if (!context.PassesAgree()) return false;
  WriteRecord(out, limit, EncodeEndMark(limit));
  WriteRecord(out, limit + kRecordSize, EncodeTocPointer(toc.Size(), limit - toc.Size()));
  return out.Failures() == 0;
}

bool Persist::CommitAside(HandlerSequence& root) {
  SaveContext context(*strategy_, SaveTarget::kDatafile, mode_, nullptr);
  context.UseAside(aside_.get());
  Column toc(strategy_);
  context.SwitchTarget(&toc);
  context.SaveSequence(root, true);
  context.SwitchTarget(nullptr);
  // The stored columns now read back from the aside store.
  context.AttachWritten();
  std::vector<uint8_t> entry = ContentOf(toc);
  if (entry != tocCopy_) {
    aside_->Store(-1, 0, toc);
    tocCopy_ = std::move(entry);
  }
  return strategy_->Failures() == 0;
}

int Persist::FreeSpace(int64_t& bytes) const {
  bytes = 0;
  return allocator_ != nullptr ? allocator_->CountFree(bytes) : -1;
}

bool Persist::SetAutoCommit(bool flag) { return std::exchange(autoCommit_, flag); }

bool Persist::CommitsOnRelease() const {
  return autoCommit_ && (mode_ != StorageMode::kReadOnly || aside_ != nullptr);
}

void Persist::OnRootRelease(HandlerSequence& root) {
  if (CommitsOnRelease()) (void)Commit(root, false);
}

void Persist::SetAside(std::unique_ptr<AsideTarget> aside) {
  aside_ = std::move(aside);
  strategy_->SetAsideSource(aside_ != nullptr ? this : nullptr);
}

std::unique_ptr<Persist> Persist::Reopen(bool full) && {
  auto fresh = ownedStrategy_ != nullptr ? std::make_unique<Persist>(std::move(ownedStrategy_), mode_)
                                         : std::make_unique<Persist>(*strategy_, mode_);
  fresh->autoCommit_ = std::exchange(autoCommit_, false);
  fresh->SetAside(full ? nullptr : std::move(aside_));
  aside_.reset();
  strategy_ = nullptr;
  return fresh;
}

std::unique_ptr<Persist> Persist::ReopenOn(std::unique_ptr<Strategy> strategy) && {
  auto fresh = std::make_unique<Persist>(std::move(strategy), mode_);
  fresh->autoCommit_ = std::exchange(autoCommit_, false);
  return fresh;
}

}  // namespace lodex
