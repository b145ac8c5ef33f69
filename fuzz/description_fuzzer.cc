// libFuzzer entry: arbitrary bytes parsed as a structure description and applied to a storage.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lodex::fuzzing::ParseDescription(data, size);
  return 0;
}
