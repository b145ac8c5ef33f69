#include "engine/table/sequence.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/table/change_notice.h"
#include "engine/util/compare.h"
#include "engine/table/field.h"
#include "engine/table/handler.h"
#include "engine/table/handler_sequence.h"
#include "engine/io/int_column.h"
#include "engine/table/string_handler.h"
#include "engine/util/out_of_memory.h"
#include "engine/table/type_conversion.h"

namespace lodex {

namespace {

// The cache of a sequence grows to the smallest multiple of this above an id.
constexpr int kCacheStep = 8;

// The column of `prop`, created when missing; -1 for a property without an id. A column that
// could not be created is thrown on as running out of memory, to the operation that started the
// change.
int ColumnOf(Sequence& seq, const Property& prop) {
  const int k = seq.FindOrAddProperty(prop);
  if (k < 0 && prop.Id() >= 0) throw std::bad_alloc();
  return k;
}

// Reads item `sourceRow` of `from` as a value for column `to`: as it is when both have one type,
// converted by value when they differ. REQUIRES: the copy passed CheckRowOf, so the item converts.
void ReadItemFor(Handler& from, int sourceRow, Handler& to, bool keepReference, Bytes& item) {
  from.GetBytes(sourceRow, item, keepReference);
  const char have = from.PropertyOf().Type(), want = to.PropertyOf().Type();
  if (!NeedsConversion(have, want) || item.Size() == 0) return;
  Bytes converted;
  static_cast<void>(ConvertForWrite(item, have, want, converted));
  item = std::move(converted);
}

// True when a row of `source` is to be copied into `target` and one of them lies inside the
// other's subviews: the copy would then reach the rows it changes (a target inside the source),
// or take the source away while it is read (a source inside the subview it replaces). Such a
// row is copied aside first.
bool OneLiesWithinTheOther(const Sequence& target, const Sequence& source) {
  return &source != &target && (target.LiesWithin(source) || source.LiesWithin(target));
}

// A free-standing one-row table holding a copy of the cursor's row; throws when memory runs out.
SequenceRef<HandlerSequence> RowCopy(const Cursor& cursor) {
  SequenceRef<HandlerSequence> copy(new HandlerSequence());
  if (!copy->InsertRows(0, cursor, 1)) throw std::bad_alloc();
  return copy;
}

// Sets the cell of `handler` at `row` to `item` (the type default when empty): kStored, or why the
// handler left the cell as it was.
WriteResult WriteItem(Handler& handler, int row, const Bytes& item) {
  // Out of memory, or refused by a source of a computed view, the handler leaves the cell as it was.
  try {
    return UnlessOutOfMemory(
        [&] {
          if (item.Size() > 0) {
            handler.Set(row, item);
          } else {
            Bytes empty;
            handler.ClearBytes(empty);
            handler.Set(row, empty);
          }
          return WriteResult::kStored;
        },
        WriteResult::kNotStored);
  } catch (const WriteRefused& refused) {
    return refused.reason;
  }
}

}  // namespace

void CursorValue(const Cursor& cursor, const Handler& handler, Bytes& out) {
  Sequence& seq = *cursor.sequence;
  int k = seq.PropertyIndex(handler.PropId());
  if (k < 0) {
    handler.ClearBytes(out);
    return;
  }
  seq.HandlerAt(k).GetBytes(seq.MapIndex(cursor.row, seq.HandlerOwner(k)), out, false);
}

Sequence::Sequence() {
  static std::atomic<std::uint64_t> serials{0};
  serial_ = ++serials;
}

Sequence::~Sequence() = default;

int Sequence::HandlerRowCount() const { return RowCount(); }

int Sequence::Compare(int row, const Cursor& cursor) {
  Bytes value;
  for (int k = 0; k < HandlerCount(); ++k) {
    Handler& handler = HandlerAt(k);
    int mapped = MapIndex(row, HandlerOwner(k));
    CursorValue(cursor, handler, value);
    int r = handler.CompareAt(mapped, value);
    if (r != 0) return r;
  }
  return 0;
}

bool Sequence::Restrict(const Cursor&, int&, int&) { return true; }

int Sequence::MapIndex(int row, const Sequence* other) const { return other == this ? row : -1; }

bool Sequence::InsertRows(int row, const Cursor& cursor, int count) {
  if (count < 0 || count > std::numeric_limits<int>::max() - RowCount()) return false;
  if (CheckRowOf(cursor) != WriteResult::kStored) return false;
  // Out of memory before the change is announced: the copy aside or a column the row brings.
  try {
    if (OneLiesWithinTheOther(*this, *cursor.sequence)) {
      return InsertCopies(row, Cursor{RowCopy(cursor).get(), 0}, count);
    }
    return InsertCopies(row, cursor, count);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

bool Sequence::InsertCopies(int row, const Cursor& cursor, int count) {
  Sequence& source = *cursor.sequence;
  // The columns the row brings along first get defaults for the rows there are.
  for (int i = 0; i < source.HandlerCount(); ++i) ColumnOf(*this, source.HandlerAt(i).PropertyOf());

  ChangeNotice notice(*this, ChangeNotice::kInsertRows, row);
  notice.count = count;
  notice.cursor = &cursor;
  ChangeScope scope(notice);

  int grown = 0;
  try {
    GrowColumns(row, cursor, count, grown);
    // The rows are there once every column holds them.
    SetRowCount(RowCount() + count);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Out of memory: the columns that took the rows give them back before the notice ends.
  for (int k = 0; k < grown; ++k) HandlerAt(k).Remove(row, count);
  notice.failed = true;
  return false;
}

void Sequence::GrowColumns(int row, const Cursor& cursor, int count, int& grown) {
  Sequence& source = *cursor.sequence;
  Bytes item;
  for (int k = 0; k < HandlerCount(); ++k) {
    Handler& to = HandlerAt(k);
    const int i = source.PropertyIndex(to.PropId());
    if (i < 0) {
      to.ClearBytes(item);
      to.Insert(row, item, count);
      grown = k + 1;
      continue;
    }
    Handler& from = source.HandlerAt(i);
    int sourceRow = source.MapIndex(cursor.row, source.HandlerOwner(i));
    if (to.PropertyOf().Type() == 'V') {
      // Each new row gets its own copy of the subview; the reference is
      // copied when it comes from this very table, which the insert moves.
      ReadItemFor(from, sourceRow, to, &source == this, item);
      Bytes empty;
      to.ClearBytes(empty);
      to.Insert(row, empty, count);
      grown = k + 1;
      for (int n = 0; n < count; ++n) to.Set(row + n, item);
    } else {
      ReadItemFor(from, sourceRow, to, false, item);
      to.Insert(row, item, count);
      grown = k + 1;
    }
  }
}

void Sequence::RemoveRows(int row, int count) {
  ChangeNotice notice(*this, ChangeNotice::kRemoveRows, row);
  notice.count = count;
  ChangeScope scope(notice);

  SetRowCount(RowCount() - count);
  for (int k = 0; k < HandlerCount(); ++k) HandlerAt(k).Remove(row, count);
}

void Sequence::MoveRow(int from, int to) {
  ChangeNotice notice(*this, ChangeNotice::kMoveRow, from);
  notice.count = to;
  ChangeScope scope(notice);

  for (int k = 0; k < HandlerCount(); ++k) HandlerAt(k).MoveItem(from, to);
}

std::optional<std::string> Sequence::Describe() { return std::nullopt; }

int Sequence::ItemSize(int row, int propId) {
  int k = PropertyIndex(propId);
  return k < 0 ? -1 : HandlerAt(k).ItemSize(row);
}

bool Sequence::GetValue(int row, int propId, Bytes& out) {
  int k = PropertyIndex(propId);
  if (k < 0) return false;
  HandlerAt(k).GetBytes(row, out, false);
  return true;
}

Handler* Sequence::ReadingHandler(int column) { return &HandlerAt(column); }

ColumnReader::ColumnReader(Sequence& sequence, int propId)
    : sequence_(&sequence), propId_(propId), column_(sequence.PropertyIndex(propId)) {
  if (column_ < 0) return;
  type_ = sequence.HandlerAt(column_).PropertyOf().Type();
  handler_ = sequence.ReadingHandler(column_);
  if (handler_ == nullptr) return;
  numbers_ = handler_->NumberColumn();
  texts_ = handler_->TextHandler();
}

void ColumnReader::Read(int row, Bytes& out) const {
  if (handler_ != nullptr) {
    handler_->GetBytes(row, out, false);
  } else if (column_ >= 0) {
    static_cast<void>(sequence_->GetValue(row, propId_, out));
  }
}

int64_t ColumnReader::ReadInteger(int row) const {
  if (numbers_ != nullptr) {
    const int64_t value = numbers_->Get(row);
    return type_ == 'I' ? static_cast<int32_t>(value) : value;
  }
  Bytes item;
  Read(row, item);
  return type_ == 'I' ? item.As<int32_t>() : item.As<int64_t>();
}

double ColumnReader::ReadReal(int row) const {
  if (numbers_ != nullptr) {
    const int64_t bits = numbers_->Get(row);
    return type_ == 'D' ? std::bit_cast<double>(bits)
                        : std::bit_cast<float>(static_cast<int32_t>(bits));
  }
  Bytes item;
  Read(row, item);
  return type_ == 'D' ? item.As<double>() : item.As<float>();
}

std::string_view ColumnReader::ReadText(int row, Bytes& scratch) const {
  if (texts_ != nullptr) return texts_->TextAt(row);
  Read(row, scratch);
  if (scratch.Size() <= 0) return {};
  const char* text = reinterpret_cast<const char*>(scratch.Contents());
  return {text, strnlen(text, static_cast<std::size_t>(scratch.Size()))};
}

WriteResult Sequence::SetValue(int row, const Property& prop, const Bytes& value) {
  // The handlers keep exactly one item per row; a write outside them would be kept out of sight.
  if (row < 0 || row >= RowCount()) return WriteResult::kNotStored;
  int k = FindOrAddProperty(prop);
  // No column: the property has no id (the registry was full), or the column did not fit.
  if (k < 0) return WriteResult::kNotStored;
  Handler& handler = HandlerAt(k);
  // Converted before the notice, so that dependents see the value the column takes.
  Bytes converted;
  const Bytes* item = &value;
  const char have = prop.Type(), want = handler.PropertyOf().Type();
  if (value.Size() > 0 && NeedsConversion(have, want)) {
    const WriteResult result = UnlessOutOfMemory(
        [&] { return ConvertForWrite(value, have, want, converted); }, WriteResult::kNotStored);
    if (result != WriteResult::kStored) return result;
    item = &converted;
  }
  ChangeNotice notice(*this, ChangeNotice::kSetValue, row);
  notice.propId = prop.Id();
  notice.bytes = item;
  ChangeScope scope(notice);
  const WriteResult result = WriteItem(handler, row, *item);
  notice.failed = result != WriteResult::kStored;
  return result;
}

namespace {

// The width of each packed item of a number type without ends; 0 for other types.
int PackedWidth(char type) {
  switch (type) {
    case 'I':
    case 'F': return 4;
    case 'L':
    case 'D': return 8;
    default: return 0;
  }
}

// Items from..from + count - 1 of a column's packed values, borrowed into `out`.
void Unpack(const ColumnValues& column, int from, int count, std::vector<Bytes>& out) {
  out.clear();
  const size_t width = static_cast<size_t>(PackedWidth(column.property.Type()));
  for (int i = from; i < from + count; ++i) {
    const size_t start = column.ends == nullptr ? i * width : i == 0 ? 0 : column.ends[i - 1];
    const size_t end = column.ends == nullptr ? start + width : column.ends[i];
    out.emplace_back(column.packed + start, static_cast<int32_t>(end - start), false);
  }
}

// Packed values are unpacked this many at a time.
constexpr int kUnpackRows = 4096;

}  // namespace

bool Sequence::AppendColumns(int count, const ColumnValues* columns, int columnCount) {
  if (count == 1 && AppendOneInPlace(columns, columnCount)) return true;
  const int first = RowCount();
  if (count < 0 || count > std::numeric_limits<int>::max() - first) return false;
  std::vector<std::vector<Bytes>> items(static_cast<size_t>(columnCount));
  try {
    std::vector<int> seen;
    std::vector<Bytes> unpacked;
    for (int c = 0; c < columnCount; ++c) {
      const ColumnValues& column = columns[c];
      const Property& prop = column.property;
      if (column.values == nullptr &&
          (column.packed == nullptr || (column.ends == nullptr && PackedWidth(prop.Type()) == 0))) {
        return false;
      }
      const int k = FindOrAddProperty(prop);
      if (k < 0 || std::find(seen.begin(), seen.end(), k) != seen.end()) return false;
      seen.push_back(k);
      const char have = prop.Type(), want = HandlerAt(k).PropertyOf().Type();
      if (!NeedsConversion(have, want)) continue;
      // Converted before any row goes in, so that a refused value appends nothing.
      std::vector<Bytes>& converted = items[static_cast<size_t>(c)];
      converted.resize(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        if (column.values == nullptr && i % kUnpackRows == 0) {
          Unpack(column, i, std::min(kUnpackRows, count - i), unpacked);
        }
        const Bytes& value =
            column.values != nullptr ? column.values[i] : unpacked[static_cast<size_t>(i % kUnpackRows)];
        if (value.Size() > 0 && ConvertForWrite(value, have, want, converted[i]) != WriteResult::kStored) {
          return false;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (count == 0) return true;
  HandlerSequence defaults;
  defaults.SetRowCount(1);
  if (!InsertRows(first, Cursor{&defaults, 0}, count)) return false;
  try {
    if (FillAppended(first, count, columns, columnCount, items)) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const WriteRefused&) {
  }
  RemoveRows(first, count);
  return false;
}

bool Sequence::AppendOneInPlace(const ColumnValues* columns, int columnCount) {
  const int handlers = HandlerCount();
  if (handlers > kMostRowItems) return false;
  std::array<const Bytes*, kMostRowItems> items{};
  for (int c = 0; c < columnCount; ++c) {
    const Property& prop = columns[c].property;
    const int k = PropertyIndex(prop.Id());
    // Packed values take the general way, which unpacks them.
    if (columns[c].values == nullptr) return false;
    if (k < 0 || items[static_cast<size_t>(k)] != nullptr || HandlerAt(k).PropertyOf().Type() != prop.Type()) {
      return false;
    }
    items[static_cast<size_t>(k)] = columns[c].values;
  }
  return AppendRowItems(items.data(), handlers);
}

bool Sequence::AppendRowItems(const Bytes* const* items, int count) {
  const int handlers = HandlerCount();
  if (count != handlers || DependentCount() > 0 || ListenerCount() > 0 ||
      RowCount() == std::numeric_limits<int>::max()) {
    return false;
  }
  for (int k = 0; k < handlers; ++k) {
    if (items[k] != nullptr && (HandlerOwner(k) != this || HandlerAt(k).PropertyOf().Type() == 'V')) return false;
  }
  const int row = RowCount();
  int grown = 0;
  try {
    Bytes empty;
    for (int k = 0; k < handlers; ++k) {
      Handler& handler = HandlerAt(k);
      const Bytes* item = items[k];
      if (item == nullptr || item->Size() == 0) {
        handler.ClearBytes(empty);
        item = &empty;
      }
      handler.Append(row, *item);
      grown = k + 1;
    }
    // A sequence that keeps its row count (a storage's root) takes the general way.
    SetRowCount(row + 1);
    if (RowCount() == row + 1) return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const WriteRefused&) {
  }
  // The columns that took the row give it back.
  for (int k = 0; k < grown; ++k) HandlerAt(k).Remove(row, 1);
  return false;
}

bool Sequence::FillAppended(int first, int count, const ColumnValues* columns, int columnCount,
                            const std::vector<std::vector<Bytes>>& items) {
  for (int c = 0; c < columnCount; ++c) {
    const std::vector<Bytes>& converted = items[static_cast<size_t>(c)];
    const int k = PropertyIndex(columns[c].property.Id());
    const Bytes* values = converted.empty() ? columns[c].values : converted.data();
    if (!FillAppendedColumn(first, count, columns[c], k, values, !converted.empty())) return false;
  }
  return true;
}

bool Sequence::FillAppendedColumn(int first, int count, const ColumnValues& column, int k, const Bytes* values,
                                  bool converted) {
  Handler& handler = HandlerAt(k);
  const bool straight = !CellsFollowed() && HandlerOwner(k) == this && handler.PropertyOf().Type() != 'V';
  const Property& written = converted ? handler.PropertyOf() : column.property;
  std::vector<Bytes> unpacked;
  for (int from = 0; from < count; from += kUnpackRows) {
    const int n = std::min(kUnpackRows, count - from);
    const Bytes* block = values != nullptr ? values + from : nullptr;
    if (block == nullptr) {
      Unpack(column, from, n, unpacked);
      block = unpacked.data();
    }
    // The new rows hold defaults already: only other values are written.
    if (straight) {
      handler.SetAppended(first + from, block, n);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (SetValue(first + from + i, written, block[i]) != WriteResult::kStored) return false;
    }
  }
  return true;
}

bool Sequence::SetInts(int row, const Property& prop, const int32_t* values, int count) {
  if (row < 0 || count < 0 || count > RowCount() - row) return false;
  const int k = FindOrAddProperty(prop);
  if (k < 0) return false;
  // Through SetValue when dependents or listeners want notices, or when the column has another
  // type, whose values are converted one by one.
  if (CellsFollowed() || HandlerOwner(k) != this ||
      NeedsConversion(prop.Type(), HandlerAt(k).PropertyOf().Type())) {
    bool stored = true;
    for (int i = 0; i < count; ++i) {
      stored = SetValue(row + i, prop, Bytes(&values[i], sizeof *values, false)) == WriteResult::kStored && stored;
    }
    return stored;
  }
  try {
    HandlerAt(k).SetInts(row, values, count);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

bool Sequence::GetDoubles(int row, int propId, double* values, int count) {
  if (row < 0 || count < 0 || count > RowCount() - row) return false;
  const int k = PropertyIndex(propId);
  if (k >= 0 && HandlerOwner(k) == this) {
    HandlerAt(k).GetDoubles(row, count, values);
    return true;
  }
  Bytes value;
  for (int i = 0; i < count; ++i) values[i] = GetValue(row + i, propId, value) ? value.As<double>() : 0.0;
  return true;
}

bool Sequence::GetInts(int row, int propId, int32_t* values, int count) {
  if (row < 0 || count < 0 || count > RowCount() - row) return false;
  const int k = PropertyIndex(propId);
  if (k >= 0 && HandlerOwner(k) == this) {
    HandlerAt(k).GetInts(row, count, values);
    return true;
  }
  Bytes value;
  for (int i = 0; i < count; ++i) values[i] = GetValue(row + i, propId, value) ? value.As<int32_t>() : 0;
  return true;
}

std::unique_ptr<ChangeNotice> Sequence::BeforeChange(ChangeNotice&) { return nullptr; }

void Sequence::AfterChange(ChangeNotice&) {}

TableStore* Sequence::PersistOf() const { return nullptr; }

Sequence* Sequence::EnclosingTable() const { return nullptr; }

bool Sequence::KeepsColumn(const Property&) { return true; }

bool Sequence::KeepsRows() { return true; }

void Sequence::ExpectRows(int) {}

bool Sequence::KeepsRowOf(const Cursor& source) {
  for (int i = 0; i < source.sequence->HandlerCount(); ++i) {
    const Property prop = source.sequence->HandlerAt(i).PropertyOf();
    if (source.sequence->KeepsColumn(prop) && !KeepsColumn(prop)) return false;
  }
  return true;
}

bool Sequence::LiesWithin(const Sequence& other) const {
  for (const Sequence* s = this; s != nullptr; s = s->EnclosingTable()) {
    if (s == &other) return true;
  }
  return false;
}

void Sequence::Release() {
  if (--refs_ == 0) delete this;
}

void Sequence::Attach(Sequence* dependent) {
  AddRef();
  dependents_.push_back(dependent);
}

void Sequence::Detach(Sequence* dependent) {
  auto it = std::find(dependents_.begin(), dependents_.end(), dependent);
  *it = dependents_.back();
  dependents_.pop_back();
  if (dependents_.empty()) dependents_.shrink_to_fit();
  Release();
}

void Sequence::AddListener(ChangeListener* listener) { listeners_.push_back(listener); }

void Sequence::RemoveListener(ChangeListener* listener) {
  listeners_.erase(std::find(listeners_.begin(), listeners_.end(), listener));
  if (listeners_.empty()) listeners_.shrink_to_fit();
}

bool Sequence::CellsFollowed() const {
  return !dependents_.empty() ||
         std::any_of(listeners_.begin(), listeners_.end(),
                     [](const ChangeListener* listener) { return listener->FollowsCells(); });
}

int Sequence::FindPropertyIndex(int id) {
  if (id < 0) return -1;
  int k = HandlerCount() - 1;
  while (k >= 0 && HandlerAt(k).PropId() != id) --k;
  if (k < 0) return -1;
  if (id >= static_cast<int>(propertyCache_.size())) {
    propertyCache_.resize((id / kCacheStep + 1) * kCacheStep, -1);
  }
  propertyCache_[id] = static_cast<std::int16_t>(k);
  return k;
}

int Sequence::FindOrAddProperty(const Property& prop) {
  int k = PropertyIndex(prop.Id());
  if (k >= 0 || prop.Id() < 0) return k;
  // Filled before it is added, so that a column that could not get its rows never joins.
  try {
    std::unique_ptr<Handler> handler = CreateHandler(prop);
    if (HandlerRowCount() > 0) {
      Bytes empty;
      handler->ClearBytes(empty);
      handler->Insert(0, empty, HandlerRowCount());
    }
    return AddHandler(std::move(handler));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return -1;
}

const Property& Sequence::PropertyAt(int i) { return HandlerAt(i).PropertyOf(); }

int Sequence::PropIdAt(int i) { return HandlerAt(i).PropId(); }

void Sequence::ClearPropertyCache() {
  propertyCache_.clear();
  for (Sequence* dependent : dependents_) dependent->BaseColumnsChanged();
  for (ChangeListener* listener : listeners_) listener->ColumnsChanged();
}

void Sequence::BaseColumnsChanged() { ClearPropertyCache(); }

bool Sequence::SetRow(int row, const Cursor& cursor) {
  if (row < 0 || row >= RowCount() || CheckRowOf(cursor) != WriteResult::kStored) return false;
  try {
    // Taken before anything changes: the values the row goes back to when the copy cannot finish.
    const SequenceRef<HandlerSequence> former = RowCopy(Cursor{this, row});
    try {
      CopyRow(row, cursor);
      return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const WriteRefused&) {
    }
    // Every value written back fitted in its column a moment ago.
    CopyRow(row, Cursor{former.get(), 0});
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

void Sequence::CopyRow(int row, const Cursor& cursor) {
  if (OneLiesWithinTheOther(*this, *cursor.sequence)) {
    CopyRow(row, Cursor{RowCopy(cursor).get(), 0});
    return;
  }
  ChangeNotice notice(*this, ChangeNotice::kSetRow, row);
  notice.cursor = &cursor;
  ChangeScope scope(notice);

  Sequence& source = *cursor.sequence;
  Bytes item;
  for (int i = 0; i < source.HandlerCount(); ++i) {
    Handler& from = source.HandlerAt(i);
    int k = ColumnOf(*this, from.PropertyOf());
    if (k < 0) continue;
    ReadItemFor(from, source.MapIndex(cursor.row, source.HandlerOwner(i)), HandlerAt(k), false, item);
    HandlerAt(k).Set(row, item);
  }
  if (HandlerCount() > source.HandlerCount()) {
    for (int k = 0; k < HandlerCount(); ++k) {
      Handler& handler = HandlerAt(k);
      if (source.PropertyIndex(handler.PropId()) >= 0) continue;
      handler.ClearBytes(item);
      handler.Set(row, item);
    }
  }
}

WriteResult Sequence::CheckRowOf(const Cursor& source) {
  Sequence& from = *source.sequence;
  Bytes item;
  Bytes converted;
  for (int i = 0; i < from.HandlerCount(); ++i) {
    Handler& have = from.HandlerAt(i);
    const int k = PropertyIndex(have.PropId());
    if (k < 0) continue;
    const char want = HandlerAt(k).PropertyOf().Type();
    if (!NeedsConversion(have.PropertyOf().Type(), want)) continue;
    have.GetBytes(from.MapIndex(source.row, from.HandlerOwner(i)), item, false);
    if (item.Size() == 0) continue;
    const WriteResult result = ConvertForWrite(item, have.PropertyOf().Type(), want, converted);
    if (result != WriteResult::kStored) return result;
  }
  return WriteResult::kStored;
}

bool Sequence::Resize(int n) {
  if (n < 0) return false;
  const int d = n - RowCount();
  if (d > 0) {
    // A row without columns inserts default rows.
    HandlerSequence empty;
    empty.SetRowCount(1);
    return InsertRows(RowCount(), Cursor{&empty, 0}, d);
  }
  if (d < 0) RemoveRows(n, -d);
  // A sequence may refuse to lose rows (a storage's root keeps its one row).
  return RowCount() == n;
}

Bytes& Sequence::Scratch() {
  if (!scratch_) scratch_ = std::make_unique<Bytes>();
  return *scratch_;
}

Bytes& Sequence::NextReadBuffer() {
  if (!readBuffers_) readBuffers_ = std::make_unique<TakingTurns<Bytes>>();
  return readBuffers_->Next();
}

bool Sequence::InReadBuffer(const uint8_t* data) const {
  if (!readBuffers_) return false;
  for (const Bytes& buffer : readBuffers_->Values()) {
    if (data >= buffer.Contents() && data < buffer.Contents() + buffer.Size()) return true;
  }
  return false;
}

const char* Sequence::SetScratchText(std::string_view text) {
  uint8_t* target = Scratch().SetSize(static_cast<int32_t>(text.size() + 1));
  std::memcpy(target, text.data(), text.size());
  target[text.size()] = 0;
  return reinterpret_cast<const char*>(target);
}

bool LiesTooDeep(const Sequence& table) {
  int depth = 0;
  for (const Sequence* up = table.EnclosingTable(); up != nullptr; up = up->EnclosingTable()) {
    if (++depth > kMaxNesting) return true;
  }
  return false;
}

Sequence* SubviewIn(const Bytes& item) {
  Sequence* table = nullptr;
  if (item.Size() == static_cast<int32_t>(sizeof table)) std::memcpy(&table, item.Contents(), sizeof table);
  return table;
}

int CompareTables(Sequence* a, Sequence* b) {
  if (a == b) return 0;
  const int aRows = a == nullptr ? 0 : a->RowCount();
  const int bRows = b == nullptr ? 0 : b->RowCount();
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (int row = 0; row < std::min(aRows, bRows); ++row) {
    const int order = a->Compare(row, Cursor{b, row});
    if (order != 0) return sign(order);
  }
  return sign(aRows - bRows);
}

int CompareItems(char type, const Bytes& a, const Bytes& b) {
  if (type == 'V') return CompareTables(SubviewIn(a), SubviewIn(b));
  return CompareValues(type, a, b);
}

}  // namespace lodex
