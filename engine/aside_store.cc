/*
 * Keeps, in the storage's description view, rows that pair an origin offset in a datafile with a
 * list of changes (skip, resize, bytes), and rebuilds a column's bytes from them. Store writes a
 * row whose only change holds the whole column. Materialize and DescribedLength both run Apply
 * over one row: the first keeps the bytes up to a size, the second only measures the length.
 * Removals gives Apply the total still to be removed, which bounds how much it has to keep.
 * LatestTableOfContents reads the first change of the last row.
 */
#include "engine/aside_store.h"

#include <algorithm>
#include <utility>

#include "engine/column.h"
#include "engine/row.h"
#include "engine/storage.h"
#include "engine/strategy.h"

namespace lodex {

// origin_ and list_ are cells of a description row; skip_, resize_ and bytes_ are cells of each
// change in its list.
AsideStore::AsideStore(std::shared_ptr<Storage> storage)
    : storage_(std::move(storage)),
      origin_('I', "_O"),
      list_('V', "_D"),
      skip_('I', "_K"),
      resize_('I', "_R"),
      bytes_('B', "_B") {}

View AsideStore::Changes() const { return storage_->GetAs(kDescription); }

int AsideStore::Store(int row, int32_t origin, Column& column) {
  View changes = Changes();
  // Any row out of range, negative included, appends an empty row and uses its index, which is
  // what the caller gets back.
  if (row < 0 || row >= changes.Size()) row = changes.AppendRow(Row().AsRowRef());
  Bytes content;
  const uint8_t* data = column.ReadRange(0, column.Size(), content, false);
  Row change;
  // With no skip and no resize, the single change overwrites the result from offset 0 and extends
  // it when the column is longer than the origin's bytes.
  change[skip_].SetInt(0);
  change[resize_].SetInt(0);
  change[bytes_].SetBytes(Bytes(data, column.Size(), false));
  View list;
  list.AppendRow(change.AsRowRef());
  RowRef target = changes.RowAt(row);
  // Setting the list replaces whatever changes the row held before.
  CellRef(target.AsCursor(), list_).SetView(list);
  CellRef(target.AsCursor(), origin_).SetInt(origin);
  return row;
}

std::vector<uint8_t> AsideStore::Materialize(int row, int32_t size, Strategy& file) const {
  std::vector<uint8_t> result;
  View changes = Changes();
  if (row < 0 || row >= changes.Size() || size <= 0) return result;
  Apply(changes.RowAt(row).AsCursor(), size, file, true, result);
  if (result.size() > static_cast<size_t>(size)) result.resize(size);
  return result;
}

int64_t AsideStore::DescribedLength(int row, int32_t size, Strategy& file) const {
  View changes = Changes();
  if (row < 0 || row >= changes.Size() || size <= 0) return 0;
  std::vector<uint8_t> none;
  // With keep false the cap is 0, so nothing is written to `none` and only the length comes back.
  return Apply(changes.RowAt(row).AsCursor(), size, file, false, none);
}

int64_t AsideStore::Removals(const View& list) const {
  int64_t total = 0;
  for (int i = 0; i < list.Size(); ++i) {
    // Only negative resizes count, by their magnitude: resizes -3, 5 and -2 give 5.
    total -= std::min<int64_t>(CellRef(list.RowAt(i).AsCursor(), resize_).GetInt(), 0);
  }
  return total;
}

// `length` follows the whole result while `kept` holds only its first `cap`
// bytes: a byte at or past the column's size plus the removals still to come
// ends up past the column's size, so a damaged change that inserts gigabytes
// costs nothing. Offsets and removals act on `length`, which keeps the kept
// bytes exactly those of the whole result.
int64_t AsideStore::Apply(const Cursor& at, int32_t size, Strategy& file, bool keep,
                          std::vector<uint8_t>& kept) const {
  View list = CellRef(at, list_).GetView();
  // Each removal reached in the loop is subtracted again, so `pending` always counts the removals
  // still to come.
  int64_t pending = Removals(list);
  const int32_t origin = CellRef(at, origin_).GetInt();
  int64_t length = 0;
  if (origin > 0 && keep) {
    kept.resize(size);
    // A negative read result counts as nothing read, and kept shrinks to the bytes actually read.
    kept.resize(std::max(file.ReadAt(origin, kept.data(), size), 0));
    length = static_cast<int64_t>(kept.size());
  } else if (origin > 0) {
    // Counts the file's bytes past the origin, capped at size: Size 1000, Base 100 and origin 850
    // give 50.
    length = std::clamp<int64_t>(int64_t{file.Size()} - file.Base() - origin, 0, size);
  }
  int64_t offset = 0;
  for (int i = 0; i < list.Size(); ++i) {
    const Cursor change = list.RowAt(i).AsCursor();
    // Negative skips count as zero, and the offset never passes the length: length 10, offset 8
    // and skip 5 give 10.
    offset = std::min(offset + std::max(CellRef(change, skip_).GetInt(), 0), length);
    const int64_t resize = CellRef(change, resize_).GetInt();
    pending += std::min<int64_t>(resize, 0);
    // Bytes below size plus the later removals can still move under size. With size 100 and a
    // later removal of 20, the cap is 120.
    const int64_t cap = keep ? size + pending : 0;
    // kept may be shorter than length, so iterators stop at its end.
    const auto clampedAt = [&](int64_t n) { return kept.begin() + std::min<int64_t>(n, kept.size()); };
    if (resize < 0) {
      // A removal takes only the bytes that exist past the offset.
      const int64_t removed = std::min(-resize, length - offset);
      kept.erase(clampedAt(offset), clampedAt(offset + removed));
      length -= removed;
    } else if (resize > 0) {
      // Only the zeros that fall below the cap are materialized, while length counts all of them.
      if (offset < cap) kept.insert(clampedAt(offset), std::min(resize, cap - offset), 0);
      length += resize;
    }
    const Bytes value = CellRef(change, bytes_).GetBytes();
    if (offset < cap) {
      const int64_t written = std::min<int64_t>(value.Size(), cap - offset);
      if (static_cast<int64_t>(kept.size()) < offset + written) kept.resize(offset + written);
      std::copy(value.Contents(), value.Contents() + written, kept.begin() + offset);
    }
    // Writing past the end extends the result.
    length = std::max<int64_t>(length, offset + value.Size());
    offset += value.Size();
    // Trims whatever the insert or the write pushed past the cap.
    if (static_cast<int64_t>(kept.size()) > cap) kept.resize(cap);
  }
  return length;
}

bool AsideStore::LatestTableOfContents(std::vector<uint8_t>& out) const {
  View changes = Changes();
  if (changes.Size() == 0) return false;
  // Returns false when there are no rows or the last row has no changes.
  View list = CellRef(changes.RowAt(changes.Size() - 1).AsCursor(), list_).GetView();
  if (list.Size() == 0) return false;
  Bytes toc = CellRef(list.RowAt(0).AsCursor(), bytes_).GetBytes();
  out.assign(toc.Contents(), toc.Contents() + toc.Size());
  return true;
}

}  // namespace lodex
