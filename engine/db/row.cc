#include "engine/db/row.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/io/column.h"
#include "engine/table/handler.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/out_of_memory.h"
#include "engine/persist/persist.h"
#include "engine/db/row_tracker.h"
#include "engine/db/view.h"

namespace lodex {

namespace {

template <typename T>
Bytes ValueBytes(const T& value) {
  return Bytes(&value, sizeof value, true);
}

HandlerSequence* NewOneRowTable() {
  auto* table = new HandlerSequence();
  table->SetRowCount(1);
  return table;
}

// The change CellRef::Modify makes to an item of `size` bytes when it writes `written` bytes at
// `offset` and changes the size by `diff`: first `resize` bytes are removed at `at` (when negative)
// or zero bytes inserted there (when positive), then the bytes are written at `offset`.
struct ItemEdit {
  int32_t offset = 0;
  int32_t at = 0;
  int32_t resize = 0;
};

ItemEdit PlanEdit(int32_t size, int32_t written, int32_t offset, int32_t diff) {
  ItemEdit edit;
  edit.offset = std::max(offset, 0);
  // The size grows at least as far as the written bytes reach.
  edit.resize = std::max(diff, edit.offset + written - size);
  if (edit.resize < 0) {
    edit.at = std::min(edit.offset + written, size);
    edit.resize = edit.at - std::min(edit.at - edit.resize, size);
  } else if (edit.resize > 0) {
    const int32_t end = edit.offset + written;
    edit.at = end > size ? size : (written < edit.resize ? edit.offset : end - edit.resize);
  }
  return edit;
}

// Writes `bytes` into the item held in `value`, as CellRef::Modify describes.
void EditItem(std::vector<uint8_t>& value, const Bytes& bytes, int32_t offset, int32_t diff) {
  const ItemEdit edit = PlanEdit(static_cast<int32_t>(value.size()), bytes.Size(), offset, diff);
  if (edit.resize < 0) {
    value.erase(value.begin() + edit.at, value.begin() + edit.at - edit.resize);
  } else if (edit.resize > 0) {
    value.insert(value.begin() + edit.at, edit.resize, 0);
  }
  std::copy(bytes.Contents(), bytes.Contents() + bytes.Size(), value.begin() + edit.offset);
}

}  // namespace

bool CellRef::Get(Bytes& out) const {
  return cursor_.sequence->GetValue(cursor_.row, property_.Id(), out);
}

bool CellRef::Set(const Bytes& value) const { return Write(value) == WriteResult::kStored; }

WriteResult CellRef::Write(const Bytes& value) const {
  return cursor_.sequence->SetValue(cursor_.row, property_, value);
}

int32_t CellRef::GetInt() const {
  Bytes value;
  return Get(value) ? value.As<int32_t>() : 0;
}

int64_t CellRef::GetLong() const {
  Bytes value;
  return Get(value) ? value.As<int64_t>() : 0;
}

double CellRef::GetFloat() const {
  Bytes value;
  return Get(value) ? value.As<float>() : 0.0;
}

double CellRef::GetDouble() const {
  Bytes value;
  return Get(value) ? value.As<double>() : 0.0;
}

const char* CellRef::GetString() const {
  Bytes value;
  if (!Get(value) || value.Size() == 0) return "";
  return reinterpret_cast<const char*>(value.Contents());
}

Bytes CellRef::GetBytes() const {
  Bytes value;
  if (!Get(value)) return Bytes();
  return value;
}

View CellRef::GetView() const {
  Bytes value;
  return View(Get(value) ? SubviewIn(value) : nullptr);
}

bool CellRef::SetInt(int32_t value) const { return Set(ValueBytes(value)); }

bool CellRef::SetLong(int64_t value) const { return Set(ValueBytes(value)); }

bool CellRef::SetFloat(double value) const { return Set(ValueBytes(static_cast<float>(value))); }

bool CellRef::SetDouble(double value) const { return Set(ValueBytes(value)); }

bool CellRef::SetString(std::string_view text) const { return WriteString(text) == WriteResult::kStored; }

WriteResult CellRef::WriteString(std::string_view text) const {
  // A short text is terminated in a buffer on the stack: a heap copy per text is what a bulk load
  // of short names would pay most.
  constexpr size_t kShortText = 64;
  return UnlessOutOfMemory(
      [&] {
        if (text.size() < kShortText) {
          std::array<char, kShortText> buffer;
          std::copy(text.begin(), text.end(), buffer.begin());
          buffer[text.size()] = '\0';
          return Write(Bytes(buffer.data(), static_cast<int32_t>(text.size()) + 1, false));
        }
        const std::string terminated(text);
        return Write(Bytes(terminated.c_str(), static_cast<int32_t>(terminated.size()) + 1, false));
      },
      WriteResult::kNotStored);
}

bool CellRef::SetBytes(const Bytes& value) const { return Set(value); }

bool CellRef::SetView(const View& view) const { return Set(ValueBytes(view.GetSequence())); }

Bytes CellRef::Access(int32_t offset, int32_t length, bool noCopy) const {
  if (Column* column = OwnColumn()) return AccessColumn(*column, offset, length, noCopy);
  Bytes item;
  if (offset < 0 || !Get(item)) return Bytes();
  const int32_t size = ContentSize(item);
  if (offset >= size) return Bytes();
  int32_t available = size - offset;
  if (length <= 0 || length > available) length = available;
  const uint8_t* part = item.Contents() + offset;
  return Bytes(part, length, !noCopy && cursor_.sequence->InReadBuffer(part));
}

Column* CellRef::OwnColumn() const {
  Sequence& sequence = *cursor_.sequence;
  int col = sequence.PropertyIndex(property_.Id());
  if (col < 0 || sequence.HandlerOwner(col) != &sequence) return nullptr;
  Handler& handler = sequence.HandlerAt(col);
  Column* column = handler.ItemColumn(cursor_.row, false);
  // Without a column of its own the item is a range of a shared column; it is
  // the whole column only when their sizes agree.
  if (column == nullptr || column->Size() != handler.ItemSize(cursor_.row)) return nullptr;
  return column;
}

Bytes CellRef::AccessColumn(Column& column, int32_t offset, int32_t length, bool noCopy) {
  if (offset < 0 || offset >= column.Size()) return Bytes();
  int32_t available = column.Size() - offset;
  if (length <= 0 || length > available) length = available;
  if (noCopy) {
    const uint8_t* piece = nullptr;
    int32_t pieceLength = 0;
    ColumnRun run = ColumnRun::Merged(column, offset, offset + length);
    if (!run.Next(&piece, &pieceLength)) return Bytes();
    return Bytes(piece, std::min(pieceLength, length), false);
  }
  Bytes copy;
  const uint8_t* bytes = column.ReadRange(offset, length, copy, false);
  return bytes == copy.Contents() ? copy : Bytes(bytes, length, false);
}

bool CellRef::HoldsText() const {
  Sequence& sequence = *cursor_.sequence;
  const int col = sequence.PropertyIndex(property_.Id());
  return col >= 0 && sequence.HandlerAt(col).PropertyOf().Type() == 'S';
}

int32_t CellRef::ContentSize(const Bytes& item) const {
  return HoldsText() ? std::max(item.Size() - 1, 0) : item.Size();
}


bool CellRef::Modify(const Bytes& bytes, int32_t offset, int32_t diff) const {
  // The written bytes must end inside the 32-bit range of item sizes.
  if (bytes.Size() > std::numeric_limits<int32_t>::max() - std::max(offset, 0)) return false;
  return UnlessOutOfMemory([&] { return ModifyItem(bytes, offset, diff); }, false);
}

bool CellRef::ModifyItem(const Bytes& bytes, int32_t offset, int32_t diff) const {
  if (Column* column = ModifiableColumn()) {
    ModifyColumn(*column, Bytes(bytes.Contents(), bytes.Size(), true), offset, diff);
    return true;
  }
  Bytes item;
  if (!Get(item)) return false;
  std::vector<uint8_t> value(item.Contents(), item.Contents() + ContentSize(item));
  EditItem(value, bytes, offset, diff);
  if (HoldsText()) {
    // A text ends at its first zero byte, so one inside it (written, or filling a gap past the
    // old end) would cut off what follows: such a change is refused whole.
    if (std::find(value.begin(), value.end(), 0) != value.end()) return false;
    value.push_back(0);
  }
  return Set(Bytes(value.data(), static_cast<int32_t>(value.size()), false));
}

Column* CellRef::ModifiableColumn() const {
  Sequence& sequence = *cursor_.sequence;
  const int col = sequence.PropertyIndex(property_.Id());
  if (col < 0 || sequence.HandlerOwner(col) != &sequence) return nullptr;
  // Dependents other than row trackers read the new value of every change from its notice.
  for (int i = 0; i < sequence.DependentCount(); ++i) {
    if (dynamic_cast<RowTracker*>(sequence.DependentAt(i)) == nullptr) return nullptr;
  }
  Handler& handler = sequence.HandlerAt(col);
  if (handler.PropertyOf().Type() != 'B') return nullptr;
  return handler.ItemColumn(cursor_.row, true);
}

void CellRef::ModifyColumn(Column& column, const Bytes& bytes, int32_t offset, int32_t diff) {
  const ItemEdit edit = PlanEdit(column.Size(), bytes.Size(), offset, diff);
  if (edit.resize < 0) {
    column.RemoveBytes(edit.at, -edit.resize);
  } else if (edit.resize > 0) {
    column.InsertZeroes(edit.at, edit.resize, true);
  }
  column.WriteRange(edit.offset, bytes);
}

Row::Row() : table_(NewOneRowTable()) {}

Row::Row(const RowRef& source) : Row() { CopyFrom(source.AsCursor()); }

Row::Row(const Row& other) : Row() { CopyFrom(other.AsCursor()); }

Row& Row::operator=(const Row& other) { return *this = other.AsRowRef(); }

Row& Row::operator=(const RowRef& source) {
  if (!(source.AsCursor() == AsCursor())) CopyFrom(source.AsCursor());
  return *this;
}

void Row::CopyFrom(const Cursor& source) {
  // Copies and assignments have no result to report a copy that ran out of memory: the row then
  // keeps what it held (SetRow puts it back), which for a new row is every property's default.
  static_cast<void>(table_->SetRow(0, source));
}

Row operator+(const Row& a, const Row& b) {
  Row result(a);
  Sequence& from = *b.table_;
  for (int i = 0; i < from.HandlerCount(); ++i) {
    Handler& handler = from.HandlerAt(i);
    Bytes value;
    handler.GetBytes(0, value, false);
    result.table_->SetValue(0, handler.PropertyOf(), value);
  }
  return result;
}

}  // namespace lodex
