// IndexedViewer: a base view together with a map view that lists the base's
// row numbers in key order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/remapping/key_columns.h"
#include "engine/db/view.h"

namespace lodex {

// The map view's first property (an 'I' property "_I" is added to a map view
// without properties) holds, in row i, the base row of the i-th row in key
// order. The map is built when its row count differs from the base's and
// kept current by every change made through the viewer; lookups halve over
// it. Rows are shown in the base's own order.
class IndexedViewer final : public CustomViewer {
 public:
  // `keys` holds the key properties; `unique` is kept for the caller and
  // changes no operation.
  IndexedViewer(const View& base, const View& map, const View& keys, bool unique);

  View ColumnLayout() override;
  int CountRows() override;
  // The base row with the key of `key`, count 1; count 0 when there is
  // none. -1 (no narrowing) when the key row lacks a key property or
  // several rows share its key.
  int KeyLookup(const Cursor& key, int& count) override;
  bool ReadCell(int row, int column, Bytes& out) override;
  // A changed key moves the row's map entry to its new place.
  bool WriteCell(int row, int column, const Bytes& value) override;
  // Replaces the row with the same key, or inserts one copy before the base
  // row that follows it in key order (at the end when none does).
  bool InsertRowsAt(int position, const Cursor& source, int count) override;
  // Removes base rows; their map entries go and later row numbers drop.
  bool RemoveRowsAt(int position, int count) override;

  bool IsUnique() const { return unique_; }

 private:
  void BuildMap();
  int MapRow(int index);
  // The whole map, read and (re)written in one pass.
  std::vector<int32_t> Entries();
  [[nodiscard]] bool StoreEntries(const std::vector<int32_t>& rows);
  // The first map index whose row's key is not less (with `after`: is
  // greater) than (sequence, row)'s.
  int Bound(Sequence& sequence, int row, bool after);
  int CompareAt(int index, Sequence& sequence, int row);
  // The map index that holds base row `row`, or -1.
  int IndexOfRow(int row);

  View base_;
  View map_;
  Property entry_;
  KeyColumns keys_;
  bool unique_;
};

}  // namespace lodex
