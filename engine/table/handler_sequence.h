#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/table/field.h"
#include "engine/table/handler.h"
#include "engine/table/sequence.h"

namespace lodex {

// A stored table: a sequence that owns one handler per column. A table is either free-standing (no
// persist, no structure node, no parent: its columns are exactly those added to it), a root (its own
// parent; it owns its structure tree and, when stored, its persist) or a subview table (parent = the
// table holding it, node = a node of the root's tree, the root's persist). A table's persist is the
// TableStore of its storage's file.
class HandlerSequence : public Sequence {
 public:
  // A free-standing table without columns or rows.
  HandlerSequence();
  ~HandlerSequence() override;

  // A root: one row, the empty structure "[]", its own parent. With a persist, the root owns it and runs
  // its close hook before anything else is released.
  static HandlerSequence* CreateRoot(std::unique_ptr<TableStore> persist);
  // The table of one row of a subview column: parent `parent`, node = subfield `column` of the parent
  // node's holder (none when that column is not described), one typed handler per described column.
  static HandlerSequence* CreateSubview(HandlerSequence& parent, int column);

  int RowCount() const override { return rows_; }
  // A root keeps exactly one row, whose cells are the top-level views (a datafile's root entry holds
  // one row): inserting rows into a root fails and removing rows from it does nothing. Inserting
  // into a table that lies too deep (LiesTooDeep) fails as well.
  bool InsertRows(int row, const Cursor& cursor, int count) override;
  void RemoveRows(int row, int count) override;
  void SetRowCount(int n) override { rows_ = n; }
  int HandlerCount() const override { return static_cast<int>(handlers_.size()); }
  Handler& HandlerAt(int i) override { return *handlers_[i]; }
  Sequence* HandlerOwner(int) override { return this; }
  int AddHandler(std::unique_ptr<Handler> handler) override;
  // The typed handler of the property's type letter, owned by this table.
  std::unique_ptr<Handler> CreateHandler(const Property& prop) override;
  // The printed column list of the structure node, or null without a node.
  std::optional<std::string> Describe() override;
  TableStore* PersistOf() const override { return persist_; }
  // The parent of a subview table; null for a root and a free-standing table.
  Sequence* EnclosingTable() const override { return IsRoot() ? nullptr : parent_; }
  // A table of a storage keeps exactly its described columns, and its rows only when its node
  // describes it; a free-standing table (and every table within one) keeps everything.
  bool KeepsColumn(const Property& prop) override;
  bool KeepsRows() override;
  void ExpectRows(int rows) override { expectedRows_ = std::max(rows, 0); }
  // The rows ExpectRows announced (0 without a hint).
  int ExpectedRows() const { return expectedRows_; }
  // The subviews copied along are checked against the structure of this table's subview columns.
  bool KeepsRowOf(const Cursor& source) override;

  // The structure node describing this table, or null.
  const Field* Node() const { return node_; }
  HandlerSequence* Parent() const { return parent_; }
  bool IsRoot() const { return parent_ == this; }
  // True when this table lies in a storage's tree: its chain of parents ends at a root.
  bool InStorage() const;
  // The number of leading columns that the structure node describes.
  int DescribedCount() const { return node_ == nullptr ? 0 : node_->ColumnCount(); }

