#pragma once

#include <tcl.h>

namespace vandrel {

// Creates the stream object command `name` in interp, replacing any command of that name: an
// incremental decompressor of the zlib format (window_bits 15) or of raw deflate data
// (window_bits -15), fed with `name fill data` and emptied with `name drain count`. The command
// owns the decompressor until it is deleted. Returns TCL_OK, or TCL_ERROR with the library's
// text for the code when the decompressor cannot be started (nothing is created then).
int createZlibStream(Tcl_Interp* interp, const char* name, int window_bits);

}  // namespace vandrel
