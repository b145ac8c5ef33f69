#include "engine/query/remapping/hash_viewer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "engine/util/compare.h"
#include "engine/db/row.h"

namespace lodex {

namespace {

const Property kSlotRow('I', "_R");
const Property kSlotHash('I', "_H");

// Indexed by log2 of the table size, from 4 slots (index 2) up.
constexpr int32_t kPolynomials[] = {
    0,        0,        7,         11,        19,        37,        67,        131,
    285,      529,      1033,      2053,      4179,      8219,      16427,     32771,
    65581,    131081,   262183,    524327,    1048585,   2097157,   4194307,   8388641,
    16777243, 33554441, 67108935,  134217767, 268435465, 536870917, 1073741907};

// Bytes past which a value enters its hash by its head and tail only.
constexpr int kLongValue = 200;
constexpr int kHeadAndTail = 100;

// A key value's bytes as they enter its hash. Texts compare case-insensitively up to their first
// zero byte, so a text enters as that much, folded to lower case, and one zero byte: texts that
// compare equal hash alike. Other values enter as they are.
class HashedBytes {
 public:
  HashedBytes(char type, const Bytes& value) : data_(value.Contents()), size_(value.Size()) {
    if (type != 'S') return;
    const void* zero = size_ == 0 ? nullptr : std::memchr(data_, 0, static_cast<size_t>(size_));
    text_ = zero == nullptr ? size_ : static_cast<int>(static_cast<const uint8_t*>(zero) - data_);
    size_ = text_ + 1;
  }
  int Size() const { return size_; }
  uint32_t Mix(uint32_t x, int from, int to) const {
    if (text_ < 0) {
      for (int i = from; i < to; ++i) x = (x * 1000003u) ^ data_[i];
    } else {
      for (int i = from; i < to; ++i) x = (x * 1000003u) ^ (i < text_ ? FoldCase(data_[i]) : 0u);
    }
    return x;
  }
  uint32_t First() const { return text_ < 0 ? data_[0] : text_ > 0 ? FoldCase(data_[0]) : 0u; }

