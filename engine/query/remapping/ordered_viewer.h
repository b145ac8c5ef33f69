// OrderedViewer: a base view kept in ascending key order with rows unique by
// key, looked up by halving.
#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/remapping/key_columns.h"
#include "engine/db/view.h"

namespace lodex {

// The base's first k properties are the key. REQUIRES: the base is in
// ascending key order; changes through the viewer keep it so.
class OrderedViewer final : public CustomViewer {
 public:
  OrderedViewer(const View& base, int numKeys) : base_(base), keys_(KeyColumns::Leading(base, numKeys)) {}

  View ColumnLayout() override;
  int CountRows() override;
  // The first row whose key is not less than the key row's; count 1 when
  // its key is equal, else 0. -1 when the key row lacks a key property.
  int KeyLookup(const Cursor& key, int& count) override;
  bool ReadCell(int row, int column, Bytes& out) override;
  // A changed key moves the row to its new place (replacing a row that
  // already has that key).
  bool WriteCell(int row, int column, const Bytes& value) override;
  // Replaces the row with the same key, or inserts one copy at its place in
  // key order; position and count are not used.
  bool InsertRowsAt(int position, const Cursor& source, int count) override;
  bool RemoveRowsAt(int position, int count) override;

 private:
  // The first base row whose key is not less than (sequence, row)'s.
  int LowerBound(Sequence& sequence, int row);

  View base_;
  KeyColumns keys_;
};

}  // namespace lodex
