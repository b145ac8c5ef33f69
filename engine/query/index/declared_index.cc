#include "engine/query/index/declared_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "engine/io/column.h"
#include "engine/table/change_notice.h"
#include "engine/table/handler.h"
#include "engine/util/compare.h"
#include "engine/util/hash64.h"
#include "engine/table/handler_sequence.h"
#include "engine/query/index/ordered_rows.h"
#include "engine/query/index/stored_map.h"
#include "engine/query/remapping/hash_probe.h"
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

const Property kDeclaredView('S', "view");
const Property kDeclaredKind('S', "kind");
const Property kDeclaredKeys('S', "keys");
const Property kDeclaredDigest('L', "digest");
const Property kDeclaredMap('B', "packed");
// Where older files kept their maps, as rows of a subview: never read (such a map is built again),
// and dropped with the layout of older files when a map is next stored.
const Property kOlderMap('V', "map");
// Inserting or removing more rows than this share of the table at once rebuilds the map instead.
constexpr int kChangesPerRebuild = 8;
constexpr const char* kDeclarationsLayout = "[view:S,kind:S,keys:S,digest:L,packed:B]";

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

// The top-level view `name` of the storage when it has one; never creates it. A view whose layout
// removed it lingers as a column until the next commit, but is none.
bool TopLevelView(Storage& storage, std::string_view name, View& view) {
  const int column = storage.PropertyIndexByName(name);
  if (column < 0) return false;
  const Property property = storage.PropertyAt(column);
  if (property.Type() != 'V' || !storage.GetSequence()->KeepsColumn(property)) return false;
  view = storage.ViewNamed(name);
  return true;
}

// The storage's declarations view when it has one of the declarations' own layout (or that of
// older files, whose maps were subviews, or both); a user's view of that name holds no
// declarations. Columns a layout removed linger until the next commit and count for nothing.
bool DeclarationsView(Storage& storage, View& declarations) {
  const Property required[] = {kDeclaredView, kDeclaredKind, kDeclaredKeys, kDeclaredDigest};
  const Property maps[] = {kDeclaredMap, kOlderMap};
  if (!TopLevelView(storage, kIndexViewName, declarations)) return false;
  Sequence& table = *declarations.GetSequence();
  const auto has = [&](const Property& column) {
    const int at = declarations.PropertyIndex(column.Id());
    return at >= 0 && declarations.PropertyAt(at).Type() == column.Type() &&
           table.KeepsColumn(column);
  };
  int kept = 0;
  for (int i = 0; i < declarations.PropertyCount(); ++i) {
    kept += table.KeepsColumn(declarations.PropertyAt(i)) ? 1 : 0;
  }
  const int mapColumns = static_cast<int>(std::count_if(std::begin(maps), std::end(maps), has));
  return mapColumns > 0 && kept == static_cast<int>(std::size(required)) + mapColumns &&
         std::all_of(std::begin(required), std::end(required), has);
}

// True when the storage has a top-level view of the declarations' name that holds none.
bool NameTaken(Storage& storage) {
  View view;
  return TopLevelView(storage, kIndexViewName, view) && !DeclarationsView(storage, view);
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

// Declarations of one index: names compare without letter case, as views and properties do.
bool SameDeclaration(const IndexDeclaration& a, const IndexDeclaration& b) {
  return CompareNoCase(a.view, b.view) == 0 && a.kind == b.kind &&
         CompareNoCase(KeysText(a.keys), KeysText(b.keys)) == 0;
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
      row_(row) {}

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
      reused_ = TakeStoredMap();
      current_ = reused_;
    }
    if (current_) return !unordered_;
    // The map is built in memory, where its searches read it.
    held_ = true;
    storedCopy_.clear();
    rows_.clear();
    if (declaration_.kind == IndexKind::kOrdered) {
      BuildOrder();
    } else {
      BuildBuckets();
    }
    reused_ = false;
    current_ = true;
    unordered_ = HoldsNaN();
    // Searches read the copy in memory; a select never writes. The map is stored with the next
    // commit only when the table changes (or the index is new): a map rebuilt for a table that
    // changed without it is built again at the next opening, as it was at this one.
    return !unordered_;
  } catch (const std::bad_alloc&) {
    Invalidate();
    return false;
  }
}

