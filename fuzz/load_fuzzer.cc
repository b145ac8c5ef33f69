// libFuzzer entry: arbitrary bytes loaded as a saved storage stream.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lodex::fuzzing::LoadAndWalk(data, size);
  return 0;
}
