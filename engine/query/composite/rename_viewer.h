#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// A base view with one property shown under another name, and with the type letter of the new
// property. Items are shown as they are stored, within their own size (see ReadSourceCell). Cells can
// be written; rows cannot be inserted or removed.
class RenameViewer : public CustomViewer {
 public:
  RenameViewer(const View& base, const Property& oldProp, const Property& newProp);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return base_.Size(); }
  bool ReadCell(int row, int col, Bytes& out) override { return layout_.Read(base_, row, col, out); }
  bool WriteCell(int row, int col, const Bytes& value) override {
    return layout_.Write(base_, row, col, value);
  }

 private:
  View base_;
  SourcedLayout layout_;
};

}  // namespace lodex
