/*
 * Tests a registry that gives each property name an id, matching names regardless of letter case,
 * and counts references per id. Constructing a Property acquires an id, copies and assignments add
 * references, and destruction releases them. An id whose count falls to zero keeps its name until
 * a new name takes the id over. The tests also cover exact counts under concurrent use, capacity
 * exhaustion, and the kNoId value, which every operation ignores.
 */
#include "engine/util/property.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lodex {
namespace {

TEST(PropertyTest, names_differing_in_case_share_one_id_whatever_their_types) {
  const Property a('I', "Name_case_test");
  const Property b('S', "name_CASE_test");
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_EQ(a.Type(), 'I');
  EXPECT_EQ(b.Type(), 'S');
  EXPECT_EQ(b.Name(), "Name_case_test");  // the registry keeps the first spelling
  EXPECT_NE(a.Id(), Property('I', "other_case_test").Id());
}

TEST(PropertyTest, copies_and_assignments_count_references) {
  PropertyRegistry& registry = PropertyRegistry::Global();
  const Property original('I', "counted_property");
  const int32_t id = original.Id();
  // The global registry is shared by all tests, so this count starts at 1 only while no other live
  // property uses the name.
  EXPECT_EQ(registry.RefCount(id), 1);
  {
    const Property copy(original);
    EXPECT_EQ(registry.RefCount(id), 2);
    Property assigned('B', "counted_elsewhere");
    const int32_t otherId = assigned.Id();
    // Assignment moves the reference: "counted_elsewhere" drops to 0 and the original's id rises
    // to 3.
    assigned = original;
    EXPECT_EQ(registry.RefCount(id), 3);
    EXPECT_EQ(registry.RefCount(otherId), 0);
    EXPECT_EQ(assigned.Type(), 'I');
    // Self-assignment must neither release the id nor count it twice.
    assigned = assigned;
    EXPECT_EQ(registry.RefCount(id), 3);
  }
  // The copy and the assigned property end with the block, which leaves only the original's
  // reference.
  EXPECT_EQ(registry.RefCount(id), 1);
}

TEST(PropertyTest, the_empty_name_is_an_ordinary_name) {
  const Property a('I', "");
  const Property b('S', "");
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_EQ(a.Name(), "");
}

TEST(PropertyTest, concurrent_construction_under_the_lock_keeps_counts_exact) {
  const Property anchor('I', "shared_by_threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        // This spelling folds to the anchor's name, so each of the 4 × 500 iterations adds and
        // releases references on the anchor's id. After the joins, only the anchor's own reference
        // remains.
        const Property shared('I', "SHARED_by_threads");
        const Property own('S', "thread_" + std::to_string(t) + "_" + std::to_string(i % 7));
        const Property copy(shared);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(PropertyRegistry::Global().RefCount(anchor.Id()), 1);
}

// Copies and releases count without the lock while other threads free ids and hand them to new names:
// an id held by a live property must never be given to another name.
TEST(PropertyTest, ids_freed_and_reused_by_other_threads_never_rename_a_held_property) {
  std::vector<std::thread> threads;
  std::vector<int> renamed(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &renamed] {
      for (int i = 0; i < 400; ++i) {
        const std::string name = "reused_" + std::to_string(t) + "_" + std::to_string(i);
        const Property held('I', name);
        std::vector<Property> copies(3, held);
        // held plus three copies make at least four references. A lower count or a different name
        // would mean the id was freed and given to another name while held was still alive.
        if (copies.back().Name() != name || PropertyRegistry::Global().RefCount(held.Id()) < 4) {
          ++renamed[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(renamed, std::vector<int>(4, 0));
}

// A private registry, so that ids are predictable whatever other tests registered.
class RegistryTest : public ::testing::Test {
 protected:
  PropertyRegistry registry_;
};

TEST_F(RegistryTest, a_released_id_is_taken_over_by_the_next_new_name) {
  const int32_t alpha = registry_.Acquire("alpha");
  const int32_t beta = registry_.Acquire("beta");
  // A fresh registry hands out ids from 0, one new id per new name.
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(beta, 1);
  registry_.Release(alpha);
  EXPECT_EQ(registry_.Name(alpha), "alpha");  // kept until the id is reused
  const int32_t gamma = registry_.Acquire("gamma");
  EXPECT_EQ(gamma, alpha);
  EXPECT_EQ(registry_.Name(gamma), "gamma");
  // Id 0 now belongs to "gamma", so "ALPHA" matches no name and takes the next unused id, 2.
  const int32_t alphaAgain = registry_.Acquire("ALPHA");
  EXPECT_NE(alphaAgain, alpha);
  EXPECT_EQ(alphaAgain, 2);
  EXPECT_EQ(registry_.IdCount(), 3);
}

TEST_F(RegistryTest, a_name_whose_count_fell_to_zero_keeps_its_id_until_reused) {
  const int32_t id = registry_.Acquire("kept");
  EXPECT_EQ(registry_.Acquire("other"), id + 1);
  registry_.Release(id);
  // "KEPT" folds to the released name still stored under id, so it takes that id back with a count
  // of 1.
  EXPECT_EQ(registry_.Acquire("KEPT"), id);
  EXPECT_EQ(registry_.RefCount(id), 1);
}

TEST_F(RegistryTest, only_letters_fold_although_the_pretest_ignores_bit_0x20) {
  const int32_t at = registry_.Acquire("@x");
  const int32_t grave = registry_.Acquire("`x");  // '@' ^ '`' == 0x20, but they are different names
  EXPECT_NE(at, grave);
  // Letters fold in both directions within one name.
  EXPECT_EQ(registry_.Acquire("Zeta"), registry_.Acquire("zETA"));
}

TEST_F(RegistryTest, lookup_checks_every_candidate_of_either_case_of_the_first_letter) {
  const int32_t ab = registry_.Acquire("ab");
  const int32_t ac = registry_.Acquire("Ac");
  const int32_t ad = registry_.Acquire("aD");
  // "bA" begins with another letter and gets the next id, 3. Each later lookup must choose its own
  // name among several stored names that begin with 'a' or 'A'.
  EXPECT_EQ(registry_.Acquire("bA"), 3);
  EXPECT_EQ(registry_.Acquire("AB"), ab);
  EXPECT_EQ(registry_.Acquire("aC"), ac);
  EXPECT_EQ(registry_.Acquire("Ad"), ad);
  EXPECT_EQ(registry_.IdCount(), 4);
}

TEST_F(RegistryTest, exhaustion_returns_no_id_instead_of_one_out_of_range) {
  for (int32_t i = 0; i < PropertyRegistry::kCapacity; ++i) {
    // First characters vary so that the pre-test spares most full comparisons.
    const std::string name = std::string(1, static_cast<char>('!' + i % 90)) + std::to_string(i);
    // New names take consecutive ids, from 0 up to kCapacity - 1.
    ASSERT_EQ(registry_.Acquire(name), i);
  }
  // With every id in use, a new name gets kNoId and the id count stays at capacity.
  EXPECT_EQ(registry_.Acquire("one_too_many"), PropertyRegistry::kNoId);
  EXPECT_EQ(registry_.IdCount(), PropertyRegistry::kCapacity);
  EXPECT_EQ(registry_.Acquire("!0"), 0);  // registered names still resolve
  // Releasing one filled id lets the next new name take it.
  registry_.Release(12345);
  EXPECT_EQ(registry_.Acquire("one_too_many"), 12345);  // a freed id makes room again
}

// AddRef and Release on kNoId change nothing: its count stays 0, its name is empty, and no id is
// registered.
TEST_F(RegistryTest, references_to_no_id_are_ignored) {
  registry_.AddRef(PropertyRegistry::kNoId);
  registry_.Release(PropertyRegistry::kNoId);
  EXPECT_EQ(registry_.RefCount(PropertyRegistry::kNoId), 0);
  EXPECT_EQ(registry_.Name(PropertyRegistry::kNoId), "");
  EXPECT_EQ(registry_.IdCount(), 0);
}

}  // namespace
}  // namespace lodex
