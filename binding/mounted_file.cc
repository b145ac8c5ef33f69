#include "binding/mounted_file.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/io/stream_strategy.h"

namespace lodextcl {
namespace {

constexpr int kReadChunk = 65536;

// Holds one reference to a Tcl value for the length of a scope.
class ValueRef {
 public:
  explicit ValueRef(Tcl_Obj* value) : value_(value) { Tcl_IncrRefCount(value_); }
  ValueRef(const ValueRef&) = delete;
  ValueRef& operator=(const ValueRef&) = delete;
  ~ValueRef() { Tcl_DecrRefCount(value_); }
  Tcl_Obj* get() const { return value_; }

 private:
  Tcl_Obj* value_;
};

// True when the filesystem serving `path` is one mounted in the interpreter, not the native one
// (false too for a name no filesystem takes).
bool servedByMount(Tcl_Obj* path) {
  const Tcl_Filesystem* filesystem = Tcl_FSGetFileSystemForPath(path);
  return filesystem != nullptr && std::strcmp(filesystem->typeName, "native") != 0;
}

// True when the directory holding `path` is served by a mount; false for a single component.
bool parentServedByMount(Tcl_Obj* path) {
  int count = 0;
  Tcl_Obj* parts = Tcl_FSSplitPath(path, &count);
  if (parts == nullptr) return false;
  ValueRef heldParts(parts);
  if (count < 2) return false;
  // Held before the parts go: a join of one part may be that part itself.
  ValueRef parent(Tcl_FSJoinPath(parts, count - 1));
  return servedByMount(parent.get());
}

// Frees what Tcl allocated.
struct TclFree {
  void operator()(void* block) const { Tcl_Free(static_cast<char*>(block)); }
};

// The size of the file at `path` as its filesystem reports it; -1 when there is none or it is
// more than a datafile can address.
int64_t fileSize(Tcl_Obj* path) {
  std::unique_ptr<Tcl_StatBuf, TclFree> stat(Tcl_AllocStatBuf());
  if (Tcl_FSStat(path, stat.get()) != 0) return -1;
  const Tcl_WideUInt size = Tcl_GetSizeFromStat(stat.get());
  return size > static_cast<Tcl_WideUInt>(std::numeric_limits<int32_t>::max())
             ? -1
             : static_cast<int64_t>(size);
}

// Reads the channel to its end into the buffer; false when a read fails or the channel holds
// another number of bytes than the buffer (the file changed since its size was taken).
bool readInto(Tcl_Channel channel, lodex::StreamStrategy& buffer, int32_t size) {
  std::vector<char> chunk(kReadChunk);
  int32_t position = 0;
  for (;;) {
    const int count = Tcl_Read(channel, chunk.data(), kReadChunk);
    if (count < 0 || count > size - position) return false;
    if (count == 0) return Tcl_Eof(channel) != 0 && position == size;
    buffer.WriteAt(position, chunk.data(), count);
    position += count;
  }
}

}  // namespace

bool liesInMountedFilesystem(Tcl_Obj* path) {
  return servedByMount(path) && parentServedByMount(path);
}

std::unique_ptr<lodex::Strategy> readThroughFilesystem(Tcl_Obj* path) {
  const int64_t size = fileSize(path);
  if (size < 0) return nullptr;
  Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
  if (channel == nullptr) return nullptr;
  // The buffer takes the bytes as they arrive: the file is held in memory once.
  auto buffer = std::make_unique<lodex::StreamStrategy>(static_cast<int32_t>(size));
  const bool complete =
      Tcl_SetChannelOption(nullptr, channel, "-translation", "binary") == TCL_OK &&
      readInto(channel, *buffer, static_cast<int32_t>(size));
  if (Tcl_Close(nullptr, channel) != TCL_OK || !complete) return nullptr;
  return buffer;
}

}  // namespace lodextcl
