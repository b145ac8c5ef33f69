/*
 * Runs a change notice in two passes over the origin's dependents. Announce chains the child
 * notices that their BeforeChange returns under firstChild. End calls AfterChange in the same
 * order and ends each dependent's child, so the change reaches their own dependents. ChangeScope
 * wraps a change in the two and skips both when there are no dependents.
 */
#include "engine/table/change_notice.h"

#include "engine/table/sequence.h"

namespace lodex {

ChangeNotice::~ChangeNotice() {
  // Unlink the sibling chain iteratively so a long chain cannot exhaust the stack.
  while (nextSibling) nextSibling = std::move(nextSibling->nextSibling);
}

void ChangeNotice::Announce() {
  std::unique_ptr<ChangeNotice>* tail = &firstChild;
  while (*tail) tail = &(*tail)->nextSibling;
  for (int i = 0; i < origin->DependentCount(); ++i) {
    std::unique_ptr<ChangeNotice> child = origin->DependentAt(i)->BeforeChange(*this);
    if (!child) continue;
    *tail = std::move(child);
    while (*tail) tail = &(*tail)->nextSibling;
  }
}

void ChangeNotice::End() {
  for (int i = 0; i < origin->DependentCount(); ++i) {
    Sequence* dependent = origin->DependentAt(i);
    dependent->AfterChange(*this);
    // Children were chained in dependent order, so this dependent's child can only be at the head.
    if (firstChild && firstChild->origin == dependent) {
      std::unique_ptr<ChangeNotice> child = std::move(firstChild);
      firstChild = std::move(child->nextSibling);
      child->End();
    }
  }
}

ChangeScope::ChangeScope(ChangeNotice& notice)
    : notice_(notice.origin->DependentCount() > 0 ? &notice : nullptr) {
  if (notice_ != nullptr) notice_->Announce();
}

ChangeScope::~ChangeScope() {
  if (notice_ != nullptr) notice_->End();
}

}  // namespace lodex
