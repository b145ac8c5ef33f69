// Sequence: the abstract container of rows behind every view. Its columns
// are reached through Handler objects, one per property; stored tables,
// derived views and computed views all implement this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/util/taking_turns.h"
#include "engine/util/write_result.h"

namespace lodex {

class ChangeListener;
class Handler;
class IntColumn;
class StringHandler;
class Sequence;

// One column of a sequence, looked up once for reading many of its cells: each read gives what
// Sequence::GetValue gives, in one call into the column's handler where the sequence reads its
// handlers' items (stored tables and most views), without the property lookup per cell. The
// typed reads take a stored table's numbers and texts straight from its columns, without the
// handler's calls; on any other column they read the item and take the value from it.
// Valid while the sequence's columns stay as they were (no column added or removed).
class ColumnReader {
 public:
  ColumnReader(Sequence& sequence, int propId);

  bool Present() const { return column_ >= 0; }
  // The column's type letter; 0 when the sequence has no such column.
  char Type() const { return type_; }
  // The item at `row`, borrowed as GetValue borrows it; left as it is when the column is absent.
  void Read(int row, Bytes& out) const;
  // The number at `row` as a cell of the column's type holds it: the item's first 4 bytes as an
  // integer (I) or a float (F), its 8 bytes as an integer (L) or a double (D), zero-padded when
  // shorter. REQUIRES: Type() is that type (ReadInteger: I or L; ReadReal: F or D).
  int64_t ReadInteger(int row) const;
  double ReadReal(int row) const;
  // The text at `row` of an S column: the item up to its first zero byte, never past its end.
  // It lies in the column or in `scratch`, and stays valid as long as a borrowed item would.
  // REQUIRES: Type() is S.
  std::string_view ReadText(int row, Bytes& scratch) const;
  // ReadText gives texts where they lie in a stored column, valid while the column is unchanged
  // (not in `scratch`, nor in a view's buffer that the next reads reuse).
  bool ReadsTextsInPlace() const { return texts_ != nullptr; }

