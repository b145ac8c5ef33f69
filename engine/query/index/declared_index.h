// Declared indexes: search structures over the key properties of a storage's top-level views,
// declared once and kept in the datafile, so that searches by key need not read every row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/property.h"
#include "engine/table/sequence.h"
#include "engine/db/view.h"

namespace lodex {

class Storage;
class IndexWatch;
struct ChangeNotice;

// The top-level view holding one row per declared index: the view's name, the kind, the keys as
// a layout text ("name:S,age:I") and the stored map. Its name starts with an underscore and names
// the engine, so that it reads as the storage's own bookkeeping wherever views are listed.
inline constexpr std::string_view kIndexViewName = "_lodex_index";

// A hash index answers equality on all its keys; an ordered one equality on its leading keys,
// ranges on its first key, and the order of a sort on exactly its keys.
enum class IndexKind { kHash, kOrdered };

struct IndexDeclaration {
  std::string view;
  IndexKind kind = IndexKind::kHash;
  std::vector<Property> keys;
};

// The keys of a declaration as stored, "name:T,..."; and back, empty when the text is not one.
std::string KeysText(const std::vector<Property>& keys);
std::vector<Property> KeysFromText(std::string_view text);

// One declared index over one stored table. Its map is stored in its declaration's row, with a
// digest of the table's values it was built from. At first use the digest is checked against the
// table (one pass over the key columns, or over every column for an ordered index, whose order
// breaks ties on them): a map left behind by a program that changed the table without knowing
// of indexes fails the check and is rebuilt and stored again. Searches read a copy of the map in
// memory. Rows appended, inserted or removed and cells or rows set through the table's row
// operations are applied to that copy as they happen; any other change (a layout change, a moved
// row, many rows removed at once) marks the map out of date and the next search rebuilds it.
// The stored map is written at a rebuild only: after a change applied in memory its digest no
// longer matches the table, and the next opening rebuilds it.
class DeclaredIndex {
 public:
  // REQUIRES: `base` is the declared view's table and row `row` of `declarations` the
  // declaration.
  DeclaredIndex(IndexDeclaration declaration, const View& base, const View& declarations, int row);
  DeclaredIndex(const DeclaredIndex&) = delete;
  DeclaredIndex& operator=(const DeclaredIndex&) = delete;
  ~DeclaredIndex();

  const IndexDeclaration& Declaration() const { return declaration_; }
  Sequence& Table() const { return *base_.GetSequence(); }

  // Brings the map up to date with the table, rebuilding (and storing) it when it is out of
  // date. False when the table lacks a key property of the declared type or memory ran out: the
  // index then serves no search.
  [[nodiscard]] bool Refresh();

  // The rows whose first values.size() keys equal `values` (each in its key's type), in ascending
  // row order. A hash index takes values for all its keys only. REQUIRES: Refresh() succeeded.
  std::vector<int> RowsEqual(const std::vector<Bytes>& values) const;
  // Ordered only: the rows whose first key is not less than `low` and not greater than `high`
  // (either may be null: no bound), in ascending row order. REQUIRES: Refresh() succeeded.
  std::vector<int> RowsBetween(const Bytes* low, const Bytes* high) const;
  // Ordered only: every row in the order of a sort on the keys, ascending (ties ordered by the
  // other columns in column order, then by row). REQUIRES: Refresh() succeeded.
  std::vector<int32_t> Order() const;
  // False when the table has a subview column: changes inside subviews reach no index, so the
  // order of rows tied on the keys may be out of date; Order() then serves no sort.
  bool OrdersTies() const;

  // True when the last Refresh found the stored map usable (no rebuild was needed).
  bool ReusedStoredMap() const { return reused_; }

  // Called by the watch on the table around each change made through its row operations.
  void BeforeTableChange(const ChangeNotice& notice);
  void AfterTableChange(const ChangeNotice& notice);
  // The table's layout changed: the map is rebuilt at the next search.
  void Invalidate();

