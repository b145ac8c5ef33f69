#pragma once

#include <string>

#include <tcl.h>

namespace vandrel::tests {

// A bare Tcl interpreter (no script library) for tests of script-level packages; deleted with the
// object unless released first.
class TclInterpreter {
 public:
  TclInterpreter() {
    // The library's process-wide set-up (encodings, notifier) must precede the first interpreter.
    static const bool initialised = (Tcl_FindExecutable(nullptr), true);
    (void)initialised;
    interp_ = Tcl_CreateInterp();
  }
  TclInterpreter(const TclInterpreter&) = delete;
  TclInterpreter& operator=(const TclInterpreter&) = delete;
  ~TclInterpreter() { release(); }

  Tcl_Interp* get() const { return interp_; }

  // Evaluates script at global level; the result is the interpreter's result text, prefixed by
  // "error: " when the script failed.
  std::string eval(const std::string& script) const {
    const int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    const std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "error: " + result;
  }

  // Deletes the interpreter now.
  void release() {
    if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
  }

 private:
  Tcl_Interp* interp_ = nullptr;
};

}  // namespace vandrel::tests