 private:
  Sequence* sequence_;
  int propId_;
  int column_;
  char type_ = 0;
  Handler* handler_ = nullptr;
  // The stored columns the typed reads take values from; null where they read items.
  IntColumn* numbers_ = nullptr;
  StringHandler* texts_ = nullptr;
};
class TableStore;
struct ChangeNotice;

// One column of rows appended column by column (Sequence::AppendColumns): its property and one
// value per row, each an item of the property's type (empty: the type's default). The values are
// given one Bytes each, or packed: back to back in one buffer, so that a caller holding them so
// makes no Bytes per value.
struct ColumnValues {
  Property property;
  // One item per row; null when the items are packed.
  const Bytes* values = nullptr;
  // The packed items: item i is packed[ends[i - 1], ends[i]) (from 0 for item 0); without ends,
  // each item is as wide as its number type's values (I and F 4 bytes, L and D 8).
  const uint8_t* packed = nullptr;
  const size_t* ends = nullptr;
};

// A reference-counted row container. The count starts at 0: the creator adds
// the first reference, and Release() deletes the sequence when it drops to 0.
class Sequence {
 public:
  Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Row comparison: each of this sequence's columns in order against the
  // cursor row's value of the same property (the type default when absent);
  // the first non-zero result decides.
  virtual int Compare(int row, const Cursor& cursor);
  // Narrows the range [first, first + count) that a linear search for the
  // criteria has to scan; false when nothing can match. Base: no narrowing.
  virtual bool Restrict(const Cursor& criteria, int& first, int& count);
  // `row` of this sequence as a row of `other`: itself when other is this
  // sequence, -1 otherwise.
  virtual int MapIndex(int row, const Sequence* other) const;
  virtual int RowCount() const = 0;
  // The number of items each of this sequence's handlers holds: its own row count, or for a view that
  // shows another sequence's handlers, that sequence's. A column added here is filled to this count.
  virtual int HandlerRowCount() const;
  // Inserts `count` copies of the cursor's row before `row`, creating the
  // columns the cursor has and this sequence lacks. A row that holds this
  // sequence in a subview, or that lies in a subview of this sequence, is
  // copied as it was before the insertion. False,
  // with no row inserted, when the rows do not fit in memory or in the row
  // range, or when a value does not convert (CheckRowOf) (the columns the
  // cursor brought along may stay, holding defaults).
  virtual bool InsertRows(int row, const Cursor& cursor, int count);
  virtual void RemoveRows(int row, int count);
  // Moves row `from` so that it ends up before the row that was at `to`.
  virtual void MoveRow(int from, int to);
  virtual int HandlerCount() const = 0;
  virtual Handler& HandlerAt(int i) = 0;
  // The sequence whose row numbering handler i uses.
  virtual Sequence* HandlerOwner(int i) = 0;
  // Appends a column; returns its index.
  virtual int AddHandler(std::unique_ptr<Handler> handler) = 0;
  // Makes (but does not add) a handler suited to this sequence for `prop`.
  virtual std::unique_ptr<Handler> CreateHandler(const Property& prop) = 0;
  // The structure description of this sequence, or nothing when it has none.
  virtual std::optional<std::string> Describe();
  // Size of the item at `row` of the column with property id `propId`;
  // -1 when the column is absent.
  virtual int ItemSize(int row, int propId);
  // Borrows the item at `row` of column `propId` into `out`; false when the
  // column is absent. The one lifetime rule of every value read, whatever
  // the column or view: the bytes stay valid until the next change to the
  // sequence that holds them, and across one further read, so that two
  // values read one after the other can be compared without copies; the
  // second read after this one may overwrite them. Every handler's Get
  // keeps this rule.
  virtual bool GetValue(int row, int propId, Bytes& out);
  // The handler whose items GetValue reads for column `column`: the column's own, unless this
  // sequence reads its values another way (then null, and GetValue is the way to read them).
  virtual Handler* ReadingHandler(int column);
  // Stores `value`, an item of the property's type (the column's default
  // when empty), creating the column with that type when it is missing. The
  // one gate of every cell write: a value whose type differs from the
  // column's is stored converted by value (ConvertForWrite), never as its
  // bytes. Stores nothing, with the reason, for a row outside
  // [0, RowCount()), a property without an id, a value that does not
  // convert, or when the column or the value does not fit in memory.
  virtual WriteResult SetValue(int row, const Property& prop, const Bytes& value);
  // Appends `count` rows column by column: each column of `columns` takes its values, converted as
  // SetValue converts (a column created when missing), the other columns their type defaults.
  // Without dependents or listeners to notify, a column of this sequence's own takes its values
  // straight, without a notice or a lookup per value. All or nothing: false, with no row appended,
  // when a value does not convert, when the rows do not fit in memory or in the row range, when
  // the same property comes twice, or when a column has no values (packed items without ends
  // must be numbers) (the columns the call added may stay, holding defaults). REQUIRES: no value
  // lies in a cell of this sequence.
  bool AppendColumns(int count, const ColumnValues* columns, int columnCount);
  // The most columns AppendRowItems takes (a larger table appends through AppendColumns).
  static constexpr int kMostRowItems = 32;
  // Appends one row given by column: items[k], for each of the `count` columns (count must be
  // HandlerCount()), is an item of column k's own type, or null or empty for the column's default.
  // Each column writes its item behind its last one. False, with nothing changed, when a column
  // given an item is a subview or lies in another table, when dependents or listeners want
  // notices, when the row count would overflow or when memory runs out. An item may lie in the
  // column it goes to, as for Handler::Insert.
  bool AppendRowItems(const Bytes* const* items, int count);
  // Writes the 4-byte integers `values` into column `prop` (created when missing) at rows row .. row +
  // count - 1, with the outcome of as many SetValue calls; without dependents to notify, a column of
  // this sequence's own and of the property's type takes them in one pass. False, writing nothing, for rows outside
  // [0, RowCount()) or a column that cannot be made; false, with a part written, when memory runs out.
  bool SetInts(int row, const Property& prop, const int32_t* values, int count);
  // Reads the cells of property id `propId` at rows row .. row + count - 1 into `values` as
  // CellRef::GetDouble reads each (0 where the column is absent); a column of this sequence's own
  // is read in one pass. False, reading nothing, for rows outside [0, RowCount()).
  bool GetDoubles(int row, int propId, double* values, int count);
  // As GetDoubles, each cell read as CellRef::GetInt reads it.
  bool GetInts(int row, int propId, int32_t* values, int count);
  // A change is about to happen in a sequence this one depends on; returns
  // the notice this sequence passes to its own dependents, if any.
  virtual std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice);
  // The change announced by `notice` has been made.
  virtual void AfterChange(ChangeNotice& notice);
  virtual ~Sequence();
  virtual void SetRowCount(int n) = 0;
  // The store (the persist of the storage) this sequence is stored in;
  // null when it is not stored.
  virtual TableStore* PersistOf() const;
  // The table holding this sequence as the subview of one of its rows; null
  // for a top-level table and for any sequence that is no subview.
  virtual Sequence* EnclosingTable() const;
  // True when a commit keeps what is written into column `prop` here. A
  // storage's table takes undescribed columns in memory (a write of a new
  // property adds one, a layout change keeps the ones it drops) and a commit
  // drops them, so callers that must not lose a write refuse it instead.
  // Base: true (the sequence holds its own values).
  virtual bool KeepsColumn(const Property& prop);
  // True when a commit keeps all that copying the cursor's row into a row of
  // this sequence (SetRow, InsertRows) writes: every column of the source is
  // kept, and so is every column of the rows of its subviews, at any depth.
  // Columns that the source itself does not keep count for nothing: a commit
  // drops them from the source already (a copy within a view whose layout
  // dropped a column is no new loss). Base: KeepsColumn of every column.
  virtual bool KeepsRowOf(const Cursor& source);
  // True when a commit keeps rows inserted here: false for a storage's
  // top-level view that its structure does not describe (one only asked for
  // by name) and the tables within it. Base: true.
  virtual bool KeepsRows();
  // Tells a stored table that it is expected to hold `rows` rows soon (a load appending batches and
  // committing each): until it does, commits leave room behind its columns for the rows still to
  // come, so that each batch is written at the columns' ends instead of moving them. A hint only:
  // nothing else changes. Base: ignored.
  virtual void ExpectRows(int rows);

