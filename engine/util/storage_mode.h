// How a storage opens its datafile, shared by the storage, its persistence object, the file
// strategy and the datafile lock.
#pragma once

namespace lodex {

// kReadOnly never writes; kReadWrite keeps a free-space map so that commits reuse the gaps of
// earlier versions; kExtend writes too, but its commits only append behind the old end. The
// numbers are the modes' stored and documented values.
enum class StorageMode { kReadOnly = 0, kReadWrite = 1, kExtend = 2 };
using enum StorageMode;

}  // namespace lodex
