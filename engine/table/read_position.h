#pragma once

#include <cstdint>

namespace lodex {

class Column;
class TableStore;

// A reading position inside serialised structure entries: the bytes [cursor, end) and the store of
// the tables they describe, which learns which file bytes the column references read here occupy.
// Reads never pass `end`; a truncated entry reads as zeros and marks the datafile damaged.
struct ReadPosition {
  const uint8_t* cursor;
  const uint8_t* end;
  TableStore* persist;

  // Reads one varint; false (value 0) when the bytes run out.
  [[nodiscard]] bool ReadVarint(int32_t* value);
  // Reads one column reference, attaches `column` there (clean) and hands it to the store, which
  // records its file bytes as used, resolves aside-store rows and empties references outside the file.
  // False when the reference was truncated or invalid; the column is then attached empty.
  bool ReadLocation(Column& column);
};

}  // namespace lodex