 private:
  // The change of one row's digested values: unlinked before, linked again after.
  bool ChangesRow(const ChangeNotice& notice) const;
  void ApplyBefore(const ChangeNotice& notice);
  void ApplyAfter(const ChangeNotice& notice);
  void HoldStoredMap();
  void CountFilledSlots();
  // Row numbers `from` and above in the map move by `by`.
  void Renumber(int32_t from, int32_t by);
  void InsertRows(int row, int count);
  void RemoveRows(int row, int count);
  // Puts one row into the map, or takes it out; false when the map must be rebuilt instead.
  bool Link(int row);
  bool Unlink(int row);
  int Chains() const { return Slots() + 1; }
  // Ordered: true when row `a` comes before row `b` in the map's order.
  bool OrdersBefore(int a, int b) const;
  std::size_t OrderPosition(int row) const;
  bool KeysPresent() const;
  std::vector<Property> DigestedColumns() const;
  int64_t Digest() const;
  bool MapFitsTable() const;
  // The map's rows, read from the copy in memory while there is one, else from the stored map.
  int MapSize() const;
  int32_t MapRow(int i) const;
  int32_t MapHash(int i) const;
  int32_t MapCell(int i, const Property& column) const;
  int Slots() const;
  bool StoreMap();
  // Ordered: the map as the order of a sort on the keys, rows tied on every column by row.
  void BuildOrder();
  // Hash: one slot per distinct key, probed as the hash view probes, holding the key's first row;
  // the key's later rows follow it in a chain, in ascending order.
  void BuildTable();
  // False when some key found no slot: the table needs more slots.
  bool TryBuildTable(int32_t slots);
  // The slot holding the key that `sameKey` recognises by a slot's first row, or else the slot
  // where it would go (the first left one on its probes, else the empty one that ends them); -1
  // when a whole round of probes met neither.
  template <typename SameKey>
  int SlotOf(int32_t hash, SameKey sameKey) const;
  bool SameKeys(int a, int b) const;
  int CompareKeys(int row, const std::vector<Bytes>& values) const;
  int CompareKey(int row, std::size_t j, const Bytes& value) const;
  template <typename Before, typename Within>
  std::vector<int> OrderedRange(Before before, Within within) const;

  IndexDeclaration declaration_;
  View base_;
  View declarations_;
  int row_;
  View map_;
  SequenceRef<IndexWatch> watch_;
  bool current_ = false;
  bool reused_ = false;
  // The map is held in rows_ and hashes_ (always once Refresh succeeded).
  bool held_ = false;
  // Hash: the slots that are not empty (holding a key or left by one), which bound the probes.
  int filled_ = 0;
  // The table's row count when a change was announced: an insertion that ran out of memory takes
  // its rows back, and then changes nothing.
  int countBefore_ = 0;
  // The map's "_R" and "_H" columns held in memory. A hash slot whose key's rows were all removed
  // holds kLeftSlot: probes pass over it, a new key may take it.
  std::vector<int32_t> rows_;
  std::vector<int32_t> hashes_;
  // A copy of the first of two cells being compared.
  mutable std::vector<uint8_t> aside_;
};

// Status of a declaration change.
enum class IndexChange { kDone, kNoView, kNoProperty, kExists, kMissing, kFailed };

// The declared indexes of one storage: declaring and dropping them, and finding those that serve
// a table. The declarations are read again whenever the storage's root was replaced (a rollback,
// a load) or they were changed.
class StorageIndexes {
 public:
  // REQUIRES: `storage` outlives this object.
  explicit StorageIndexes(Storage& storage);
  StorageIndexes(const StorageIndexes&) = delete;
  StorageIndexes& operator=(const StorageIndexes&) = delete;
  ~StorageIndexes();

  // The declarations over the named view, in the order they were made.
  std::vector<IndexDeclaration> List(std::string_view view);
  // Declares an index and builds it. kNoView when the storage has no such view, kNoProperty when
  // the view lacks a key property of that type (or none is given), kExists when the same index
  // is declared already, kFailed when memory ran out.
  IndexChange Add(const IndexDeclaration& declaration);
  // Removes a declaration with its map; kMissing when there is none such, kFailed when memory
  // ran out.
  IndexChange Drop(const IndexDeclaration& declaration);
  // Removes every declaration over the named view, as when the view is deleted; kFailed when
  // memory ran out.
  IndexChange DropAll(std::string_view view);
  // The indexes declared over `table` (a top-level table of this storage); none for any other
  // table. Each is brought up to date by its Refresh before it serves a search. Valid until the
  // next call on this object.
  std::vector<DeclaredIndex*> Serving(const Sequence& table);

 private:
  // The public calls without their recovery: allocation failures are thrown, and Guarded turns
  // them into the given result, forgetting the indexes opened so far.
  template <typename Result, typename Call>
  Result Guarded(Result onFailure, Call call);
  IndexChange Declare(const IndexDeclaration& declaration);
  IndexChange Undeclare(const IndexDeclaration& declaration);
  IndexChange UndeclareAll(std::string_view view);
  std::vector<IndexDeclaration> Declared(std::string_view view);
  std::vector<DeclaredIndex*> Find(const Sequence& table);
  View Declarations();
  int RowOf(const IndexDeclaration& declaration);
  void OpenAll();

  Storage& storage_;
  std::vector<std::unique_ptr<DeclaredIndex>> open_;
  std::uint64_t openedFrom_ = 0;
};

}  // namespace lodex
