#include "engine/aside_store.h"

#include <algorithm>

#include "engine/column.h"
#include "engine/row.h"
#include "engine/storage.h"
#include "engine/strategy.h"

namespace lodex {

AsideStore::AsideStore(Storage& storage)
    : storage_(storage),
      origin_('I', "_O"),
      list_('V', "_D"),
      skip_('I', "_K"),
      resize_('I', "_R"),
      bytes_('B', "_B") {}

View AsideStore::Changes() const { return storage_.GetAs(kDescription); }

int AsideStore::Store(int row, int32_t origin, Column& column) {
  View changes = Changes();
  if (row < 0 || row >= changes.Size()) row = changes.AppendRow(Row().AsRowRef());
  Bytes content;
  const uint8_t* data = column.ReadRange(0, column.Size(), content, false);
  Row change;
  change[skip_].SetInt(0);
  change[resize_].SetInt(0);
  change[bytes_].SetBytes(Bytes(data, column.Size(), false));
  View list;
  list.AppendRow(change.AsRowRef());
  RowRef target = changes.RowAt(row);
  CellRef(target.AsCursor(), list_).SetView(list);
  CellRef(target.AsCursor(), origin_).SetInt(origin);
  return row;
}

std::vector<uint8_t> AsideStore::Materialize(int row, int32_t size, Strategy& file) const {
  std::vector<uint8_t> result;
  View changes = Changes();
  if (row < 0 || row >= changes.Size() || size <= 0) return result;
  const Cursor at = changes.RowAt(row).AsCursor();
  int32_t origin = CellRef(at, origin_).GetInt();
  if (origin > 0) {
    result.resize(size);
    int32_t got = std::max(file.ReadAt(origin, result.data(), size), 0);
    result.resize(got);
  }
  View list = CellRef(at, list_).GetView();
  size_t offset = 0;
  for (int i = 0; i < list.Size(); ++i) {
    const Cursor change = list.RowAt(i).AsCursor();
    offset = std::min(offset + std::max(CellRef(change, skip_).GetInt(), 0), result.size());
    int32_t resize = CellRef(change, resize_).GetInt();
    if (resize < 0) {
      size_t removed = std::min<size_t>(-static_cast<int64_t>(resize), result.size() - offset);
      result.erase(result.begin() + offset, result.begin() + offset + removed);
    } else if (resize > 0) {
      result.insert(result.begin() + offset, resize, 0);
    }
    Bytes value = CellRef(change, bytes_).GetBytes();
    if (result.size() < offset + value.Size()) result.resize(offset + value.Size());
    std::copy(value.Contents(), value.Contents() + value.Size(), result.begin() + offset);
    offset += value.Size();
  }
  // A damaged store may describe fewer bytes than the column has: the caller
  // sees the shorter result.
  if (result.size() > static_cast<size_t>(size)) result.resize(size);
  return result;
}

bool AsideStore::LatestTableOfContents(std::vector<uint8_t>& out) const {
  View changes = Changes();
  if (changes.Size() == 0) return false;
  View list = CellRef(changes.RowAt(changes.Size() - 1).AsCursor(), list_).GetView();
  if (list.Size() == 0) return false;
  Bytes toc = CellRef(list.RowAt(0).AsCursor(), bytes_).GetBytes();
  out.assign(toc.Contents(), toc.Contents() + toc.Size());
  return true;
}

}  // namespace lodex
