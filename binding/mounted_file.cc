#include "binding/mounted_file.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/stream_strategy.h"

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

// Reads the channel to its end; false when a read fails or the data outgrow a datafile.
bool readAll(Tcl_Channel channel, std::vector<uint8_t>& data) {
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const int count = Tcl_Read(channel, chunk.data(), kReadChunk);
    if (count < 0) return false;
    if (count == 0) return Tcl_Eof(channel) != 0;
    if (data.size() + count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return false;
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + count);
  }
}

}  // namespace

bool liesInMountedFilesystem(Tcl_Obj* path) {
  return servedByMount(path) && parentServedByMount(path);
}

std::unique_ptr<lodex::Strategy> readThroughFilesystem(Tcl_Obj* path) {
  Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
  if (channel == nullptr) return nullptr;
  std::vector<uint8_t> data;
  const bool complete =
      Tcl_SetChannelOption(nullptr, channel, "-translation", "binary") == TCL_OK &&
      readAll(channel, data);
  if (Tcl_Close(nullptr, channel) != TCL_OK || !complete) return nullptr;
  const auto size = static_cast<int32_t>(data.size());
  auto buffer = std::make_unique<lodex::StreamStrategy>(size);
  buffer->WriteAt(0, data.data(), size);
  return buffer;
}

}  // namespace lodextcl