 private:
  const uint8_t* data_;
  int size_;
  int text_ = -1;  // the text's length without its terminator; -1 for a value that is no text
};

int32_t ReadInt(const View& view, int row, const Property& prop) {
  return CellRef(view.RowAt(row).AsCursor(), prop).GetInt();
}

void WriteInt(const View& view, int row, const Property& prop, int32_t value) {
  CellRef(view.RowAt(row).AsCursor(), prop).SetInt(value);
}

}  // namespace

int32_t HashTableSize(int64_t minimum) {
  int64_t slots = 4;
  while (slots <= minimum) slots *= 2;
  return slots > kMaxHashSlots ? 0 : static_cast<int32_t>(slots);
}

int32_t HashPolynomial(int32_t slots) {
  if (slots < 4 || !std::has_single_bit(static_cast<uint32_t>(slots))) return 0;
  const int index = std::countr_zero(static_cast<uint32_t>(slots));
  return index < static_cast<int>(std::size(kPolynomials)) ? kPolynomials[index] : 0;
}

int32_t HashKey(Sequence& sequence, int row, const std::vector<Property>& keys) {
  if (keys.empty()) return -1;
  uint32_t acc = 0;
  for (size_t j = 0; j < keys.size(); ++j) {
    Bytes value;
    if (!sequence.GetValue(row, keys[j].Id(), value)) continue;
    const HashedBytes bytes(keys[j].Type(), value);
    const int n = bytes.Size();
    if (n == 0) continue;
    uint32_t x = bytes.First() << 7;
    if (n > kLongValue) {
      x = bytes.Mix(x, 0, kHeadAndTail);
      x = bytes.Mix(x, n - kHeadAndTail, n);
    } else {
      x = bytes.Mix(x, 0, n);
    }
    acc ^= static_cast<uint32_t>(n) ^ x ^ static_cast<uint32_t>(j);
  }
  return acc == 0 ? -1 : static_cast<int32_t>(acc);
}

HashViewer::HashViewer(const View& base, const View& map, int numKeys)
    : base_(base), map_(map), keys_(KeyColumns::Leading(base, numKeys)) {
  if (map_.Size() == 0) map_.SetSize(1);
  if (!LoadStoredTable() && !Resize(base_.Size())) {
    slotHashes_.clear();
    slotRows_.clear();
  }
}

// A stored table is taken as it is when its control row carries a polynomial
// that fits its size, the map view has more rows than the base and its used
// slots name every base row once, each under the hash its key has now: a
// table built over another number of keys, or before the base changed
// elsewhere, would miss rows or give wrong ones.
bool HashViewer::LoadStoredTable() {
  const int slots = map_.Size() - 1;
  const int baseRows = base_.Size();
  polynomial_ = ReadInt(map_, slots, kSlotHash);
  if (polynomial_ == 0 || slots < baseRows || polynomial_ != HashPolynomial(slots)) return false;
  slotHashes_.assign(slots, 0);
  slotRows_.assign(slots, -1);
  std::vector<bool> seen(baseRows, false);
  Sequence& base = *base_.GetSequence();
  int used = 0;
  for (int slot = 0; slot < slots; ++slot) {
    const int32_t row = ReadInt(map_, slot, kSlotRow);
    slotRows_[slot] = row;
    slotHashes_[slot] = ReadInt(map_, slot, kSlotHash);
    if (row < 0) continue;
    if (row >= baseRows || seen[row]) return false;
    if (slotHashes_[slot] != HashKey(base, row, keys_.Properties())) return false;
    seen[row] = true;
    ++used;
  }
  deleted_ = ReadInt(map_, slots, kSlotRow);
  return used == baseRows;
}

bool HashViewer::Resize(int64_t minimum) {
  const int32_t slots = HashTableSize(minimum);
  if (slots == 0) return false;
  polynomial_ = HashPolynomial(slots);
  deleted_ = 0;
  slotHashes_.assign(slots, 0);
  slotRows_.assign(slots, -1);
  Sequence& base = *base_.GetSequence();
  for (int row = 0; row < base_.Size(); ++row) {
    const int32_t hash = HashKey(base, row, keys_.Properties());
    const int slot = Probe(hash, base, row);
    slotHashes_[slot] = hash;
    slotRows_[slot] = row;
  }
  return StoreTable();
}

// Writes the whole in-memory table into the map view: T + 1 rows whose "_R"
// is -1, the control row, then the used slots.
bool HashViewer::StoreTable() {
  Row freeSlot;
  freeSlot[kSlotRow].SetInt(-1);
  map_.SetSize(0);
  if (!map_.InsertRows(0, freeSlot.AsRowRef(), Slots() + 1)) return false;
  StoreControl();
  return StoreRows() && map_.GetSequence()->SetInts(0, kSlotHash, slotHashes_.data(), Slots());
}

bool HashViewer::StoreRows() { return map_.GetSequence()->SetInts(0, kSlotRow, slotRows_.data(), Slots()); }

int HashViewer::Probe(int32_t hash, Sequence& sequence, int row) {
  auto holdsKey = [&](int slot) {
    return slotRows_[slot] >= 0 && slotHashes_[slot] == hash && SameKey(slotRows_[slot], sequence, row);
  };
  HashProbe probe(hash, Slots(), polynomial_);
  int i = probe.Slot();
  if (IsEmpty(i) || holdsKey(i)) return i;
  int free = IsDeleted(i) ? i : -1;
  // A table without empty slots (damaged, or filled by key changes) ends the
  // search after one round instead of probing for ever.
  for (int round = 0; round < Slots(); ++round) {
    probe.Next();
    i = probe.Slot();
    if (IsEmpty(i)) return free >= 0 ? free : i;
    if (holdsKey(i)) return i;
    if (free < 0 && IsDeleted(i)) free = i;
  }
  return free;
}

bool HashViewer::SameKey(int baseRow, Sequence& sequence, int row) {
  return keys_.Compare(*base_.GetSequence(), baseRow, sequence, row) == 0;
}

int HashViewer::FindKey(Sequence& sequence, int row) {
  if (Slots() == 0) return -1;
  const int32_t hash = HashKey(sequence, row, keys_.Properties());
  const int slot = Probe(hash, sequence, row);
  if (slot < 0 || slotRows_[slot] < 0 || slotHashes_[slot] != hash) return -1;
  return SameKey(slotRows_[slot], sequence, row) ? slotRows_[slot] : -1;
}

bool HashViewer::Enter(int row) {
  Sequence& base = *base_.GetSequence();
  const int32_t hash = HashKey(base, row, keys_.Properties());
  const int slot = Slots() == 0 ? -1 : Probe(hash, base, row);
  if (slot < 0) return Resize(2 * static_cast<int64_t>(base_.Size()));
  Fill(slot, hash, row);
  return true;
}

void HashViewer::Fill(int slot, int32_t hash, int row) {
  if (IsDeleted(slot)) {
    --deleted_;
    StoreControl();
  }
  slotHashes_[slot] = hash;
  slotRows_[slot] = row;
  StoreSlot(slot);
}

void HashViewer::Forget(int row) {
  if (Slots() == 0) return;
  Sequence& base = *base_.GetSequence();
  const int slot = Probe(HashKey(base, row, keys_.Properties()), base, row);
  if (slot < 0 || slotRows_[slot] < 0) return;
  slotHashes_[slot] = -1;
  slotRows_[slot] = -1;
  StoreSlot(slot);
  ++deleted_;
  StoreControl();
}

// The scan runs over the in-memory copy, and the map view's "_R" column is
// rewritten in one pass: cell by cell, every slot after a removal near the
// start would be a write of its own.
void HashViewer::Renumber(int from, int delta) {
  bool changed = false;
  for (int32_t& row : slotRows_) {
    if (row < from) continue;
    row += delta;
    changed = true;
  }
  if (changed) static_cast<void>(StoreRows());
}

bool HashViewer::GrowIfFull() {
  const int64_t rows = base_.Size();
  if (3 * (deleted_ + rows) < 2 * static_cast<int64_t>(Slots())) return true;
  return Resize(2 * rows);
}

void HashViewer::StoreSlot(int slot) {
  WriteInt(map_, slot, kSlotRow, slotRows_[slot]);
  WriteInt(map_, slot, kSlotHash, slotHashes_[slot]);
}

void HashViewer::StoreControl() {
  WriteInt(map_, Slots(), kSlotRow, deleted_);
  WriteInt(map_, Slots(), kSlotHash, polynomial_);
}

View HashViewer::ColumnLayout() { return base_.Clone(); }

int HashViewer::CountRows() { return base_.Size(); }

int HashViewer::KeyLookup(const Cursor& key, int& count) {
  if (!keys_.PresentIn(*key.sequence)) return -1;
  const int row = FindKey(*key.sequence, key.row);
  count = row < 0 ? 0 : 1;
  return row < 0 ? 0 : row;
}

bool HashViewer::ReadCell(int row, int column, Bytes& out) {
  return row >= 0 && row < base_.Size() && base_.GetCell(row, column, out);
}

bool HashViewer::WriteCell(int row, int column, const Bytes& value) {
  const bool isKey = column < keys_.Count();
  if (!isKey) return base_.SetCell(row, column, value);
  Bytes current;
  if (base_.GetCell(row, column, current) && current == value) return true;
  Forget(row);
  if (!base_.SetCell(row, column, value)) {
    static_cast<void>(Enter(row));  // the row keeps its old key
    return false;
  }
  const int other = FindKey(*base_.GetSequence(), row);
  if (other >= 0) {
    if (!RemoveRowsAt(other, 1)) return false;
    if (other < row) --row;
  }
  // Unlike an insertion a key change leaves a deleted slot behind, so it
  // grows the table by the same rule to keep empty slots for probing.
  return Enter(row) && GrowIfFull();
}

bool HashViewer::InsertRowsAt(int position, const Cursor& cursor, int /*count*/) {
  if (Slots() == 0) return false;
  // The cursor may point into the base, which the insertion moves.
  const Row copy{RowRef(cursor)};
  const Cursor source = copy.AsCursor();
  // A source without the key properties is entered with default keys, so
  // it is looked up with them.
  Row defaults;
  const Cursor key = keys_.KeyRowFor(source, defaults);
  const int existing = FindKey(*key.sequence, key.row);
  // Keys that compare equal hash alike, so the row keeps its slot.
  if (existing >= 0) return base_.SetRow(existing, RowRef(source));
  const int rows = base_.Size();
  position = std::clamp(position, 0, rows);
  if (!base_.InsertRows(position, RowRef(source), 1)) return false;
  if (position < rows) Renumber(position, 1);
  return Enter(position) && GrowIfFull();
}

// Removes the rows in runs that need no shrinking of the table in between:
// each run marks its rows' slots deleted and renumbers the table once, with
// the same outcome as removing the rows one by one.
bool HashViewer::RemoveRowsAt(int position, int count) {
  if (position < 0) return true;
  count = std::min(count, base_.Size() - position);
  while (count > 0) {
    const int rows = base_.Size();
    if (3 * static_cast<int64_t>(rows) < Slots() && !Resize(rows)) return false;
    // One by one, the table would shrink before the first removal that
    // starts with 3 x rows below the table size.
    const int beforeShrink = rows - (Slots() + 2) / 3 + 1;
    const int run = std::clamp(beforeShrink, 1, count);
    for (int row = position; row < position + run; ++row) Forget(row);
    Renumber(position + run, -run);
    base_.RemoveRows(position, run);
    count -= run;
  }
  return true;
}

View View::Hash(const View& map, int numKeys) const {
  return View(std::make_unique<HashViewer>(*this, map, numKeys));
}

}  // namespace lodex