  // A number that no other sequence of this process had or will have. Unlike the address, which
  // a later sequence may reuse, it names this sequence even to someone who outlives it.
  std::uint64_t Serial() const { return serial_; }

  void AddRef() { ++refs_; }
  // Drops one reference; deletes this sequence when none remains.
  void Release();
  int RefCount() const { return refs_; }

  // Registers `dependent` to receive change notices; holds one reference to
  // this sequence for it until Detach.
  void Attach(Sequence* dependent);
  // REQUIRES: `dependent` was attached. May delete this sequence.
  void Detach(Sequence* dependent);
  int DependentCount() const { return static_cast<int>(dependents_.size()); }
  Sequence* DependentAt(int i) const { return dependents_[i]; }

  // Registers `listener` to hear of this sequence's changes after its
  // dependents. The listener is not owned: it is removed before it goes away.
  // REQUIRES: not registered yet.
  void AddListener(ChangeListener* listener);
  // REQUIRES: `listener` was added.
  void RemoveListener(ChangeListener* listener);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }
  ChangeListener* ListenerAt(int i) const { return listeners_[i]; }
  // True when a cell write has to be announced: this sequence has dependents,
  // or a listener that follows cells.
  bool CellsFollowed() const;

  // True when this sequence is `other` or lies inside one of its subviews, at
  // any depth.
  bool LiesWithin(const Sequence& other) const;

  // Column of property id `id`, or -1. Only looks: never adds a column. Inline: most lookups are
  // answered by the cache, and a row copy or a cell write asks once per column.
  int PropertyIndex(int id) {
    if (id >= 0 && id < static_cast<int>(propertyCache_.size()) && propertyCache_[id] >= 0) {
      return propertyCache_[id];
    }
    return FindPropertyIndex(id);
  }
  // Column of `prop`, added (holding one default item per row) when missing; -1 for a
  // property without an id, and when the new column's items do not fit in memory.
  int FindOrAddProperty(const Property& prop);
  int PropIdAt(int i);
  // The property of column i, held by the column: valid while the columns stay as they are.
  const Property& PropertyAt(int i);

  // Copies every value of the cursor's row into `row`, converted as SetValue
  // converts; columns this sequence has and the cursor's row lacks get their
  // type default. A row that holds
  // this sequence in a subview, or that lies in a subview of this sequence,
  // is copied as it was before the change. All or nothing: false, with the
  // row holding its former values, for a row outside [0, RowCount()) and when
  // memory runs out part-way (the columns the cursor brought along may stay,
  // holding defaults, as with InsertRows), and, changing nothing, when a
  // value does not convert (CheckRowOf).
  [[nodiscard]] virtual bool SetRow(int row, const Cursor& cursor);
  // What copying the cursor's row into a row of this sequence (SetRow,
  // InsertRows) meets: kStored when every value of the row has the type of
  // this sequence's column of its property, or converts to it as SetValue
  // converts; else the refusal of the first that does not, in which case
  // SetRow and InsertRows refuse the copy and change nothing.
  WriteResult CheckRowOf(const Cursor& source);
  // Grows with default rows at the end, or removes the rows from n on. False,
  // changing nothing, for a negative n, when the rows to add do not fit (see
  // InsertRows) and when the sequence keeps its rows (a storage's root).
  bool Resize(int n);

  // A buffer for assembled items and texts; what it holds stays valid until
  // its next use.
  Bytes& Scratch();
  // The buffer for the next item that a read of one of this sequence's
  // columns has to assemble; the two buffers take turns (see GetValue).
  Bytes& NextReadBuffer();
  // True when `data` lies in one of the read buffers.
  bool InReadBuffer(const uint8_t* data) const;
  // Stores a zero-terminated copy of `text` in the scratch buffer.
  const char* SetScratchText(std::string_view text);

  // The columns of the sequence this one depends on were reordered or removed: every column
  // position taken from them is forgotten. Base: the property cache, passed on to the dependents.
  virtual void BaseColumnsChanged();

 protected:
  // Must be called whenever columns are reordered or removed. The dependents, which may show
  // these columns (derived views share them), learn of it through BaseColumnsChanged, the
  // listeners through ColumnsChanged.
  void ClearPropertyCache();

 private:
  // InsertRows once the copy is checked and lies apart: adds the columns the
  // row brings (an allocation failure there is thrown, with nothing announced),
  // then announces the insert and grows the columns. Out of memory there, the
  // columns give the rows back and the notice ends failed: false.
  bool InsertCopies(int row, const Cursor& cursor, int count);
  // Inserts `count` copies of the cursor's row into the columns, in column
  // order; `grown` counts those that took them. Allocation failures are thrown.
  void GrowColumns(int row, const Cursor& cursor, int count, int& grown);
  // SetRow without its recovery; allocation failures are thrown.
  void CopyRow(int row, const Cursor& cursor);
  // AppendColumns of one row whose every value goes into a column of its own type that this
  // sequence holds, when no dependent or listener wants a notice: AppendRowItems, where the general
  // way inserts a default and writes the value over it. False, with nothing changed, when any of
  // that does not hold or memory runs out.
  bool AppendOneInPlace(const ColumnValues* columns, int columnCount);
  // AppendColumns once the columns are found and the values converted (`items[c]` holds column c's
  // converted values, or is empty when they need none); allocation failures are thrown.
  bool FillAppended(int first, int count, const ColumnValues* columns, int columnCount,
                    const std::vector<std::vector<Bytes>>& items);
  // FillAppended for column c of `columns`, whose values (`values`: converted, or as given, or
  // null when packed) go to column k.
  bool FillAppendedColumn(int first, int count, const ColumnValues& column, int k, const Bytes* values,
                          bool converted);
  // PropertyIndex past its cache: searches the columns and caches what it finds.
  int FindPropertyIndex(int id);

  std::uint64_t serial_;
  int refs_ = 0;
  std::vector<Sequence*> dependents_;
  std::vector<ChangeListener*> listeners_;
  std::vector<std::int16_t> propertyCache_;
  std::unique_ptr<Bytes> scratch_;
  std::unique_ptr<TakingTurns<Bytes>> readBuffers_;
};

