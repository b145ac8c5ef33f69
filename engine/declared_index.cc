/*
 * Keeps declared indexes over a storage's top-level views: a declarations view holds one row per
 * index, and each row has a map subview that stores the index's search structure. StorageIndexes
 * reads those rows and opens one DeclaredIndex per row whose view exists. It opens them all again
 * when the declarations' serial differs from the one recorded at opening, or when a declared view
 * now resolves to another table. DeclaredIndex::Refresh first attaches an IndexWatch to the table,
 * then tries the stored map. Once the watch reports a change, the index is rebuilt in memory and
 * stored back. An ordered index is a permutation of the rows sorted on its keys. A hash index is a
 * probed slot table whose chains run through next_.
 */
#include "engine/declared_index.h"

#include <algorithm>
#include <new>

#include "engine/compare.h"
#include "engine/handler_sequence.h"
#include "engine/remapping/hash_viewer.h"
#include "engine/row.h"
#include "engine/storage.h"

namespace lodex {

// Attached to a declared view's table, it hears of every change made through the table's row
// operations and of every change to its columns, and remembers that one happened. A table
// without columns or rows, so that it can sit among the table's other dependents.
class IndexWatch : public HandlerSequence {
 public:
  // The watch attaches itself on construction and detaches on destruction, so it hears the table
  // only while its DeclaredIndex holds it.
  explicit IndexWatch(Sequence& table) : table_(&table) { table_->Attach(this); }
  ~IndexWatch() override { table_->Detach(this); }

  bool Changed() const { return changed_; }
  void Forget() { changed_ = false; }

  void AfterChange(ChangeNotice&) override { changed_ = true; }
  // A change of columns can drop or retype a key, so it marks the index stale too, and then still
  // runs the base handler.
  void BaseColumnsChanged() override {
    changed_ = true;
    HandlerSequence::BaseColumnsChanged();
  }

