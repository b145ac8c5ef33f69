// Projections: which columns they show, columns the base acquires later, and
// row changes made through them.
#include "engine/query/derived/project_sequence.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"
#include "tests/engine/literal_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Layout;
using testing_support::Dump;
using testing_support::LiteralRow;
using testing_support::MakeView;
using testing_support::Properties;
using testing_support::RowTexts;

const Property kName('S', "name");
const Property kAge('I', "age");
const Property kCity('S', "city");
const Property kZip('I', "zip");

using Texts = std::vector<std::string>;

// Two rows of name, age and city. Each call returns a fresh view, so every case starts from the
// same base.
View People() { return MakeView({kName, kAge, kCity}, {{"ann", "30", "Oslo"}, {"bob", "25", "Bergen"}}); }

// label names the generated test. make builds the view under test from the base. columns is the
// expected Layout text. rows holds the expected RowTexts, with each row's cells joined by '/'.
struct ProjectCase {
  const char* label;
  std::function<View(const View&)> make;
  const char* columns;
  Texts rows;
};

class ProjectColumns : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectColumns, shows_the_chosen_columns_of_every_base_row) {
  const ProjectCase& c = GetParam();
  View projected = c.make(People());
  EXPECT_EQ(Layout(projected), c.columns);
  EXPECT_EQ(RowTexts(projected), c.rows);
}

