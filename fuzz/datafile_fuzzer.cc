// libFuzzer entry: arbitrary bytes opened as a datafile and walked in full.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lodex::fuzzing::OpenAndWalk(data, size);
  return 0;
}