 private:
  Sequence* table_;
  bool changed_ = false;
};

namespace {

// Columns of a map subview: an ordered map uses only _R, one row number per table row, while a
// hash map uses both as StoreMap lays them out.
const Property kMapRow('I', "_R");
const Property kMapHash('I', "_H");
const Property kDeclaredView('S', "view");
const Property kDeclaredKind('S', "kind");
const Property kDeclaredKeys('S', "keys");
const Property kDeclaredMap('V', "map");
// The layout used when the declarations view is requested: three texts per declaration and the map
// subview with the two integer columns above.
constexpr const char* kDeclarationsLayout = "[view:S,kind:S,keys:S,map[_R:I,_H:I]]";

const char* KindWord(IndexKind kind) { return kind == IndexKind::kHash ? "hash" : "ordered"; }

// Reads `count` integers of column `prop` of `view` from row 0 on; none when the view has fewer
// rows.
std::vector<int32_t> ReadInts(const View& view, const Property& prop, int count) {
  // An empty result marks a map too short; callers compare its size with the count they asked for.
  if (view.Size() < count) return {};
  std::vector<int32_t> ints(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) ints[row] = CellRef(view.RowAt(row).AsCursor(), prop).GetInt();
  return ints;
}

// Cells `a` and `b` of one column in the order of the column's type. The first is copied aside,
// as reading the second may reuse the table's buffer.
int CompareCells(Sequence& table, int a, int b, const Property& prop, std::vector<uint8_t>& aside) {
  Bytes cell;
  // A cell that cannot be read compares as equal, leaving the order to the next column.
  if (!table.GetValue(a, prop.Id(), cell)) return 0;
  aside.assign(cell.Contents(), cell.Contents() + cell.Size());
  if (!table.GetValue(b, prop.Id(), cell)) return 0;
  return CompareValues(prop.Type(), aside.data(), static_cast<int32_t>(aside.size()),
                       cell.Contents(), cell.Size());
}

// The top-level view `name` of the storage when it has one; never creates it.
bool TopLevelView(Storage& storage, std::string_view name, View& view) {
  const int column = storage.PropertyIndexByName(name);
  // Only an existing column of subview type counts, so a property of another type with that name
  // is not taken for a view.
  if (column < 0 || storage.PropertyAt(column).Type() != 'V') return false;
  view = storage.ViewNamed(name);
  return true;
}

std::string TextAt(const View& view, int row, const Property& prop) {
  return CellRef(view.RowAt(row).AsCursor(), prop).GetString();
}

IndexDeclaration DeclarationAt(const View& declarations, int row) {
  // Any kind text other than the hash word reads as ordered; keys that do not parse come back
  // empty, which later makes KeysPresent fail.
  return {TextAt(declarations, row, kDeclaredView),
          TextAt(declarations, row, kDeclaredKind) == KindWord(IndexKind::kHash) ? IndexKind::kHash
                                                                                 : IndexKind::kOrdered,
          KeysFromText(TextAt(declarations, row, kDeclaredKeys))};
}

}  // namespace

std::string KeysText(const std::vector<Property>& keys) {
  std::string text;
  for (const Property& key : keys) {
    if (!text.empty()) text += ',';
    // Keys name (S) and age (I) give "name:S,age:I".
    text += key.Name() + ':' + key.Type();
  }
  return text;
}

std::vector<Property> KeysFromText(std::string_view text) {
  std::vector<Property> keys;
  while (!text.empty()) {
    // find gives npos when no comma is left, and min lowers that to the text's end so the last
    // word is taken whole.
    const std::size_t end = std::min(text.find(','), text.size());
    const std::string_view word = text.substr(0, end);
    // A word needs a name, a colon and one type letter, so "a:S" is the shortest; one bad word
    // makes the whole text yield no keys.
    if (word.size() < 3 || word[word.size() - 2] != ':') return {};
    keys.emplace_back(word.back(), word.substr(0, word.size() - 2));
    // Skipping end + 1 drops the comma, and min keeps the last word from skipping past the end, so
    // "a:S,b:I" takes two rounds and ends empty.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return keys;
}

DeclaredIndex::DeclaredIndex(IndexDeclaration declaration, const View& base, const View& map)
    : declaration_(std::move(declaration)), base_(base), map_(map) {}

DeclaredIndex::~DeclaredIndex() = default;

bool DeclaredIndex::KeysPresent() const {
  if (declaration_.keys.empty()) return false;
  for (const Property& key : declaration_.keys) {
    const int column = base_.PropertyIndex(key.Id());
    // A subview column cannot serve as a key, even when declared with type V.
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
    // On first use the watch is attached before the stored map is read, so any later change is
    // heard; a map that passes the check is used as it stands.
    if (watch_.get() == nullptr) {
      watch_ = SequenceRef<IndexWatch>(new IndexWatch(Table()));
      reused_ = LoadAndCheck();
      current_ = reused_;
    }
    if (watch_->Changed()) current_ = false;
    if (current_) return true;
    // The flag is cleared before rebuilding, so only changes heard after this point mark the new
    // structure stale.
    watch_->Forget();
    Rebuild();
    reused_ = false;
    current_ = true;
    // A map that could not be stored fails the check at the next opening and is built again.
    static_cast<void>(StoreMap());
    return true;
  } catch (const std::bad_alloc&) {
    order_.clear();
    slotRows_.clear();
    slotHashes_.clear();
    next_.clear();
    current_ = false;
    return false;
  }
}

bool DeclaredIndex::LoadAndCheck() {
  const int rows = map_.Size();
  if (declaration_.kind == IndexKind::kOrdered) {
    // An ordered map holds one row number per table row, so a map of another length cannot match.
    if (rows != base_.Size()) return false;
    order_ = ReadInts(map_, kMapRow, rows);
    return static_cast<int>(order_.size()) == rows && OrderMatchesTable();
  }
  // A hash map has one row per slot, one control row and one row per table row: a 4-row table with
  // 7 slots stores 12 rows, and 12 - 1 - 4 gives back 7.
  const int slots = rows - 1 - base_.Size();
  polynomial_ = HashPolynomial(slots);
  if (polynomial_ == 0) return false;
  const std::vector<int32_t> hashes = ReadInts(map_, kMapHash, slots + 1);
  // The control row's _H must equal the polynomial for this slot count, which ties the map's
  // length to the slot count it was built with.
  if (hashes.size() != static_cast<std::size_t>(slots) + 1 || hashes.back() != polynomial_) {
    return false;
  }
  slotHashes_.assign(hashes.begin(), hashes.end() - 1);
  const std::vector<int32_t> rowsAndChains = ReadInts(map_, kMapRow, rows);
  if (rowsAndChains.size() != static_cast<std::size_t>(rows)) return false;
  // In _R, rows 0 to slots-1 hold the slot heads, row slots is the control row, and each table
  // row's next link follows.
  slotRows_.assign(rowsAndChains.begin(), rowsAndChains.begin() + slots);
  next_.assign(rowsAndChains.begin() + slots + 1, rowsAndChains.end());
  return TableMatchesTable();
}

void DeclaredIndex::Rebuild() {
  if (declaration_.kind == IndexKind::kOrdered) {
    BuildOrder();
  } else {
    BuildTable();
  }
}

bool DeclaredIndex::StoreMap() {
  Sequence& map = *map_.GetSequence();
  if (declaration_.kind == IndexKind::kOrdered) {
    const int rows = static_cast<int>(order_.size());
    return map_.SetSize(rows) && map.SetInts(0, kMapRow, order_.data(), rows);
  }
  const int slots = static_cast<int>(slotRows_.size());
  const int rows = static_cast<int>(next_.size());
  // The control row holds 0 under _R and the polynomial under _H, which LoadAndCheck compares.
  const int32_t control[2] = {0, polynomial_};
  return map_.SetSize(slots + 1 + rows) && map.SetInts(0, kMapRow, slotRows_.data(), slots) &&
         map.SetInts(0, kMapHash, slotHashes_.data(), slots) &&
         map.SetInts(slots, kMapRow, &control[0], 1) && map.SetInts(slots, kMapHash, &control[1], 1) &&
         map.SetInts(slots + 1, kMapRow, next_.data(), rows);
}

void DeclaredIndex::BuildOrder() {
  View keys;
  for (const Property& key : declaration_.keys) keys.AddProperty(key);
  const View sorted = base_.SortBy(keys);
  order_.resize(static_cast<std::size_t>(sorted.Size()));
  // The map stores positions in base_, so each sorted row is traced back to its row number there.
  for (int i = 0; i < sorted.Size(); ++i) order_[i] = base_.IndexOf(sorted.RowAt(i).AsCursor());
}

// The stored order is the table's when it holds every row once and each row orders before the
// next one as a sort on the keys puts them: the keys, then the other columns in column order,
// then the row numbers.
bool DeclaredIndex::OrderMatchesTable() const {
  const int rows = base_.Size();
  std::vector<bool> seen(static_cast<std::size_t>(rows), false);
  for (int32_t row : order_) {
    if (row < 0 || row >= rows || seen[row]) return false;
    seen[row] = true;
  }
  // The keys come first, then every non-key column in column order, following the tie rule of the
  // sort.
  std::vector<Property> columns = declaration_.keys;
  for (int i = 0; i < base_.PropertyCount(); ++i) {
    const Property column = base_.PropertyAt(i);
    const bool isKey = std::any_of(columns.begin(), columns.begin() + declaration_.keys.size(),
                                   [&](const Property& key) { return key.Id() == column.Id(); });
    // Any subview column, key or not, rejects the stored order, so such a table is rebuilt
    // instead.
    if (column.Type() == 'V') return false;
    if (!isKey) columns.push_back(column);
  }
  std::vector<uint8_t> aside;
  for (std::size_t i = 1; i < order_.size(); ++i) {
    int order = 0;
    for (const Property& column : columns) {
      order = CompareCells(Table(), order_[i - 1], order_[i], column, aside);
      if (order != 0) break;
    }
    // Rows tied on every column must stand in ascending row order.
    if (order > 0 || (order == 0 && order_[i - 1] > order_[i])) return false;
  }
  return true;
}

void DeclaredIndex::BuildTable() {
  const int rows = base_.Size();
  // Half again the row count leaves free slots for probing: 10 rows start at HashTableSize(15),
  // and each failed attempt doubles the slots.
  for (int32_t slots = HashTableSize(rows + rows / 2); !TryBuildTable(slots); slots *= 2) {
    // Past the largest slot count the build counts as out of memory, which Refresh catches.
    if (slots >= kMaxHashSlots) throw std::bad_alloc();
  }
}

bool DeclaredIndex::TryBuildTable(int32_t slots) {
  const int rows = base_.Size();
  polynomial_ = HashPolynomial(slots);
  slotRows_.assign(static_cast<std::size_t>(slots), -1);
  slotHashes_.assign(static_cast<std::size_t>(slots), 0);
  next_.assign(static_cast<std::size_t>(rows), -1);
  // Holds the last row chained under each slot, so a new row of that key is appended at the tail;
  // as rows are visited in order, the chains stay ascending.
  std::vector<int32_t> lastOfKey(static_cast<std::size_t>(slots), -1);
  for (int row = 0; row < rows; ++row) {
    const int32_t hash = HashKey(Table(), row, declaration_.keys);
    const int slot = SlotOf(hash, [&](int head) { return SameKeys(head, row); });
    // A full round met no free or matching slot, so the caller retries with more slots.
    if (slot < 0) return false;
    if (slotRows_[slot] < 0) {
      slotRows_[slot] = row;
      slotHashes_[slot] = hash;
    } else {
      next_[lastOfKey[slot]] = row;
    }
    lastOfKey[slot] = row;
  }
  return true;
}

template <typename SameKey>
int DeclaredIndex::SlotOf(int32_t hash, SameKey sameKey) const {
  const int slots = static_cast<int>(slotRows_.size());
  HashProbe probe(hash, slots, polynomial_);
  // At most one probe per slot, so a full table without the key ends with -1 instead of looping.
  for (int round = 0; round < slots; ++round, probe.Next()) {
    const int slot = probe.Slot();
    // The stored hash is compared first, so key columns are read only for a likely match.
    if (slotRows_[slot] < 0 || (slotHashes_[slot] == hash && sameKey(slotRows_[slot]))) return slot;
  }
  return -1;
}

bool DeclaredIndex::SameKeys(int a, int b) const {
  return KeyColumns(declaration_.keys).Compare(Table(), a, Table(), b) == 0;
}

// The stored table is the table's when each used slot holds the first row of one key under that
// key's hash, a probe for the hash reaches it before an empty slot or another slot of that key,
// and the chains from the slots' rows hold every row once, in ascending order, each under its
// own key.
bool DeclaredIndex::TableMatchesTable() const {
  const int rows = base_.Size();
  const int slots = static_cast<int>(slotRows_.size());
  if (static_cast<int>(next_.size()) != rows) return false;
  std::vector<bool> seen(static_cast<std::size_t>(rows), false);
  int chained = 0;
  for (int slot = 0; slot < slots; ++slot) {
    const int32_t head = slotRows_[slot];
    if (head < 0) {
      // An empty slot must keep the zero hash that TryBuildTable gives it.
      if (slotHashes_[slot] != 0) return false;
      continue;
    }
    if (head >= rows || slotHashes_[slot] != HashKey(Table(), head, declaration_.keys)) return false;
    // The slot must be the one a fresh probe reaches first, or a search would stop elsewhere.
    if (SlotOf(slotHashes_[slot], [&](int other) { return SameKeys(other, head); }) != slot) {
      return false;
    }
    for (int32_t row = head; row >= 0; row = next_[row]) {
      // Each chained row must be in range, not seen before, after the head, and share the head's
      // keys.
      if (row >= rows || seen[row] || (row != head && (row < head || !SameKeys(head, row)))) {
        return false;
      }
      seen[row] = true;
      ++chained;
      // A link must point forward, which also ends any cycle in a damaged map.
      if (next_[row] >= 0 && next_[row] <= row) return false;
    }
  }
  // Since no row was seen twice, this count shows every table row is chained exactly once.
  return chained == rows;
}

int DeclaredIndex::CompareKeys(int row, const std::vector<Bytes>& values) const {
  for (std::size_t j = 0; j < values.size(); ++j) {
    const Property& key = declaration_.keys[j];
    Bytes cell;
    static_cast<void>(Table().GetValue(row, key.Id(), cell));
    const int order = CompareValues(key.Type(), cell, values[j]);
    if (order != 0) return order;
  }
  return 0;
}

int DeclaredIndex::CompareFirstKey(int row, const Bytes& value) const {
  return CompareKeys(row, {value});
}

std::vector<int> DeclaredIndex::RowsEqual(const std::vector<Bytes>& values) const {
  std::vector<int> rows;
  if (declaration_.kind == IndexKind::kHash) {
    Row key;
    for (std::size_t j = 0; j < values.size(); ++j) key[declaration_.keys[j]].Set(values[j]);
    // The values go into a one-row Row hashed as its row 0, so they hash like an equal key in the
    // table.
    const int32_t hash = HashKey(*key.AsCursor().sequence, 0, declaration_.keys);
    const int slot = SlotOf(hash, [&](int head) { return CompareKeys(head, values) == 0; });
    // A slot of -1 or an empty slot yields nothing; otherwise the chain gives the key's rows in
    // ascending order.
    for (int32_t row = slot < 0 ? -1 : slotRows_[slot]; row >= 0; row = next_[row]) {
      rows.push_back(row);
    }
    return rows;
  }
  // order_ is sorted on the keys, so the first partition point starts the run of rows equal on the
  // leading keys and the second ends it.
  const auto low = std::partition_point(order_.begin(), order_.end(), [&](int32_t row) {
    return CompareKeys(row, values) < 0;
  });
  const auto high = std::partition_point(
      low, order_.end(), [&](int32_t row) { return CompareKeys(row, values) == 0; });
  rows.assign(low, high);
  // The run is in key order and is sorted to give ascending row numbers.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> DeclaredIndex::RowsBetween(const Bytes* low, const Bytes* high) const {
  auto first = order_.begin();
  if (low != nullptr) {
    first = std::partition_point(order_.begin(), order_.end(),
                                 [&](int32_t row) { return CompareFirstKey(row, *low) < 0; });
  }
  auto last = order_.end();
  if (high != nullptr) {
    // <= 0 keeps rows equal to high, so both bounds are inclusive.
    last = std::partition_point(first, order_.end(),
                                [&](int32_t row) { return CompareFirstKey(row, *high) <= 0; });
  }
  std::vector<int> rows(first, last);
  std::sort(rows.begin(), rows.end());
  return rows;
}

StorageIndexes::StorageIndexes(Storage& storage) : storage_(storage) {}

StorageIndexes::~StorageIndexes() = default;

bool StorageIndexes::HasDeclarations() const {
  const int column = storage_.PropertyIndexByName(kIndexViewName);
  return column >= 0 && storage_.PropertyAt(column).Type() == 'V';
}

View StorageIndexes::Declarations() {
  return storage_.GetAs(std::string(kIndexViewName) + kDeclarationsLayout);
}

std::vector<IndexDeclaration> StorageIndexes::List(std::string_view view) {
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
    // View names and key texts match regardless of case, while the kind must match exactly.
    if (CompareNoCase(TextAt(declarations, row, kDeclaredView), declaration.view) == 0 &&
        TextAt(declarations, row, kDeclaredKind) == KindWord(declaration.kind) &&
        CompareNoCase(TextAt(declarations, row, kDeclaredKeys), keys) == 0) {
      return row;
    }
  }
  return -1;
}

IndexChange StorageIndexes::Add(const IndexDeclaration& declaration) {
  View base;
  // The declarations view cannot be indexed itself.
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
  // A zero serial makes Serving reopen every declaration, the new one included.
  openedFrom_ = 0;
  for (DeclaredIndex* index : Serving(*base.GetSequence())) {
    // Duplicates were refused above, so the new declaration's first matching row is the last row.
    if (RowOf(index->Declaration()) == declarations.Size() - 1) {
      return index->Refresh() ? IndexChange::kDone : IndexChange::kFailed;
    }
  }
  return IndexChange::kFailed;
}

IndexChange StorageIndexes::Drop(const IndexDeclaration& declaration) {
  const int row = RowOf(declaration);
  if (row < 0) return IndexChange::kMissing;
  View declarations = storage_.ViewNamed(kIndexViewName);
  declarations.RemoveRows(row);
  // Removing a row shifts the rows after it, so the open indexes are dropped and reopened at the
  // next search.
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
    // The map is the declaration row's own subview, so a rebuilt map is stored with its
    // declaration.
    const View map = CellRef(declarations.RowAt(row).AsCursor(), kDeclaredMap).GetView();
    open_.push_back(std::make_unique<DeclaredIndex>(std::move(declaration), base, map));
  }
  // A declaration over a view that is gone leaves the set unfinished: it is opened again at every
  // search, so that a view made under that name later is served.
  if (open_.size() == static_cast<std::size_t>(declarations.Size())) {
    openedFrom_ = declarations.GetSequence()->Serial();
  }
}

std::vector<DeclaredIndex*> StorageIndexes::Serving(const Sequence& table) {
  std::vector<DeclaredIndex*> serving;
  View declarations;
  if (!TopLevelView(storage_, kIndexViewName, declarations)) {
    open_.clear();
    return serving;
  }
  // A serial that differs, or any open index whose view is gone or now backed by another table,
  // reopens the whole set.
  bool moved = declarations.GetSequence()->Serial() != openedFrom_;
  for (const std::unique_ptr<DeclaredIndex>& index : open_) {
    View current;
    moved = moved || !TopLevelView(storage_, index->Declaration().view, current) ||
            current.GetSequence() != &index->Table();
  }
  if (moved) OpenAll();
  for (const std::unique_ptr<DeclaredIndex>& index : open_) {
    // Indexes are matched to the table by the identity of its sequence, not by name.
    if (&index->Table() == &table) serving.push_back(index.get());
  }
  return serving;
}

}  // namespace lodex
