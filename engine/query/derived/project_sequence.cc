/*
 * Maps a projection's columns onto base columns. columnMap_ and columnIds_ hold the positions and
 * ids of the explicitly shown columns, and a non-fixed projection reaches any further base columns
 * by offset. Reads reach the base only for the properties shown here. Writes and row changes go
 * straight to the base, after which a fixed projection adopts any columns the base had to create.
 * BaseColumnsChanged rebuilds the mapping by property id.
 */
#include "engine/query/derived/project_sequence.h"

#include <algorithm>

#include "engine/table/handler.h"

namespace lodex {

ProjectSequence::ProjectSequence(Sequence& base, Sequence& input, bool reorder, Sequence* omitted)
    : DerivedSequence(base), fixedColumns_(!reorder && omitted == nullptr) {
  for (int j = 0; omitted != nullptr && j < omitted->HandlerCount(); ++j) {
    omittedIds_.push_back(omitted->PropIdAt(j));
  }
  for (int j = 0; j < input.HandlerCount(); ++j) {
    const int id = input.PropIdAt(j);
    const int b = base.PropertyIndex(id);
    // Input properties that the base lacks are skipped entirely.
    if (b < 0) continue;
    if (omitted != nullptr && omitted->PropertyIndex(id) >= 0) {
      // Omitted properties are counted rather than shown. A non-fixed HandlerCount subtracts this
      // count from the base's column count.
      ++omitCount_;
    } else {
      Show(b);
    }
  }
  if (reorder) {
    // leading_ marks where the input-ordered columns end and the remaining base columns begin. For
    // example, base a, b, c with input c, a shows c, a, b.
    leading_ = static_cast<int>(columnMap_.size());
    for (int j = 0; j < base.HandlerCount(); ++j) {
      if (input.PropertyIndex(base.PropIdAt(j)) < 0) Show(j);
    }
  }
}

void ProjectSequence::Show(int column) {
  columnMap_.push_back(column);
  columnIds_.push_back(Base().PropIdAt(column));
}

void ProjectSequence::BaseColumnsChanged() {
  // A fixed projection keeps every column it shows; one that follows its base keeps its leading
  // ones and shows the others in the base's new order.
  const std::vector<int32_t> shown = std::move(columnIds_);
  // A fixed projection rechecks every id it shows. A following projection rechecks only its
  // leading ids and then re-adds the rest.
  const int kept = fixedColumns_ ? static_cast<int>(shown.size()) : leading_;
  columnIds_.clear();
  columnMap_.clear();
  for (int k = 0; k < kept; ++k) {
    // Ids the base no longer has are dropped.
    if (const int column = Base().PropertyIndex(shown[k]); column >= 0) Show(column);
  }
  if (!fixedColumns_) leading_ = static_cast<int>(columnMap_.size());
  omitCount_ = 0;
  for (const int32_t id : omittedIds_) omitCount_ += Base().PropertyIndex(id) >= 0 ? 1 : 0;
  // Base columns that are neither shown nor omitted are appended in base order.
  for (int j = 0; !fixedColumns_ && j < Base().HandlerCount(); ++j) {
    const int32_t id = Base().PropIdAt(j);
    if (std::find(columnIds_.begin(), columnIds_.end(), id) == columnIds_.end() &&
        std::find(omittedIds_.begin(), omittedIds_.end(), id) == omittedIds_.end()) {
      Show(j);
    }
  }
  DerivedSequence::BaseColumnsChanged();
}

int ProjectSequence::HandlerCount() const {
  const int mapped = static_cast<int>(columnMap_.size());
  // A fixed projection counts its mapped columns. A following one counts every base column minus
  // the omitted ones still present.
  return fixedColumns_ ? mapped : Base().HandlerCount() - omitCount_;
}

int ProjectSequence::BaseColumn(int i) const {
  // Columns beyond the explicit map are taken by offset. With 2 mapped columns and omitCount_ 1,
  // column 3 is base column 4.
  return i < static_cast<int>(columnMap_.size()) ? columnMap_[i] : i + omitCount_;
}

Handler& ProjectSequence::HandlerAt(int i) { return Base().HandlerAt(BaseColumn(i)); }

Sequence* ProjectSequence::HandlerOwner(int i) { return Base().HandlerOwner(BaseColumn(i)); }

int ProjectSequence::AddHandler(std::unique_ptr<Handler> handler) {
  const int added = Base().AddHandler(std::move(handler));
  // A following projection sees the new base column through the offset. Its index here is the base
  // index less omitCount_.
  if (!fixedColumns_) return added - omitCount_;
  columnMap_.push_back(added);
  return static_cast<int>(columnMap_.size()) - 1;
}

void ProjectSequence::AdoptColumnsFrom(int from) {
  // There is nothing to adopt when the base did not grow past `from`.
  if (!fixedColumns_ || from == Base().HandlerCount()) return;
  for (int j = from; j < Base().HandlerCount(); ++j) Show(j);
  // The change that brought the columns was announced while they were hidden.
  RebuildDependents();
}

int ProjectSequence::ItemSize(int row, int propId) {
  // Returns -1 for a property this view hides, even when the base has it.
  return PropertyIndex(propId) < 0 ? -1 : Base().ItemSize(row, propId);
}

Handler* ProjectSequence::ReadingHandler(int) { return nullptr; }

bool ProjectSequence::GetValue(int row, int propId, Bytes& out) {
  return PropertyIndex(propId) >= 0 && Base().GetValue(row, propId, out);
}

WriteResult ProjectSequence::SetValue(int row, const Property& prop, const Bytes& value) {
  // The base column count is taken before the write, so that columns the write creates can be
  // found and adopted afterwards.
  const int columns = Base().HandlerCount();
  const WriteResult stored = Base().SetValue(row, prop, value);
  AdoptColumnsFrom(columns);
  return stored;
}

bool ProjectSequence::SetRow(int row, const Cursor& cursor) {
  if (row < 0 || row >= RowCount() || CheckRowOf(cursor) != WriteResult::kStored) return false;
  Sequence& source = *cursor.sequence;
  Bytes value;
  for (int i = 0; i < source.HandlerCount(); ++i) {
    Handler& from = source.HandlerAt(i);
    // A property the projection leaves out keeps its base value.
    if (PropertyIndex(from.PropId()) < 0 && Base().PropertyIndex(from.PropId()) >= 0) continue;
    // The cursor row is mapped to the sequence that owns column i before that column is read.
    from.GetBytes(source.MapIndex(cursor.row, source.HandlerOwner(i)), value, true);
    if (SetValue(row, from.PropertyOf(), value) != WriteResult::kStored) return false;
  }
  // In the second pass, shown columns the cursor lacks are reset to their handler's cleared value.
  for (int k = 0; k < HandlerCount(); ++k) {
    Handler& to = HandlerAt(k);
    if (source.PropertyIndex(to.PropId()) >= 0) continue;
    to.ClearBytes(value);
    if (SetValue(row, to.PropertyOf(), value) != WriteResult::kStored) return false;
  }
  return true;
}

bool ProjectSequence::InsertRows(int row, const Cursor& cursor, int count) {
  const int columns = Base().HandlerCount();
  const bool inserted = Base().InsertRows(row, cursor, count);
  AdoptColumnsFrom(columns);
  return inserted;
}

void ProjectSequence::RemoveRows(int row, int count) { Base().RemoveRows(row, count); }

void ProjectSequence::MoveRow(int from, int to) { Base().MoveRow(from, to); }

}  // namespace lodex
