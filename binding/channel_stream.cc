/*
 * Passes each engine stream read or write straight to the script channel, turning a failed read
 * into zero bytes.
 */
#include "binding/channel_stream.h"

namespace lodextcl {

int32_t ChannelStream::Read(void* buffer, int32_t length) {
  const int count = Tcl_Read(channel_, static_cast<char*>(buffer), length);
  return count < 0 ? 0 : count;
}

bool ChannelStream::Write(const void* buffer, int32_t length) {
  return Tcl_Write(channel_, static_cast<const char*>(buffer), length) >= 0;
}

}  // namespace lodextcl