  // Brings the columns in line with `node`: described columns first, in its order (created with default
  // items when missing, matched by name otherwise, and converted to the described type when it differs,
  // see ConvertItem), undescribed ones after them, untouched; subviews follow their subfields. With `detaching`, the table keeps no node afterwards. REQUIRES: `node`
  // outlives its use by this table (for a root, use SetStructure).
  void Restructure(const Field& node, bool detaching);
  // Restructures a root to the parse of "[" + description + "]" and takes ownership of that tree.
  // False, changing nothing, when the registry cannot take all of the description's names.
  [[nodiscard]] bool SetStructure(std::string_view description);
  // A root only: takes the structure `description` and a copy of the cursor's row as its one row. The
  // old row is emptied first, so that restructuring converts none of its data. False, with the root's
  // row holding defaults, when the copy does not fit in memory; false, changing nothing, when the
  // registry cannot take the description's names.
  bool ReplaceRoot(std::string_view description, const Cursor& cursor);
  // The top-level view of a root described by `description` (name[fields]), created or restructured as
  // needed; a description without brackets removes that top-level view and returns an empty table.
  // A description nested deeper than kMaxNesting, or naming more properties than the registry can
  // take, changes nothing and returns an empty table.
  SequenceRef<> GetAs(std::string_view description);
  // The same, saying in `status` how it went (never kOutOfMemory: running out is thrown on).
  SequenceRef<> GetAs(std::string_view description, LayoutStatus& status);
  // The subview of `name` in row 0 of a root; the column is added when missing. A new empty
  // free-standing table when the root's column of that name is of another type than subview.
  SequenceRef<> ViewNamed(std::string_view name);

  // Sets the table up from a serialised structure entry at `position`: a reserved varint, the
  // description (only with `withDescription`, which restructures to it), the row count and, when there
  // are rows, every described column's stored locations. A row count larger than the datafile could
  // hold marks it damaged and ends the entry.
  void Prepare(ReadPosition& position, bool withDescription);
  // Sets the table up from a datafile of the older layout: every described column's OldDefine, in
  // order, with the row count already set (SetRowCount). Once a read has failed the remaining
  // columns get default items.
  void OldDefineAll(EntryReader& reader);
  // Calls FlipBytes / Unmapped / DropRebuildable on every described column.
  void FlipBytesAll();
  void UnmappedAll();
  void DropRebuildableAll();

  // Calls `fn` on this table and then on every subview table below it, depth first. Subviews are
  // parsed (loaded) on the way, so after a walk every column of the tree is attached.
  void ForEachTable(const std::function<void(HandlerSequence&)>& fn);

  // Deletes the persistent columns that the structure does not describe (all persistent columns with
  // `all`), recursing into existing subviews; with `all` the table then forgets its persist. Nothing for
  // a table without a persist.
  void DropColumns(bool all);
  // Restructures to the empty description, drops the node and forgets the parent.
  void ReleaseStructure();
  // Exchanges row `row` of this table with row `otherRow` of `other`, column by column by position:
  // subviews change owner, other items are copied crosswise. Each table announces the change of its
  // row as a row set from the other's. REQUIRES: both tables have the same columns in the same order.
  void ExchangeRows(int row, HandlerSequence& other, int otherRow);

  // Adopts a subview that moves into this table: new parent and the node of column `column`.
  void Reparent(HandlerSequence& parent, int column);

 private:
  void MakeSubviewsExist();
  // A new column of `prop`'s type holding each item of `from` converted, or the type default where
  // an item does not convert.
  std::unique_ptr<Handler> ConvertedColumn(Handler& from, const Property& prop);
  void InsertColumn(int at, std::unique_ptr<Handler> handler);
  void MoveColumn(int from, int to);
  // Restructure's two steps: all that can run out of memory, then the changes, which cannot.
  struct RestructurePlan;
  RestructurePlan PlanRestructure(const Field& node, bool detaching);
  void CarryOut(RestructurePlan& plan);
  // Restructure to no description, detaching, as a table that goes away does it: the columns stay
  // as they are, so nothing is planned (or allocated) for them.
  void DetachStructure();
  const Field* ColumnNode(int column) const;
  template <typename Fn>
  void ForEachSubview(Fn fn);

  std::vector<std::unique_ptr<Handler>> handlers_;
  TableStore* persist_ = nullptr;
  std::unique_ptr<TableStore> ownedPersist_;  // roots only
  const Field* node_ = nullptr;
  std::unique_ptr<Field> tree_;  // roots only: the tree node_ points into
  HandlerSequence* parent_ = nullptr;
  int rows_ = 0;
  int expectedRows_ = 0;
};

}  // namespace lodex
