#include "binding/mounted_file.h"

#include <cstdint>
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

// The directory holding `path`, or null for a path of one component.
Tcl_Obj* parentOf(Tcl_Obj* path) {
  int count = 0;
  Tcl_Obj* parts = Tcl_FSSplitPath(path, &count);
  if (parts == nullptr) return nullptr;
  ValueRef held(parts);
  return count > 1 ? Tcl_FSJoinPath(parts, count - 1) : nullptr;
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
  if (Tcl_FSGetNativePath(path) != nullptr) return false;
  Tcl_Obj* parent = parentOf(path);
  if (parent == nullptr) return false;
  ValueRef held(parent);
  return Tcl_FSGetNativePath(parent) == nullptr;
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
