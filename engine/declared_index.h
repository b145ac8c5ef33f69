// Declared indexes: search structures over the key properties of a storage's top-level views,
// declared once and kept in the datafile, so that searches by key need not read every row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/property.h"
#include "engine/sequence.h"
#include "engine/view.h"

namespace lodex {

class Storage;
class IndexWatch;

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

// One declared index over one stored table. Its search structure lives in memory and is checked
// against the stored map at first use (a map written by a runtime that knew nothing of later
// changes fails the check): a map that does not match the table is rebuilt and stored again. Any
// change to the table marks the structure out of date; the next search rebuilds it.
class DeclaredIndex {
 public:
  // REQUIRES: `base` is the declared view's table and `map` the subview of its declaration row.
  DeclaredIndex(IndexDeclaration declaration, const View& base, const View& map);
  DeclaredIndex(const DeclaredIndex&) = delete;
  DeclaredIndex& operator=(const DeclaredIndex&) = delete;
  ~DeclaredIndex();

  const IndexDeclaration& Declaration() const { return declaration_; }
  Sequence& Table() const { return *base_.GetSequence(); }

  // Brings the search structure up to date with the table, rebuilding (and storing) it when it is
  // out of date. False when the table lacks a key property of the declared type or memory ran
  // out: the index then serves no search.
  [[nodiscard]] bool Refresh();

  // The rows whose first values.size() keys equal `values` (each in its key's type), in ascending
  // row order. A hash index takes values for all its keys only. REQUIRES: Refresh() succeeded.
  std::vector<int> RowsEqual(const std::vector<Bytes>& values) const;
  // Ordered only: the rows whose first key is not less than `low` and not greater than `high`
  // (either may be null: no bound), in ascending row order. REQUIRES: Refresh() succeeded.
  std::vector<int> RowsBetween(const Bytes* low, const Bytes* high) const;
  // Ordered only: every row in the order of a sort on the keys, ascending (ties ordered by the
  // other columns in column order, then by row). REQUIRES: Refresh() succeeded.
  const std::vector<int32_t>& Order() const { return order_; }

  // True when the last Refresh found the stored map usable (no rebuild was needed).
  bool ReusedStoredMap() const { return reused_; }

 private:
  bool KeysPresent() const;
  bool LoadAndCheck();
  void Rebuild();
  bool StoreMap();
  // Ordered: the map as the order of a sort on the keys, rows tied on every column by row.
  void BuildOrder();
  bool OrderMatchesTable() const;
  // Hash: one slot per distinct key, probed as the hash view probes, holding the key's first row;
  // the key's later rows follow it in a chain, in ascending order.
  void BuildTable();
  // False when some key found no slot: the table needs more slots.
  bool TryBuildTable(int32_t slots);
  // The slot holding the key that `sameKey` recognises by a slot's first row, or else the empty
  // slot where it would go; -1 when a whole round of probes met neither.
  template <typename SameKey>
  int SlotOf(int32_t hash, SameKey sameKey) const;
  bool SameKeys(int a, int b) const;
  bool TableMatchesTable() const;
  // Comparisons of the first `count` keys of a row with `values`.
  int CompareKeys(int row, const std::vector<Bytes>& values) const;
  int CompareFirstKey(int row, const Bytes& value) const;

  IndexDeclaration declaration_;
  View base_;
  View map_;
  SequenceRef<IndexWatch> watch_;
  bool current_ = false;
  bool reused_ = false;
  std::vector<int32_t> order_;
  std::vector<int32_t> slotRows_;
  std::vector<int32_t> slotHashes_;
  // For each row, the next row with the same key, or -1.
  std::vector<int32_t> next_;
  int32_t polynomial_ = 0;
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
  // Removes a declaration with its map; kMissing when there is none such.
  IndexChange Drop(const IndexDeclaration& declaration);
  // The indexes declared over `table` (a top-level table of this storage); none for any other
  // table. Each is brought up to date by its Refresh before it serves a search. Valid until the
  // next call on this object.
  std::vector<DeclaredIndex*> Serving(const Sequence& table);

 private:
  bool HasDeclarations() const;
  View Declarations();
  int RowOf(const IndexDeclaration& declaration);
  void OpenAll();

  Storage& storage_;
  std::vector<std::unique_ptr<DeclaredIndex>> open_;
  std::uint64_t openedFrom_ = 0;
};

}  // namespace lodex
