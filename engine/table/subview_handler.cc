/*
 * Keeps one subview table per row of the owner's subview column, in subviews_, parallel to the
 * owner's rows, with a null entry for a row that has no subview. The stored entries lie back to
 * back in the structure_ column and are parsed lazily: LoadUpTo reads them in row order up to the
 * row asked for, and parsedRows_ and parsedBytes_ let a later call resume where the last one
 * stopped. Insert, Remove, MoveItem and ExchangeSubview first load every entry, so the vector
 * matches the rows, then reattach structure_, whose entries no longer line up with the rows. Save
 * writes every subview again and rewrites structure_ only when its bytes differ.
 */
#include "engine/table/subview_handler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/table/entry_reader.h"
#include "engine/table/read_position.h"
#include "engine/table/column_writer.h"

namespace lodex {

namespace {

// Fills `target` with a copy of every row of `source`, creating the columns it lacks. Running out
// of memory is thrown on, to the operation that started the copy.
void CopyRows(Sequence& source, HandlerSequence& target) {
  // A refused resize is thrown as bad_alloc, the one failure the callers recover from.
  if (!target.Resize(source.RowCount())) throw std::bad_alloc();
  Bytes item;
  for (int i = 0; i < source.HandlerCount(); ++i) {
    Handler& from = source.HandlerAt(i);
    Sequence* owner = source.HandlerOwner(i);
    const int column = target.FindOrAddProperty(from.PropertyOf());
    // FindOrAddProperty gives -1 both for a property without an id and when memory runs out; only
    // the second is a failure.
    if (column < 0) {
      if (from.PropId() < 0) continue;  // a property without an id names no column
      throw std::bad_alloc();
    }
    Handler& to = target.HandlerAt(column);
    for (int row = 0; row < source.RowCount(); ++row) {
      // The row is mapped into the numbering of the sequence that owns this handler, which may
      // differ from the source's own.
      from.GetBytes(source.MapIndex(row, owner), item, false);
      to.Set(row, item);
    }
  }
}

bool SameContent(Column& a, Column& b) {
  // Sizes are compared first, so the memcmp below covers both columns exactly; two empty columns
  // match without reading.
  if (a.Size() != b.Size()) return false;
  if (a.Size() == 0) return true;
  Bytes left;
  Bytes right;
  a.ReadRange(0, a.Size(), left, true);
  b.ReadRange(0, b.Size(), right, true);
  return std::memcmp(left.Contents(), right.Contents(), static_cast<size_t>(left.Size())) == 0;
}

}  // namespace

SubviewHandler::SubviewHandler(const Property& prop, HandlerSequence& owner)
    : TypedHandler(prop, owner), structure_(ColumnStrategy()) {}

SubviewHandler::~SubviewHandler() {
  for (SubviewRef& subview : subviews_) {
    if (subview) ReleaseSubview(subview);
  }
}

void SubviewHandler::ReleaseSubview(SubviewRef& subview) {
  // The structure is released and the columns dropped before the last reference held here goes.
  subview->ReleaseStructure();
  subview->DropColumns(true);
  subview.reset();
}

void SubviewHandler::InvalidateStructure() { structure_.AttachAt(0, 0); }

bool SubviewHandler::IsDroppable(const SubviewRef& subview) const {
  // An empty subview that nobody else references can be dropped: a later read makes a new, equally
  // empty one.
  return subview->RowCount() == 0 && subview->RefCount() == 1;
}

int SubviewHandler::ColumnIndex() const { return Owner().PropertyIndex(PropId()); }

HandlerSequence& SubviewHandler::SubviewOrNew(int row) {
  if (HandlerSequence* subview = SubviewAt(row)) return *subview;
  return MakeSubview(row);
}

HandlerSequence& SubviewHandler::MakeSubview(int row) {
  // Any subview already at this row is released by the assignment.
  subviews_[row] = SubviewRef(HandlerSequence::CreateSubview(Owner(), ColumnIndex()));
  return *subviews_[row];
}

// The parse progress is reset together with the vector, so LoadUpTo starts again at the first byte
// of the newly read structure_.
void SubviewHandler::Define(int rows, ReadPosition* position) {
  for (SubviewRef& subview : subviews_) {
    if (!subview) continue;
    subview->ReleaseStructure();
    subview->DropColumns(true);
    subview->UnmappedAll();
    subview.reset();
  }
  loaded_ = false;
  parsedRows_ = 0;
  parsedBytes_ = 0;
  subviews_.clear();
  subviews_.resize(rows);
  if (position != nullptr) position->ReadLocation(structure_);
}

void SubviewHandler::OldDefine(char, EntryReader& reader) {
  // The old layout gives each row's row count inline in `reader`, so structure_ holds nothing left
  // to parse and loading is marked finished at once.
  Define(Owner().RowCount(), nullptr);
  FinishLoad();
  for (size_t row = 0; row < subviews_.size(); ++row) {
    int32_t rows = 0;
    if (!reader.ReadVarint(&rows) || !reader.TakeRows(rows)) return;
    if (rows == 0) continue;
    HandlerSequence& subview = MakeSubview(static_cast<int>(row));
    // No table this deep takes rows (as for the current layout).
    if (LiesTooDeep(subview)) {
      // Rows after this one keep no subview.
      if (ColumnStrategy() != nullptr) ColumnStrategy()->MarkDamaged();
      return;
    }
    const Field* node = subview.Node();
    if (node != nullptr && node->HasSubviewColumn() && !reader.TakeEntries(rows)) return;
    subview.SetRowCount(rows);
    subview.OldDefineAll(reader);
  }
}

void SubviewHandler::Load() { LoadUpTo(subviews_.size()); }

void SubviewHandler::LoadUpTo(size_t rows) {
  // Rows are parsed in order, so when row 4 is asked for and parsedRows_ is already 6, it is
  // loaded.
  if (loaded_ || parsedRows_ >= rows) return;
  if (structure_.Size() == 0) {
    FinishLoad();
    return;
  }
  Bytes entries;
  // The whole column is read on each call; parsing resumes at parsedBytes_ within it.
  const uint8_t* bytes = structure_.ReadRange(0, structure_.Size(), entries, true);
  ReadPosition position{bytes + parsedBytes_, bytes + structure_.Size(), Owner().PersistOf()};
  if (!LoadEntries(position, rows)) {
    // Entries missing for some rows: those rows keep no subview.
    if (ColumnStrategy() != nullptr) ColumnStrategy()->MarkDamaged();
    FinishLoad();
    return;
  }
  parsedBytes_ = static_cast<size_t>(position.cursor - bytes);
  // Loading finishes once the last row is parsed; until then parsedBytes_ marks where the next
  // call resumes.
  if (parsedRows_ == subviews_.size()) FinishLoad();
}

bool SubviewHandler::LoadEntries(ReadPosition& entries, size_t rows) {
  for (; parsedRows_ < rows; ++parsedRows_) {
    const uint8_t* start = entries.cursor;
    int32_t reserved = 0;
    int32_t count = 0;
    // Each entry starts with two varints. A count of 0 or less means no subview, and those two
    // varints are the whole entry (Save writes 0, 0 for such rows). Otherwise the cursor is
    // rewound so Prepare reads the entry from its start.
    if (!entries.ReadVarint(&reserved) || !entries.ReadVarint(&count)) return false;
    if (count <= 0) continue;
    entries.cursor = start;
    MakeSubview(static_cast<int>(parsedRows_)).Prepare(entries, false);
  }
  return true;
}

void SubviewHandler::FinishLoad() {
  loaded_ = true;
  parsedRows_ = subviews_.size();
}

HandlerSequence* SubviewHandler::SubviewAt(int row) {
  // The argument is a number of rows, so row 3 needs 4 parsed.
  LoadUpTo(static_cast<size_t>(row) + 1);
  return subviews_[row].get();
}

bool SubviewHandler::HasSubview(int row) { return SubviewAt(row) != nullptr; }

int SubviewHandler::ItemSize(int row) {
  HandlerSequence* subview = SubviewAt(row);
  return subview == nullptr ? 0 : subview->RowCount();
}

const uint8_t* SubviewHandler::Get(int row, int& length) {
  // The pointer is kept in a buffer that takes turns, so the item stays valid across one further
  // read, as GetValue requires. An empty row gets a new subview, so the item always refers to a
  // table.
  Sequence*& reference = lastReads_.Next();
  reference = &SubviewOrNew(row);
  length = sizeof reference;
  return reinterpret_cast<const uint8_t*>(&reference);
}

void SubviewHandler::Set(int row, const Bytes& value) {
  Sequence* source = SubviewIn(value);
  if (source == SubviewAt(row)) return;
  // The reference keeps the source alive when it lies inside the old subview, which is released
  // below.
  SequenceRef<> keep(source);
  if (source != nullptr && Owner().LiesWithin(*source)) {
    // The source holds this table: copying it would reach the copy being made, so its rows are
    // first copied as they are into a table of their own.
    SequenceRef<HandlerSequence> copy(new HandlerSequence());
    CopyRows(*source, *copy);
    keep = SequenceRef<>(copy.get());
    source = copy.get();
  }
  // The copy is made aside and the old subview goes only after it: the source may lie inside it,
  // and a copy that runs out of memory leaves the row as it was.
  SubviewRef copied;
  if (source != nullptr) {
    copied = SubviewRef(HandlerSequence::CreateSubview(Owner(), ColumnIndex()));
    CopyRows(*source, *copied);
  }
  SubviewRef old = std::exchange(subviews_[row], std::move(copied));
  if (old) ReleaseSubview(old);
}

void SubviewHandler::Insert(int row, const Bytes&, int count) {
  if (count <= 0) return;
  Load();
  // The position is clamped to the vector's end.
  auto at = subviews_.begin() + std::min(static_cast<size_t>(row), subviews_.size());
  subviews_.insert(at, static_cast<size_t>(count), SubviewRef());
  InvalidateStructure();
}

void SubviewHandler::Remove(int row, int count) {
  if (count <= 0) return;
  Load();
  auto first = subviews_.begin() + row;
  auto last = first + count;
  for (auto it = first; it != last; ++it) {
    if (*it) ReleaseSubview(*it);
  }
  subviews_.erase(first, last);
  InvalidateStructure();
}

void SubviewHandler::MoveItem(int from, int to) {
  if (from == to) return;
  Load();
  auto first = subviews_.begin();
  if (from < to) {
    // Moving from 1 to 4 rotates entries 1..3 into 2, 3, 1, so the moved one ends before the entry
    // that was at 4. Moving from 2 to 0 rotates 0..2 into 2, 0, 1.
    std::rotate(first + from, first + from + 1, first + to);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
  InvalidateStructure();
}

void SubviewHandler::ExchangeSubview(int row, SubviewHandler& other, int otherRow) {
  Load();
  other.Load();
  std::swap(subviews_[row], other.subviews_[otherRow]);
  // After the swap each subview is told its new owner and column, which ColumnIndex looks up
  // again.
  if (subviews_[row]) subviews_[row]->Reparent(Owner(), ColumnIndex());
  if (other.subviews_[otherRow]) other.subviews_[otherRow]->Reparent(other.Owner(), other.ColumnIndex());
  InvalidateStructure();
  other.InvalidateStructure();
}

void SubviewHandler::FlipBytes() {
  Load();
  for (size_t row = 0; row < subviews_.size(); ++row) {
    // SubviewOrNew also makes subviews for rows that have none.
    HandlerSequence& subview = SubviewOrNew(static_cast<int>(row));
    subview.FlipBytesAll();
  }
}

void SubviewHandler::Save(ColumnWriter& context) {
  Load();
  Column entries(ColumnStrategy());
  // The entries go into a column of their own; the previous target is restored afterwards.
  Column* previous = context.SwitchTarget(&entries);
  for (SubviewRef& subview : subviews_) {
    if (!subview) {
      context.PutVarint(0);
      context.PutVarint(0);
      continue;
    }
    context.SaveSequence(*subview, false);
    // A dropped subview is saved first, so its entry stays in the structure.
    if (IsDroppable(subview)) subview.reset();
  }
  context.SwitchTarget(previous);
  // Rewriting only on a difference leaves an unchanged structure_ as it was.
  if (!SameContent(entries, structure_)) {
    structure_.AttachAt(0, 0);
    if (entries.Size() > 0) {
      Bytes content;
      entries.ReadRange(0, entries.Size(), content, true);
      structure_.InsertBytes(0, entries.Size());
      structure_.WriteRange(0, content);
    }
  }
  context.SaveColumn(structure_);
}

void SubviewHandler::DropRebuildable() {
  // Only the subviews made so far hold anything to drop; rows not read yet hold none.
  for (SubviewRef& subview : subviews_) {
    if (subview) subview->DropRebuildableAll();
  }
}

void SubviewHandler::Unmapped() {
  for (SubviewRef& subview : subviews_) {
    if (!subview) continue;
    subview->UnmappedAll();
    // As in Save, empty unshared subviews are let go.
    if (IsDroppable(subview)) subview.reset();
  }
  structure_.DropSegments();
}

}  // namespace lodex
