// A randomized model for views computed from other views: random bases,
// random chains of views made over them, random edits to the bases (and
// through the views), and after every edit each view compared with the same
// chain made again from scratch over the edited base. New kinds of views join
// by adding a step maker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/view_dump.h"

namespace lodex::testing_support {

// One step of a chain: a view made over `input`. A step keeps the parameters
// it was drawn with, so applying it again to an equal input makes an equal view.
using ViewStep = std::function<View(const View& input)>;
class DerivedViewModel;
// Draws a step to be applied to `input`, with the model's random choices.
using StepMaker = std::function<ViewStep(DerivedViewModel& model, const View& input)>;

class DerivedViewModel {
 public:
  // The integer and text properties every base has, and one no base has.
  static inline const Property kNumber{'I', "n"};
  static inline const Property kText{'S', "t"};
  static inline const Property kWide{'I', "w"};
  static inline const Property kAbsent{'I', "x"};

  // A model drawing everything from `seed`, with the select, sort and
  // projection steps.
  explicit DerivedViewModel(uint32_t seed) : random_(seed), seed_(seed) {
    AddStepMaker("select", [](DerivedViewModel& model, const View&) {
      Row criteria = model.RandomRow(model.Pick(1, 2), true);
      return ViewStep([criteria](const View& v) { return v.Select(criteria.AsRowRef()); });
    });
    AddStepMaker("between", [](DerivedViewModel& model, const View&) {
      Row low = model.RandomRow(model.Pick(0, 2), true);
      Row high = model.RandomRow(model.Pick(0, 2), true);
      return ViewStep([low, high](const View& v) { return v.SelectBetween(low.AsRowRef(), high.AsRowRef()); });
    });
    AddStepMaker("sort", [](DerivedViewModel&, const View&) { return ViewStep([](const View& v) { return v.Sort(); }); });
    AddStepMaker("sortby", [](DerivedViewModel& model, const View& input) {
      View keys = model.RandomProperties(input);
      View descending = model.RandomProperties(input);
      return ViewStep([keys, descending](const View& v) { return v.SortBy(keys, descending); });
    });
    AddStepMaker("project", [](DerivedViewModel& model, const View& input) {
      View props = model.RandomProperties(input);
      return ViewStep([props](const View& v) { return v.Project(props); });
    });
    AddStepMaker("except", [](DerivedViewModel& model, const View& input) {
      View props = model.RandomProperties(input);
      return ViewStep([props](const View& v) { return v.ProjectExcept(props); });
    });
  }

  void AddStepMaker(std::string name, StepMaker maker) { makers_.push_back({std::move(name), std::move(maker)}); }