void DeclaredIndex::Invalidate() {
  unstored_ = true;
  held_ = false;
  current_ = false;
  unordered_ = false;
  rows_.clear();
  buckets_.clear();
  order_.Clear();
}

// The header is checked against the table and the digest against the table's values: the map's
// rows are checked as searches read them. The stored flag says whether the table held a NaN, as
// its values are those the map was made from.
bool DeclaredIndex::TakeStoredMap() {
  held_ = false;
  storedCopy_.clear();
  const StoredMap stored = Stored();
  if (!stored.Fits(declaration_.kind, base_.Size()) ||
      CellRef(declarations_.RowAt(row_).AsCursor(), kDeclaredDigest).GetLong() != Digest()) {
    return false;
  }
  unordered_ = declaration_.kind == IndexKind::kOrdered && stored.Unordered();
  if (!StoredMapIsMapped()) {
    Bytes cell;
    static_cast<void>(declarations_.GetSequence()->GetValue(row_, kDeclaredMap.Id(), cell));
    storedCopy_.assign(cell.Contents(), cell.Contents() + cell.Size());
  }
  return true;
}

StoredMap DeclaredIndex::Stored() const {
  if (!storedCopy_.empty()) return StoredMap(storedCopy_.data(), storedCopy_.size());
  Bytes cell;
  if (!declarations_.GetSequence()->GetValue(row_, kDeclaredMap.Id(), cell)) {
    return StoredMap(nullptr, 0);
  }
  return StoredMap(cell.Contents(), cell.Size());
}

Column* DeclaredIndex::StoredColumn() const {
  Sequence& declarations = *declarations_.GetSequence();
  const int at = declarations.PropertyIndex(kDeclaredMap.Id());
  return at < 0 ? nullptr : declarations.HandlerAt(at).ItemColumn(row_, false);
}

// A clean column in the map reads in place (Column::ReadRange); any other is assembled at each
// read, which a search must not pay.
bool DeclaredIndex::StoredMapIsMapped() const {
  const Column* column = StoredColumn();
  return column != nullptr && column->IsMapped() && !column->IsDirty();
}

// The stored map is copied and checked (each row of the table once; an ordered map in the order
// of the keys, a hash map's buckets ascending); one that is not sound is built again.
void DeclaredIndex::Hold() {
  if (declaration_.kind == IndexKind::kOrdered) {
    const StoredMap stored = Stored();
    rows_.resize(static_cast<std::size_t>(base_.Size()));
    for (int i = 0; i < base_.Size(); ++i) rows_[i] = stored.RowAt(i);
    if (HeldMapIsSound()) {
      order_.Assign(rows_);
      rows_.clear();
    } else {
      BuildOrder();
    }
  } else if (!HoldBuckets(Stored())) {
    BuildBuckets();
  }
  storedCopy_.clear();
  storedCopy_.shrink_to_fit();
  held_ = true;
}

// Every change walks the ordered map by the row numbers it holds and keeps its order: the copy in
// rows_ must name each row of the table once, in the order of the keys, then the row.
bool DeclaredIndex::HeldMapIsSound() const {
  const int rows = base_.Size();
  std::vector<bool> seen(static_cast<std::size_t>(rows), false);
  const bool permutation =
      rows_.size() == seen.size() && std::all_of(rows_.begin(), rows_.end(), [&](int32_t row) {
        if (row < 0 || row >= rows || seen[row]) return false;
        seen[row] = true;
        return true;
      });
  return permutation && std::adjacent_find(rows_.begin(), rows_.end(), [&](int32_t a, int32_t b) {
                          return !OrdersBefore(a, b);
                        }) == rows_.end();
}

