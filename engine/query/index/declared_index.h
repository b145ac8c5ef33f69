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
#include "engine/query/index/ordered_rows.h"
#include "engine/query/index/stored_map.h"
#include "engine/query/index/index_search.h"

namespace lodex {

class Column;
class Storage;
class IndexWatch;
struct ChangeNotice;

// The top-level view holding one row per declared index: the view's name, the kind, the keys as
// a layout text ("name:S,age:I") and the stored map. Its name starts with an underscore and names
// the engine, so that it reads as the storage's own bookkeeping wherever views are listed.
inline constexpr std::string_view kIndexViewName = "_lodex_index";

// One declared index over one stored table. Its map is stored in its declaration's row
// (stored_map.h), with a digest of the table it was built from. At first use the stored map's
// header is checked against the table and its digest against the table's (a hash of the key
// columns' stored bytes: both kinds order and group rows by their keys alone, then by row); a map
// left behind by a program that changed the table without knowing of
// indexes fails and is built again in memory. A map that passes is searched where it lies, in the
// mapped datafile: every row number and bucket bound read from it is checked before use, and every
// row a search returns is checked against the searched keys, so that a damaged or crafted map can
// make a search miss rows but never return a wrong one, read outside the table or loop.
// The first change that reaches the map copies it into memory as the working copy (checked: each
// row of the table once, an ordered map in the order of its keys, a hash map's buckets ascending;
// one that fails is built again), to which
// rows appended, inserted or removed and cells or rows set through the table's row operations are
// applied as they happen; any other change (a layout change, a moved row, many rows removed at
// once) marks the map out of date and the next search rebuilds it. A search never writes: the map
// is stored with the commit after a change of its table (StorageIndexes::StoreChanged).
class DeclaredIndex final : public IndexSearch {
 public:
  // REQUIRES: `base` is the declared view's table and row `row` of `declarations` the
  // declaration.
  DeclaredIndex(IndexDeclaration declaration, const View& base, const View& declarations, int row);
  // The declaration moved to row `row` of the declarations (another one before it was dropped).
  void MoveTo(int row) { row_ = row; }
  DeclaredIndex(const DeclaredIndex&) = delete;
  DeclaredIndex& operator=(const DeclaredIndex&) = delete;
  ~DeclaredIndex() override;

  const IndexDeclaration& Declaration() const override { return declaration_; }
  // The declarations table holding this index's row.
  const Sequence* Declarations() const { return declarations_.GetSequence(); }
  Sequence& Table() const { return *base_.GetSequence(); }

  // The searches (see IndexSearch).
  [[nodiscard]] bool Refresh() override;
  bool FindsEveryEqualRow() const override;
  std::vector<int> RowsEqual(const std::vector<Bytes>& values) const override;
  std::vector<int> RowsBetween(const Bytes* low, const Bytes* high) const override;
  Entries EntriesEqual(const std::vector<Bytes>& values) const override;
  Entries EntriesBetween(const Bytes* low, const Bytes* high) const override;
  std::vector<int> RowsEqual(const std::vector<Bytes>& values, Entries entries) const override;
  std::vector<int> RowsBetween(const Bytes* low, const Bytes* high, Entries entries) const override;
  std::vector<int32_t> Order() const override;
  bool OrderTies(std::vector<int>& rows) const override;
  bool OrdersTies() const override;

  // True when the map is up to date with the table, as after a Refresh that met no failure (it
  // may still serve no search: see Refresh).
  bool IsCurrent() const { return current_; }

  // Writes the map and the digest of the table into the declaration's row when the table changed
  // since the map was stored (or MarkUnstored was called), building the map first when it is out
  // of date; false when memory ran out, leaving it to be written at the next call. A table that
  // lacks a key stores nothing.
  [[nodiscard]] bool StoreIfChanged();
  void MarkUnstored() { unstored_ = true; }
  bool Unstored() const { return unstored_; }

  // True when the last Refresh found the stored map usable (no rebuild was needed).
  bool ReusedStoredMap() const { return reused_; }
  // True while searches read the stored map where it lies (no change has reached it since).
  bool ReadsStoredMap() const { return current_ && !held_; }

  // Called by the watch on the table around each change made through its row operations.
  void BeforeTableChange(const ChangeNotice& notice);
  void AfterTableChange(const ChangeNotice& notice);
  // The table's layout changed: the map is rebuilt at the next search.
  void Invalidate();