  // A number drawn uniformly from [low, high].
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A row holding `count` of the base properties (and, with `mayLackInBase`,
  // sometimes the one no base has), with values drawn from small sets so
  // that rows often tie.
  Row RandomRow(int count, bool mayLackInBase) {
    std::vector<Property> props = {kNumber, kText, kWide};
    if (mayLackInBase) props.push_back(kAbsent);
    std::shuffle(props.begin(), props.end(), random_);
    Row row;
    for (int i = 0; i < count && i < static_cast<int>(props.size()); ++i) SetRandomValue(row[props[i]]);
    return row;
  }

  // Stores a value drawn for the cell's property.
  void SetRandomValue(const CellRef& cell) {
    static const char* const kTexts[] = {"", "a", "A", "b", "B", "abc", "ABC", "zz"};
    if (cell.PropertyOf().Type() == 'S') {
      cell.SetString(kTexts[Pick(0, 7)]);
    } else {
      cell.SetInt(cell.PropertyOf().Id() == kWide.Id() ? Pick(0, 9) : Pick(0, 3));
    }
  }

  // A property list: some of `input`'s properties in a random order, sometimes
  // with the property no base has.
  View RandomProperties(const View& input) {
    std::vector<Property> props;
    for (int c = 0; c < input.PropertyCount(); ++c) props.push_back(input.PropertyAt(c));
    props.push_back(kAbsent);
    std::shuffle(props.begin(), props.end(), random_);
    View list;
    const int count = Pick(0, static_cast<int>(props.size()));
    for (int i = 0; i < count; ++i) list.AddProperty(props[i]);
    return list;
  }

  // Makes `chains` chains of 1 to `depth` steps over a new random base, then
  // makes `edits` random edits; after each, every view of every chain must
  // equal, row for row and in the base rows behind it, its chain made again.
  void Run(int chains, int depth, int edits) {
    base_ = View();
    for (const Property& prop : {kNumber, kText, kWide}) base_.AddProperty(prop);
    for (int i = Pick(0, 12); i > 0; --i) base_.AppendRow(RandomRow(Pick(0, 3), false).AsRowRef());
    chains_.clear();
    for (int c = 0; c < chains; ++c) MakeChain(Pick(1, depth));
    for (int e = 0; e < edits; ++e) {
      std::string edit = Edit();
      for (const Chain& chain : chains_) {
        Compare(chain, edit);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }

 private:
  struct Maker {
    std::string name;
    StepMaker make;
  };
  struct Chain {
    std::vector<ViewStep> steps;
    std::vector<View> views;  // the live view after each step
    std::string text;         // the step names
  };

  void MakeChain(int length) {
    Chain chain;
    View input = base_;
    for (int s = 0; s < length; ++s) {
      const Maker& maker = makers_[Pick(0, static_cast<int>(makers_.size()) - 1)];
      chain.steps.push_back(maker.make(*this, input));
      input = chain.steps.back()(input);
      chain.views.push_back(input);
      chain.text += (s > 0 ? " > " : "") + maker.name;
    }
    chains_.push_back(std::move(chain));
  }

  // The rows of `view` and the base row behind each.
  std::string Shown(const View& view) {
    std::string text = Dump(view) + " at";
    for (int r = 0; r < view.Size(); ++r) text += " " + std::to_string(base_.IndexOf(view.RowAt(r).AsCursor()));
    return text;
  }

  void Compare(const Chain& chain, const std::string& edit) {
    View fresh = base_;
    for (size_t s = 0; s < chain.steps.size(); ++s) {
      fresh = chain.steps[s](fresh);
      ASSERT_EQ(Shown(chain.views[s]), Shown(fresh))
          << "seed " << seed_ << ", chain " << chain.text << ", step " << s << ", after " << edit;
    }
  }

  // Makes one random edit and describes it.
  std::string Edit() {
    const int size = base_.Size();
    const int row = size > 0 ? Pick(0, size - 1) : 0;
    switch (Pick(0, 9)) {
      case 0:
      case 1: {
        const int count = Pick(1, 3);
        const int at = Pick(0, size);
        if (size > 0 && Pick(0, 3) == 0) {
          base_.InsertRows(at, base_.RowAt(row), count);
          return "insert " + std::to_string(count) + " copies of row " + std::to_string(row) + " at " +
                 std::to_string(at);
        }
        base_.InsertRows(at, RandomRow(Pick(0, 3), false).AsRowRef(), count);
        return "insert " + std::to_string(count) + " at " + std::to_string(at);
      }
      case 2: {
        if (size == 0) return "nothing";
        const int count = Pick(1, std::min(3, size - row));
        base_.RemoveRows(row, count);
        return "remove " + std::to_string(count) + " at " + std::to_string(row);
      }
      case 3:
      case 4:
      case 5: {
        if (size == 0) return "nothing";
        const Property prop = base_.PropertyAt(Pick(0, 2));
        SetRandomValue(CellRef(base_.RowAt(row).AsCursor(), prop));
        return "set " + prop.Name() + " of row " + std::to_string(row);
      }
      case 6: {
        if (size == 0) return "nothing";
        EXPECT_TRUE(base_.SetRow(row, RandomRow(Pick(0, 3), false).AsRowRef()));
        return "set row " + std::to_string(row);
      }
      case 7:
        base_.SetSize(std::max(0, size + Pick(-2, 2)));
        return "resize from " + std::to_string(size);
      default:
        return EditThroughAView();
    }
  }

  // Writes through the last view of a random chain: a projection passes the
  // write to its base, selections and sorts ignore it.
  std::string EditThroughAView() {
    if (chains_.empty()) return "nothing";
    const Chain& chain = chains_[Pick(0, static_cast<int>(chains_.size()) - 1)];
    View view = chain.views.back();
    const std::string where = " through " + chain.text;
    if (view.Size() == 0 || Pick(0, 2) == 0) {
      view.InsertRows(Pick(0, view.Size()), RandomRow(Pick(0, 3), false).AsRowRef());
      return "insert" + where;
    }
    const int row = Pick(0, view.Size() - 1);
    if (Pick(0, 3) == 0) {
      view.RemoveRows(row);
      return "remove row " + std::to_string(row) + where;
    }
    if (Pick(0, 3) == 0) {
      // A view that ignores writes reports it; the comparison below checks what it did.
      static_cast<void>(view.SetRow(row, RandomRow(Pick(0, 3), false).AsRowRef()));
      return "set row " + std::to_string(row) + where;
    }
    const Property prop = base_.PropertyAt(Pick(0, 2));
    SetRandomValue(CellRef(view.RowAt(row).AsCursor(), prop));
    return "set " + prop.Name() + " of row " + std::to_string(row) + where;
  }

  std::mt19937 random_;
  uint32_t seed_;
  std::vector<Maker> makers_;
  View base_;
  std::vector<Chain> chains_;
};

}  // namespace lodex::testing_support
