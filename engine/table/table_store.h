// What a stored table needs of the file it is stored in. The persist of a storage is one; the root
// table owns it, and every table below the root reaches it through the root.
#pragma once

#include <cstdint>

namespace lodex {

class Column;
class HandlerSequence;
class Strategy;

class TableStore {
 public:
  TableStore() = default;
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;
  virtual ~TableStore() = default;

  // Where the tables' columns are: the strategy of the file (valid as long as the store), through
  // which a reader also marks the datafile damaged.
  virtual Strategy& GetStrategy() const = 0;

  // Called for every column reference read from a structure entry: records the column's file bytes
  // as used, and empties a column whose bytes would lie outside the datafile, marking the datafile
  // damaged, so that nothing outside it is ever read.
  virtual void LocationRead(Column& column) = 0;

  // False, marking the datafile damaged, when a structure entry claims more rows than the datafile
  // could hold: such an entry is taken to end there. A table with a subview column keeps an entry of
  // at least `entryBytes` bytes per row in the datafile (0: no such column), which bounds its rows
  // far tighter.
  [[nodiscard]] virtual bool PlausibleRowCount(int32_t rows, int entryBytes) const = 0;
  // The rows a datafile of this length can plausibly hold, all tables together.
  virtual int64_t RowBudget() const = 0;

  // The root that owns this store is being released, before it lets go of anything.
  virtual void OnRootRelease(HandlerSequence& root) = 0;
};

}  // namespace lodex
