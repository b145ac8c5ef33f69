// A randomized model for composite views: random bases, random chains of the composite views that
// read their bases live (range, product, map, pair, concat, rename), sometimes over a select, sort or
// projection view of the base, random edits to the bases and through the views, and after every edit
// each chain compared with the same chain made again from scratch over the edited bases.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;

const Property kN('I', "n");
const Property kT('S', "t");
const Property kU('S', "u");
const Property kRow('I', "row");

// The views a chain may read besides its input: the other base and the view of row numbers.
struct Bases {
  View a;
  View b;
  View map;
};

// One composite view made over `input`, with the parameters it was drawn with.
using Step = std::function<View(const View& input, const Bases& bases)>;

struct Chain {
  bool overA;
  std::vector<Step> steps;
  // A step-1 range with a fixed limit moves its limit when rows go in or out through it, which a
  // chain made again would not: rows are inserted and removed through such chains only directly.
  bool keepsState = false;
  View view;

  View Make(const Bases& bases) const {
    View v = overA ? bases.a : bases.b;
    for (const Step& step : steps) v = step(v, bases);
    return v;
  }
};

class CompositeModel {
 public:
  explicit CompositeModel(uint32_t seed) : random_(seed) {
    bases_.a = RandomTable(Pick(0, 6));
    bases_.b = RandomTable(Pick(0, 6));
    for (int i = Pick(0, 6); i > 0; --i) AppendNumber(bases_.map, Pick(-1, 7));
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  Chain RandomChain() {
    Chain chain;
    chain.overA = Pick(0, 1) == 0;
    if (Pick(0, 2) == 0) chain.steps.push_back(RandomDerivedStep());
    for (int i = Pick(1, 3); i > 0; --i) chain.steps.push_back(RandomStep(chain));
    chain.view = chain.Make(bases_);
    return chain;
  }

  // One random change: to a base, or through one of the chains.
  void RandomEdit(std::vector<Chain>& chains) {
    Chain& chain = chains[Pick(0, static_cast<int>(chains.size()) - 1)];
    View* bases[] = {&bases_.a, &bases_.b, &bases_.map};
    View& target = Pick(0, 2) == 0 ? chain.view : *bases[Pick(0, 2)];
    const bool rowsMayMove = &target != &chain.view || !chain.keepsState;
    switch (Pick(0, 2)) {
      case 0:
        if (rowsMayMove) target.InsertRows(Pick(0, target.Size()), RandomRow().AsRowRef(), Pick(1, 2));
        break;
      case 1:
        if (rowsMayMove && target.Size() > 0) {
          const int at = Pick(0, target.Size() - 1);
          target.RemoveRows(at, Pick(1, target.Size() - at));
        }
        break;
      default:
        if (target.Size() > 0 && target.PropertyCount() > 0) {
          const int col = Pick(0, target.PropertyCount() - 1);
          SetRandomValue(CellRef(target.RowAt(Pick(0, target.Size() - 1)).AsCursor(), target.PropertyAt(col)));
        }
    }
  }

  const Bases& CurrentBases() const { return bases_; }

 private:
  // A derived view, which follows its base through change notices, for composite views to read.
  Step RandomDerivedStep() {
    View one;
    one.AddProperty(Pick(0, 1) == 0 ? kN : kT);
    switch (Pick(0, 2)) {
      case 0: {
        Row criteria;
        criteria[kN].SetInt(Pick(0, 3));
        return [criteria](const View& v, const Bases&) { return v.Select(criteria.AsRowRef()); };
      }
      case 1:
        return [one](const View& v, const Bases&) { return v.SortBy(one); };
      default:
        return [one](const View& v, const Bases&) { return v.ProjectExcept(one); };
    }
  }

  Step RandomStep(Chain& chain) {
    switch (Pick(0, 5)) {
      case 0: {
        const int first = Pick(-1, 4);
        const int limit = Pick(-1, 8);
        int step = Pick(-3, 3);
        if (step == 0) step = 1;
        if (step == 1 && limit >= 0) chain.keepsState = true;
        return [=](const View& v, const Bases&) { return *v.Range(first, limit, step); };
      }
      case 1:
        return [](const View& v, const Bases& bases) { return v.Product(bases.b); };
      case 2:
        return [](const View& v, const Bases& bases) { return v.Map(bases.map); };
      case 3:
        return [](const View& v, const Bases& bases) { return v.Pair(bases.b); };
      case 4:
        return [](const View& v, const Bases& bases) { return v.Concat(bases.a); };
      default: {
        // Sometimes to another type: integers shown as texts and texts as integers.
        const bool retype = Pick(0, 1) == 0;
        const Property from = retype && Pick(0, 1) == 0 ? kN : kT;
        const Property to = retype ? Property(from.Type() == 'I' ? 'S' : 'I', "u") : kU;
        return [=](const View& v, const Bases&) { return v.Rename(from, to); };
      }
    }
  }

  void SetRandomValue(const CellRef& cell) {
    if (cell.PropertyOf().Type() == 'S') {
      static const char* const texts[] = {"", "a", "B", "abcdefghijklmnopqrstuvwxyz"};
      cell.SetString(texts[Pick(0, 3)]);
    } else {
      cell.SetInt(Pick(-1, 7));
    }
  }

  Row RandomRow() {
    Row row;
    if (Pick(0, 3) > 0) SetRandomValue(row[kN]);
    if (Pick(0, 3) > 0) SetRandomValue(row[kT]);
    return row;
  }

  View RandomTable(int rows) {
    View table;
    table.AddProperty(kN);
    table.AddProperty(kT);
    for (int i = 0; i < rows; ++i) table.AppendRow(RandomRow().AsRowRef());
    return table;
  }

  static void AppendNumber(View& view, int value) {
    Row row;
    row[kRow].SetInt(value);
    view.AppendRow(row.AsRowRef());
  }

  std::mt19937 random_;
  Bases bases_;
};

TEST(CompositeViewModel, live_views_match_the_same_views_made_again_after_every_edit) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    CompositeModel model(seed);
    std::vector<Chain> chains;
    for (int i = 0; i < 4; ++i) chains.push_back(model.RandomChain());
    for (int edit = 0; edit < 12; ++edit) {
      model.RandomEdit(chains);
      for (size_t c = 0; c < chains.size(); ++c) {
        ASSERT_EQ(Dump(chains[c].view), Dump(chains[c].Make(model.CurrentBases())))
            << "seed " << seed << ", edit " << edit << ", chain " << c;
      }
    }
  }
}

}  // namespace
}  // namespace lodex
