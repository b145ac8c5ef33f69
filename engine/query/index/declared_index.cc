#include "engine/query/index/declared_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/table/change_notice.h"
#include "engine/util/compare.h"
#include "engine/table/handler_sequence.h"
#include "engine/query/remapping/hash_viewer.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"

namespace lodex {

// Attached to a declared view's table, it hears of every change made through the table's row
// operations and of every change to its columns, and passes them on to its index. A table without
// columns or rows, so that it can sit among the table's other dependents.
class IndexWatch : public HandlerSequence {
 public:
  IndexWatch(Sequence& table, DeclaredIndex& index) : table_(&table), index_(&index) {
    table_->Attach(this);
  }
  ~IndexWatch() override { table_->Detach(this); }

  // The index is going away; changes from now on reach nobody.
  void Disown() { index_ = nullptr; }

  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override {
    if (index_ != nullptr) index_->BeforeTableChange(notice);
    return nullptr;
  }
  void AfterChange(ChangeNotice& notice) override {
    if (index_ != nullptr) index_->AfterTableChange(notice);
  }
  void BaseColumnsChanged() override {
    if (index_ != nullptr) index_->Invalidate();
    HandlerSequence::BaseColumnsChanged();
  }

 private:
  Sequence* table_;
  DeclaredIndex* index_;
};

namespace {

const Property kMapRow('I', "_R");
const Property kMapHash('I', "_H");
const Property kDeclaredView('S', "view");
const Property kDeclaredKind('S', "kind");
const Property kDeclaredKeys('S', "keys");
const Property kDeclaredDigest('L', "digest");
const Property kDeclaredMap('V', "map");
// A hash slot whose key's rows were all removed: not empty, as later keys may have probed past it.
constexpr int32_t kLeftSlot = -2;
// Inserting or removing more rows than this share of the table at once rebuilds the map instead.
constexpr int kChangesPerRebuild = 8;
constexpr const char* kDeclarationsLayout = "[view:S,kind:S,keys:S,digest:L,map[_R:I,_H:I]]";

const char* KindWord(IndexKind kind) { return kind == IndexKind::kHash ? "hash" : "ordered"; }

// Cells `a` and `b` of one column in the order of the column's type. The first is copied aside,
// as reading the second may reuse the table's buffer.
int CompareCells(Sequence& table, int a, int b, const Property& prop, std::vector<uint8_t>& aside) {
  Bytes cell;
  if (!table.GetValue(a, prop.Id(), cell)) return 0;
  aside.assign(cell.Contents(), cell.Contents() + cell.Size());
  if (!table.GetValue(b, prop.Id(), cell)) return 0;
  return CompareValues(prop.Type(), aside.data(), static_cast<int32_t>(aside.size()),
                       cell.Contents(), cell.Size());
}

// The top-level view `name` of the storage when it has one; never creates it.
bool TopLevelView(Storage& storage, std::string_view name, View& view) {
  const int column = storage.PropertyIndexByName(name);
  if (column < 0 || storage.PropertyAt(column).Type() != 'V') return false;
  view = storage.ViewNamed(name);
  return true;
}

std::string TextAt(const View& view, int row, const Property& prop) {
  return CellRef(view.RowAt(row).AsCursor(), prop).GetString();
}

IndexDeclaration DeclarationAt(const View& declarations, int row) {
  return {TextAt(declarations, row, kDeclaredView),
          TextAt(declarations, row, kDeclaredKind) == KindWord(IndexKind::kHash)
              ? IndexKind::kHash
              : IndexKind::kOrdered,
          KeysFromText(TextAt(declarations, row, kDeclaredKeys))};
}

}  // namespace

std::string KeysText(const std::vector<Property>& keys) {
  std::string text;
  for (const Property& key : keys) {
    if (!text.empty()) text += ',';
    text += key.Name() + ':' + key.Type();
  }
  return text;
}

std::vector<Property> KeysFromText(std::string_view text) {
  std::vector<Property> keys;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(','), text.size());
    const std::string_view word = text.substr(0, end);
    if (word.size() < 3 || word[word.size() - 2] != ':') return {};
    keys.emplace_back(word.back(), word.substr(0, word.size() - 2));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return keys;
}

