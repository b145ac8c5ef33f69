/*
 * Stacks a channel on Tcl's standard input that first serves a caller's string of pending text,
 * one line per read, and echoes that text to stdout. Once the string is empty, each read takes one
 * byte at a time from the channel below, up to a newline. The string is held by reference, so it
 * must outlive the channel. PendingInputChannel stacks the channel when it is built and unstacks
 * it when it is destroyed.
 */
#include "startup/shell_stdin.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vandrel {
namespace {

// Per-channel state, created by the constructor and deleted by closeInput; self is the stacked
// channel, and notice is the timer that will announce pending text, null when none is scheduled.
struct PendingInput {
  std::string& pending;
  Tcl_Channel self = nullptr;
  Tcl_TimerToken notice = nullptr;
};

Tcl_Channel below(const PendingInput& input) { return Tcl_GetStackedChannel(input.self); }

// Pasted text reaches the terminal while the editor has echo off: it is shown as it is read.
void echo(const char* bytes, int count) {
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  if (out == nullptr) return;
  Tcl_Flush(out);
  Tcl_WriteRaw(out, bytes, count);
}

int closeInput(ClientData data, Tcl_Interp*) {
  auto* input = static_cast<PendingInput*>(data);
  // A timer still scheduled would call noticePending with freed state, so it is cancelled first.
  if (input->notice != nullptr) Tcl_DeleteTimerHandler(input->notice);
  delete input;
  return 0;
}

int readInput(ClientData data, char* buffer, int toRead, int* errorCode) {
  auto* input = static_cast<PendingInput*>(data);
  if (!input->pending.empty()) {
    // One line at a time: the lines a read does not ask for stay pending for the editor.
    const size_t lineEnd = input->pending.find('\n');
    const size_t lineLength = lineEnd == std::string::npos ? input->pending.size() : lineEnd + 1;
    // With pending "ab\ncd" and toRead 10, the read returns "ab\n" (3 bytes) and leaves "cd"; with
    // toRead 2 it returns "ab" and leaves "\ncd".
    const int count = static_cast<int>(std::min<size_t>(lineLength, toRead));
    std::memcpy(buffer, input->pending.data(), static_cast<size_t>(count));
    input->pending.erase(0, static_cast<size_t>(count));
    echo(buffer, count);
    return count;
  }
  int count = 0;
  // The loop makes one raw read of one byte at a time and stops after a newline or a full buffer,
  // so it never takes bytes past its line from the channel below.
  while (count < toRead && (count == 0 || buffer[count - 1] != '\n')) {
    const int got = Tcl_ReadRaw(below(*input), buffer + count, 1);
    // End of file ends the read; an error after some bytes returns those bytes, and only an error
    // on the first byte reports -1 with errno.
    if (got == 0 || (got < 0 && count > 0)) break;
    if (got < 0) {
      *errorCode = Tcl_GetErrno();
      return -1;
    }
    ++count;
  }
  return count;
}

int writeInput(ClientData data, const char* bytes, int count, int* errorCode) {
  const int written = Tcl_WriteRaw(below(*static_cast<PendingInput*>(data)), bytes, count);
  if (written < 0) *errorCode = Tcl_GetErrno();
  return written;
}

void noticePending(ClientData data) {
  auto* input = static_cast<PendingInput*>(data);
  input->notice = nullptr;
  Tcl_NotifyChannel(input->self, TCL_READABLE);
}

// A file event on stdin fires for pending text too, which no terminal event announces.
void watchInput(ClientData data, int mask) {
  auto* input = static_cast<PendingInput*>(data);
  const Tcl_Channel lower = below(*input);
  Tcl_ChannelWatchProc(Tcl_GetChannelType(lower))(Tcl_GetChannelInstanceData(lower), mask);
  if ((mask & TCL_READABLE) != 0 && !input->pending.empty() && input->notice == nullptr) {
    // At most one timer is outstanding: notice stays set until noticePending or closeInput clears
    // it.
    input->notice = Tcl_CreateTimerHandler(0, noticePending, input);
  }
}

int inputHandle(ClientData data, int direction, ClientData* handle) {
  return Tcl_GetChannelHandle(below(*static_cast<PendingInput*>(data)), direction, handle);
}

int setInputBlocking(ClientData data, int mode) {
  const Tcl_Channel lower = below(*static_cast<PendingInput*>(data));
  Tcl_DriverBlockModeProc* blockMode = Tcl_ChannelBlockModeProc(Tcl_GetChannelType(lower));
  return blockMode == nullptr ? 0 : blockMode(Tcl_GetChannelInstanceData(lower), mode);
}

Tcl_ChannelType pendingInputType = {
    "pendinginput", TCL_CHANNEL_VERSION_5, closeInput, readInput, writeInput,
    nullptr,        nullptr,               nullptr,    watchInput, inputHandle,
    nullptr,        setInputBlocking,      nullptr,    nullptr,    nullptr,
    nullptr,        nullptr};

}  // namespace

PendingInputChannel::PendingInputChannel(Tcl_Interp* interp, std::string& pending)
    : interp_(interp) {
  const Tcl_Channel in = Tcl_GetStdChannel(TCL_STDIN);
  if (in == nullptr) return;
  auto* input = new PendingInput{pending};
  channel_ = Tcl_StackChannel(interp, &pendingInputType, input, TCL_READABLE, in);
  if (channel_ == nullptr) {
    delete input;
    return;
  }
  input->self = channel_;
}

PendingInputChannel::~PendingInputChannel() {
  // A script may have closed stdin, or stacked channels of its own on it.
  if (channel_ != nullptr && Tcl_GetStdChannel(TCL_STDIN) == channel_) {
    // Unstacking puts the original stdin back and closes this layer through closeInput, which
    // frees the state.
    Tcl_UnstackChannel(interp_, channel_);
  }
}

}  // namespace vandrel
