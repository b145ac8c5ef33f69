// The procedures of the twelve lodex:: commands, one module each. Each runs one call whose argument
// count the dispatcher has checked, and returns its completion code.
#pragma once

#include <tcl.h>

namespace lodextcl {

class Call;

int getCommand(Call& call);
int setCommand(Call& call);
int cursorCommand(Call& call);
int rowCommand(Call& call);
int viewCommand(Call& call);
int fileCommand(Call& call);
int loopCommand(Call& call);
int selectCommand(Call& call);
int channelCommand(Call& call);
int indexCommand(Call& call);
int csvCommand(Call& call);
int sqliteCommand(Call& call);

// Lets Tcl's compiler declare the variables of a lodex::loop written in a procedure's body as the
// procedure's locals, so that its body reaches them by index (when the loop may use Tcl's private
// structures; otherwise nothing changes).
void declareLoopLocals(Tcl_Command loop);

}  // namespace lodextcl
