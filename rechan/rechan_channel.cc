#include "rechan/rechan_channel.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace vandrel {
namespace {

// Numbers the channels of the process; like every channel operation it runs on the one
// interpreter thread, so it needs no lock.
int channelCounter = 0;

constexpr int kEventDelayMs = 5;

// Holds one reference to a Tcl value; empty when null.
class ObjRef {
 public:
  ObjRef() = default;
  explicit ObjRef(Tcl_Obj* obj) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
  }
  ObjRef(ObjRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  ObjRef& operator=(ObjRef&& other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
  ~ObjRef() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  Tcl_Obj* obj_ = nullptr;
};

// The state of one channel, owned by the channel from creation until its close operation. Every
// operation calls the command prefix with an operation word, the channel name and arguments.
class RechanChannel {
 public:
  RechanChannel(Tcl_Interp* interp, Tcl_Obj* command, int mode, const std::string& name);
  RechanChannel(const RechanChannel&) = delete;
  RechanChannel& operator=(const RechanChannel&) = delete;
  ~RechanChannel();

  void attach(Tcl_Channel channel) { channel_ = channel; }
  const char* name() const { return Tcl_GetString(name_.get()); }

  // Driver operations; failures return -1 and set *error to EBADF. A callback may close the
  // channel: the operation then fails, and the real close waits until it is over.
  int input(char* buffer, int wanted, int* error);
  int output(const char* buffer, int length, int* error);
  Tcl_WideInt seek(Tcl_WideInt offset, int whence, int* error);
  void close();
  void watch(int mask);
  void setBlocking(bool blocking) { blocking_ = blocking; }

 private:
  // Evaluates the command prefix extended by word, the name and args at global level, keeping
  // the interpreter's result and error state as they were. Returns the callback's result, or
  // an empty reference when the callback failed.
  ObjRef call(Tcl_Obj* word, std::initializer_list<Tcl_Obj*> args);
  // Tcl's channel layer cannot survive a channel freed under an operation in progress, so while a
  // callback runs the channel holds one reference to itself. When the callback closed the channel
  // (that reference is the last one), the reference goes once the event loop is idle, which is
  // when the channel really closes; until then its operations fail.
  bool holdDuringCallback();
  void letGoAfterCallback();
  static void finishClose(ClientData client_data);
  // A write of length > 0 that the callback accepted none of: a blocking channel fails with
  // "write wrote nothing", a non-blocking one reports EAGAIN so that Tcl retries on a later
  // writable event instead of calling again at once.
  int noProgress(int* error) const;
  // After a write or seek: every permitted direction is due again, the end of the file included.
  void moveOn();
  void startTimer();
  void cancelTimer();
  static void onTimer(ClientData client_data);
  static void forgetInterpreter(ClientData client_data, Tcl_Interp*);

  // What the interpreter's deletion callback holds. Once the interpreter's deletion is under
  // way the callback can no longer be withdrawn, though it still runs: a channel closed then
  // leaves the link behind for the callback to free.
  struct InterpLink {
    RechanChannel* channel;
  };

  Tcl_Channel channel_ = nullptr;
  const int mode_;
  int ready_ = 0;
  int wanted_ = 0;       // the directions Tcl last asked events for
  bool at_end_ = false;  // the last read returned the end of the file
  bool closed_ = false;  // the close operation has run; the state waits to be freed
  bool closing_ = false;  // a callback closed the channel; the real close is pending
  bool blocking_ = true;  // the blocking mode Tcl last set
  Tcl_Interp* interp_;  // null once the interpreter is deleted; callbacks then fail
  InterpLink* link_;    // while interp_ is set; owned by the pending deletion callback
  const ObjRef command_;
  const ObjRef seek_word_{Tcl_NewStringObj("seek", -1)};
  const ObjRef read_word_{Tcl_NewStringObj("read", -1)};
  const ObjRef write_word_{Tcl_NewStringObj("write", -1)};
  const ObjRef name_;
  Tcl_TimerToken timer_ = nullptr;
};

constexpr const char* kWroteNothing = "write wrote nothing";

int failure(int* error) {
  *error = EBADF;
  return -1;
}

RechanChannel::RechanChannel(Tcl_Interp* interp, Tcl_Obj* command, int mode,
                             const std::string& name)
    : mode_(mode),
      interp_(interp),
      link_(new InterpLink{this}),
      command_(command),
      name_(Tcl_NewStringObj(name.c_str(), -1)) {
  // A channel shared with another interpreter may outlive the one that runs its callbacks.
  Tcl_CallWhenDeleted(interp_, forgetInterpreter, link_);
}

RechanChannel::~RechanChannel() {
  cancelTimer();
  if (link_ == nullptr) return;
  if (Tcl_InterpDeleted(interp_)) {
    link_->channel = nullptr;
  } else {
    Tcl_DontCallWhenDeleted(interp_, forgetInterpreter, link_);
    delete link_;
  }
}

void RechanChannel::forgetInterpreter(ClientData client_data, Tcl_Interp*) {
  auto* link = static_cast<InterpLink*>(client_data);
  if (link->channel != nullptr) {
    link->channel->interp_ = nullptr;
    link->channel->link_ = nullptr;
  }
  delete link;
}

ObjRef RechanChannel::call(Tcl_Obj* word, std::initializer_list<Tcl_Obj*> args) {
  ObjRef script(Tcl_DuplicateObj(command_.get()));
  Tcl_ListObjAppendElement(nullptr, script.get(), word);
  Tcl_ListObjAppendElement(nullptr, script.get(), name_.get());
  for (Tcl_Obj* arg : args) Tcl_ListObjAppendElement(nullptr, script.get(), arg);
  if (closed_ || interp_ == nullptr) return {};
  // The callback may delete the interpreter (forgetInterpreter then clears interp_): keep it
  // until its state is restored.
  Tcl_Interp* interp = interp_;
  Tcl_Preserve(interp);
  const bool held = holdDuringCallback();
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  ObjRef result;
  if (Tcl_EvalObjEx(interp, script.get(), TCL_EVAL_GLOBAL) == TCL_OK) {
    result = ObjRef(Tcl_GetObjResult(interp));
  }
  Tcl_RestoreInterpState(interp, saved);
  Tcl_Release(interp);
  if (held) letGoAfterCallback();
  // A callback that closed the channel leaves nothing for the operation to do.
  if (closing_ || closed_) return {};
  return result;
}

// Only a channel registered in the callback's interpreter can be closed by the callback's script;
// a channel already on its way to close (its close flushing output) is registered nowhere.
bool RechanChannel::holdDuringCallback() {
  if (channel_ == nullptr || !Tcl_IsChannelRegistered(interp_, channel_)) return false;
  Tcl_RegisterChannel(nullptr, channel_);
  return true;
}

void RechanChannel::letGoAfterCallback() {
  if (Tcl_IsChannelShared(channel_)) {
    Tcl_UnregisterChannel(nullptr, channel_);
    return;
  }
  closing_ = true;
  Tcl_DoWhenIdle(finishClose, this);
}

void RechanChannel::finishClose(ClientData client_data) {
  // Dropping the last reference closes the channel and frees this state.
  Tcl_UnregisterChannel(nullptr, static_cast<RechanChannel*>(client_data)->channel_);
}

// Succeeds with the k <= wanted bytes the callback returns; k = 0 is the end of the file, after
// which readable events stop until a write or seek.
int RechanChannel::input(char* buffer, int wanted, int* error) {
  if ((mode_ & TCL_READABLE) == 0 || closing_) return failure(error);
  const ObjRef result = call(read_word_.get(), {Tcl_NewIntObj(wanted)});
  if (!result) return failure(error);
  int length;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(result.get(), &length);
  if (length > wanted) return failure(error);
  std::memcpy(buffer, bytes, static_cast<size_t>(length));
  if (length == 0) {
    at_end_ = true;
    ready_ &= ~TCL_READABLE;
  }
  return length;
}

// Succeeds with the callback's integer result k, 0 <= k <= length: the bytes accepted. A write
// that accepts nothing of a non-empty buffer is no progress (see noProgress).
int RechanChannel::output(const char* buffer, int length, int* error) {
  if ((mode_ & TCL_WRITABLE) == 0 || closing_) return failure(error);
  const ObjRef result = call(
      write_word_.get(),
      {Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(buffer), length)});
  int accepted;
  if (!result || Tcl_GetIntFromObj(nullptr, result.get(), &accepted) != TCL_OK ||
      accepted < 0 || accepted > length) {
    return failure(error);
  }
  if (accepted == 0 && length > 0) return noProgress(error);
  moveOn();
  return accepted;
}

int RechanChannel::noProgress(int* error) const {
  if (!blocking_) {
    *error = EAGAIN;
    return -1;
  }
  // The message goes in the channel's error slot, as a list of one word (no return options).
  Tcl_Obj* message = Tcl_NewStringObj(kWroteNothing, -1);
  Tcl_SetChannelError(channel_, Tcl_NewListObj(1, &message));
  return failure(error);
}

// The callback's integer result is the new position; a negative one is a failure (Tcl takes
// only -1 for one, so every negative result becomes -1).
Tcl_WideInt RechanChannel::seek(Tcl_WideInt offset, int whence, int* error) {
  if (closing_) return failure(error);
  const ObjRef result = call(seek_word_.get(), {Tcl_NewWideIntObj(offset), Tcl_NewIntObj(whence)});
  Tcl_WideInt position;
  if (!result || Tcl_GetWideIntFromObj(nullptr, result.get(), &position) != TCL_OK) {
    return failure(error);
  }
  moveOn();
  if (position < 0) return failure(error);
  return position;
}

void RechanChannel::close() {
  call(Tcl_NewStringObj("close", -1), {});
  closed_ = true;
  cancelTimer();
  // A pending real close is this one when Tcl closes the channel first (at exit).
  Tcl_CancelIdleCall(finishClose, this);
}

// Events are simulated: while directions are wanted and permitted, a 5 ms timer notifies the
// channel, and Tcl asks again through watch after each notification. Tcl keeps asking for
// readable events at the end of the file, so the end is remembered here: it ends readable events
// until a write or seek moves the channel on.
void RechanChannel::watch(int mask) {
  wanted_ = mask;
  if (mask == 0) {
    cancelTimer();
    return;
  }
  ready_ = mask & mode_;
  if (at_end_) ready_ &= ~TCL_READABLE;
  if (ready_ != 0) startTimer();
}

void RechanChannel::moveOn() {
  at_end_ = false;
  ready_ = mode_;
  if ((wanted_ & ready_) != 0) startTimer();
}

void RechanChannel::startTimer() {
  if (timer_ == nullptr) timer_ = Tcl_CreateTimerHandler(kEventDelayMs, onTimer, this);
}

void RechanChannel::cancelTimer() {
  if (timer_ == nullptr) return;
  Tcl_DeleteTimerHandler(timer_);
  timer_ = nullptr;
}

void RechanChannel::onTimer(ClientData client_data) {
  auto* channel = static_cast<RechanChannel*>(client_data);
  channel->timer_ = nullptr;
  // The notification may close the channel; nothing of it is touched afterwards.
  Tcl_NotifyChannel(channel->channel_, channel->ready_);
}

RechanChannel* state(ClientData instance) { return static_cast<RechanChannel*>(instance); }

// Holds the channel state for the length of one driver operation whose callback might close the
// channel; the close then frees the state only when the operation lets go of it.
class InOperation {
 public:
  explicit InOperation(ClientData instance) : instance_(instance) { Tcl_Preserve(instance_); }
  InOperation(const InOperation&) = delete;
  InOperation& operator=(const InOperation&) = delete;
  ~InOperation() { Tcl_Release(instance_); }
  RechanChannel* operator->() const { return state(instance_); }

