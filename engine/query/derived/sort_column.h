// SortColumn: the values of one column of a sort view's base, read once for
// the initial sort, so that comparing two rows costs no handler call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/util/bytes.h"

namespace lodex {

class Handler;
class Sequence;

// One column of the rows being sorted, compared in the order of its type as
// the handler's CompareAt orders it: numbers are kept as numbers, texts as
// their case-folded bytes up to their first zero byte, byte strings as
// copies. Columns of other types (subviews) keep no values: each comparison
// reads both items through the handler.
class SortColumn {
 public:
  // The column of `handler` over base rows 0 .. rows - 1 of `base`; the
  // handler numbers its items as `owner` does (`sameRows`: as the base).
  // REQUIRES: handler, base and owner outlive this object and do not change
  // while it is used. May throw std::bad_alloc.
  SortColumn(Handler& handler, Sequence& base, Sequence& owner, bool sameRows, int rows);

  // Base row `a` against base row `b`: negative, 0 or positive.
  int Compare(int a, int b);

  // The start of a row's value as a number that orders as the values do:
  // two rows whose prefixes differ compare in the order of their prefixes,
  // rows with equal prefixes may still differ. Integers give their whole
  // value, texts and byte strings their first 16 bytes; other columns give
  // the same prefix for every row.
  struct Prefix {
    uint64_t high = 0;
    uint64_t low = 0;
    friend auto operator<=>(const Prefix&, const Prefix&) = default;
  };
  Prefix PrefixOf(int row) const;

 private:
  enum class Kind { kInteger, kReal, kBytes, kItems };

  int ItemRow(int row) const;
  void ReadNumbers(char type, int rows);
  void ReadBytes(bool text, int rows);
  int CompareItems(int a, int b);

  Handler& handler_;
  Sequence& base_;
  Sequence& owner_;
  bool sameRows_;
  Kind kind_;
  std::vector<int64_t> integers_;
  std::vector<double> reals_;
  // Row r's bytes are bytes_[offsets_[r] .. offsets_[r + 1]).
  std::vector<size_t> offsets_;
  std::vector<uint8_t> bytes_;
  Bytes other_;  // kItems: b's item, held while a's is read
};

}  // namespace lodex
