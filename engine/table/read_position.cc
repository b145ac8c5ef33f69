/*
 * Reads varints and column references from a bounded entry cursor, and reports each reference read
 * successfully to the table store.
 */
#include "engine/table/read_position.h"

#include "engine/io/column.h"
#include "engine/table/table_store.h"
#include "engine/util/varint.h"

namespace lodex {

bool ReadPosition::ReadVarint(int32_t* value) { return lodex::ReadVarint(cursor, end, value); }

bool ReadPosition::ReadLocation(Column& column) {
  bool ok = column.ReadLocation(cursor, end);
  if (ok && persist != nullptr) persist->LocationRead(column);
  return ok;
}

}  // namespace lodex
