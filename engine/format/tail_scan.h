// Finding the versions a file still holds: every tail (end mark followed by a
// table-of-contents pointer) left in the file, whether or not the file's end leads to it. Used
// to recover the last intact version of a datafile whose latest tail was torn.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/io/strategy.h"

namespace lodex {

// The ends (absolute offsets in the file) of the tails in `strategy`'s file that may close a
// version a reader can still trust, latest first: an end mark followed by a table-of-contents
// pointer, with a header at the end mark's distance whose recorded end is not past this one (an
// older-layout header records none). Tails ending before the end their header records belong to versions older than one
// the header has confirmed, whose free bytes later commits may have reused; they are left out.
// Reads through the strategy (relative to its base); a read failure ends the scan.
std::vector<int32_t> FindTailEnds(Strategy& strategy);

}  // namespace lodex