// People has no zip, so Project({zip, age}) keeps only age. An empty projection still yields both
// rows, each with empty text. ProjectExcept keeps the base's column order minus the listed
// properties, and excluding a property the base lacks removes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectColumns,
    ::testing::Values(
        ProjectCase{"subset_in_given_order", [](const View& v) { return v.Project(Properties({kCity, kName})); },
                    "city:S name:S", {"Oslo/ann", "Bergen/bob"}},
        ProjectCase{"absent_property_left_out", [](const View& v) { return v.Project(Properties({kZip, kAge})); },
                    "age:I", {"30", "25"}},
        ProjectCase{"nothing", [](const View& v) { return v.Project(Properties({})); }, "", {"", ""}},
        ProjectCase{"except_one", [](const View& v) { return v.ProjectExcept(Properties({kAge})); },
                    "name:S city:S", {"ann/Oslo", "bob/Bergen"}},
        ProjectCase{"except_absent", [](const View& v) { return v.ProjectExcept(Properties({kZip})); },
                    "name:S age:I city:S", {"ann/30/Oslo", "bob/25/Bergen"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Projection, hidden_properties_read_as_absent) {
  View projected = People().Project(Properties({kName}));
  Bytes value;
  // The base row holds an age, but through the projection it reads as absent: GetValue returns
  // false and ItemSize returns -1. The visible name "ann" reports its 3 bytes.
  EXPECT_FALSE(projected.GetSequence()->GetValue(0, kAge.Id(), value));
  EXPECT_EQ(projected.GetSequence()->ItemSize(0, kAge.Id()), -1);
  EXPECT_EQ(projected.GetSequence()->ItemSize(0, kName.Id()), 3);
}

TEST(Projection, a_fixed_projection_adopts_a_property_written_through_it) {
  View people = People();
  View projected = people.Project(Properties({kName}));
  // Writing zip through projected row 1 adds zip to the base, after its three columns, and to the
  // fixed projection. Row 0 was never written, so it reads the integer default 0.
  CellRef(projected.RowAt(1).AsCursor(), kZip).SetInt(5020);
  EXPECT_EQ(Layout(projected), "name:S zip:I");
  EXPECT_EQ(RowTexts(projected), (Texts{"ann/0", "bob/5020"}));
  EXPECT_EQ(Layout(people), "name:S age:I city:S zip:I");
  // A property the base acquires by other means stays out of sight.
  CellRef(people.RowAt(0).AsCursor(), Property('S', "note")).SetString("x");
  EXPECT_EQ(Layout(projected), "name:S zip:I");
}

TEST(Projection, an_omitting_projection_shows_properties_the_base_acquires_later) {
  View people = People();
  View projected = people.ProjectExcept(Properties({kAge}));
  // The base acquires zip here, and the omitting projection shows it at once. Bob's row reads 0.
  CellRef(people.RowAt(0).AsCursor(), kZip).SetInt(7);
  EXPECT_EQ(Layout(projected), "name:S city:S zip:I");
  EXPECT_EQ(RowTexts(projected), (Texts{"ann/Oslo/7", "bob/Bergen/0"}));
  // The 3 is floor's position in the projection's own layout (name, city, zip, floor). In the
  // base, age still comes before these columns.
  EXPECT_EQ(projected.AddProperty(Property('I', "floor")), 3);
  EXPECT_EQ(Layout(projected), "name:S city:S zip:I floor:I");
}

// change is applied to a ProjectExcept({age}) view of People, and base lists the base's expected
// rows afterwards.
struct RowChange {
  const char* label;
  std::function<void(View& projected)> change;
  Texts base;
};

class RowChangesThroughAProjection : public ::testing::TestWithParam<RowChange> {};

TEST_P(RowChangesThroughAProjection, reach_the_base_with_its_columns_in_step) {
  View people = People();
  View projected = people.ProjectExcept(Properties({kAge}));
  // watcher selects the rows with age 0 before the change. It is later compared with the same
  // selection built afterwards, so both must list the same rows once the change has reached the
  // base.
  View watcher = people.Select(LiteralRow({kAge}, {"0"}).AsRowRef());
  GetParam().change(projected);
  EXPECT_EQ(RowTexts(people), GetParam().base);
  EXPECT_EQ(Dump(watcher), Dump(people.Select(LiteralRow({kAge}, {"0"}).AsRowRef())));
}

// A row inserted or resized in reads age 0 and an empty city. The age 9 appended along with "di"
// does reach the base even though the projection hides age. SetRow keeps bob's hidden 25 and
// empties his city, which the given row lacks.
INSTANTIATE_TEST_SUITE_P(
    Changes, RowChangesThroughAProjection,
    ::testing::Values(
        RowChange{"insert", [](View& v) { v.InsertRows(1, LiteralRow({kName}, {"cy"}).AsRowRef()); },
                  {"ann/30/Oslo", "cy/0/", "bob/25/Bergen"}},
        RowChange{"append_with_hidden_value",
                  [](View& v) { v.AppendRow(LiteralRow({kName, kAge}, {"di", "9"}).AsRowRef()); },
                  {"ann/30/Oslo", "bob/25/Bergen", "di/9/"}},
        RowChange{"remove", [](View& v) { v.RemoveRows(0); }, {"bob/25/Bergen"}},
        RowChange{"resize", [](View& v) { v.SetSize(3); }, {"ann/30/Oslo", "bob/25/Bergen", "/0/"}},
        RowChange{"whole_row_keeps_hidden_value",
                  [](View& v) { EXPECT_TRUE(v.SetRow(1, LiteralRow({kName, kAge}, {"bea", "1"}).AsRowRef())); },
                  {"ann/30/Oslo", "bea/25/"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Projection, row_changes_through_a_projection_of_a_selection_are_ignored) {
  View people = People();
  // The projection sits on a selection of ann's row, so the insert, the remove and the SetRow
  // below all leave the base as it was.
  View projected = people.Select(LiteralRow({kAge}, {"30"}).AsRowRef()).Project(Properties({kName}));
  const std::string before = Dump(people);
  projected.InsertRows(0, LiteralRow({kName, kAge}, {"x", "30"}).AsRowRef());
  projected.RemoveRows(0);
  // Ignored without an error, as the other writes are.
  EXPECT_TRUE(projected.SetRow(0, LiteralRow({kName}, {"x"}).AsRowRef()));
  EXPECT_EQ(Dump(people), before);
  EXPECT_EQ(RowTexts(projected), (Texts{"ann"}));
}

// A stored view whose layout then changes: its columns are reordered, and a property the layout
// drops moves behind the described ones.
class ProjectionOfARestructuredView : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectionOfARestructuredView, finds_its_columns_again_by_property) {
  const ProjectCase& c = GetParam();
  Storage storage;
  // GetAs creates a stored view from the layout text. The two appends give it the same rows as
  // People.
  View people = storage.GetAs("people[name:S,age:I,city:S]");
  people.AppendRow(LiteralRow({kName, kAge, kCity}, {"ann", "30", "Oslo"}).AsRowRef());
  people.AppendRow(LiteralRow({kName, kAge, kCity}, {"bob", "25", "Bergen"}).AsRowRef());
  View projected = c.make(people);
  // The new layout puts city before name and does not describe age, so age moves behind those two.
  ASSERT_EQ(storage.ChangeLayout("people[city:S,name:S]").status, LayoutStatus::kDone);
  EXPECT_EQ(Layout(projected), c.columns);
  EXPECT_EQ(RowTexts(projected), c.rows);
}

// The fixed and omitting projections keep the column order they asked for. The sorted view lists
// age first, then city and name in the new stored order, and its rows still come out by age: 25
// before 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionOfARestructuredView,
    ::testing::Values(
        ProjectCase{"fixed", [](const View& v) { return v.Project(Properties({kName, kCity})); },
                    "name:S city:S", {"ann/Oslo", "bob/Bergen"}},
        ProjectCase{"except_one", [](const View& v) { return v.ProjectExcept(Properties({kCity})); },
                    "name:S age:I", {"ann/30", "bob/25"}},
        ProjectCase{"sorted", [](const View& v) { return v.SortBy(Properties({kAge})); },
                    "age:I city:S name:S", {"25/Bergen/bob", "30/Oslo/ann"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lodex
