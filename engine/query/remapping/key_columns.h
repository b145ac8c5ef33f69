// KeyColumns: the properties that form the key of a hash, ordered or indexed
// view, and the comparisons of rows by them.
#pragma once

#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex {

// Key values are found by property, so a key row may hold its properties in
// any order and next to others.
class KeyColumns {
 public:
  KeyColumns() = default;
  explicit KeyColumns(std::vector<Property> properties) : properties_(std::move(properties)) {}
  // The first `count` properties of `view` (as many as it has).
  static KeyColumns Leading(const View& view, int count);

  const std::vector<Property>& Properties() const { return properties_; }
  int Count() const { return static_cast<int>(properties_.size()); }
  // True when `property` is one of the keys.
  bool Contains(const Property& property) const;
  // True when `sequence` has a column for every key property.
  bool PresentIn(Sequence& sequence) const;
  // The keys of (a, rowA) against those of (b, rowB), each in the order of
  // its property's type; an absent value is the type default.
  int Compare(Sequence& a, int rowA, Sequence& b, int rowB) const;
  // `source` itself when it has every key property; otherwise `holder`,
  // filled with the source's key values and defaults for the missing ones:
  // the key under which the source's row is stored.
  Cursor KeyRowFor(const Cursor& source, Row& holder) const;

 private:
  std::vector<Property> properties_;
};

// The value of `property` at (sequence, row) as a private copy, which later
// reads of the same table leave intact; empty when the row lacks it.
Bytes CopyOfValue(Sequence& sequence, int row, const Property& property);

}  // namespace lodex
