// Small helpers for the stored-table tests: typed cell reads and writes straight through the sequence
// interface, and a one-row "row" table to insert from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "engine/io/column.h"
#include "engine/table/handler_sequence.h"
#include "engine/persist/persist.h"
#include "engine/table/read_position.h"
#include "engine/persist/save_context.h"
#include "engine/table/sequence.h"

namespace lodex::testing_support {

inline SequenceRef<HandlerSequence> NewTable() { return SequenceRef<HandlerSequence>(new HandlerSequence()); }

inline void SetInt(Sequence& seq, int row, const Property& prop, int32_t value) {
  seq.SetValue(row, prop, Bytes(&value, sizeof value, true));
}

inline int32_t GetInt(Sequence& seq, int row, const Property& prop) {
  Bytes item;
  if (!seq.GetValue(row, prop.Id(), item) || item.Size() < 4) return 0;
  int32_t value = 0;
  std::memcpy(&value, item.Contents(), sizeof value);
  return value;
}

inline void SetText(Sequence& seq, int row, const Property& prop, std::string_view text) {
  std::string stored(text);
  seq.SetValue(row, prop, Bytes(stored.c_str(), static_cast<int32_t>(stored.size() + 1), true));
}

// A text item without its terminator; byte items come back whole.
inline std::string GetText(Sequence& seq, int row, const Property& prop) {
  Bytes item;
  if (!seq.GetValue(row, prop.Id(), item)) return "<absent>";
  std::string text(reinterpret_cast<const char*>(item.Contents()), static_cast<size_t>(item.Size()));
  if (prop.Type() == 'S' && !text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

inline void SetBytes(Sequence& seq, int row, const Property& prop, const std::string& bytes) {
  seq.SetValue(row, prop, Bytes(bytes.data(), static_cast<int32_t>(bytes.size()), true));
}

// The subview stored at `row` of a 'V' column, as a sequence pointer (null when the column is absent).
inline Sequence* GetSubview(Sequence& seq, int row, const Property& prop) {
  Bytes item;
  if (!seq.GetValue(row, prop.Id(), item)) return nullptr;
  Sequence* subview = nullptr;
  std::memcpy(&subview, item.Contents(), sizeof subview);
  return subview;
}

inline Bytes Reference(Sequence* seq) { return Bytes(&seq, sizeof seq, true); }

// A free-standing one-row table to insert or copy rows from.
class OneRow {
 public:
  OneRow() : table_(NewTable()) { table_->SetRowCount(1); }
  Sequence& Table() { return *table_; }
  Cursor AsCursor() { return Cursor{table_.get(), 0}; }

 private:
  SequenceRef<HandlerSequence> table_;
};

// Commits `table` through both passes of a save context, placing changed columns behind everything
// the file holds, and returns its structure entry (without description). Remaps the file afterwards,
// as a commit does.
inline std::vector<uint8_t> CommitEntry(Strategy& file, HandlerSequence& table) {
  SaveContext context(file, SaveTarget::kDatafile, StorageMode::kReadOnly, nullptr);
  context.FreeSpace().MarkUsed(1, std::max(file.Size(), 8) - 1);
  Column entry(nullptr);
  context.SwitchTarget(&entry);
  context.SaveSequence(table, false);
  context.SwitchTarget(nullptr);
  context.EndLayoutPass();
  context.SaveSequence(table, false);
  context.AttachWritten();
  table.UnmappedAll();
  file.Flush(MapAfterFlush::kRebuild);
  Bytes bytes;
  const uint8_t* data = entry.Size() > 0 ? entry.ReadRange(0, entry.Size(), bytes, true) : nullptr;
  return std::vector<uint8_t>(data, data + entry.Size());
}

// A stored root on `file` described by `description`, and the table of its first top-level view
// loaded from a structure entry made by CommitEntry.
class Reloaded {
 public:
  Reloaded(Strategy& file, std::string_view description, const std::vector<uint8_t>& entry)
      : root_(HandlerSequence::CreateRoot(std::make_unique<Persist>(file, StorageMode::kReadOnly))) {
    EXPECT_TRUE(root_->SetStructure(description));
    table_ = SequenceRef<HandlerSequence>(HandlerSequence::CreateSubview(*root_, 0));
    ReadPosition position{entry.data(), entry.data() + entry.size(), root_->PersistOf()};
    table_->Prepare(position, false);
  }
  HandlerSequence& Table() { return *table_; }

 private:
  SequenceRef<HandlerSequence> root_;
  SequenceRef<HandlerSequence> table_;
};

}  // namespace lodex::testing_support
