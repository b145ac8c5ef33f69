/*
 * Connects a CustomViewer to the sequence machinery. CustomSequence builds one CustomHandler per
 * layout column, and each handler passes reads and writes to the viewer's ReadCell and WriteCell
 * at its column, returning values in two scratch buffers that take turns. ReadSourceCell and
 * WriteSourceCell let viewers reach a source column by property id, fitting values to a type on
 * read and converting them on write.
 */
#include "engine/query/composite/custom_viewer.h"

#include <cstring>
#include <utility>

#include "engine/util/property.h"
#include "engine/table/type_conversion.h"

namespace lodex {

namespace {

// Makes `value`, an item of type `have`, readable as type `want` without reading past its end.
// False when it cannot be shown: subview references only make sense as subviews.
bool FitToType(char have, char want, Bytes& value) {
  if (StoredType(have) == StoredType(want)) return true;
  // A subview reference is never shown as another type, nor any other value as a subview.
  if (have == 'V' || want == 'V') return false;
  const int size = NumberSize(want);
  // A value shorter than the wanted number is copied into a zeroed buffer of full width: 2 bytes
  // wanted as a 4-byte number become those 2 bytes and 2 zeros.
  if (size > value.Size()) {
    Bytes padded;
    uint8_t* target = padded.SetSizeZeroed(size);
    std::memcpy(target, value.Contents(), static_cast<size_t>(value.Size()));
    value = std::move(padded);
  } else if (want == 'S' && value.Size() > 0 &&
             std::memchr(value.Contents(), 0, static_cast<size_t>(value.Size())) == nullptr) {
    // The text has no zero byte, so the copy is one byte longer and ends in zero, and a reader
    // that scans for the end stops inside it.
    Bytes terminated;
    uint8_t* target = terminated.SetSizeZeroed(value.Size() + 1);
    std::memcpy(target, value.Contents(), static_cast<size_t>(value.Size()));
    value = std::move(terminated);
  }
  return true;
}

}  // namespace

View::View(std::unique_ptr<CustomViewer> viewer) : View(new CustomSequence(std::move(viewer))) {}

int CustomViewer::KeyLookup(const Cursor&, int& count) {
  count = CountRows();
  return 0;
}

bool CustomViewer::WriteCell(int, int, const Bytes&) { return false; }

bool CustomViewer::InsertRowsAt(int, const Cursor&, int) { return false; }

bool CustomViewer::RemoveRowsAt(int, int) { return false; }

bool ReadSourceCell(const View& source, int row, const Property& from, char as, Bytes& out) {
  if (row < 0 || row >= source.Size()) return false;
  const int col = source.PropertyIndex(from.Id());
  if (col < 0 || !source.GetCell(row, col, out)) return false;
  return FitToType(source.PropertyAt(col).Type(), as, out);
}

bool WriteSourceCell(View& target, int row, const Property& to, char of, const Bytes& value) {
  if (row < 0 || row >= target.Size()) return false;
  const int col = target.PropertyIndex(to.Id());
  if (col < 0) return false;
  // By value, as every cell write: the bytes of one type read as another would be another value.
  const Property column = target.PropertyAt(col);
  Bytes converted;
  const Bytes* item = &value;
  WriteResult result = WriteResult::kStored;
  // Only a non-empty value whose type needs it is converted; any other is passed on as it is.
  if (NeedsConversion(of, column.Type()) && value.Size() > 0) {
    result = ConvertForWrite(value, of, column.Type(), converted);
    item = &converted;
  }
  // The sequence is written only after a successful conversion; its own result can still be a
  // refusal from further down, which is thrown like a local one.
  if (result == WriteResult::kStored) result = target.GetSequence()->SetValue(row, column, *item);
  if (IsConversionRefusal(result)) throw WriteRefused{result};
  return result == WriteResult::kStored;
}

int CustomHandler::ItemSize(int row) {
  Bytes value;
  return column_ >= 0 && owner_.Viewer().ReadCell(row, column_, value) ? value.Size() : 0;
}

const uint8_t* CustomHandler::Get(int row, int& length) {
  Bytes& value = owner_.NextScratch();
  // A failed read clears the buffer, so a value left by an earlier read is never returned.
  if (column_ < 0 || !owner_.Viewer().ReadCell(row, column_, value)) ClearBytes(value);
  length = value.Size();
  return value.Contents();
}

void CustomHandler::Set(int row, const Bytes& value) {
  if (column_ >= 0) owner_.Viewer().WriteCell(row, column_, value);
}

CustomSequence::CustomSequence(std::unique_ptr<CustomViewer> viewer) : viewer_(std::move(viewer)) {
  const View layout = viewer_->ColumnLayout();
  for (int col = 0; col < layout.PropertyCount(); ++col) {
    handlers_.push_back(std::make_unique<CustomHandler>(layout.PropertyAt(col), *this, col));
  }
  // Handlers added later lie past this count, so KeepsColumn rejects them.
  layoutColumns_ = HandlerCount();
}

bool CustomSequence::KeepsColumn(const Property& prop) {
  const int column = PropertyIndex(prop.Id());
  return column >= 0 && column < layoutColumns_;
}

// Intersects [first, first + count) with the viewer's [p, p + n): first 2, count 10, p 5, n 4
// gives first 5, count 4. An empty range stays empty without asking the viewer.
bool CustomSequence::Restrict(const Cursor& criteria, int& first, int& count) {
  if (count <= 0) {
    count = 0;
    return false;
  }
  int n = 0;
  const int p = viewer_->KeyLookup(criteria, n);
  if (p < 0) return true;
  if (n <= 0) {
    count = 0;
    return false;
  }
  if (first < p) {
    count += first - p;
    first = p;
  }
  if (p + n < first + count) count = p + n - first;
  if (count > 0) return true;
  count = 0;
  return false;
}

int CustomSequence::RowCount() const { return viewer_->CountRows(); }

bool CustomSequence::InsertRows(int row, const Cursor& cursor, int count) {
  if (count < 0) return false;
  if (count > 0) viewer_->InsertRowsAt(row, cursor, count);
  return true;
}

void CustomSequence::RemoveRows(int row, int count) {
  if (count > 0) viewer_->RemoveRowsAt(row, count);
}

int CustomSequence::AddHandler(std::unique_ptr<Handler> handler) {
  handlers_.push_back(std::move(handler));
  return HandlerCount() - 1;
}

std::unique_ptr<Handler> CustomSequence::CreateHandler(const Property& prop) {
  return std::make_unique<CustomHandler>(prop, *this, -1);
}

}  // namespace lodex
