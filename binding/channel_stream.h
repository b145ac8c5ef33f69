// The engine's byte stream over a script channel, for saving and loading whole storages.
#pragma once

#include <tcl.h>

#include "engine/io/stream.h"

namespace lodextcl {

// Reads and writes pass straight to the channel; the stream does not own it.
class ChannelStream : public lodex::Stream {
 public:
  explicit ChannelStream(Tcl_Channel channel) : channel_(channel) {}

  // The number of bytes the channel read; 0 at its end or after a read error.
  int32_t Read(void* buffer, int32_t length) override;
  // True when the channel took the bytes (its write did not report an error).
  bool Write(const void* buffer, int32_t length) override;

 private:
  Tcl_Channel channel_;
};

}  // namespace lodextcl
