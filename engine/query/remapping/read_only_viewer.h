// ReadOnlyViewer: a base view's rows and cells, refusing every change.
#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/db/view.h"

namespace lodex {

// Reads go to the base; writes, insertions and removals answer false and
// change nothing. Key lookups narrow as far as the base's own Restrict does.
class ReadOnlyViewer final : public CustomViewer {
 public:
  explicit ReadOnlyViewer(const View& base) : base_(base) {}

  View ColumnLayout() override;
  int CountRows() override;
  int KeyLookup(const Cursor& key, int& count) override;
  bool ReadCell(int row, int column, Bytes& out) override;

 private:
  View base_;
};

}  // namespace lodex
