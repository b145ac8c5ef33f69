// The aside store: a second storage that receives the commits of a storage
// whose own file must not be written. Each row of its view "_C" holds the
// current bytes of one column of the main storage, as a list of changes to
// apply to the column's bytes in the main datafile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/db/view.h"
#include "engine/persist/aside_target.h"
#include "engine/util/property.h"

namespace lodex {

class Column;
class Storage;
class Strategy;

class AsideStore final : public AsideTarget {
 public:
  // The structure of the top-level view that holds the stored columns.
  static constexpr const char* kDescription = "_C[_O:I,_D[_K:I,_R:I,_B:B]]";

  // Uses the view "_C" of `storage` (created on first use). Holds a share
  // of the storage: it stays open, and is committed on release only, for as
  // long as this store exists, whatever else lets go of it.
  explicit AsideStore(std::shared_ptr<Storage> storage);

  // Stores the whole content of `column` in row `row` of "_C" (a new row
  // when row < 0), recording `origin`, the column's position before the
  // commit. Returns the row used.
  int Store(int row, int32_t origin, Column& column) override;

  // The first `size` bytes that row `row` describes: those at its recorded
  // origin in `file` when that is a file position, with the row's changes
  // applied in order. Fewer when the row describes fewer; none for rows
  // outside "_C". Never holds more than `size` plus the row's removals.
  std::vector<uint8_t> Materialize(int row, int32_t size, Strategy& file) const override;

  // How many bytes row `row` describes for a column of `size` bytes, found
  // without building them; 0 for rows outside "_C".
  int64_t DescribedLength(int row, int32_t size, Strategy& file) const override;
  // How many of the bytes that row `row` describes it really holds: those at
  // its origin in `file` and those its changes write (inserted zeros do not
  // count); 0 for rows outside "_C".
  int64_t SuppliedLength(int row, Strategy& file) const override;

  // The table of contents stored by the latest commit: the bytes of the
  // first change of the last row. False when there is none.
  bool LatestTableOfContents(std::vector<uint8_t>& out) const override;

  Storage& StorageOf() const { return *storage_; }

 private:
  // The view "_C", looked up each time so that a reload of the aside
  // storage is followed.
  View Changes() const;

  // Applies the changes of row `at` to the bytes at its origin and returns
  // the length of the result. Only the bytes that can end up among the
  // first `size` are kept in `kept`, and none when `keep` is false.
  int64_t Apply(const Cursor& at, int32_t size, Strategy& file, bool keep,
                std::vector<uint8_t>& kept) const;

  // The bytes that the changes in `list` remove, together.
  int64_t Removals(const View& list) const;

  std::shared_ptr<Storage> storage_;
  Property origin_;
  Property list_;
  Property skip_;
  Property resize_;
  Property bytes_;
};

}  // namespace lodex