DeclaredIndex::DeclaredIndex(IndexDeclaration declaration, const View& base,
                             const View& declarations, int row)
    : declaration_(std::move(declaration)),
      base_(base),
      declarations_(declarations),
      row_(row),
      map_(CellRef(declarations.RowAt(row).AsCursor(), kDeclaredMap).GetView()) {}

DeclaredIndex::~DeclaredIndex() {
  if (watch_.get() != nullptr) watch_->Disown();
}

bool DeclaredIndex::KeysPresent() const {
  if (declaration_.keys.empty()) return false;
  for (const Property& key : declaration_.keys) {
    const int column = base_.PropertyIndex(key.Id());
    if (column < 0 || base_.PropertyAt(column).Type() != key.Type() || key.Type() == 'V') {
      return false;
    }
  }
  return true;
}

bool DeclaredIndex::Refresh() {
  try {
    if (!KeysPresent()) {
      current_ = false;
      return false;
    }
    if (watch_.get() == nullptr) {
      watch_ = SequenceRef<IndexWatch>(new IndexWatch(Table(), *this));
      reused_ =
          MapFitsTable() &&
          CellRef(declarations_.RowAt(row_).AsCursor(), kDeclaredDigest).GetLong() == Digest();
      current_ = reused_;
      if (reused_) HoldStoredMap();
    }
    if (current_) return true;
    // The map is built in memory, where its searches read it.
    held_ = true;
    rows_.clear();
    hashes_.clear();
    if (declaration_.kind == IndexKind::kOrdered) {
      BuildOrder();
    } else {
      BuildTable();
    }
    CountFilledSlots();
    reused_ = false;
    current_ = true;
    // Searches read the copy in memory; a map that could not be stored fails the check at the
    // next opening and is built again.
    static_cast<void>(StoreMap());
    return true;
  } catch (const std::bad_alloc&) {
    Invalidate();
    return false;
  }
}

void DeclaredIndex::Invalidate() {
  held_ = false;
  current_ = false;
  rows_.clear();
  hashes_.clear();
}

// Copies the checked stored map into memory, where changes to the table are applied to it.
void DeclaredIndex::HoldStoredMap() {
  rows_.resize(static_cast<std::size_t>(map_.Size()));
  for (int i = 0; i < map_.Size(); ++i) rows_[i] = MapCell(i, kMapRow);
  if (declaration_.kind == IndexKind::kHash) {
    const int slots = Slots();
    hashes_.resize(static_cast<std::size_t>(slots) + 1);
    for (int i = 0; i <= slots; ++i) hashes_[i] = MapCell(i, kMapHash);
  }
  held_ = true;
  CountFilledSlots();
}

void DeclaredIndex::CountFilledSlots() {
  filled_ = declaration_.kind == IndexKind::kHash
                ? static_cast<int>(std::count_if(rows_.begin(), rows_.begin() + Slots(),
                                                 [](int32_t head) { return head != -1; }))
                : 0;
}

bool DeclaredIndex::ChangesRow(const ChangeNotice& notice) const {
  if (notice.kind == ChangeNotice::kSetRow) return true;
  if (notice.kind != ChangeNotice::kSetValue) return false;
  const std::vector<Property> columns = DigestedColumns();
  return std::any_of(columns.begin(), columns.end(),
                     [&](const Property& column) { return column.Id() == notice.propId; });
}

// A change that cannot be applied, or that ran out of memory, leaves the map to be rebuilt.
void DeclaredIndex::BeforeTableChange(const ChangeNotice& notice) {
  countBefore_ = base_.Size();
  if (!current_) return;
  try {
    ApplyBefore(notice);
  } catch (const std::bad_alloc&) {
    Invalidate();
  }
}

void DeclaredIndex::AfterTableChange(const ChangeNotice& notice) {
  if (!current_) return;
  try {
    ApplyAfter(notice);
  } catch (const std::bad_alloc&) {
    Invalidate();
  }
}

