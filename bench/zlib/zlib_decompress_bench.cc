// Decompresses 10 MB with our `zlib decompress` and with the Tcl interpreter's own command, in the
// same run; the two timings of each data set give the ratio to watch (target: ours within 1.2x).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <tcl.h>

#include "zlib/zlib_command.h"

namespace {

constexpr int kSize = 10 * 1024 * 1024;

// Text of words and numbers (compresses about 4:1) or bytes from a weak generator mixed with
// runs (compresses little).
std::string makeData(bool text) {
  static const char* const kWords[] = {"lodex ", "view ", "column ", "commit ", "storage ",
                                       "row ", "datafile ", "archive ", "\n"};
  std::string data;
  data.reserve(kSize);
  uint32_t seed = 2463534242u;
  while (data.size() < static_cast<size_t>(kSize)) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    if (text) {
      data += kWords[seed % 9];
      if (seed % 5 == 0) data += std::to_string(seed % 100000) + " ";
    } else {
      data.push_back(static_cast<char>(seed >> 24));
      if (seed % 7 == 0) data.append(seed % 13, 'x');
    }
  }
  data.resize(kSize);
  return data;
}

Tcl_Obj* held(Tcl_Obj* obj) {
  Tcl_IncrRefCount(obj);
  return obj;
}

// Two interpreters: one keeps Tcl's own zlib command, the other has ours loaded. Both decompress
// the same compressed value.
struct Setup {
  Tcl_Interp* own;
  Tcl_Interp* ours;
  Tcl_Obj* words[2][3];  // zlib decompress <packed>, for text and for binary data

  Setup() {
    Tcl_FindExecutable(nullptr);
    own = Tcl_CreateInterp();
    ours = Tcl_CreateInterp();
    Zlib_Init(ours);
    for (int kind = 0; kind < 2; ++kind) {
      const std::string data = makeData(kind == 0);
      Tcl_Obj* compress[] = {held(Tcl_NewStringObj("zlib", -1)),
                             held(Tcl_NewStringObj("compress", -1)),
                             held(Tcl_NewByteArrayObj(
                                 reinterpret_cast<const unsigned char*>(data.data()), kSize))};
      Tcl_EvalObjv(own, 3, compress, 0);
      words[kind][0] = compress[0];
      words[kind][1] = held(Tcl_NewStringObj("decompress", -1));
      words[kind][2] = held(Tcl_GetObjResult(own));
      Tcl_DecrRefCount(compress[1]);
      Tcl_DecrRefCount(compress[2]);
    }
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void decompress(benchmark::State& state, bool with_ours, int kind) {
  Tcl_Interp* interp = with_ours ? setup().ours : setup().own;
  Tcl_Obj** words = setup().words[kind];
  for (auto _ : state) {
    if (Tcl_EvalObjv(interp, 3, words, 0) != TCL_OK) {
      state.SkipWithError(Tcl_GetStringResult(interp));
      break;
    }
    int length;
    Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &length);
    if (length != kSize) state.SkipWithError("wrong decompressed size");
    Tcl_ResetResult(interp);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSize});
}

BENCHMARK_CAPTURE(decompress, text_tcl_builtin, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decompress, text_ours, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decompress, binary_tcl_builtin, false, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decompress, binary_ours, true, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
