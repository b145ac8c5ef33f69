// lodex::channel: memo channels on byte cells (not in this build).

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"

namespace lodextcl {

/*
 * lodex::channel path prop ?mode?
 *   Would open a channel on one byte cell. Memo channels are not part of this build: after the
 *   argument count is checked the command fails saying so.
 */
int channelCommand(Call& call) { return call.fail(msg::kNoMemoChannels); }

}  // namespace lodextcl
