// Read-only views: a base's rows, with every change ignored.
#include "engine/query/remapping/read_only_viewer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/remapping_support.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::KeyOnly;
using testing_support::KeyRow;
using testing_support::KeyValues;
using testing_support::kKey;
using testing_support::kValue;

TEST(ReadOnlyView, shows_the_base_and_follows_its_changes) {
  View base = KeyValues({{1, "a"}, {2, "b"}});
  // The read-only view shows the base's rows live, so the row appended to the base shows through.
  View readOnly = base.ReadOnly();
  EXPECT_EQ(Dump(readOnly), Dump(base));
  base.AppendRow(KeyRow(3, "c").AsRowRef());
  EXPECT_EQ(Dump(readOnly), "[(k=1;v='a';)(k=2;v='b';)(k=3;v='c';)]");
}

TEST(ReadOnlyView, writes_insertions_and_removals_change_nothing) {
  struct Case {
    const char* name;
    void (*change)(View& view);
  };
  // Each case changes a fresh read-only view of a fresh base. Both dumps must then match the
  // base's dump from before, so no change reached the base or stayed in the view.
  const Case cases[] = {
      {"cell", [](View& view) { CellRef(view.RowAt(0).AsCursor(), kValue).SetString("x"); }},
      {"key_cell", [](View& view) { CellRef(view.RowAt(1).AsCursor(), kKey).SetInt(9); }},
      {"row", [](View& view) { static_cast<void>(view.SetRow(0, KeyRow(7, "y").AsRowRef())); }},
      {"insert", [](View& view) { view.InsertRows(1, KeyRow(7, "y").AsRowRef(), 3); }},
      {"append", [](View& view) { view.AppendRow(KeyRow(7, "y").AsRowRef()); }},
      {"remove", [](View& view) { view.RemoveRows(0, 2); }},
      {"size", [](View& view) { view.SetSize(0); }},
  };
  for (const Case& c : cases) {
    View base = KeyValues({{1, "a"}, {2, "b"}});
    const std::string before = Dump(base);
    View readOnly = base.ReadOnly();
    c.change(readOnly);
    EXPECT_EQ(Dump(base), before) << c.name;
    EXPECT_EQ(Dump(readOnly), before) << c.name;
  }
}

TEST(ReadOnlyView, lookups_narrow_as_far_as_the_base_does) {
  View base = KeyValues({{10, "a"}, {20, "b"}, {30, "c"}});
  View map;
  // A hashed view of the base, built with an empty map view. The cases below compare a plain base
  // and this view, each seen through ReadOnly.
  View hashed = base.Hash(map, 1);
  struct Case {
    View view;
    Row criteria;
    int first, count;
    int found;
  };
  // Restrict narrows first and count to the rows that can match, returning 0 in each case. Through
  // the plain base the whole range 0..3 remains. Through the hashed base, key 20 narrows to the
  // single row at position 1, while key 25 leaves the range whole and Find returns -1.
  for (const Case& c : {Case{base.ReadOnly(), KeyOnly(20), 0, 3, 1}, Case{hashed.ReadOnly(), KeyOnly(20), 1, 1, 1},
                        Case{hashed.ReadOnly(), KeyOnly(25), 0, 3, -1}}) {
    int first = 0;
    int count = c.view.Size();
    EXPECT_EQ(c.view.Restrict(c.criteria.AsRowRef(), first, count), 0);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(c.view.Find(c.criteria.AsRowRef()), c.found);
  }
}

}  // namespace
}  // namespace lodex
