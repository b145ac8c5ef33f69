// Where a persist sends the commits of a storage whose own file must not be written, and where the
// columns those commits stored are read back from. A column kept there is referenced by the negative
// position ~row: each row holds the current bytes of one column, as changes to the bytes it had at
// its origin in the main datafile.
#pragma once

#include <cstdint>
#include <vector>

namespace lodex {

class Column;
class Strategy;

class AsideTarget {
 public:
  virtual ~AsideTarget() = default;

  // Stores the whole content of `column` in row `row` (a new row when row < 0), recording `origin`,
  // the column's position before the commit. Returns the row used.
  virtual int Store(int row, int32_t origin, Column& column) = 0;

  // The first `size` bytes that row `row` describes: those at its recorded origin in `file` when
  // that is a file position, with the row's changes applied in order. Fewer when the row describes
  // fewer; none for rows the target does not hold.
  virtual std::vector<uint8_t> Materialize(int row, int32_t size, Strategy& file) const = 0;

  // How many bytes row `row` describes for a column of `size` bytes, found without building them;
  // 0 for rows the target does not hold.
  virtual int64_t DescribedLength(int row, int32_t size, Strategy& file) const = 0;
  // How many of the bytes that row `row` describes it really holds: those at its origin in `file`
  // and those its changes write (inserted zeros do not count); 0 for rows the target does not hold.
  virtual int64_t SuppliedLength(int row, Strategy& file) const = 0;

  // The table of contents stored by the latest commit. False when there is none.
  virtual bool LatestTableOfContents(std::vector<uint8_t>& out) const = 0;
};

}  // namespace lodex
