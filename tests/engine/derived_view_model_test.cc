// Derived views checked against themselves made again from scratch, over
// random bases edited at random.
#include "tests/engine/derived_view_model.h"

#include <gtest/gtest.h>

#include "tests/engine/soak.h"

namespace lodex {
namespace {

TEST(DerivedViewModel, every_view_equals_its_chain_made_again_after_every_edit) {
  const int seeds = testing_support::SoakSeeds(60);
  for (int seed = 1; seed <= seeds; ++seed) {
    testing_support::DerivedViewModel model(static_cast<uint32_t>(seed));
    model.Run(4, 3, 40);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace lodex
