// ChangeNotice: one pending change of a sequence, announced to the sequences
// that depend on it and to its listeners before the change is made and ended
// after it. ChangeListener: what hears of a sequence's changes without being
// a view of it.
#pragma once

#include <memory>

namespace lodex {

class Bytes;
class Sequence;
struct Cursor;

// One change, built on the stack of the changing operation (and announced only
// when the changing sequence has dependents or listeners). Child notices,
// collected from the dependents' BeforeChange, are owned by the notice that
// collected them.
struct ChangeNotice {
  enum Kind { kSetRow = 1, kInsertRows, kRemoveRows, kMoveRow, kSetValue };

  ChangeNotice(Sequence& origin, Kind kind, int row) : origin(&origin), kind(kind), row(row) {}
  ChangeNotice(const ChangeNotice&) = delete;
  ChangeNotice& operator=(const ChangeNotice&) = delete;
  ~ChangeNotice();

  // Calls BeforeChange on every dependent of the origin, in order, and
  // chains the child notices they return; then on every listener.
  void Announce();
  // Calls AfterChange on every dependent of the origin, in order; a child
  // notice that came from that dependent is unlinked, ended the same way
  // (reaching the dependent's own dependents) and deleted; then on every
  // listener. A failed notice fails its children too.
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
  // Set by the changing operation, before the notice ends, when the change
  // could not be made: what it had done is undone, and the sequence holds
  // what it held when the notice was announced.
  bool failed = false;
};

// Hears of the changes of the sequences it listens to (Sequence::AddListener)
// without being one of their views: it passes no notice on and shows no rows.
// A listener must not change the sequence it hears from.
class ChangeListener {
 public:
  virtual ~ChangeListener() = default;

  // `notice` is about to be made.
  virtual void BeforeChange(const ChangeNotice& notice) = 0;
  // `notice` has been made, or has failed (notice.failed) and changed nothing.
  virtual void AfterChange(const ChangeNotice& notice) = 0;
  // The sequence's columns were reordered or removed: column positions taken
  // from it are stale. Base: nothing to forget.
  virtual void ColumnsChanged() {}
  // True when the listener needs the notices of cell writes (kSetValue,
  // kSetRow); a sequence whose listeners all follow rows only may write cells
  // in bulk and in place, without notices. Base: true.
  virtual bool FollowsCells() const { return true; }
};

// Brackets one change of a sequence: announces `notice` when the origin has
// dependents or listeners and ends it when the scope closes (after the change).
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