// Allocates nothing, as it runs outside the recovery of the changes it decides on.
bool DeclaredIndex::ChangesRow(const ChangeNotice& notice) const {
  if (notice.kind == ChangeNotice::kSetRow) return true;
  if (notice.kind != ChangeNotice::kSetValue) return false;
  return std::any_of(declaration_.keys.begin(), declaration_.keys.end(),
                     [&](const Property& key) { return key.Id() == notice.propId; });
}

bool DeclaredIndex::ReachesMap(const ChangeNotice& notice) const {
  return notice.kind != ChangeNotice::kSetValue || ChangesRow(notice);
}

// A change that cannot be applied, or that ran out of memory, leaves the map to be rebuilt. One
// that reaches no value the map depends on leaves it, and the stored one, as they are.
void DeclaredIndex::BeforeTableChange(const ChangeNotice& notice) {
  countBefore_ = base_.Size();
  if (!ReachesMap(notice)) return;
  unstored_ = true;
  // A table without an order is looked at again after any change.
  if (unordered_) Invalidate();
  if (!current_) return;
  try {
    if (!held_) Hold();
    ApplyBefore(notice);
  } catch (const std::bad_alloc&) {
    Invalidate();
  }
}

void DeclaredIndex::AfterTableChange(const ChangeNotice& notice) {
  if (!current_ || !ReachesMap(notice)) return;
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
  if (notice.kind != ChangeNotice::kRemoveRows) return;
  // Many rows at once: a hash map is built again, an ordered one drops them in one pass after.
  if (notice.count * kChangesPerRebuild > countBefore_) {
    if (declaration_.kind == IndexKind::kHash) Invalidate();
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

// Row numbers are held in the ordered map's blocks and in a hash map's buckets.
void DeclaredIndex::Renumber(int32_t from, int32_t by) {
  if (declaration_.kind == IndexKind::kOrdered) {
    order_.Renumber(from, by);
    return;
  }
  for (std::vector<BucketEntry>& bucket : buckets_) {
    for (BucketEntry& entry : bucket) {
      if (entry.row >= from) entry.row += by;
    }
  }
}

void DeclaredIndex::InsertRows(int row, int count) {
  if (row + count < base_.Size()) Renumber(row, count);
  for (int added = row; added < row + count; ++added) {
    if (!Link(added)) {
      Invalidate();
      return;
    }
  }
}

// The rows were unlinked before they went, but for many rows of an ordered map. Rows after them
// move down; removing the last rows moves none.
void DeclaredIndex::RemoveRows(int row, int count) {
  const int end = row + count;
  if (declaration_.kind == IndexKind::kOrdered && count * kChangesPerRebuild > countBefore_) {
    order_.EraseRows(row, end);
  }
  if (end < countBefore_) Renumber(end, -count);
}

int DeclaredIndex::KeysOrder(int a, int b) const {
  for (const Property& column : declaration_.keys) {
    const int order = CompareCells(Table(), a, b, column, aside_);
    if (order != 0) return order;
  }
  return 0;
}

bool DeclaredIndex::OrdersBefore(int a, int b) const {
  const int order = KeysOrder(a, b);
  return order != 0 ? order < 0 : a < b;
}

int DeclaredIndex::OrderPosition(int row) const {
  // The row's keys are read once, not again at every step of the search; a key the table does
  // not hand out compares as equal, as in KeysOrder.
  std::vector<std::optional<std::vector<uint8_t>>> keys;
  for (const Property& key : declaration_.keys) {
    Bytes cell;
    if (Table().GetValue(row, key.Id(), cell)) {
      keys.emplace_back(std::vector<uint8_t>(cell.Contents(), cell.Contents() + cell.Size()));
    } else {
      keys.emplace_back(std::nullopt);
    }
  }
  // OrdersBefore(other, row).
  const auto before = [&](int32_t other) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Property& key = declaration_.keys[k];
      Bytes cell;
      if (!keys[k] || !Table().GetValue(other, key.Id(), cell)) continue;
      const int order = CompareValues(key.Type(), cell.Contents(), cell.Size(), keys[k]->data(),
                                      static_cast<int32_t>(keys[k]->size()));
      if (order != 0) return order < 0;
    }
    return other < row;
  };
  return order_.PartitionPoint(before);
}

