/*
 * Gives the Handler base its defaults. Attaching, saving, flipping and mapping do nothing, and
 * there is no item or number column and no subview. The other operations are built from Get, Set,
 * Insert and Remove one row at a time, so a handler that implements those gets bulk reads,
 * digests, appends, moves and comparisons. Default values borrow a static zero buffer instead of
 * allocating.
 */
#include "engine/table/handler.h"

#include <algorithm>

#include "engine/table/sequence.h"
#include "engine/util/hash64.h"

namespace lodex {

namespace {

// Default values are borrowed from here, so clearing a value never copies.
constexpr uint8_t kZeroes[sizeof(double) > sizeof(void*) ? sizeof(double) : sizeof(void*)] = {};

// Values up to this size are copied when a caller asks for a small copy.
constexpr int kSmallValue = 8;

// A number's default is zero; a subview's, no table; a text's, the empty text (its zero byte).
int DefaultSize(char type) {
  switch (type) {
    case 'V':
      // A subview's default is a pointer's worth of zero bytes, which is why kZeroes is at least
      // pointer-sized.
      return sizeof(void*);
    case 'S':
      return 1;
    default:
      return NumberSize(type);
  }
}

}  // namespace

void Handler::Define(int, ReadPosition*) {}

void Handler::OldDefine(char, EntryReader&) {}

void Handler::FlipBytes() {}

void Handler::Save(ColumnWriter&) {}

Column* Handler::ItemColumn(int, bool) { return nullptr; }

IntColumn* Handler::NumberColumn() { return nullptr; }

StringHandler* Handler::TextHandler() { return nullptr; }

bool Handler::IsPersistent() const { return false; }

void Handler::Unmapped() {}

void Handler::DropRebuildable() {}

bool Handler::HasSubview(int) { return false; }

void Handler::AddToDigest(Hash64& hash, int rows) {
  for (int row = 0; row < rows; ++row) {
    int length = 0;
    const uint8_t* item = Get(row, length);
    hash.AddWord(static_cast<uint64_t>(length));
    // The length goes in before the bytes, so items split differently, such as "ab","c" and
    // "a","bc", hash differently; a negative length adds no bytes.
    hash.Add(item, static_cast<std::size_t>(std::max(length, 0)));
  }
}

void Handler::GetDoubles(int row, int count, double* values) {
  for (int i = 0; i < count; ++i) {
    int length = 0;
    const uint8_t* item = Get(row + i, length);
    values[i] = Bytes(item, length, false).As<double>();
  }
}

void Handler::GetInts(int row, int count, int32_t* values) {
  for (int i = 0; i < count; ++i) {
    int length = 0;
    const uint8_t* item = Get(row + i, length);
    values[i] = Bytes(item, length, false).As<int32_t>();
  }
}

void Handler::SetInts(int row, const int32_t* values, int count) {
  for (int i = 0; i < count; ++i) Set(row + i, Bytes(&values[i], sizeof *values, false));
}

void Handler::Append(int row, const Bytes& value) { Insert(row, value, 1); }

void Handler::SetAppended(int first, const Bytes* values, int count) {
  for (int i = 0; i < count; ++i) {
    // Empty values are skipped, which leaves those rows as they are.
    if (values[i].Size() > 0) Set(first + i, values[i]);
  }
}

void Handler::MoveItem(int from, int to) {
  if (from == to) return;
  int length = 0;
  const uint8_t* item = Get(from, length);
  // The bytes are copied because Remove may free or move what Get pointed into.
  Bytes copy(item, length, true);
  Remove(from, 1);
  // Removing `from` shifts later rows down one, so a later target is one less: moving 2 to 5
  // inserts at 4.
  Insert(from < to ? to - 1 : to, copy, 1);
}

void Handler::ClearBytes(Bytes& out) const {
  out = Bytes(kZeroes, DefaultSize(prop_.Type()), false);
}

void Handler::GetBytes(int row, Bytes& out, bool copySmall) {
  int length = 0;
  const uint8_t* item = Get(row, length);
  if (copySmall && length <= kSmallValue) {
    out = Bytes(item, length, true);
  } else {
    out.Borrow(item, length);
  }
}

int Handler::CompareAt(int row, const Bytes& value) {
  Bytes item;
  GetBytes(row, item, false);
  return CompareItems(prop_.Type(), item, value);
}

}  // namespace lodex
