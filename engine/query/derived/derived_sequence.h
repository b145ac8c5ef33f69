// DerivedSequence: the common base of the views computed from another
// sequence without copying its values (select, sort and projection views).
#pragma once

#include <memory>

#include "engine/table/change_notice.h"
#include "engine/table/sequence.h"

namespace lodex {

// A view over a base sequence. It is attached to its base as a dependent for
// its whole life, which keeps the base alive, and learns of the base's
// changes through change notices. Row count, columns and new columns are the
// base's; reference counted like every sequence.
class DerivedSequence : public Sequence {
 public:
  // Attaches to `base`, holding one reference to it until destruction.
  explicit DerivedSequence(Sequence& base);
  ~DerivedSequence() override;

  Sequence& Base() const { return *base_; }

  // The row itself for this view, otherwise the base's mapping of it.
  int MapIndex(int row, const Sequence* target) const override;
  int RowCount() const override;
  int HandlerRowCount() const override;
  int HandlerCount() const override;
  Handler& HandlerAt(int i) override;
  Sequence* HandlerOwner(int i) override;
  int AddHandler(std::unique_ptr<Handler> handler) override;
  std::unique_ptr<Handler> CreateHandler(const Property& prop) override;
  void SetRowCount(int n) override;
  // Writes and rows go to the base, which keeps them or not.
  bool KeepsColumn(const Property& prop) override { return base_->KeepsColumn(prop); }
  bool KeepsRows() override { return base_->KeepsRows(); }
  bool KeepsRowOf(const Cursor& source) override { return base_->KeepsRowOf(source); }
  // Passes the notice on unchanged to this view's own dependents; null when
  // it has none.
  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override;

  // Recomputes what this view derived from its base, then has every derived
  // view depending on it do the same. Used where the base changed without a
  // notice that this view could follow. The base class derives nothing.
  virtual void Rebuild();

 protected:
  // A notice from this view to its own dependents, carrying the kind and the
  // parameters of `notice`; the caller adjusts it and starts it (Announce).
  std::unique_ptr<ChangeNotice> ChildNotice(const ChangeNotice& notice);
  // Rebuilds every derived view that depends on this one.
  void RebuildDependents();

 private:
  Sequence* base_;
};

}  // namespace lodex