bool DeclaredIndex::Link(int row) {
  if (declaration_.kind == IndexKind::kOrdered) {
    unordered_ = unordered_ || HoldsNaN(row);
    order_.Insert(OrderPosition(row), row);
    return true;
  }
  // Buckets holding more than eight rows each make searches long: the map is built again larger.
  if (base_.Size() > 8 * static_cast<int>(buckets_.size())) return false;
  const uint32_t hash = RowHash(row);
  std::vector<BucketEntry>& bucket = buckets_[hash & (buckets_.size() - 1)];
  // An appended row goes last, at once.
  const auto at = std::upper_bound(bucket.begin(), bucket.end(), row,
                                   [](int32_t r, const BucketEntry& entry) { return r < entry.row; });
  bucket.insert(at, {row, static_cast<uint8_t>(hash >> 24)});
  return true;
}

bool DeclaredIndex::Unlink(int row) {
  if (declaration_.kind == IndexKind::kOrdered) {
    int at = OrderPosition(row);
    if (at >= order_.Size() || order_.At(at) != row) at = order_.Find(row);
    if (at >= order_.Size()) return false;
    order_.Erase(at);
    return true;
  }
  std::vector<BucketEntry>& bucket = buckets_[RowHash(row) & (buckets_.size() - 1)];
  const auto at = std::lower_bound(bucket.begin(), bucket.end(), row,
                                   [](const BucketEntry& entry, int32_t r) { return entry.row < r; });
  if (at == bucket.end() || at->row != row) return false;
  bucket.erase(at);
  return true;
}

uint32_t DeclaredIndex::RowHash(int row) const {
  return SpreadKeyHash(HashKey(Table(), row, declaration_.keys));
}

// The floating-point keys of an ordered index, whose NaNs compare equal to every value; none for
// a hash index, which orders nothing.
std::vector<Property> DeclaredIndex::FloatColumns() const {
  std::vector<Property> floats;
  if (declaration_.kind != IndexKind::kOrdered) return floats;
  for (const Property& key : declaration_.keys) {
    if (key.Type() == 'D' || key.Type() == 'F') floats.push_back(key);
  }
  return floats;
}

bool DeclaredIndex::HoldsNaN(int row) const {
  const std::vector<Property> floats = FloatColumns();
  return std::any_of(floats.begin(), floats.end(), [&](const Property& column) {
    const CellRef cell(base_.RowAt(row).AsCursor(), column);
    return column.Type() == 'D' ? std::isnan(cell.GetDouble()) : std::isnan(cell.GetFloat());
  });
}

bool DeclaredIndex::HoldsNaN() const {
  const int rows = base_.Size();
  for (const Property& column : FloatColumns()) {
    if (column.Type() == 'F') {
      for (int row = 0; row < rows; ++row) {
        if (std::isnan(CellRef(base_.RowAt(row).AsCursor(), column).GetFloat())) return true;
      }
      continue;
    }
    constexpr int kBlock = 4096;
    std::vector<double> values(static_cast<std::size_t>(std::min(rows, kBlock)));
    for (int row = 0; row < rows; row += static_cast<int>(values.size())) {
      const int count = std::min(rows - row, static_cast<int>(values.size()));
      if (!Table().GetDoubles(row, column.Id(), values.data(), count)) return true;
      if (std::any_of(values.begin(), values.begin() + count, [](double v) { return std::isnan(v); })) {
        return true;
      }
    }
  }
  return false;
}