 private:
  ClientData instance_;
};

void freeState(char* instance) { delete state(instance); }

int closeProc(ClientData instance, Tcl_Interp*) {
  state(instance)->close();
  Tcl_EventuallyFree(instance, freeState);
  return 0;
}

int inputProc(ClientData instance, char* buffer, int wanted, int* error) {
  return InOperation(instance)->input(buffer, wanted, error);
}

int outputProc(ClientData instance, const char* buffer, int length, int* error) {
  return InOperation(instance)->output(buffer, length, error);
}

// Tcl calls the wide form; the narrow one must exist for the channel to count as seekable.
Tcl_WideInt wideSeekProc(ClientData instance, Tcl_WideInt offset, int whence, int* error) {
  return InOperation(instance)->seek(offset, whence, error);
}

int seekProc(ClientData instance, long offset, int whence, int* error) {
  const Tcl_WideInt position = InOperation(instance)->seek(offset, whence, error);
  if (position > INT_MAX) {
    *error = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(position);
}

void watchProc(ClientData instance, int mask) { state(instance)->watch(mask); }

// Every mode is accepted; the channel only remembers it for writes that make no progress.
int blockModeProc(ClientData instance, int mode) {
  state(instance)->setBlocking(mode == TCL_MODE_BLOCKING);
  return 0;
}

// The channel has no operating-system handle.
int getHandleProc(ClientData, int, ClientData*) { return TCL_ERROR; }

const Tcl_ChannelType kRechanType = {
    "rechan",               // typeName
    TCL_CHANNEL_VERSION_5,  // version
    closeProc,
    inputProc,
    outputProc,
    seekProc,
    nullptr,  // setOptionProc
    nullptr,  // getOptionProc
    watchProc,
    getHandleProc,
    nullptr,  // close2Proc
    blockModeProc,
    nullptr,  // flushProc
    nullptr,  // handlerProc
    wideSeekProc,
    nullptr,  // threadActionProc
    nullptr,  // truncateProc
};

}  // namespace

Tcl_Channel createRechanChannel(Tcl_Interp* interp, Tcl_Obj* command, int mode) {
  // Other bits would reach Tcl's own channel flags.
  mode &= TCL_READABLE | TCL_WRITABLE;
  auto state = std::make_unique<RechanChannel>(interp, command, mode,
                                               "rechan" + std::to_string(++channelCounter));
  Tcl_Channel channel = Tcl_CreateChannel(&kRechanType, state->name(), state.get(), mode);
  state.release()->attach(channel);
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetChannelOption(interp, channel, "-buffering", "none");
  Tcl_SetChannelOption(interp, channel, "-blocking", "0");
  return channel;
}

}  // namespace vandrel
