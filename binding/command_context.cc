/*
 * Holds the command table and runs each call: dispatchCommand checks the context's interpreter and
 * the word count against the table, then hands a Call to the command's procedure, whose failures
 * all go through Call::fail, so that only the first one sets the result.
 */
#include "binding/command_context.h"

#include <string>

#include "binding/commands.h"
#include "binding/messages.h"

namespace lodextcl {
namespace {

// Rows must stay in CommandNumber order, since commandSpec and dispatchCommand index the table by
// a context's number; channel, for one, takes 3 or 4 words counting its own.
constexpr CommandSpec kCommands[kCommandCount] = {
    {"get", 2, 0, "get cursor ?prop ...?", getCommand},
    {"set", 3, 0, "set cursor prop ?value prop value ...?", setCommand},
    {"cursor", 3, 5, "cursor option cursorname ?...?", cursorCommand},
    {"row", 2, 0, "row option ?cursor ...?", rowCommand},
    {"view", 2, 0, "view option view ?arg?", viewCommand},
    {"file", 2, 9, "file option ?tag ...?", fileCommand},
    {"loop", 3, 9, "loop cursor ?path first limit incr? {cmds}", loopCommand},
    {"select", 2, 0, "select path ?...?", selectCommand},
    {"channel", 3, 4, "channel path prop ?mode?", channelCommand},
    {"index", 3, 0, "index option tag.view ?-hash|-ordered? ?prop ...?", indexCommand},
    {"csv", 3, 9, "csv subcommand ?arg ...?", csvCommand},
    {"sqlite", 3, 0, "sqlite subcommand ?arg ...?", sqliteCommand},
};

}  // namespace

const CommandSpec& commandSpec(int number) { return kCommands[number]; }

int dispatchCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const CommandContext& context = *static_cast<const CommandContext*>(data);
  Call call(interp, *context.workspace, context.number, objc, objv);
  if (context.interp != interp) return call.fail(msg::kDispatcher);
  const CommandSpec& spec = kCommands[context.number];
  if (!spec.countFits(objc)) return call.failUsage();
  return spec.proc(call);
}

int Call::fail(const char* message) {
  if (errorCode_ == 0) {
    if (message != nullptr) Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    // The code is 1, which is TCL_ERROR, so a procedure can return it as its completion code.
    errorCode_ = 1;
  }
  return errorCode_;
}

int Call::failUsage() { return failUsage(msg::kWrongArgsPrefix, kCommands[number].usage); }

int Call::failUsage(const char* prefix, const char* usage) {
  return fail((std::string(prefix) + usage + "\"").c_str());
}

}  // namespace lodextcl