// The row count, then each key column's place, type and items as its handler holds them: a stored
// map whose digest matches was built over these very values (both kinds order and group rows by
// their keys alone, then by row).
int64_t DeclaredIndex::Digest() const {
  Hash64 hash;
  const int rows = base_.Size();
  hash.AddWord(static_cast<uint64_t>(rows));
  for (const Property& column : declaration_.keys) {
    const int at = Table().PropertyIndex(column.Id());
    if (at < 0) continue;
    hash.AddWord(static_cast<uint64_t>(at) << 8 | static_cast<uint8_t>(base_.PropertyAt(at).Type()));
    Table().HandlerAt(at).AddToDigest(hash, rows);
  }
  return static_cast<int64_t>(hash.Result());
}

int32_t DeclaredIndex::MapRow(const StoredMap& stored, int i) const {
  return held_ ? order_.At(i) : stored.RowAt(i);
}

int DeclaredIndex::MapSize() const {
  return held_ ? order_.Size() : base_.Size();
}

bool DeclaredIndex::StoreIfChanged() {
  if (!unstored_) return true;
  // A change that marked the map out of date has it built now, so that the next opening finds
  // it stored; keys that are gone leave nothing to store.
  if (!current_) static_cast<void>(Refresh());
  if (!current_) return !KeysPresent();
  if (!held_) Hold();
  unstored_ = !StoreMap();
  return !unstored_;
}

bool DeclaredIndex::StoreMap() {
  const std::vector<uint8_t> packed = declaration_.kind == IndexKind::kOrdered
                                          ? StoredMap::Ordered(order_.Flat(), unordered_)
                                          : StoredMap::Hashed(buckets_);
  const Cursor row = declarations_.RowAt(row_).AsCursor();
  return CellRef(row, kDeclaredMap)
             .SetBytes(Bytes(packed.data(), static_cast<int>(packed.size()), false)) &&
         CellRef(row, kDeclaredDigest).SetLong(Digest());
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
  // The view's sort breaks ties on the other columns; the map breaks them by row.
  ForEachTie(rows_, [](auto begin, auto end) {
    std::sort(begin, end);
    return true;
  });
  order_.Assign(rows_);
  rows_.clear();
}

// Each row in the bucket of its key's hash, taken in row order so that each bucket ascends.
void DeclaredIndex::BuildBuckets() {
  const int rows = base_.Size();
  buckets_.assign(static_cast<std::size_t>(StoredMap::BucketsFor(rows)), {});
  for (int row = 0; row < rows; ++row) {
    const uint32_t hash = RowHash(row);
    buckets_[hash & (buckets_.size() - 1)].push_back({row, static_cast<uint8_t>(hash >> 24)});
  }
}

// The stored buckets as they are: their bounds must cover the rows in order, and they must hold
// each row of the table once, each bucket's in ascending order. That a row lies in the bucket of
// its key is not checked (it would cost the hash of every key): a row that does not is missed by
// searches until it changes, when it is not found where it should be and the map is built again.
bool DeclaredIndex::HoldBuckets(const StoredMap& stored) {
  const int rows = base_.Size();
  std::vector<bool> seen(static_cast<std::size_t>(rows), false);
  buckets_.assign(static_cast<std::size_t>(stored.BucketCount()), {});
  int next = 0;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    int begin = 0;
    int end = 0;
    stored.Bucket(static_cast<uint32_t>(b), begin, end);
    if (begin != next) return false;
    for (int i = begin; i < end; ++i) {
      const int32_t row = stored.RowAt(i);
      if (row < 0 || row >= rows || seen[row] || (i > begin && row <= stored.RowAt(i - 1))) {
        return false;
      }
      seen[row] = true;
      buckets_[b].push_back({row, stored.TagAt(i)});
    }
    next = end;
  }
  return next == rows;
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