void DeclaredIndex::ApplyBefore(const ChangeNotice& notice) {
  if (ChangesRow(notice)) {
    if (!Unlink(notice.row)) Invalidate();
    return;
  }
  if (notice.kind != ChangeNotice::kRemoveRows || declaration_.kind != IndexKind::kHash) return;
  if (notice.count * kChangesPerRebuild > countBefore_) {
    Invalidate();
    return;
  }
  for (int row = notice.row; row < notice.row + notice.count; ++row) {
    if (!Unlink(row)) {
      Invalidate();
      return;
    }
  }
}

void DeclaredIndex::ApplyAfter(const ChangeNotice& notice) {
  switch (notice.kind) {
    case ChangeNotice::kInsertRows:
      if (base_.Size() != countBefore_ + notice.count) return;
      if (notice.count * kChangesPerRebuild > countBefore_) {
        Invalidate();
      } else {
        InsertRows(notice.row, notice.count);
      }
      return;
    case ChangeNotice::kRemoveRows:
      RemoveRows(notice.row, notice.count);
      return;
    case ChangeNotice::kMoveRow:
      Invalidate();
      return;
    default:
      if (ChangesRow(notice) && !Link(notice.row)) Invalidate();
      return;
  }
}

// Row numbers are held in the ordered map's rows, and in a hash map's slots and chains (not in
// its control row).
void DeclaredIndex::Renumber(int32_t from, int32_t by) {
  const std::size_t control = declaration_.kind == IndexKind::kHash
                                  ? static_cast<std::size_t>(Slots())
                                  : rows_.size();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i != control && rows_[i] >= from) rows_[i] += by;
  }
}

void DeclaredIndex::InsertRows(int row, int count) {
  const bool appended = row + count == base_.Size();
  if (declaration_.kind == IndexKind::kHash) {
    // The new rows' chain entries first, so that the map answers the table's row count.
    const int chains = static_cast<int>(rows_.size()) - countBefore_;
    rows_.insert(rows_.begin() + chains + row, static_cast<std::size_t>(count), -1);
    if (!appended) Renumber(row, count);
  } else if (!appended) {
    Renumber(row, count);
  }
  for (int added = row; added < row + count; ++added) {
    if (!Link(added)) {
      Invalidate();
      return;
    }
  }
}

void DeclaredIndex::RemoveRows(int row, int count) {
  const int end = row + count;
  if (declaration_.kind == IndexKind::kHash) {
    const int chains = static_cast<int>(rows_.size()) - countBefore_;
    rows_.erase(rows_.begin() + chains + row, rows_.begin() + chains + end);
  } else {
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                               [&](int32_t r) { return r >= row && r < end; }),
                rows_.end());
  }
  Renumber(end, -count);
}

bool DeclaredIndex::OrdersBefore(int a, int b) const {
  for (const Property& column : DigestedColumns()) {
    const int order = CompareCells(Table(), a, b, column, aside_);
    if (order != 0) return order < 0;
  }
  return a < b;
}

std::size_t DeclaredIndex::OrderPosition(int row) const {
  return static_cast<std::size_t>(
      std::lower_bound(rows_.begin(), rows_.end(), row,
                       [&](int32_t entry, int32_t searched) { return OrdersBefore(entry, searched); }) -
      rows_.begin());
}

bool DeclaredIndex::Link(int row) {
  if (declaration_.kind == IndexKind::kOrdered) {
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(OrderPosition(row)), row);
    return true;
  }
  const int slots = Slots();
  // A table filled beyond three quarters makes probes long: it is rebuilt larger.
  if ((filled_ + 1) * 4 > slots * 3) return false;
  const int32_t hash = HashKey(Table(), row, declaration_.keys);
  const int slot = SlotOf(hash, [&](int head) { return SameKeys(head, row); });
  if (slot < 0) return false;
  const int chains = Chains();
  int32_t& head = rows_[slot];
  if (head < 0) {
    if (head == -1) ++filled_;
    head = row;
    hashes_[slot] = hash;
    rows_[chains + row] = -1;
  } else if (row < head) {
    rows_[chains + row] = head;
    head = row;
  } else {
    int32_t at = head;
    while (rows_[chains + at] >= 0 && rows_[chains + at] < row) at = rows_[chains + at];
    rows_[chains + row] = rows_[chains + at];
    rows_[chains + at] = row;
  }
  return true;
}

