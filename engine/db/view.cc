/*
 * Implements the View handle by forwarding each call to the counted sequence it holds. Writes run
 * inside UnlessOutOfMemory, so running out of memory gives the stated fallback (false, -1 or an
 * empty view) rather than throwing. Bulk inserts and transfers first insert empty rows and then
 * fill or swap them in. Find copies its criteria when needed, narrows the range with Restrict and
 * scans it with MatchesAt; Search and Locate are binary searches.
 */
#include "engine/db/view.h"

#include <algorithm>
#include <optional>

#include "engine/util/compare.h"
#include "engine/table/handler.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/out_of_memory.h"
#include "engine/persist/persist.h"
#include "engine/db/row.h"

namespace lodex {

namespace {

// True when the cursor is a row of a free-standing table held by one handle alone (as a `Row` is):
// its typed columns serve as criteria as they are, since no view reads through them.
bool IsPrivateRow(const Cursor& cursor) {
  // A private row has no persistence object, exactly one reference and no dependent sequences; any
  // of these could make a read of this view disturb the criteria's columns.
  const auto* table = dynamic_cast<const HandlerSequence*>(cursor.sequence);
  return table != nullptr && table->PersistOf() == nullptr && table->RefCount() == 1 &&
         table->DependentCount() == 0;
}

}  // namespace

View::View() : View(nullptr) {}

// A null sequence gives a fresh HandlerSequence, so sequence_ never holds null.
View::View(Sequence* sequence)
    : sequence_(sequence != nullptr ? sequence : new HandlerSequence()) {}

View::View(Stream& stream) {
  // Reset maps a null result to a new empty table, so a stream holding no view still leaves a
  // usable handle.
  SequenceRef<HandlerSequence> loaded = Persist::LoadFrom(stream);
  Reset(loaded.get());
}

// Builds a handle and assigns it over this one, so the old sequence's reference is released
// through the assignment.
void View::Reset(Sequence* sequence) { *this = View(sequence); }

int View::Size() const { return sequence_->RowCount(); }

bool View::SetSize(int n) {
  return UnlessOutOfMemory([&] { return sequence_->Resize(n); }, false);
}

int View::PropertyCount() const { return sequence_->HandlerCount(); }

Property View::PropertyAt(int i) const { return sequence_->HandlerAt(i).PropertyOf(); }

int View::PropertyIndex(int id) const { return sequence_->PropertyIndex(id); }

int View::PropertyIndexByName(std::string_view name) const {
  // A linear scan that returns the first match, so for duplicate names only the earliest column is
  // found.
  for (int i = 0; i < PropertyCount(); ++i) {
    if (CompareNoCase(PropertyAt(i).Name(), name) == 0) return i;
  }
  return -1;
}

int View::AddProperty(const Property& prop) {
  return UnlessOutOfMemory([&] { return sequence_->FindOrAddProperty(prop); }, -1);
}

std::optional<std::string> View::Describe() const { return sequence_->Describe(); }

bool View::GetCell(int row, int col, Bytes& out) const {
  // The column index is turned into its property id before the read.
  return sequence_->GetValue(row, sequence_->PropIdAt(col), out);
}

bool View::SetCell(int row, int col, const Bytes& value) {
  // Only WriteResult::kStored counts as success; any other result gives false.
  return UnlessOutOfMemory(
      [&] { return sequence_->SetValue(row, PropertyAt(col), value) == WriteResult::kStored; }, false);
}

bool View::SetRow(int i, const RowRef& source) {
  return UnlessOutOfMemory([&] { return sequence_->SetRow(i, source.AsCursor()); }, false);
}

int View::AppendRow(const RowRef& source) {
  // The size is taken before the insert, so it is the new row's index: in a view of 5 rows the
  // copy lands at row 5.
  int at = Size();
  return InsertRows(at, source, 1) ? at : -1;
}

int View::AppendColumns(int count, const std::vector<ColumnValues>& columns) {
  const int at = Size();
  return sequence_->AppendColumns(count, columns.data(), static_cast<int>(columns.size())) ? at : -1;
}

bool View::InsertRows(int i, const RowRef& source, int count) {
  // A zero or negative count is a successful no-op and never reaches the sequence.
  return count <= 0 ||
         UnlessOutOfMemory([&] { return sequence_->InsertRows(i, source.AsCursor(), count); }, false);
}

bool View::InsertView(int i, const View& other) {
  return UnlessOutOfMemory([&] { return InsertViewRows(i, other); }, false);
}

bool View::InsertViewRows(int i, const View& other) {
  int n = other.Size();
  if (n <= 0) return true;
  Row empty;
  // Inserting n empty rows first lets a failed copy undo everything by removing those same rows.
  if (!sequence_->InsertRows(i, empty.AsCursor(), n)) return false;
  // When inserting a view into itself, the source rows from i on moved up by n.
  bool self = other.sequence_.get() == sequence_.get();
  for (int k = 0; k < n; ++k) {
    // For self-insertion with i=2 and n=3, source rows 0 and 1 stay put, but old row 2 now sits at
    // 5, so k=2 reads row 5.
    int from = self && k >= i ? k + n : k;
    if (!sequence_->SetRow(i + k, other.RowAt(from).AsCursor())) {
      sequence_->RemoveRows(i, n);
      return false;
    }
  }
  return true;
}

void View::RemoveRows(int i, int count) {
  if (count > 0) sequence_->RemoveRows(i, count);
}

void View::TransferRows(int from, int count, View& dest, int destPos) {
  // A negative count means every row from `from` to the end; a negative destPos means the end of
  // dest.
  if (count < 0) count = Size() - from;
  if (destPos < 0) destPos = dest.Size();
  if (count <= 0) return;
  Row empty;
  if (!dest.sequence_->InsertRows(destPos, empty.AsCursor(), count)) return;
  bool same = dest.sequence_.get() == sequence_.get();
  // Within one view, the empty rows inserted at or before `from` push the source up: from 4,
  // destPos 1 and count 2 leave the source at rows 6 and 7.
  if (same && from >= destPos) from += count;
  // Each exchange puts a source row into its empty slot and leaves an empty row behind; RemoveRows
  // then drops those emptied rows.
  for (int i = 0; i < count; ++i) ExchangeRow(from + i, dest, destPos + i);
  RemoveRows(from, count);
}

void View::ExchangeRow(int row, View& dest, int destRow) {
  auto* mine = dynamic_cast<HandlerSequence*>(sequence_.get());
  auto* theirs = dynamic_cast<HandlerSequence*>(dest.sequence_.get());
  // Between two stored tables the rows are exchanged whole, so their subviews move with them.
  if (mine != nullptr && theirs != nullptr) {
    mine->ExchangeRows(row, *theirs, destRow);
    return;
  }
  // Computed views have no subview tables to re-parent: swap copies of the values.
  for (int col = 0; col < PropertyCount(); ++col) {
    Property prop = PropertyAt(col);
    Bytes a, b;
    // A cell that either side cannot read is left unchanged on both sides.
    if (!GetCell(row, col, a) || !dest.GetCell(destRow, col, b)) continue;
    Bytes aCopy(a.Contents(), a.Size(), true);
    Bytes bCopy(b.Contents(), b.Size(), true);
    sequence_->SetValue(row, prop, bCopy);
    dest.sequence_->SetValue(destRow, dest.PropertyAt(col), aCopy);
  }
}

View View::Clone() const {
  return UnlessOutOfMemory(
      [&] {
        View result;
        // The AddProperty results are ignored; a property that cannot be added is simply missing
        // from the clone.
        for (int i = 0; i < PropertyCount(); ++i) (void)result.AddProperty(PropertyAt(i));
        return result;
      },
      [] { return View(); });
}

View View::Copy() const {
  return UnlessOutOfMemory(
      [&] {
        // When InsertView fails, the copy keeps its properties but holds no rows.
        View result = Clone();
        (void)result.InsertView(0, *this);
        return result;
      },
      [] { return View(); });
}

int View::IndexOf(const Cursor& cursor) const {
  if (cursor.sequence == nullptr) return -1;
  return cursor.sequence->MapIndex(cursor.row, sequence_.get());
}

int View::Restrict(const RowRef& criteria, int& first, int& count) const {
  return sequence_->Restrict(criteria.AsCursor(), first, count) ? 0 : -1;
}

int View::Find(const RowRef& criteria, int start) const {
  std::optional<Row> copy;
  Cursor key = criteria.AsCursor();
  // Criteria that are a row of this very view, or of any shared table, are copied into a private
  // Row first.
  if (key.sequence == sequence_.get() || !IsPrivateRow(key)) {
    // A copy gives every criteria property a typed column of its own, which no read of this view
    // disturbs.
    copy.emplace(criteria);
    key = copy->AsCursor();
  }
  // A negative start counts from row 0, and count covers every row from there to the end.
  int first = start < 0 ? 0 : start;
  int count = Size() - first;
  if (Restrict(RowRef(key), first, count) < 0) return -1;
  for (int r = first; r < first + count; ++r) {
    if (MatchesAt(key, r)) return r;
  }
  return -1;
}

bool View::MatchesAt(const Cursor& key, int row) const {
  Sequence& keySeq = *key.sequence;
  for (int k = 0; k < keySeq.HandlerCount(); ++k) {
    Handler& handler = keySeq.HandlerAt(k);
    Bytes value;
    // A property the row cannot supply is compared as the handler's cleared value, its type
    // default.
    if (!sequence_->GetValue(row, handler.PropId(), value)) handler.ClearBytes(value);
    if (handler.CompareAt(key.row, value) != 0) return false;
  }
  return true;
}

int View::Search(const RowRef& key) const {
  // lo and hi are sentinels: every row at or below lo compares less than the key and every row at
  // or above hi does not, so an empty view returns 0.
  int lo = -1;
  int hi = Size();
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    if (sequence_->Compare(mid, key.AsCursor()) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

int View::Locate(const RowRef& key, int* pos) const {
  Sequence& keySeq = *key.GetSequence();
  auto keyVersusRow = [&](int row) {
    // The key's own sequence does the comparing, so only the key's columns take part.
    return keySeq.Compare(key.Row(), Cursor{sequence_.get(), row});
  };
  int size = Size();
  int lo = -1;
  int hi = size;
  while (lo + 1 != hi) {
    int mid = (lo + hi) >> 1;
    (keyVersusRow(mid) <= 0 ? hi : lo) = mid;
  }
  // The first search finds the first row not less than the key; the second finds the first row
  // greater than it. With rows keyed 1,3,3,3,5 and key 3, hi is 1 and hi2 is 4, so 3 is returned.
  if (pos != nullptr) *pos = hi;
  // When no row equals the key, pos still receives the insertion point and the count is 0.
  if (hi == size || keyVersusRow(hi) != 0) return 0;
  int lo2 = -1;
  int hi2 = size;
  while (lo2 + 1 != hi2) {
    int mid = (lo2 + hi2) >> 1;
    (keyVersusRow(mid) < 0 ? hi2 : lo2) = mid;
  }
  return hi2 - hi;
}

int View::Compare(const View& other) const { return CompareTables(sequence_.get(), other.sequence_.get()); }

}  // namespace lodex
