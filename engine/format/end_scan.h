// The end-of-data scan: finding where a datafile ends, and its header, from the end of the bytes a
// strategy reaches, whatever other bytes lie before or behind it.
#pragma once

#include <cstdint>

#include "engine/io/strategy.h"

namespace lodex {

// Finds a datafile in `strategy` by scanning 8-byte probes back from end (from the strategy's Size()
// when end < 0): skip marks at the end, the table-of-contents pointer and end mark of the tail, the
// header they lead to, or else an older-layout header in the first 4096 bytes. Returns the absolute
// offset in the file of the datafile's end, or -1 when none is recognised. Always sets the strategy's
// byte order (SetSwapped) from the header found; with end >= 0 and success it also moves the base to
// the header (SetBase) and records where the root lies (SetRoot).
[[nodiscard]] int32_t LocateData(Strategy& strategy, int32_t end);

}  // namespace lodex
