// libFuzzer entry: a declared index whose stored map the bytes craft, changed and searched.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lodex::fuzzing::CraftedIndexMap(data, size);
  return 0;
}
