#pragma once

#include <string>
#include <tcl.h>

namespace vandrel {

// While it lives, standard input is stacked with a channel that gives a script's reads first the
// text in `pending` (what the line editor read ahead, such as the lines of a paste after the
// command that reads them), shown on standard output as the terminal would have echoed it, then
// the terminal, one line at a time: what the terminal holds beyond the line a read asks for
// stays there for the editor, as it does for the interpreter's own shell.
class PendingInputChannel {
 public:
  PendingInputChannel(Tcl_Interp* interp, std::string& pending);
  ~PendingInputChannel();
  PendingInputChannel(const PendingInputChannel&) = delete;
  PendingInputChannel& operator=(const PendingInputChannel&) = delete;

 private:
  Tcl_Interp* interp_;
  Tcl_Channel channel_ = nullptr;
};

}  // namespace vandrel
