#include "engine/persist/save_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/io/column.h"
#include "tests/engine/memory_file_strategy.h"

namespace lodex {
namespace {

using testing_support::MemoryFileStrategy;

void Fill(Column& column, const std::string& text) {
  column.InsertBytes(0, static_cast<int32_t>(text.size()));
  column.WriteRange(0, Bytes(text.data(), static_cast<int32_t>(text.size()), false));
}

// Each position the layout pass chooses belongs to one column: a write pass that visits other
// columns, another order or other sizes must write nothing from the first column out of turn on,
// and say so, so that the commit never makes that version live.
TEST(SaveContextTest, write_pass_writes_only_the_columns_laid_out_in_their_turn) {
  using Change = std::function<void(Column& first, Column& second, std::vector<Column*>& written)>;
  struct Case {
    const char* name;
    Change change;
    bool agree;
    size_t writes;
  };
  const std::vector<Case> cases = {
      {"same columns, same order", [](Column&, Column&, std::vector<Column*>&) {}, true, 2},
      {"order swapped",
       [](Column& first, Column& second, std::vector<Column*>& written) { written = {&second, &first}; },
       false, 0},
      {"one column more",
       [](Column& first, Column&, std::vector<Column*>& written) { written.push_back(&first); }, false, 2},
      {"one column less", [](Column&, Column&, std::vector<Column*>& written) { written.pop_back(); }, false,
       1},
      {"a column grew between the passes",
       [](Column& first, Column&, std::vector<Column*>&) { first.InsertBytes(0, 1); }, false, 0},
      {"the same column twice",
       [](Column&, Column& second, std::vector<Column*>& written) { written = {&second, &second}; }, false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileStrategy file;
    Column first(&file);
    Column second(&file);
    Fill(first, "first column");
    Fill(second, "second");
    SaveContext context(file, SaveTarget::kDatafile, kReadWrite, nullptr);
    context.FreeSpace().MarkUsed(1, 7);
    (void)context.SaveColumn(first);
    (void)context.SaveColumn(second);
    context.EndLayoutPass();
    std::vector<Column*> written = {&first, &second};
    c.change(first, second, written);
    for (Column* column : written) (void)context.SaveColumn(*column);
    EXPECT_EQ(context.PassesAgree(), c.agree);
    EXPECT_EQ(file.Writes().size(), c.writes);
  }
}

}  // namespace
}  // namespace lodex
