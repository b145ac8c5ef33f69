/*
 * Finds key values by property id, so the rows compared may come from sequences with different
 * layouts. Compare orders rows key by key, and KeyRowFor builds a stand-alone key row when a
 * source lacks some key columns.
 */
#include "engine/query/remapping/key_columns.h"

#include <algorithm>

#include "engine/table/sequence.h"

namespace lodex {

Bytes CopyOfValue(Sequence& sequence, int row, const Property& property) {
  Bytes value;
  // A row without the property yields an empty value.
  if (!sequence.GetValue(row, property.Id(), value)) return value;
  return Bytes(value.Contents(), value.Size(), true);
}

KeyColumns KeyColumns::Leading(const View& view, int count) {
  std::vector<Property> properties;
  // Clamped, so a view with fewer properties gives fewer keys.
  const int n = std::min(count, view.PropertyCount());
  for (int j = 0; j < n; ++j) properties.push_back(view.PropertyAt(j));
  return KeyColumns(std::move(properties));
}

bool KeyColumns::Contains(const Property& property) const {
  return std::any_of(properties_.begin(), properties_.end(),
                     [&](const Property& key) { return key.Id() == property.Id(); });
}

bool KeyColumns::PresentIn(Sequence& sequence) const {
  return std::all_of(properties_.begin(), properties_.end(),
                     [&](const Property& key) { return sequence.PropertyIndex(key.Id()) >= 0; });
}

int KeyColumns::Compare(Sequence& a, int rowA, Sequence& b, int rowB) const {
  for (const Property& key : properties_) {
    Bytes mine;
    Bytes theirs;
    (void)a.GetValue(rowA, key.Id(), mine);
    (void)b.GetValue(rowB, key.Id(), theirs);
    const int order = CompareItems(key.Type(), mine, theirs);
    // The first key that differs decides; with an empty key list every pair compares equal.
    if (order != 0) return order;
  }
  return 0;
}

Cursor KeyColumns::KeyRowFor(const Cursor& source, Row& holder) const {
  if (PresentIn(*source.sequence)) return source;
  // Missing properties get empty values from CopyOfValue.
  for (const Property& key : properties_) holder[key].Set(CopyOfValue(*source.sequence, source.row, key));
  return holder.AsCursor();
}

}  // namespace lodex
