// HashViewer: a view of a base view whose rows stay unique by key, with a
// hash index over the key kept in a second view (the map view), so that key
// lookups, inserts and removals cost a constant number of probes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/query/remapping/key_columns.h"
#include "engine/db/view.h"

namespace lodex {

// The largest hash table: a table needing more slots cannot be made.
inline constexpr int32_t kMaxHashSlots = 1 << 30;

// The number of slots of a table sized for `minimum` rows: 4, doubled while
// it is at most `minimum`. 0 when that passes kMaxHashSlots.
int32_t HashTableSize(int64_t minimum);
// The probing polynomial of a table of `slots` slots; 0 when `slots` is no
// table size.
int32_t HashPolynomial(int32_t slots);
// The hash of row `row` of `sequence` over the values of `keys` (key j is
// the j-th entry). A value's bytes enter whole up to 200 bytes, beyond that
// only its first and last 100; an absent value, and an empty one that is no
// text, leave the hash as it is. A text (a key of type S) enters as it compares: up to its first
// zero byte, case-folded, then one zero byte. Never 0: -1 stands for 0 and
// for an empty key list.
int32_t HashKey(Sequence& sequence, int row, const std::vector<Property>& keys);

// The slots a search for `hash` visits in a table of `slots` slots (a table size) probed with
// `polynomial`: the home slot first, then steps that double within the table's polynomial
// arithmetic. Every table of this module is probed in this order.
class HashProbe {
 public:
  HashProbe(int32_t hash, int32_t slots, int32_t polynomial)
      : mask_(static_cast<uint32_t>(slots) - 1), polynomial_(static_cast<uint32_t>(polynomial)) {
    const uint32_t h = static_cast<uint32_t>(hash);
    slot_ = ~h & mask_;
    step_ = (h ^ (h >> 3)) & mask_;
    if (step_ == 0) step_ = mask_;
  }
  int Slot() const { return static_cast<int>(slot_); }
  void Next() {
    slot_ = (slot_ + step_) & mask_;
    step_ <<= 1;
    if (step_ > mask_) step_ ^= polynomial_;
  }

 private:
  uint32_t mask_;
  uint32_t polynomial_;
  uint32_t slot_;
  uint32_t step_;
};

// The map view holds T = 2^m slots (T >= 4) in rows 0 .. T-1 and a control
// row T. A slot's "_R" is its base row (-1 when free) and "_H" that row's
// hash (0 for an empty slot, -1 for a deleted one); the control row holds
// the count of deleted slots in "_R" and the probing polynomial in "_H".
// The viewer works on an in-memory copy of the table and writes every change
// through to the map view, which must serve no other purpose.
class HashViewer final : public CustomViewer {
 public:
  // Uses the table stored in `map` when it is consistent with `base`, else
  // builds it. The key is the base's first `numKeys` properties.
  HashViewer(const View& base, const View& map, int numKeys);

  View ColumnLayout() override;
  int CountRows() override;
  // The base row with the key of `key` (count 1), or count 0; -1 when the
  // key row lacks a key property.
  int KeyLookup(const Cursor& key, int& count) override;
  bool ReadCell(int row, int column, Bytes& out) override;
  // A changed key re-enters the row; another row with the new key is removed.
  bool WriteCell(int row, int column, const Bytes& value) override;
  // Inserts one copy at `position`, or replaces the row with the same key.
  // False when the table cannot grow as needed.
  bool InsertRowsAt(int position, const Cursor& source, int count) override;
  bool RemoveRowsAt(int position, int count) override;

 private:
  int Slots() const { return static_cast<int>(slotRows_.size()); }
  bool IsEmpty(int slot) const { return slotRows_[slot] < 0 && slotHashes_[slot] == 0; }
  bool IsDeleted(int slot) const { return slotRows_[slot] < 0 && slotHashes_[slot] != 0; }

  bool LoadStoredTable();
  [[nodiscard]] bool Resize(int64_t minimum);
  [[nodiscard]] bool StoreTable();
  // Writes the "_R" of every slot into the map view.
  [[nodiscard]] bool StoreRows();
  // The slot holding the key of (sequence, row) with this hash, else the
  // slot where it would go; -1 when the table has no room at all.
  int Probe(int32_t hash, Sequence& sequence, int row);
  bool SameKey(int baseRow, Sequence& sequence, int row);
  // The base row holding the key of (sequence, row), or -1.
  int FindKey(Sequence& sequence, int row);
  // Enters base row `row` into the table.
  [[nodiscard]] bool Enter(int row);
  void Fill(int slot, int32_t hash, int row);
  // Marks the slot of base row `row` deleted.
  void Forget(int row);
  // Adds `delta` to the base row of every slot whose row is at least `from`.
  void Renumber(int from, int delta);
  [[nodiscard]] bool GrowIfFull();
  void StoreSlot(int slot);
  void StoreControl();

  View base_;
  View map_;
  KeyColumns keys_;
  std::vector<int32_t> slotHashes_;
  std::vector<int32_t> slotRows_;
  int32_t polynomial_ = 0;
  int32_t deleted_ = 0;
};

}  // namespace lodex