// The value of `handler`'s property in the cursor's row, read from the
// cursor's sequence (mapped into the column's owner), or the handler's type
// default when that sequence has no such column. The bytes are borrowed.
void CursorValue(const Cursor& cursor, const Handler& handler, Bytes& out);

// A counted reference to a sequence of type T: holds one reference while it
// points at one, so the sequence lives at least as long as the handle.
template <typename T = Sequence>
class SequenceRef {
 public:
  SequenceRef() = default;
  explicit SequenceRef(T* seq) : seq_(seq) {
    if (seq_ != nullptr) seq_->AddRef();
  }
  SequenceRef(const SequenceRef& other) : SequenceRef(other.seq_) {}
  SequenceRef(SequenceRef&& other) noexcept : seq_(std::exchange(other.seq_, nullptr)) {}
  SequenceRef& operator=(SequenceRef other) noexcept {
    std::swap(seq_, other.seq_);
    return *this;
  }
  ~SequenceRef() { reset(); }

  void reset() {
    if (seq_ != nullptr) std::exchange(seq_, nullptr)->Release();
  }
  T* get() const { return seq_; }
  T* operator->() const { return seq_; }
  T& operator*() const { return *seq_; }
  explicit operator bool() const { return seq_ != nullptr; }

 private:
  T* seq_ = nullptr;
};

// True when `table` lies more than kMaxNesting (field.h) levels below its storage's root, a
// top-level view lying one level below. Such a table takes no rows: commits, releases and loads
// walk nested tables recursively, one level at a time, and the stack must hold every level.
bool LiesTooDeep(const Sequence& table);

// The table a subview ('V') item refers to: such an item is one sequence pointer, as subview
// handlers hand it out. Null for an item of any other size (no subview), which callers read as an
// empty view. The item holds no reference; the pointer is as valid as the handler's subview.
Sequence* SubviewIn(const Bytes& item);

// -1, 0 or +1: the rows of two tables compared in order (Compare), then their row counts. A null
// table counts as one without rows.
int CompareTables(Sequence* a, Sequence* b);

// Compares two items of the type with the given letter as sorting, searching and selection order
// them: subview items as the tables they refer to (CompareTables, a missing subview as an empty
// table), items of every other type as CompareValues (compare.h) orders them.
int CompareItems(char type, const Bytes& a, const Bytes& b);

}  // namespace lodex
