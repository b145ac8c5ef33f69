// ChangeNotice: one pending change of a sequence, announced to the sequences
// that depend on it before the change is made and ended after it.
#pragma once

#include <memory>

namespace lodex {

class Bytes;
class Sequence;
struct Cursor;

// One change, built on the stack of the changing operation (and only when
// the changing sequence has dependents). Child notices, collected from the
// dependents' BeforeChange, are owned by the notice that collected them.
struct ChangeNotice {
  enum Kind { kSetRow = 1, kInsertRows, kRemoveRows, kMoveRow, kSetValue };

  ChangeNotice(Sequence& origin, Kind kind, int row) : origin(&origin), kind(kind), row(row) {}
  ChangeNotice(const ChangeNotice&) = delete;
  ChangeNotice& operator=(const ChangeNotice&) = delete;
  ~ChangeNotice();

  // Calls BeforeChange on every dependent of the origin, in order, and
  // chains the child notices they return.
  void Announce();
  // Calls AfterChange on every dependent of the origin, in order; a child
  // notice that came from that dependent is unlinked, ended the same way
  // (reaching the dependent's own dependents) and deleted.
  void End();

  Sequence* origin;
  std::unique_ptr<ChangeNotice> firstChild;
  std::unique_ptr<ChangeNotice> nextSibling;
  Kind kind;
  int row;                         // the from-row for kMoveRow
  int propId = -1;                 // kSetValue
  int count = 0;                   // kInsertRows, kRemoveRows; the to-row for kMoveRow
  const Cursor* cursor = nullptr;  // kSetRow, kInsertRows
  const Bytes* bytes = nullptr;    // kSetValue
};

// Brackets one change of a sequence: announces `notice` when the origin has
// dependents and ends it when the scope closes (after the change).
class ChangeScope {
 public:
  explicit ChangeScope(ChangeNotice& notice);
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;
  ~ChangeScope();

 private:
  ChangeNotice* notice_;
};

}  // namespace lodex