 private:
  // The change of one row's keys: unlinked before, linked again after.
  bool ChangesRow(const ChangeNotice& notice) const;
  // True when the change moves rows or changes a key: the map and the digest change.
  bool ReachesMap(const ChangeNotice& notice) const;
  void ApplyBefore(const ChangeNotice& notice);
  void ApplyAfter(const ChangeNotice& notice);
  // Takes the stored map for searches when it fits the table; false when it must be built.
  bool TakeStoredMap();
  // The stored map as searches read it: in place, or the copy taken when it was not mapped.
  StoredMap Stored() const;
  bool StoredMapIsMapped() const;
  // Makes the working copy of a stored map that searches read in place, before a change.
  void Hold();
  bool HeldMapIsSound() const;
  // Hash: the search of the stored map for the values, whose spread key hash is `hash`.
  std::vector<int> StoredRowsEqual(const std::vector<Bytes>& values, uint32_t hash) const;
  // Hash: the spread hash of row `row`'s keys.
  uint32_t RowHash(int row) const;
  // Row numbers `from` and above in the map move by `by`.
  void Renumber(int32_t from, int32_t by);
  void InsertRows(int row, int count);
  void RemoveRows(int row, int count);
  // Puts one row into the map, or takes it out; false when the map must be rebuilt instead.
  bool Link(int row);
  bool Unlink(int row);
  // The order of rows `a` and `b` by their keys alone: negative, 0 or positive.
  int KeysOrder(int a, int b) const;
  // Ordered: true when row `a` comes before row `b` in the map's order.
  bool OrdersBefore(int a, int b) const;
  int OrderPosition(int row) const;
  bool KeysPresent() const;
  std::vector<Property> FloatColumns() const;
  // Ordered: true when row `row`, or some row, holds a NaN in a key.
  bool HoldsNaN(int row) const;
  bool HoldsNaN() const;
  // A strong hash of the row count and of the stored bytes of the columns the map depends on.
  int64_t Digest() const;
  // Ordered: the map's rows, read from the working copy while there is one, else from the
  // stored map.
  int MapSize() const;
  int32_t MapRow(const StoredMap& stored, int i) const;
  bool StoreMap();
  // Ordered: the map as the order of a sort on the keys, rows tied on the keys by row.
  void BuildOrder();
  // Hash: the buckets of the stored map's size for the table's rows, from their keys.
  void BuildBuckets();
  // Hash: the stored map's buckets as the working copy; false when they are not sound.
  bool HoldBuckets(const StoredMap& stored);
  // Calls `tie`(begin, end) for each run of two or more rows of `rows` tied on the keys, until it
  // returns false; false then, and also when `rows` are not in the order of the keys (a stored
  // map read in place is not trusted).
  template <typename Rows, typename Tie>
  bool ForEachTie(Rows& rows, Tie tie) const;
  int CompareKeys(int row, const std::vector<Bytes>& values) const;
  int CompareKey(int row, std::size_t j, const Bytes& value) const;
  template <typename Before, typename Within>
  Entries OrderedEntries(Before before, Within within) const;
  template <typename Holds>
  std::vector<int> RowsAt(Entries entries, Holds holds) const;
  // The declarations' packed map column, holding the stored maps.
  Column* StoredColumn() const;

  IndexDeclaration declaration_;
  View base_;
  View declarations_;
  int row_;
  SequenceRef<IndexWatch> watch_;
  bool current_ = false;
  bool reused_ = false;
  // The table changed since the map was stored (or the index is new): the map in memory is
  // written with the next commit.
  bool unstored_ = false;
  // Ordered: a key holds a NaN, which compares equal to every value, so that no order
  // holds the table: the index serves no search until a change has it looked at again.
  bool unordered_ = false;
  // The map is held in memory (order_ or buckets_): always after a rebuild or a change that
  // reached it.
  bool held_ = false;
  // The stored map, copied when the declarations' column holding it is not in a mapped datafile
  // (a storage in memory, a map written since opening); empty when it is read in place.
  std::vector<uint8_t> storedCopy_;
  // The table's row count when a change was announced: an insertion that ran out of memory takes
  // its rows back, and then changes nothing.
  int countBefore_ = 0;
  // The working copy: an ordered map's rows in order (order_; rows_ holds them only while the
  // copy is made), or a hash map's buckets, each's rows ascending (buckets_; a power of two of
  // them).
  OrderedRows order_;
  std::vector<int32_t> rows_;
  std::vector<std::vector<BucketEntry>> buckets_;
  // A copy of the first of two cells being compared.
  mutable std::vector<uint8_t> aside_;
};

// The declared indexes of one storage: declaring and dropping them, and finding those that serve
// a table. The declarations are read again whenever the storage's root was replaced (a rollback,
// a load) or they were changed.
class StorageIndexes final : public IndexCatalog {
 public:
  // REQUIRES: `storage` outlives this object.
  explicit StorageIndexes(Storage& storage);
  StorageIndexes(const StorageIndexes&) = delete;
  StorageIndexes& operator=(const StorageIndexes&) = delete;
  ~StorageIndexes() override;

  // The changes and searches (see IndexCatalog).
  std::vector<IndexDeclaration> List(std::string_view view) override;
  IndexChange Add(const IndexDeclaration& declaration) override;
  IndexChange Drop(const IndexDeclaration& declaration) override;
  IndexChange DropAll(std::string_view view) override;
  std::vector<IndexSearch*> Searches(const Sequence& table) override;
  // Writes the maps of the open indexes whose tables changed since they were stored, as a commit
  // of the storage does first. A map that cannot be written is built again at the next opening.
  void StoreChanged();
  // Searches, as the engine's own class.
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