bool DeclaredIndex::Unlink(int row) {
  if (declaration_.kind == IndexKind::kOrdered) {
    std::size_t at = OrderPosition(row);
    if (at >= rows_.size() || rows_[at] != row) {
      at = static_cast<std::size_t>(std::find(rows_.begin(), rows_.end(), row) - rows_.begin());
    }
    if (at >= rows_.size()) return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  const int32_t hash = HashKey(Table(), row, declaration_.keys);
  const int slot = SlotOf(hash, [&](int head) { return SameKeys(head, row); });
  if (slot < 0 || rows_[slot] < 0) return false;
  const int chains = Chains();
  int32_t& head = rows_[slot];
  if (head == row) {
    head = rows_[chains + row];
    if (head < 0) {
      head = kLeftSlot;
      hashes_[slot] = 0;
    }
  } else {
    int32_t at = head;
    while (rows_[chains + at] >= 0 && rows_[chains + at] != row) at = rows_[chains + at];
    if (rows_[chains + at] != row) return false;
    rows_[chains + at] = rows_[chains + row];
  }
  rows_[chains + row] = -1;
  return true;
}

// The columns whose values the map depends on: the keys, and for an ordered index, whose order
// breaks ties on the other columns, every column.
std::vector<Property> DeclaredIndex::DigestedColumns() const {
  std::vector<Property> columns = declaration_.keys;
  if (declaration_.kind == IndexKind::kOrdered) {
    for (int i = 0; i < base_.PropertyCount(); ++i) {
      const Property column = base_.PropertyAt(i);
      if (column.Type() != 'V') columns.push_back(column);
    }
  }
  return columns;
}

// A 64-bit digest (FNV-1a over words) of the row count and of the digested columns' bytes, row by
// row: a stored map whose digest matches was built over these very values.
int64_t DeclaredIndex::Digest() const {
  constexpr uint64_t kPrime = 1099511628211u;
  uint64_t digest = 14695981039346656037u;
  const auto mix = [&digest](uint64_t word) { digest = (digest ^ word) * kPrime; };
  const int rows = base_.Size();
  mix(static_cast<uint64_t>(rows));
  const std::vector<Property> columns = DigestedColumns();
  Bytes value;
  for (int row = 0; row < rows; ++row) {
    for (const Property& column : columns) {
      if (!Table().GetValue(row, column.Id(), value)) continue;
      const uint8_t* bytes = value.Contents();
      const int32_t size = value.Size();
      mix(static_cast<uint64_t>(size));
      int32_t i = 0;
      for (uint64_t word = 0; i + 8 <= size; i += 8) {
        std::memcpy(&word, bytes + i, sizeof word);
        mix(word);
      }
      for (; i < size; ++i) mix(bytes[i]);
    }
  }
  return static_cast<int64_t>(digest);
}

// The map's shape answers the table's row count: one row per table row for an ordered index;
// for a hash index a table of slots, the control row with the table's polynomial, and one chain
// row per table row.
bool DeclaredIndex::MapFitsTable() const {
  const int rows = base_.Size();
  if (declaration_.kind == IndexKind::kOrdered) return map_.Size() == rows;
  const int slots = map_.Size() - 1 - rows;
  return HashPolynomial(slots) != 0 && MapHash(slots) == HashPolynomial(slots);
}

int32_t DeclaredIndex::MapRow(int i) const {
  return held_ ? rows_[i] : MapCell(i, kMapRow);
}

int32_t DeclaredIndex::MapHash(int i) const {
  return held_ ? hashes_[i] : MapCell(i, kMapHash);
}

int32_t DeclaredIndex::MapCell(int i, const Property& column) const {
  Bytes value;
  return map_.GetSequence()->GetValue(i, column.Id(), value) ? value.As<int32_t>() : 0;
}

int DeclaredIndex::MapSize() const {
  return held_ ? static_cast<int>(rows_.size()) : map_.Size();
}

int DeclaredIndex::Slots() const { return MapSize() - 1 - base_.Size(); }

bool DeclaredIndex::StoreMap() {
  Sequence& map = *map_.GetSequence();
  const int rows = static_cast<int>(rows_.size());
  const int hashes = static_cast<int>(hashes_.size());
  return map_.SetSize(rows) && (rows == 0 || map.SetInts(0, kMapRow, rows_.data(), rows)) &&
         (hashes == 0 || map.SetInts(0, kMapHash, hashes_.data(), hashes)) &&
         CellRef(declarations_.RowAt(row_).AsCursor(), kDeclaredDigest).SetLong(Digest());
}

void DeclaredIndex::BuildOrder() {
  View keys;
  for (const Property& key : declaration_.keys) keys.AddProperty(key);
  const View sorted = base_.SortBy(keys);
  // A sort that ran out of memory is an empty view: the index must not stand for a table
  // without rows.
  if (sorted.Size() != base_.Size()) throw std::bad_alloc();
  rows_.resize(static_cast<std::size_t>(sorted.Size()));
  for (int i = 0; i < sorted.Size(); ++i) {
    rows_[i] = base_.IndexOf(sorted.RowAt(i).AsCursor());
    if (rows_[i] < 0) throw std::bad_alloc();
  }
}

// The map's rows: the slots (the first row of a key in "_R", its hash in "_H"), the control row
// (the polynomial in "_H") and, for each table row, the next row of its key in "_R" (-1 at the
// end of a chain).
void DeclaredIndex::BuildTable() {
  const int rows = base_.Size();
  for (int32_t slots = HashTableSize(rows + rows / 2); !TryBuildTable(slots); slots *= 2) {
    if (slots >= kMaxHashSlots) throw std::bad_alloc();
  }
}

bool DeclaredIndex::TryBuildTable(int32_t slots) {
  const int rows = base_.Size();
  rows_.assign(static_cast<std::size_t>(slots) + 1 + rows, -1);
  hashes_.assign(static_cast<std::size_t>(slots) + 1, 0);
  rows_[slots] = 0;
  hashes_[slots] = HashPolynomial(slots);
  std::vector<int32_t> lastOfKey(static_cast<std::size_t>(slots), -1);
  for (int row = 0; row < rows; ++row) {
    const int32_t hash = HashKey(Table(), row, declaration_.keys);
    const int slot = SlotOf(hash, [&](int head) { return SameKeys(head, row); });
    if (slot < 0) return false;
    if (rows_[slot] < 0) {
      rows_[slot] = row;
      hashes_[slot] = hash;
    } else {
      rows_[slots + 1 + lastOfKey[slot]] = row;
    }
    lastOfKey[slot] = row;
  }
  return true;
}

template <typename SameKey>
int DeclaredIndex::SlotOf(int32_t hash, SameKey sameKey) const {
  const int slots = Slots();
  const int rows = base_.Size();
  HashProbe probe(hash, slots, MapHash(slots));
  int left = -1;
  for (int round = 0; round < slots; ++round, probe.Next()) {
    const int slot = probe.Slot();
    const int32_t head = MapRow(slot);
    if (head == kLeftSlot) {
      if (left < 0) left = slot;
    } else if (head < 0) {
      return left < 0 ? slot : left;
    } else if (head < rows && MapHash(slot) == hash && sameKey(head)) {
      return slot;
    }
  }
  return left;
}

bool DeclaredIndex::SameKeys(int a, int b) const {
  return std::all_of(declaration_.keys.begin(), declaration_.keys.end(), [&](const Property& key) {
    return CompareCells(Table(), a, b, key, aside_) == 0;
  });
}

// Row numbers read from a map are checked before they are used: a map that does not fit the
// table gives wrong rows at worst, never a read outside the table.
int DeclaredIndex::CompareKeys(int row, const std::vector<Bytes>& values) const {
  if (row < 0 || row >= base_.Size()) return 1;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const int order = CompareKey(row, j, values[j]);
    if (order != 0) return order;
  }
  return 0;
}

