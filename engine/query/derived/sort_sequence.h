// SortSequence: every row of a base sequence, ordered on all its columns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/query/derived/select_sequence.h"
#include "engine/query/derived/sort_column.h"

namespace lodex {

// The base's rows sorted on every column in column order, each ascending or
// descending; rows that tie on every column keep their base order. The view
// holds only base row indices, made by a merge sort and kept in order as the
// base changes. Its own dependents receive no notices: they are rebuilt after
// every change this view follows. Writes through the view are ignored.
class SortSequence : public SelectSequence {
 public:
  // `descending`, when given, names the properties whose columns sort in
  // descending order; it is only read here.
  SortSequence(Sequence& base, Sequence* descending);

  // The view row against the cursor's row, column by column, a descending
  // column's result negated; 0 when every column ties.
  int Compare(int row, const Cursor& cursor) override;
  // Passes nothing on: the dependents are rebuilt after the change instead.
  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override;
  void AfterChange(ChangeNotice& notice) override;
  // Sorts the whole base again.
  void Rebuild() override;

  // The highest column position that a comparison of the initial sort needed
  // to reach a decision (the column count when some rows tied on every
  // column, -1 before any comparison); the column count once the view has
  // followed a change. A value change beyond it cannot alter the order.
  int DecidedWidth() const { return decidedWidth_; }

 private:
  bool Descending(int column) const;
  void SortAll();
  // A base row during the initial sort, with the prefix of its first
  // column's value kept beside it, so that most comparisons read no column.
  struct SortEntry {
    SortColumn::Prefix prefix;
    int32_t row;
  };

  // Column i's values for the initial sort, read when a comparison first
  // reaches that column.
  SortColumn& KeyColumn(int i);
  // Base row `a` orders before base row `b`: the first column that differs
  // decides, then the base order.
  bool LessThan(int a, int b);
  // LessThan, decided by the prefixes when they differ.
  bool LessThan(const SortEntry& a, const SortEntry& b);
  // Leaves the `length` entries of `dst` ordered; `src` holds the same
  // entries on entry and serves as the other half of each merge.
  void SortStep(SortEntry* dst, int length, SortEntry* src);
  // Swaps dst[x] and dst[y] when dst[y] orders before dst[x].
  void Order(SortEntry* dst, int x, int y);
  void RebuildReverseMap();
  // Base row `entry` compared with the cursor's row, as Compare does.
  int CompareEntry(int entry, const Cursor& cursor);
  // The entry at `position` against base row `baseRow`: Compare, then base order.
  int OrderAt(int position, int baseRow);
  // The first position in [from, to) whose entry orders after base row `baseRow`.
  int FirstAfter(int from, int to, int baseRow);
  void ApplyChange(const ChangeNotice& notice);
  void ApplyInsert(int baseRow, int count);
  void ApplyRemove(int baseRow, int count);
  // Moves base row `baseRow`, whose values changed, to its place in the order.
  void Reposition(int baseRow);

  std::vector<uint8_t> descending_;
  int decidedWidth_ = -1;
  // For each base row, its position in the view.
  std::vector<int32_t> reverseMap_;
  // The columns being compared, one per column of the view; filled only
  // while the initial sort runs.
  std::vector<std::optional<SortColumn>> keys_;
};

}  // namespace lodex
