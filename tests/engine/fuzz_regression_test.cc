// Replays every input a fuzzer once found failing (tests/engine/fuzz_regressions/<target>/*)
// through the same target body; under `make test-asan` the sanitizers watch each replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace lodex {
namespace {

using Target = void (*)(const uint8_t*, size_t);

// Runs `target` on every file of the regression folder `name` and returns how many there were.
int Replay(const char* name, Target target) {
  const std::filesystem::path folder =
      std::filesystem::path(VANDREL_SOURCE_DIR) / "tests/engine/fuzz_regressions" / name;
  int replayed = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    target(bytes.data(), bytes.size());
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressions, every_found_input_runs_cleanly) {
  EXPECT_GE(Replay("load", fuzzing::LoadAndWalk), 1);
  EXPECT_GE(Replay("datafile", fuzzing::OpenAndWalk), 1);
  Replay("description", fuzzing::ParseDescription);
  EXPECT_GE(Replay("index", fuzzing::CraftedIndexMap), 1);
}

}  // namespace
}  // namespace lodex