int DeclaredIndex::CompareKey(int row, std::size_t j, const Bytes& value) const {
  if (row < 0 || row >= base_.Size()) return 1;
  const Property& key = declaration_.keys[j];
  Bytes cell;
  static_cast<void>(Table().GetValue(row, key.Id(), cell));
  return CompareValues(key.Type(), cell, value);
}

// The positions [low, high) of the ordered map whose rows `before` does not place before the
// searched ones, and `within` places among them.
template <typename Before, typename Within>
std::vector<int> DeclaredIndex::OrderedRange(Before before, Within within) const {
  int low = 0;
  for (int count = MapSize(); count > 0;) {
    const int half = count / 2;
    if (before(MapRow(low + half))) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  int high = low;
  for (int count = MapSize() - low; count > 0;) {
    const int half = count / 2;
    if (within(MapRow(high + half))) {
      high += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  std::vector<int> rows;
  for (int i = low; i < high; ++i) {
    const int32_t row = MapRow(i);
    if (row >= 0 && row < base_.Size()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<int> DeclaredIndex::RowsEqual(const std::vector<Bytes>& values) const {
  if (declaration_.kind == IndexKind::kOrdered) {
    return OrderedRange([&](int32_t row) { return CompareKeys(row, values) < 0; },
                        [&](int32_t row) { return CompareKeys(row, values) == 0; });
  }
  Row key;
  for (std::size_t j = 0; j < values.size(); ++j) key[declaration_.keys[j]].Set(values[j]);
  const int32_t hash = HashKey(*key.AsCursor().sequence, 0, declaration_.keys);
  const int slot = SlotOf(hash, [&](int head) { return CompareKeys(head, values) == 0; });
  std::vector<int> rows;
  const int chains = Slots() + 1;
  // A chain runs through ascending rows; one that does not ends there.
  for (int32_t row = slot < 0 ? -1 : MapRow(slot);
       row >= 0 && row < base_.Size() && (rows.empty() || row > rows.back());
       row = MapRow(chains + row)) {
    rows.push_back(row);
  }
  return rows;
}

std::vector<int> DeclaredIndex::RowsBetween(const Bytes* low, const Bytes* high) const {
  return OrderedRange(
      [&](int32_t row) { return low != nullptr && CompareKey(row, 0, *low) < 0; },
      [&](int32_t row) { return high == nullptr || CompareKey(row, 0, *high) <= 0; });
}

std::vector<int32_t> DeclaredIndex::Order() const {
  if (held_) return rows_;
  std::vector<int32_t> order(static_cast<std::size_t>(map_.Size()));
  for (int i = 0; i < map_.Size(); ++i) order[i] = MapRow(i);
  return order;
}

bool DeclaredIndex::OrdersTies() const {
  for (int i = 0; i < base_.PropertyCount(); ++i) {
    if (base_.PropertyAt(i).Type() == 'V') return false;
  }
  return true;
}

StorageIndexes::StorageIndexes(Storage& storage) : storage_(storage) {}

StorageIndexes::~StorageIndexes() = default;

View StorageIndexes::Declarations() {
  return storage_.GetAs(std::string(kIndexViewName) + kDeclarationsLayout);
}

std::vector<IndexDeclaration> StorageIndexes::List(std::string_view view) {
  return Guarded(std::vector<IndexDeclaration>(), [&] { return Declared(view); });
}

std::vector<IndexDeclaration> StorageIndexes::Declared(std::string_view view) {
  std::vector<IndexDeclaration> found;
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) return found;
  for (int row = 0; row < declarations.Size(); ++row) {
    IndexDeclaration declaration = DeclarationAt(declarations, row);
    if (CompareNoCase(declaration.view, view) == 0) found.push_back(std::move(declaration));
  }
  return found;
}

int StorageIndexes::RowOf(const IndexDeclaration& declaration) {
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) return -1;
  const std::string keys = KeysText(declaration.keys);
  for (int row = 0; row < declarations.Size(); ++row) {
    if (CompareNoCase(TextAt(declarations, row, kDeclaredView), declaration.view) == 0 &&
        TextAt(declarations, row, kDeclaredKind) == KindWord(declaration.kind) &&
        CompareNoCase(TextAt(declarations, row, kDeclaredKeys), keys) == 0) {
      return row;
    }
  }
  return -1;
}

template <typename Result, typename Call>
Result StorageIndexes::Guarded(Result onFailure, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    open_.clear();
    openedFrom_ = 0;
    return onFailure;
  }
}

IndexChange StorageIndexes::Add(const IndexDeclaration& declaration) {
  return Guarded(IndexChange::kFailed, [&] { return Declare(declaration); });
}

IndexChange StorageIndexes::Declare(const IndexDeclaration& declaration) {
  View base;
  if (CompareNoCase(declaration.view, kIndexViewName) == 0 ||
      !TopLevelView(storage_, declaration.view, base)) {
    return IndexChange::kNoView;
  }
  if (declaration.keys.empty()) return IndexChange::kNoProperty;
  for (const Property& key : declaration.keys) {
    const int column = base.PropertyIndex(key.Id());
    if (column < 0 || base.PropertyAt(column).Type() != key.Type() || key.Type() == 'V') {
      return IndexChange::kNoProperty;
    }
  }
  if (RowOf(declaration) >= 0) return IndexChange::kExists;
  View declarations = Declarations();
  Row row;
  row[kDeclaredView].SetString(declaration.view);
  row[kDeclaredKind].SetString(KindWord(declaration.kind));
  row[kDeclaredKeys].SetString(KeysText(declaration.keys));
  if (declarations.AppendRow(row.AsRowRef()) < 0) return IndexChange::kFailed;
  openedFrom_ = 0;
  for (DeclaredIndex* index : Serving(*base.GetSequence())) {
    if (RowOf(index->Declaration()) == declarations.Size() - 1) {
      return index->Refresh() ? IndexChange::kDone : IndexChange::kFailed;
    }
  }
  return IndexChange::kFailed;
}

IndexChange StorageIndexes::Drop(const IndexDeclaration& declaration) {
  return Guarded(IndexChange::kFailed, [&] { return Undeclare(declaration); });
}

IndexChange StorageIndexes::Undeclare(const IndexDeclaration& declaration) {
  const int row = RowOf(declaration);
  if (row < 0) return IndexChange::kMissing;
  View declarations = storage_.ViewNamed(kIndexViewName);
  declarations.RemoveRows(row);
  open_.clear();
  openedFrom_ = 0;
  return IndexChange::kDone;
}

IndexChange StorageIndexes::DropAll(std::string_view view) {
  return Guarded(IndexChange::kFailed, [&] { return UndeclareAll(view); });
}

IndexChange StorageIndexes::UndeclareAll(std::string_view view) {
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) return IndexChange::kDone;
  for (int row = declarations.Size() - 1; row >= 0; --row) {
    if (CompareNoCase(TextAt(declarations, row, kDeclaredView), view) == 0) {
      declarations.RemoveRows(row);
    }
  }
  open_.clear();
  openedFrom_ = 0;
  return IndexChange::kDone;
}

void StorageIndexes::OpenAll() {
  open_.clear();
  openedFrom_ = 0;
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) return;
  for (int row = 0; row < declarations.Size(); ++row) {
    IndexDeclaration declaration = DeclarationAt(declarations, row);
    View base;
    if (!TopLevelView(storage_, declaration.view, base)) continue;
    open_.push_back(
        std::make_unique<DeclaredIndex>(std::move(declaration), base, declarations, row));
  }
  // A declaration over a view that is gone leaves the set unfinished: it is opened again at every
  // search, so that a view made under that name later is served.
  if (open_.size() == static_cast<std::size_t>(declarations.Size())) {
    openedFrom_ = declarations.GetSequence()->Serial();
  }
}

std::vector<DeclaredIndex*> StorageIndexes::Serving(const Sequence& table) {
  return Guarded(std::vector<DeclaredIndex*>(), [&] { return Find(table); });
}

std::vector<DeclaredIndex*> StorageIndexes::Find(const Sequence& table) {
  std::vector<DeclaredIndex*> serving;
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) {
    open_.clear();
    return serving;
  }
  bool moved = declarations.GetSequence()->Serial() != openedFrom_;
  for (const std::unique_ptr<DeclaredIndex>& index : open_) {
    View current;
    moved = moved || !TopLevelView(storage_, index->Declaration().view, current) ||
            current.GetSequence() != &index->Table();
  }
  if (moved) OpenAll();
  for (const std::unique_ptr<DeclaredIndex>& index : open_) {
    if (&index->Table() == &table) serving.push_back(index.get());
  }
  return serving;
}

}  // namespace lodex
