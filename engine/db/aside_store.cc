#include "engine/db/aside_store.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <utility>

#include "engine/io/column.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/io/strategy.h"

namespace lodex {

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
  Apply(changes.RowAt(row).AsCursor(), size, file, true, result);
  if (result.size() > static_cast<size_t>(size)) result.resize(size);
  return result;
}

int64_t AsideStore::DescribedLength(int row, int32_t size, Strategy& file) const {
  View changes = Changes();
  if (row < 0 || row >= changes.Size() || size <= 0) return 0;
  std::vector<uint8_t> none;
  return Apply(changes.RowAt(row).AsCursor(), size, file, false, none);
}

int64_t AsideStore::Removals(const View& list) const {
  int64_t total = 0;
  for (int i = 0; i < list.Size(); ++i) {
    total -= std::min<int64_t>(CellRef(list.RowAt(i).AsCursor(), resize_).GetInt(), 0);
  }
  return total;
}

namespace {

// The first bytes of a row's result while its changes are applied: runs of zeros, held as their
// length only, and bytes this list owns. Inserted zeros therefore cost nothing however many there
// are; the owned bytes are at most those of the origin and of the changes.
class PieceList {
 public:
  int64_t Size() const { return size_; }

  void Append(std::vector<uint8_t> bytes) {
    const auto length = static_cast<int64_t>(bytes.size());
    if (length == 0) return;
    owned_.push_back(std::move(bytes));
    pieces_.push_back(Piece{length, owned_.back().data()});
    size_ += length;
  }

  void InsertZeros(int64_t at, int64_t count) {
    if (count <= 0) return;
    pieces_.insert(pieces_.begin() + SplitAt(at), Piece{count, nullptr});
    size_ += count;
  }

  void Erase(int64_t from, int64_t to) {
    const size_t first = SplitAt(from);
    const size_t last = SplitAt(to);
    for (size_t i = first; i < last; ++i) size_ -= pieces_[i].length;
    pieces_.erase(pieces_.begin() + first, pieces_.begin() + last);
  }

  // Overwrites [at, at + count) with a copy of `bytes`, zeros filling any gap before `at`.
  void Write(int64_t at, const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    if (size_ < at + count) InsertZeros(size_, at + count - size_);
    Erase(at, at + count);
    owned_.emplace_back(bytes, bytes + count);
    pieces_.insert(pieces_.begin() + SplitAt(at), Piece{count, owned_.back().data()});
    size_ += count;
  }

  void Truncate(int64_t length) {
    if (length < size_) Erase(length, size_);
  }

  // The first `limit` bytes, or all when there are fewer.
  std::vector<uint8_t> Flatten(int64_t limit) const {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min(limit, size_)));
    for (const Piece& piece : pieces_) {
      const int64_t n = std::min(piece.length, limit - static_cast<int64_t>(bytes.size()));
      if (n <= 0) break;
      if (piece.bytes == nullptr) {
        bytes.insert(bytes.end(), n, 0);
      } else {
        bytes.insert(bytes.end(), piece.bytes, piece.bytes + n);
      }
    }
    return bytes;
  }

 private:
  struct Piece {
    int64_t length;
    const uint8_t* bytes;  // null: zeros
  };

  // The index of the piece that starts at `at` (clamped to the end), splitting the one around it.
  size_t SplitAt(int64_t at) {
    int64_t start = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      Piece& piece = pieces_[i];
      if (at <= start) return i;
      if (at < start + piece.length) {
        const int64_t head = at - start;
        const Piece tail{piece.length - head, piece.bytes == nullptr ? nullptr : piece.bytes + head};
        piece.length = head;
        pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        return i + 1;
      }
      start += piece.length;
    }
    return pieces_.size();
  }

  std::vector<Piece> pieces_;
  // Stable addresses: the pieces point into these.
  std::deque<std::vector<uint8_t>> owned_;
  int64_t size_ = 0;
};

// The bytes the main datafile holds at `origin`, up to `size`.
int64_t OriginLength(int32_t origin, int64_t size, Strategy& file) {
  if (origin <= 0) return 0;
  return std::clamp<int64_t>(int64_t{file.Size()} - file.Base() - origin, 0, size);
}

}  // namespace

// `length` follows the whole result while `kept` holds only its first `cap`
// bytes: a byte at or past the column's size plus the removals still to come
// ends up past the column's size. Offsets and removals act on `length`, which
// keeps the kept bytes exactly those of the whole result, and inserted zeros
// are kept as their count, so a damaged change that inserts gigabytes, and
// perhaps removes them again, costs nothing.
int64_t AsideStore::Apply(const Cursor& at, int32_t size, Strategy& file, bool keep,
                          std::vector<uint8_t>& kept) const {
  View list = CellRef(at, list_).GetView();
  int64_t pending = Removals(list);
  const int32_t origin = CellRef(at, origin_).GetInt();
  int64_t length = OriginLength(origin, size, file);
  PieceList pieces;
  if (keep && length > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    bytes.resize(std::max(file.ReadAt(origin, bytes.data(), static_cast<int32_t>(length)), 0));
    length = static_cast<int64_t>(bytes.size());
    pieces.Append(std::move(bytes));
  }
  int64_t offset = 0;
  for (int i = 0; i < list.Size(); ++i) {
    const Cursor change = list.RowAt(i).AsCursor();
    offset = std::min(offset + std::max(CellRef(change, skip_).GetInt(), 0), length);
    const int64_t resize = CellRef(change, resize_).GetInt();
    pending += std::min<int64_t>(resize, 0);
    const int64_t cap = keep ? size + pending : 0;
    const auto clamped = [&](int64_t n) { return std::min(n, pieces.Size()); };
    if (resize < 0) {
      const int64_t removed = std::min(-resize, length - offset);
      pieces.Erase(clamped(offset), clamped(offset + removed));
      length -= removed;
    } else if (resize > 0) {
      if (offset < cap) pieces.InsertZeros(clamped(offset), std::min(resize, cap - offset));
      length += resize;
    }
    const Bytes value = CellRef(change, bytes_).GetBytes();
    if (offset < cap) pieces.Write(offset, value.Contents(), std::min<int64_t>(value.Size(), cap - offset));
    length = std::max<int64_t>(length, offset + value.Size());
    offset += value.Size();
    pieces.Truncate(cap);
  }
  if (keep) kept = pieces.Flatten(size);
  return length;
}

int64_t AsideStore::SuppliedLength(int row, Strategy& file) const {
  View changes = Changes();
  if (row < 0 || row >= changes.Size()) return 0;
  const Cursor at = changes.RowAt(row).AsCursor();
  const View list = CellRef(at, list_).GetView();
  int64_t supplied = OriginLength(CellRef(at, origin_).GetInt(), std::numeric_limits<int32_t>::max(), file);
  for (int i = 0; i < list.Size(); ++i) supplied += CellRef(list.RowAt(i).AsCursor(), bytes_).GetBytes().Size();
  return supplied;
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
