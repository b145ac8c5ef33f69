#include "startup/standard_channels.h"

#include <memory>
#include <string_view>

namespace vandrel {
namespace {

// The interpreter's table of channels, kept by Tcl as association data under this key. Tcl
// creates it, and registers the standard channels in it, when the interpreter first uses a
// channel; deleting it unregisters every channel it holds.
constexpr const char* kChannelTableKey = "tclIO";

constexpr int kStandardTypes[] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};

bool hasChannelTable(Tcl_Interp* interp) {
  return Tcl_GetAssocData(interp, kChannelTableKey, nullptr) != nullptr;
}

// True when every channel registered in interp is a standard one.
bool onlyStandardChannels(Tcl_Interp* interp) {
  if (Tcl_GetChannelNamesEx(interp, nullptr) != TCL_OK) return false;
  Tcl_Obj* names = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(names);
  int count = 0;
  Tcl_Obj** elements = nullptr;
  bool only = Tcl_ListObjGetElements(nullptr, names, &count, &elements) == TCL_OK;
  for (int i = 0; only && i < count; ++i) {
    const std::string_view name = Tcl_GetString(elements[i]);
    only = name == "stdin" || name == "stdout" || name == "stderr";
  }
  Tcl_DecrRefCount(names);
  Tcl_ResetResult(interp);
  return only;
}

// Deletes the interpreter's channel table while it holds the standard channels alone, so that
// they are registered again, and take the system encoding then, at the script's first use of a
// channel. True when the interpreter is left without a table.
bool releaseStandardChannels(Tcl_Interp* interp) {
  if (!hasChannelTable(interp)) return true;
  if (!onlyStandardChannels(interp)) return false;
  Tcl_DeleteAssocData(interp, kChannelTableKey);
  return true;
}

// The type of Tcl's channels on a Windows console. They pass characters, not bytes: Tcl gives them
// its "unicode" encoding whatever the system encoding, and any other makes their text unreadable.
constexpr std::string_view kConsoleChannelType = "console";

bool passesBytes(Tcl_Channel channel) {
  return Tcl_ChannelName(Tcl_GetChannelType(channel)) != kConsoleChannelType;
}

void followSystemEncoding() {
  const char* encoding = Tcl_GetEncodingName(nullptr);
  for (int type : kStandardTypes) {
    Tcl_Channel channel = Tcl_GetStdChannel(type);
    if (channel != nullptr && passesBytes(channel)) {
      Tcl_SetChannelOption(nullptr, channel, "-encoding", encoding);
    }
  }
}

// The interpreter's `encoding` command, extended: a change of the system encoding made before
// the interpreter uses a channel again reaches the standard channels. Loading the encoding's
// tables from the archive runs the filesystem's channels in the interpreter, which registers the
// standard ones there: that is no use of a channel by the script, so it is undone.
struct EncodingCommand {
  Tcl_CmdInfo original;
};

int encodingCommand(ClientData client_data, Tcl_Interp* interp, int objc,
                    Tcl_Obj* const objv[]) {
  const auto* command = static_cast<EncodingCommand*>(client_data);
  const bool channelsUnused = !hasChannelTable(interp);
  const Tcl_Encoding before = Tcl_GetEncoding(nullptr, nullptr);
  const int code =
      command->original.objProc(command->original.objClientData, interp, objc, objv);
  const Tcl_Encoding after = Tcl_GetEncoding(nullptr, nullptr);
  if (after != before && channelsUnused && releaseStandardChannels(interp)) {
    followSystemEncoding();
  }
  Tcl_FreeEncoding(before);
  Tcl_FreeEncoding(after);
  return code;
}

void deleteEncodingCommand(ClientData client_data) {
  std::unique_ptr<EncodingCommand> command(static_cast<EncodingCommand*>(client_data));
  if (command->original.deleteProc != nullptr) {
    command->original.deleteProc(command->original.deleteData);
  }
}

// Puts encodingCommand in place of the procedure of the interpreter's `encoding` command.
void extendEncodingCommand(Tcl_Interp* interp) {
  auto command = std::make_unique<EncodingCommand>();
  if (Tcl_GetCommandInfo(interp, "::encoding", &command->original) == 0 ||
      command->original.isNativeObjectProc == 0) {
    return;
  }
  Tcl_CmdInfo extended = command->original;
  extended.objProc = encodingCommand;
  extended.objClientData = command.get();
  extended.deleteProc = deleteEncodingCommand;
  extended.deleteData = command.release();
  Tcl_SetCommandInfo(interp, "::encoding", &extended);
}

}  // namespace

// The start-up may have used no channel of the interpreter at all: it then has no table to
// release, and the `encoding` command is extended all the same.
void deferStandardChannels(Tcl_Interp* interp) {
  if (!releaseStandardChannels(interp)) return;
  followSystemEncoding();
  extendEncodingCommand(interp);
}

}  // namespace vandrel