// The entries of the ordered map whose rows `before` does not place before the searched ones, and
// `within` places among them: two halving searches.
template <typename Before, typename Within>
DeclaredIndex::Entries DeclaredIndex::OrderedEntries(Before before, Within within) const {
  const StoredMap stored = held_ ? StoredMap(nullptr, 0) : Stored();
  int low = 0;
  for (int count = MapSize(); count > 0;) {
    const int half = count / 2;
    if (before(MapRow(stored, low + half))) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  int high = low;
  for (int count = MapSize() - low; count > 0;) {
    const int half = count / 2;
    if (within(MapRow(stored, high + half))) {
      high += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return {low, high};
}

// The rows those entries hold, in ascending row order. Rows read from a stored map, whose order is
// not trusted, are each checked by `holds`.
template <typename Holds>
std::vector<int> DeclaredIndex::RowsAt(Entries entries, Holds holds) const {
  const StoredMap stored = held_ ? StoredMap(nullptr, 0) : Stored();
  const int end = std::min(entries.end, MapSize());
  std::vector<int> rows;
  for (int i = std::max(entries.begin, 0); i < end; ++i) {
    const int32_t row = MapRow(stored, i);
    if (row >= 0 && row < base_.Size() && (held_ || holds(row))) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

DeclaredIndex::Entries DeclaredIndex::EntriesEqual(const std::vector<Bytes>& values) const {
  return OrderedEntries([&](int32_t row) { return CompareKeys(row, values) < 0; },
                        [&](int32_t row) { return CompareKeys(row, values) == 0; });
}

DeclaredIndex::Entries DeclaredIndex::EntriesBetween(const Bytes* low, const Bytes* high) const {
  return OrderedEntries(
      [&](int32_t row) { return low != nullptr && CompareKey(row, 0, *low) < 0; },
      [&](int32_t row) { return high == nullptr || CompareKey(row, 0, *high) <= 0; });
}

std::vector<int> DeclaredIndex::RowsEqual(const std::vector<Bytes>& values, Entries entries) const {
  return RowsAt(entries, [&](int32_t row) { return CompareKeys(row, values) == 0; });
}

// A row's first key is read once for both bounds.
std::vector<int> DeclaredIndex::RowsBetween(const Bytes* low, const Bytes* high,
                                            Entries entries) const {
  const Property& key = declaration_.keys[0];
  return RowsAt(entries, [&](int32_t row) {
    Bytes cell;
    static_cast<void>(Table().GetValue(row, key.Id(), cell));
    return (low == nullptr || CompareValues(key.Type(), cell, *low) >= 0) &&
           (high == nullptr || CompareValues(key.Type(), cell, *high) <= 0);
  });
}

std::vector<int> DeclaredIndex::RowsEqual(const std::vector<Bytes>& values) const {
  if (declaration_.kind == IndexKind::kOrdered) return RowsEqual(values, EntriesEqual(values));
  Row key;
  for (std::size_t j = 0; j < values.size(); ++j) key[declaration_.keys[j]].Set(values[j]);
  const uint32_t hash = SpreadKeyHash(HashKey(*key.AsCursor().sequence, 0, declaration_.keys));
  if (!held_) return StoredRowsEqual(values, hash);
  // Tags are not trusted here: a stored one that was wrong would hide its row.
  std::vector<int> rows;
  for (const BucketEntry& entry : buckets_[hash & (buckets_.size() - 1)]) {
    if (CompareKeys(entry.row, values) == 0) rows.push_back(entry.row);
  }
  return rows;
}

// The bucket's entries whose tag is the key's and whose row holds the key. A bucket's rows ascend;
// an entry that does not (a damaged map) is passed over, so that each row is returned once.
std::vector<int> DeclaredIndex::StoredRowsEqual(const std::vector<Bytes>& values,
                                                uint32_t hash) const {
  const uint8_t tag = static_cast<uint8_t>(hash >> 24);
  const StoredMap stored = Stored();
  int begin = 0;
  int end = 0;
  stored.Bucket(hash, begin, end);
  std::vector<int> rows;
  for (int i = begin; i < end; ++i) {
    const int32_t row = stored.RowAt(i);
    if (stored.TagAt(i) == tag && (rows.empty() || row > rows.back()) &&
        CompareKeys(row, values) == 0) {
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<int> DeclaredIndex::RowsBetween(const Bytes* low, const Bytes* high) const {
  return RowsBetween(low, high, EntriesBetween(low, high));
}

template <typename Rows, typename Tie>
bool DeclaredIndex::ForEachTie(Rows& rows, Tie tie) const {
  for (auto start = rows.begin(); start != rows.end();) {
    auto end = start + 1;
    for (; end != rows.end(); ++end) {
      const int order = KeysOrder(*start, *end);
      if (order > 0) return false;
      if (order < 0) break;
    }
    if (end - start > 1 && !tie(start, end)) return false;
    start = end;
  }
  return true;
}

// As the view's sort, which compares every column in column order, then the rows' order. A NaN
// compares equal to every value, which leaves no order among the tied rows to follow.
bool DeclaredIndex::OrderTies(std::vector<int>& rows) const {
  if (!OrdersTies()) return false;
  std::vector<Property> columns;
  for (int i = 0; i < base_.PropertyCount(); ++i) columns.push_back(base_.PropertyAt(i));
  const auto holdsNaN = [&](int row) {
    return std::any_of(columns.begin(), columns.end(), [&](const Property& column) {
      const CellRef cell(base_.RowAt(row).AsCursor(), column);
      return (column.Type() == 'D' && std::isnan(cell.GetDouble())) ||
             (column.Type() == 'F' && std::isnan(cell.GetFloat()));
    });
  };
  return ForEachTie(rows, [&](auto begin, auto end) {
    if (std::any_of(begin, end, holdsNaN)) return false;
    std::sort(begin, end, [&](int a, int b) {
      for (const Property& column : columns) {
        const int order = CompareCells(Table(), a, b, column, aside_);
        if (order != 0) return order < 0;
      }
      return a < b;
    });
    return true;
  });
}

std::vector<int32_t> DeclaredIndex::Order() const {
  if (held_) return order_.Flat();
  const StoredMap stored = Stored();
  std::vector<int32_t> order(static_cast<std::size_t>(base_.Size()));
  for (int i = 0; i < base_.Size(); ++i) order[i] = stored.RowAt(i);
  return order;
}

bool DeclaredIndex::FindsEveryEqualRow() const {
  return declaration_.kind == IndexKind::kOrdered ||
         std::all_of(declaration_.keys.begin(), declaration_.keys.end(), [](const Property& key) {
           return std::strchr("ILSB", key.Type()) != nullptr;
         });
}

bool DeclaredIndex::OrdersTies() const {
  for (int i = 0; i < base_.PropertyCount(); ++i) {
    if (base_.PropertyAt(i).Type() == 'V') return false;
  }
  return true;
}

StorageIndexes::StorageIndexes(Storage& storage) : storage_(storage) {}

StorageIndexes::~StorageIndexes() = default;

// The declarations view, made when missing. A view of that name removed since the last commit
// lingers with its rows, which a new layout would bring back: a new declarations view starts
// without rows.
View StorageIndexes::Declarations() {
  View declarations;
  if (DeclarationsView(storage_, declarations)) return declarations;
  declarations = storage_.GetAs(std::string(kIndexViewName) + kDeclarationsLayout);
  if (!declarations.SetSize(0)) throw std::bad_alloc();
  return declarations;
}

std::vector<IndexDeclaration> StorageIndexes::List(std::string_view view) {
  return Guarded(std::vector<IndexDeclaration>(), [&] { return Declared(view); });
}

std::vector<IndexDeclaration> StorageIndexes::Declared(std::string_view view) {
  std::vector<IndexDeclaration> found;
  View declarations;
  if (!DeclarationsView(storage_, declarations)) return found;
  for (int row = 0; row < declarations.Size(); ++row) {
    IndexDeclaration declaration = DeclarationAt(declarations, row);
    if (CompareNoCase(declaration.view, view) == 0) found.push_back(std::move(declaration));
  }
  return found;
}

int StorageIndexes::RowOf(const IndexDeclaration& declaration) {
  View declarations;
  if (!DeclarationsView(storage_, declarations)) return -1;
  for (int row = 0; row < declarations.Size(); ++row) {
    if (SameDeclaration(DeclarationAt(declarations, row), declaration)) return row;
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
  if (NameTaken(storage_)) return IndexChange::kNameTaken;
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
      static_cast<void>(index->Refresh());
      index->MarkUnstored();
      return index->IsCurrent() && index->StoreIfChanged() ? IndexChange::kDone
                                                           : IndexChange::kFailed;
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
  // The other indexes' rows moved: they learn their new rows before anything reads them.
  OpenAll();
  return IndexChange::kDone;
}

IndexChange StorageIndexes::DropAll(std::string_view view) {
  return Guarded(IndexChange::kFailed, [&] { return UndeclareAll(view); });
}

IndexChange StorageIndexes::UndeclareAll(std::string_view view) {
  View declarations;
  if (!DeclarationsView(storage_, declarations)) return IndexChange::kDone;
  for (int row = declarations.Size() - 1; row >= 0; --row) {
    if (CompareNoCase(TextAt(declarations, row, kDeclaredView), view) == 0) {
      declarations.RemoveRows(row);
    }
  }
  OpenAll();
  return IndexChange::kDone;
}

// An index still declared over the same table stays open, with its map (and the changes it holds
// that are not stored yet): declaring or dropping another index costs it nothing.
void StorageIndexes::OpenAll() {
  std::vector<std::unique_ptr<DeclaredIndex>> before = std::move(open_);
  open_.clear();
  openedFrom_ = 0;
  View declarations;
  if (!DeclarationsView(storage_, declarations)) return;
  for (int row = 0; row < declarations.Size(); ++row) {
    IndexDeclaration declaration = DeclarationAt(declarations, row);
    View base;
    if (!TopLevelView(storage_, declaration.view, base)) continue;
    const auto kept = std::find_if(before.begin(), before.end(), [&](const auto& index) {
      return index != nullptr && &index->Table() == base.GetSequence() &&
             SameDeclaration(index->Declaration(), declaration);
    });
    if (kept != before.end() && (*kept)->Declarations() == declarations.GetSequence()) {
      (*kept)->MoveTo(row);
      open_.push_back(std::move(*kept));
      continue;
    }
    open_.push_back(
        std::make_unique<DeclaredIndex>(std::move(declaration), base, declarations, row));
  }
  // A declaration over a view that is gone leaves the set unfinished: it is opened again at every
  // search, so that a view made under that name later is served.
  if (open_.size() == static_cast<std::size_t>(declarations.Size())) {
    openedFrom_ = declarations.GetSequence()->Serial();
  }
}

void StorageIndexes::StoreChanged() {
  Guarded(0, [&] {
    // Declarations in the layout of older files take the packed map column (the same table,
    // restructured) before the first map is stored in it.
    View declarations;
    const bool storing = std::any_of(open_.begin(), open_.end(),
                                     [](const auto& index) { return index->Unstored(); });
    if (storing && DeclarationsView(storage_, declarations) &&
        declarations.PropertyIndex(kDeclaredMap.Id()) < 0) {
      static_cast<void>(storage_.GetAs(std::string(kIndexViewName) + kDeclarationsLayout));
    }
    for (const std::unique_ptr<DeclaredIndex>& index : open_) {
      // A map that could not be stored fails its check at the next opening and is built again.
      static_cast<void>(index->StoreIfChanged());
    }
    return 0;
  });
}

std::vector<DeclaredIndex*> StorageIndexes::Serving(const Sequence& table) {
  return Guarded(std::vector<DeclaredIndex*>(), [&] { return Find(table); });
}

std::vector<IndexSearch*> StorageIndexes::Searches(const Sequence& table) {
  return Guarded(std::vector<IndexSearch*>(), [&] {
    const std::vector<DeclaredIndex*> serving = Find(table);
    return std::vector<IndexSearch*>(serving.begin(), serving.end());
  });
}

std::vector<DeclaredIndex*> StorageIndexes::Find(const Sequence& table) {
  std::vector<DeclaredIndex*> serving;
  View declarations;
  if (!DeclarationsView(storage_, declarations)) {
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
