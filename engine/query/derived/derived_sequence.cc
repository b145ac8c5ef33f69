/*
 * Forwards a view's row count, columns and writes to the base sequence it stays attached to for
 * its whole life. Change notices from the base are passed on to this view's own dependents.
 * Subclasses override the forwarding to filter or remap. Rebuild lets a chain of views recompute
 * where the base changed without a notice they could follow.
 */
#include "engine/query/derived/derived_sequence.h"

#include "engine/table/handler.h"

namespace lodex {

// Attach here and Detach in the destructor come in a pair, so base_ stays valid for as long as
// this view exists.
DerivedSequence::DerivedSequence(Sequence& base) : base_(&base) { base_->Attach(this); }

DerivedSequence::~DerivedSequence() { base_->Detach(this); }

int DerivedSequence::MapIndex(int row, const Sequence* target) const {
  // A row of this view already indexes itself. Any other target is resolved by the base, which may
  // pass the row further down a chain.
  return target == this ? row : base_->MapIndex(row, target);
}

int DerivedSequence::RowCount() const { return base_->RowCount(); }

int DerivedSequence::HandlerRowCount() const { return base_->HandlerRowCount(); }

int DerivedSequence::HandlerCount() const { return base_->HandlerCount(); }

Handler& DerivedSequence::HandlerAt(int i) { return base_->HandlerAt(i); }

Sequence* DerivedSequence::HandlerOwner(int i) { return base_->HandlerOwner(i); }

int DerivedSequence::AddHandler(std::unique_ptr<Handler> handler) {
  return base_->AddHandler(std::move(handler));
}

std::unique_ptr<Handler> DerivedSequence::CreateHandler(const Property& prop) {
  return base_->CreateHandler(prop);
}

void DerivedSequence::SetRowCount(int n) { base_->SetRowCount(n); }

std::unique_ptr<ChangeNotice> DerivedSequence::BeforeChange(ChangeNotice& notice) {
  // With no dependents there is no one to tell, so no child notice is made.
  if (DependentCount() == 0) return nullptr;
  std::unique_ptr<ChangeNotice> child = ChildNotice(notice);
  child->Announce();
  return child;
}

void DerivedSequence::Rebuild() { RebuildDependents(); }

std::unique_ptr<ChangeNotice> DerivedSequence::ChildNotice(const ChangeNotice& notice) {
  // The child copies kind, row, property id, count, cursor and bytes. Subclasses that filter rows
  // rewrite row and count afterwards.
  auto child = std::make_unique<ChangeNotice>(*this, notice.kind, notice.row);
  child->propId = notice.propId;
  child->count = notice.count;
  child->cursor = notice.cursor;
  child->bytes = notice.bytes;
  return child;
}

void DerivedSequence::RebuildDependents() {
  for (int i = 0; i < DependentCount(); ++i) {
    // Only dependents that are derived views can rebuild; any other kind of dependent is skipped.
    if (auto* derived = dynamic_cast<DerivedSequence*>(DependentAt(i))) derived->Rebuild();
  }
}

}  // namespace lodex
