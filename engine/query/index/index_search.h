// Declared indexes as their users see them: what an index is declared over, the searches it
// answers, and a storage's set of them. The maps behind the searches and their upkeep are the
// engine's own (declared_index.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/property.h"

namespace lodex {

class Sequence;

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

// Status of a declaration change.
enum class IndexChange { kDone, kNoView, kNoProperty, kExists, kMissing, kNameTaken, kFailed };

// One declared index over one stored table, as searches use it.
class IndexSearch {
 public:
  virtual ~IndexSearch() = default;

  virtual const IndexDeclaration& Declaration() const = 0;

  // Brings the map up to date with the table, rebuilding (and storing) it when it is out of
  // date. False when the table lacks a key property of the declared type, when memory ran out,
  // and for an ordered index while a column it orders by holds a NaN: the index then serves no
  // search.
  [[nodiscard]] virtual bool Refresh() = 0;

  // True when RowsEqual finds every row whose keys compare equal to the values: always for an
  // ordered index; for a hash index when every key is of a type whose equal values have equal
  // bytes (integers, texts up to their case, which the hash ignores, and byte strings), as
  // floating-point zeros of both signs and NaNs do not.
  virtual bool FindsEveryEqualRow() const = 0;

  // The rows whose first values.size() keys equal `values` (each in its key's type), in ascending
  // row order. A hash index takes values for all its keys only. REQUIRES: Refresh() succeeded.
  virtual std::vector<int> RowsEqual(const std::vector<Bytes>& values) const = 0;
  // Ordered only: the rows whose first key is not less than `low` and not greater than `high`
  // (either may be null: no bound), in ascending row order. REQUIRES: Refresh() succeeded.
  virtual std::vector<int> RowsBetween(const Bytes* low, const Bytes* high) const = 0;
  // Ordered only: the entries [begin, end) of the map that RowsEqual and RowsBetween read, found
  // by two halving searches without reading those between: end - begin is what the search costs,
  // and at most what it finds. The forms that take them save the searches. REQUIRES: Refresh()
  // succeeded, and no change of the table since the entries were found.
  struct Entries {
    int begin = 0;
    int end = 0;
  };
  virtual Entries EntriesEqual(const std::vector<Bytes>& values) const = 0;
  virtual Entries EntriesBetween(const Bytes* low, const Bytes* high) const = 0;
  virtual std::vector<int> RowsEqual(const std::vector<Bytes>& values, Entries entries) const = 0;
  virtual std::vector<int> RowsBetween(const Bytes* low, const Bytes* high,
                                       Entries entries) const = 0;
  // Ordered only: every row in the order of a sort on the keys, ascending, rows tied on the keys
  // by row. REQUIRES: Refresh() succeeded.
  virtual std::vector<int32_t> Order() const = 0;
  // Ordered only: `rows`, in the order of Order(), take the order of a sort of the view on the
  // keys, which breaks ties on the other columns in column order, then by row. False, leaving
  // them partly reordered, when the index cannot tell that order (see OrdersTies, and a NaN in
  // a tied row) or they are not in the order of the keys. REQUIRES: Refresh() succeeded.
  virtual bool OrderTies(std::vector<int>& rows) const = 0;
  // False when the table has a subview column, which a sort compares and OrderTies does not.
  virtual bool OrdersTies() const = 0;
};

// The declared indexes of one storage (Storage::DeclaredIndexes): declaring and dropping them,
// and finding those that serve a table.
class IndexCatalog {
 public:
  virtual ~IndexCatalog() = default;

  // The declarations over the named view, in the order they were made.
  virtual std::vector<IndexDeclaration> List(std::string_view view) = 0;
  // Declares an index and builds it. kNoView when the storage has no such view, kNoProperty when
  // the view lacks a key property of that type (or none is given, or one is a subview), kExists
  // when the same index is declared already, kNameTaken when a view of the storage that holds no
  // declarations has the declarations' name, kFailed when memory ran out.
  virtual IndexChange Add(const IndexDeclaration& declaration) = 0;
  // Removes a declaration with its map; kMissing when there is none such, kFailed when memory
  // ran out.
  virtual IndexChange Drop(const IndexDeclaration& declaration) = 0;
  // Removes every declaration over the named view, as when the view is deleted; kFailed when
  // memory ran out.
  virtual IndexChange DropAll(std::string_view view) = 0;
  // The indexes declared over `table` (a top-level table of this storage); none for any other
  // table. Each is brought up to date by its Refresh before it serves a search. Valid until the
  // next call on this object.
  virtual std::vector<IndexSearch*> Searches(const Sequence& table) = 0;
};

}  // namespace lodex
