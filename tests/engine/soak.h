// Seed counts for the randomized model tests: a quick default for every run, raised for soak runs by
// setting LODEX_SOAK_SEEDS (for example LODEX_SOAK_SEEDS=2000 ctest -R Model).
#pragma once

#include <cstdlib>

namespace lodex::testing_support {

inline int SoakSeeds(int quickCount) {
  const char* text = std::getenv("LODEX_SOAK_SEEDS");
  const int requested = text != nullptr ? std::atoi(text) : 0;
  return requested > 0 ? requested : quickCount;
}

// Row counts for the randomized model tests of large views: `quickCount` by default, raised for soak runs
// by setting LODEX_SOAK_ROWS (for example LODEX_SOAK_ROWS=100000).
inline int SoakRows(int quickCount) {
  const char* text = std::getenv("LODEX_SOAK_ROWS");
  const int requested = text != nullptr ? std::atoi(text) : 0;
  return requested > 0 ? requested : quickCount;
}

}  // namespace lodex::testing_support
