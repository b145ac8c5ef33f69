#include "engine/table/handler_sequence.h"

#include <algorithm>
#include <string>

#include "engine/table/change_notice.h"
#include "engine/util/compare.h"
#include "engine/table/entry_reader.h"
#include "engine/util/out_of_memory.h"
#include "engine/table/table_store.h"
#include "engine/table/read_position.h"
#include "engine/table/subview_handler.h"
#include "engine/table/type_conversion.h"
#include "engine/table/typed_handler.h"

namespace lodex {

namespace {

// The description of a table without columns, which restructuring to "nothing" uses.
const Field& EmptyDescription() {
  static const std::unique_ptr<Field> empty = Field::Parse("[]");
  return *empty;
}

// The property a structure node describes.
Property PropertyOfField(const Field& field) { return Property(StoredType(field.Type()), field.Name()); }

bool IsSubviewColumn(Handler& handler) { return handler.PropertyOf().Type() == 'V'; }

}  // namespace

HandlerSequence::HandlerSequence() = default;

HandlerSequence::~HandlerSequence() {
  if (IsRoot() && persist_ != nullptr) {
    // The close hook may commit, taking and dropping references to this root: the extra reference
    // keeps those from deleting it a second time.
    AddRef();
    persist_->OnRootRelease(*this);
  }
  if (node_ != nullptr) {
    DetachStructure();
    tree_.reset();
  }
  parent_ = nullptr;
  DropColumns(true);
  handlers_.clear();
  ClearPropertyCache();
  ownedPersist_.reset();
}

HandlerSequence* HandlerSequence::CreateRoot(std::unique_ptr<TableStore> persist) {
  auto* root = new HandlerSequence();
  root->ownedPersist_ = std::move(persist);
  root->persist_ = root->ownedPersist_.get();
  root->rows_ = 1;
  root->tree_ = Field::Parse("[]");
  root->node_ = root->tree_.get();
  root->parent_ = root;
  return root;
}

HandlerSequence* HandlerSequence::CreateSubview(HandlerSequence& parent, int column) {
  // Owned here until its columns are made: running out of memory on the way must not leak it.
  auto subview = std::make_unique<HandlerSequence>();
  subview->persist_ = parent.persist_;
  subview->parent_ = &parent;
  subview->node_ = parent.ColumnNode(column);
  for (int i = 0; i < subview->DescribedCount(); ++i) {
    subview->handlers_.push_back(subview->CreateHandler(PropertyOfField(subview->node_->Column(i))));
  }
  return subview.release();
}

const Field* HandlerSequence::ColumnNode(int column) const {
  return column >= 0 && column < DescribedCount() ? &node_->Column(column) : nullptr;
}

int HandlerSequence::AddHandler(std::unique_ptr<Handler> handler) {
  handlers_.push_back(std::move(handler));
  return HandlerCount() - 1;
}

std::unique_ptr<Handler> HandlerSequence::CreateHandler(const Property& prop) {
  return CreateTypedHandler(prop, *this);
}

bool HandlerSequence::InStorage() const {
  const HandlerSequence* table = this;
  while (table->parent_ != nullptr && !table->IsRoot()) table = table->parent_;
  return table->IsRoot();
}

bool HandlerSequence::KeepsColumn(const Property& prop) {
  if (!InStorage()) return true;
  // Described columns come first, in the node's order (Restructure).
  const int column = PropertyIndex(prop.Id());
  return column >= 0 && column < DescribedCount();
}

bool HandlerSequence::KeepsRows() { return node_ != nullptr || !InStorage(); }

namespace {

bool DescribesRows(const Field& node, Sequence& rows);

// True when `node` describes every column of row `row` of `rows` that `rows` keeps, and, for a
// subview column, every such column of that row's subview at any depth. Empty subviews count for
// nothing.
bool DescribesRow(const Field& node, Sequence& rows, int row) {
  for (int i = 0; i < rows.HandlerCount(); ++i) {
    const Property prop = rows.HandlerAt(i).PropertyOf();
    if (!rows.KeepsColumn(prop)) continue;
    // An empty subview reads the same whether or not its column is kept.
    const bool subview = prop.Type() == 'V';
    Bytes item;
    const SequenceRef<> rowsBelow(subview && rows.GetValue(row, prop.Id(), item) ? SubviewIn(item) : nullptr);
    if (subview && (!rowsBelow || rowsBelow->RowCount() == 0)) continue;
    const Field* column = nullptr;
    for (int k = 0; k < node.ColumnCount() && column == nullptr; ++k) {
      if (CompareNoCase(node.Column(k).Name(), prop.Name()) == 0) column = &node.Column(k);
    }
    if (column == nullptr) return false;
    if (subview && column->Type() == 'V' && !DescribesRows(*column, *rowsBelow)) {
      return false;
    }
  }
  return true;
}

bool DescribesRows(const Field& node, Sequence& rows) {
  for (int row = 0; row < rows.RowCount(); ++row) {
    if (!DescribesRow(node, rows, row)) return false;
  }
  return true;
}

}  // namespace

bool HandlerSequence::KeepsRowOf(const Cursor& source) {
  if (!InStorage()) return true;
  return DescribesRow(node_ != nullptr ? *node_ : EmptyDescription(), *source.sequence,
                      source.row);
}

std::optional<std::string> HandlerSequence::Describe() {
  if (node_ == nullptr) return std::nullopt;
  return DescribeFields(*node_);
}

template <typename Fn>
void HandlerSequence::ForEachSubview(Fn fn) {
  for (int i = 0; i < HandlerCount(); ++i) {
    if (!IsSubviewColumn(*handlers_[i])) continue;
    auto& column = static_cast<SubviewHandler&>(*handlers_[i]);
    for (int row = 0; row < rows_; ++row) {
      if (HandlerSequence* subview = column.SubviewAt(row)) fn(i, *subview);
    }
  }
}

void HandlerSequence::InsertColumn(int at, std::unique_ptr<Handler> handler) {
  handlers_.insert(handlers_.begin() + at, std::move(handler));
  ClearPropertyCache();
}

void HandlerSequence::MoveColumn(int from, int to) {
  auto first = handlers_.begin();
  std::rotate(first + to, first + from, first + from + 1);
  ClearPropertyCache();
}

void HandlerSequence::ForEachTable(const std::function<void(HandlerSequence&)>& fn) {
  fn(*this);
  ForEachSubview([&fn](int, HandlerSequence& subview) { subview.ForEachTable(fn); });
}

void HandlerSequence::MakeSubviewsExist() {
  // Subviews are parsed with the description they were stored under, so they must all be loaded
  // before the columns change.
  ForEachSubview([](int, HandlerSequence&) {});
}

std::unique_ptr<Handler> HandlerSequence::ConvertedColumn(Handler& from, const Property& prop) {
  std::unique_ptr<Handler> fresh = CreateHandler(prop);
  const char fromType = from.PropertyOf().Type();
  const char toType = fresh->PropertyOf().Type();
  if (fromType == 'V' || toType == 'V') {
    fresh->Define(rows_, nullptr);
  } else {
    Bytes item;
    Bytes converted;
    Bytes fallback;
    fresh->ClearBytes(fallback);
    for (int row = 0; row < rows_; ++row) {
      from.GetBytes(row, item, false);
      fresh->Insert(row, ConvertItem(item, fromType, toType, converted) ? converted : fallback, 1);
    }
  }
  return fresh;
}

// A restructuring worked out in full before anything changes: every converted or new column is
// made, every vector that grows has its room, and so has every subview's restructuring. Running
// out of memory while it is planned leaves the whole tree as it was; carrying it out allocates
// nothing.
struct HandlerSequence::RestructurePlan {
  HandlerSequence* table = nullptr;
  const Field* node = nullptr;
  bool detaching = false;
  // Per column of the node: the converted or new column that takes its place, or null when the
  // present column stays as it is.
  std::vector<std::unique_ptr<Handler>> made;
  std::vector<RestructurePlan> subviews;
};

void HandlerSequence::Restructure(const Field& node, bool detaching) {
  const Field* old = node_;
  if (node.ColumnCount() == 0) {
    // No column changes: the subviews only lose their nodes, which allocates nothing, so that a
    // table that goes away can always let go of its structure.
    DetachStructure();
    node_ = detaching ? nullptr : &node;
  } else {
    RestructurePlan plan = PlanRestructure(node, detaching);
    CarryOut(plan);
  }
  if (IsRoot() && old != nullptr && old != node_ && tree_.get() == old) tree_.reset();
}

void HandlerSequence::DetachStructure() {
  node_ = nullptr;
  ForEachSubview([](int, HandlerSequence& subview) {
    if (subview.node_ != nullptr) subview.DetachStructure();
  });
}

HandlerSequence::RestructurePlan HandlerSequence::PlanRestructure(const Field& node, bool detaching) {
  MakeSubviewsExist();
  RestructurePlan plan{this, &node, detaching, {}, {}};
  const Field& holder = node.Holder();
  plan.made.resize(holder.SubfieldCount());
  // The column each present column becomes, or -1 when the node does not describe it.
  std::vector<int> becomes(handlers_.size(), -1);
  size_t added = 0;
  for (int i = 0; i < holder.SubfieldCount(); ++i) {
    const Property prop = PropertyOfField(holder.Subfield(i));
    const int k = PropertyIndex(prop.Id());
    if (k < 0) {
      plan.made[i] = CreateHandler(prop);
      plan.made[i]->Define(rows_, nullptr);
      ++added;
      continue;
    }
    becomes[k] = i;
    if (handlers_[k]->PropertyOf().Type() != HandlerType(prop.Type())) {
      plan.made[i] = ConvertedColumn(*handlers_[k], prop);
    }
  }
  handlers_.reserve(handlers_.size() + added);
  for (size_t k = 0; k < handlers_.size(); ++k) {
    const int i = becomes[k];
    // A converted column's subviews go with the column it replaces.
    if (!IsSubviewColumn(*handlers_[k]) || (i >= 0 && plan.made[i] != nullptr)) continue;
    const Field* sub = !detaching && i >= 0 ? &holder.Subfield(i) : nullptr;
    auto& column = static_cast<SubviewHandler&>(*handlers_[k]);
    for (int row = 0; row < rows_; ++row) {
      HandlerSequence* subview = column.SubviewAt(row);
      if (subview == nullptr) continue;
      if (sub != nullptr || subview->node_ != nullptr) {
        plan.subviews.push_back(subview->PlanRestructure(sub != nullptr ? *sub : EmptyDescription(), sub == nullptr));
      }
    }
  }
  return plan;
}

void HandlerSequence::CarryOut(RestructurePlan& plan) {
  if (plan.node->ColumnCount() == 0) {
    DetachStructure();
    node_ = plan.detaching ? nullptr : plan.node;
    return;
  }
  const Field& holder = plan.node->Holder();
  bool converted = false;
  for (int i = 0; i < holder.SubfieldCount(); ++i) {
    // Looked up without the property cache, which would grow.
    const int id = PropertyOfField(holder.Subfield(i)).Id();
    int k = HandlerCount() - 1;
    while (k >= 0 && handlers_[k]->PropId() != id) --k;
    if (k >= 0 && plan.made[i] != nullptr) {
      handlers_[k] = std::move(plan.made[i]);
      converted = true;
    }
    if (k == i) continue;
    if (k < 0) {
      InsertColumn(i, std::move(plan.made[i]));
    } else {
      MoveColumn(k, i);
    }
  }
  node_ = plan.detaching ? nullptr : plan.node;
  // A column converted in its place keeps its position, but not its values: the dependents that
  // hold on to them (an index) must hear of it as of any other change of columns.
  if (converted) ClearPropertyCache();
  for (RestructurePlan& subview : plan.subviews) subview.table->CarryOut(subview);
}

bool HandlerSequence::SetStructure(std::string_view description) {
  std::unique_ptr<Field> tree = Field::Parse("[" + std::string(description) + "]");
  std::vector<Property> names;
  if (!HoldNames(*tree, names)) return false;
  Restructure(*tree, false);
  tree_ = std::move(tree);
  return true;
}

bool HandlerSequence::InsertRows(int row, const Cursor& cursor, int count) {
  return !IsRoot() && !LiesTooDeep(*this) && Sequence::InsertRows(row, cursor, count);
}

void HandlerSequence::RemoveRows(int row, int count) {
  if (!IsRoot()) Sequence::RemoveRows(row, count);
}

bool HandlerSequence::ReplaceRoot(std::string_view description, const Cursor& cursor) {
  // Refused before any row goes when the registry cannot take the description's names.
  std::vector<Property> names;
  if (!HoldNames(*Field::Parse("[" + std::string(description) + "]"), names)) return false;
  Sequence::RemoveRows(0, rows_);
  // From here the root has no row; whatever happens, it gets its one row back.
  const bool copied = UnlessOutOfMemory(
      [&] {
        (void)SetStructure(description);  // its names are held
        return Sequence::InsertRows(0, cursor, 1);
      },
      false);
  if (copied) return true;
  HandlerSequence empty;
  empty.SetRowCount(1);
  // Default items are small: this one fits where the copy did not.
  (void)Sequence::InsertRows(0, Cursor{&empty, 0}, 1);
  return false;
}

SequenceRef<> HandlerSequence::ViewNamed(std::string_view name) {
  int k = FindOrAddProperty(Property('V', name));
  // A root cell of another type under that name holds no table reference.
  if (k < 0 || !IsSubviewColumn(HandlerAt(k))) return SequenceRef<>(new HandlerSequence());
  Bytes item;
  HandlerAt(k).GetBytes(0, item, false);
  return SequenceRef<>(SubviewIn(item));
}

SequenceRef<> HandlerSequence::GetAs(std::string_view description) {
  LayoutStatus status;
  return GetAs(description, status);
}

SequenceRef<> HandlerSequence::GetAs(std::string_view description, LayoutStatus& status) {
  status = LayoutStatus::kNestedTooDeep;
  if (NestingDepth(description) > kMaxNesting) return SequenceRef<>(new HandlerSequence());
  status = LayoutStatus::kDone;
  size_t bracket = description.find('[');
  if (bracket != std::string_view::npos) {
    std::string_view name = description.substr(0, bracket);
    SequenceRef<> current = name.empty() ? SequenceRef<>(this) : ViewNamed(name);
    const std::optional<std::string> text = current->Describe();
    if (text.has_value() && CompareNoCase("[" + *text + "]", description.substr(bracket)) == 0) {
      return current;
    }
  }
  std::unique_ptr<Field> field = Field::Parse(description);
  bool isView = field->Type() == 'V';
  std::string fields;
  bool matched = false;
  for (int i = 0; i < DescribedCount(); ++i) {
    const Field& existing = node_->Column(i);
    bool same = CompareNoCase(existing.Name(), field->Name()) == 0;
    matched = matched || same;
    if (same && !isView) continue;
    if (!fields.empty()) fields += ',';
    fields += DescribeField(same ? *field : existing, false);
  }
  if (isView && !matched) {
    if (!fields.empty()) fields += ',';
    fields += DescribeField(*field, false);
  }
  if (!SetStructure(fields)) {
    status = LayoutStatus::kTooManyNames;
    return SequenceRef<>(new HandlerSequence());
  }
  if (!isView) {
    status = LayoutStatus::kRemoved;
    return SequenceRef<>(new HandlerSequence());
  }
  return ViewNamed(field->Name());
}

void HandlerSequence::Prepare(ReadPosition& position, bool withDescription) {
  int32_t value = 0;
  if (!position.ReadVarint(&value)) return;
  if (withDescription) {
    int32_t length = 0;
    if (!position.ReadVarint(&length)) return;
    if (length > position.end - position.cursor || length < 0) {
      position.cursor = position.end;
      if (persist_ != nullptr) persist_->GetStrategy().MarkDamaged();
      return;
    }
    // A datafile whose names the registry cannot all take loads as damaged: its columns would
    // be out of reach, and a commit could lose them.
    if (length > 0 &&
        !SetStructure(std::string_view(reinterpret_cast<const char*>(position.cursor), length))) {
      position.cursor = position.end;
      if (persist_ != nullptr) persist_->GetStrategy().MarkDamaged();
      return;
    }
    position.cursor += length;
  }
  int32_t rows = 0;
  if (!position.ReadVarint(&rows) || rows < 1) return;
  // A damaged count would make every column allocate for rows that are not there.
  const int entryBytes = node_ != nullptr && node_->HasSubviewColumn() ? SubviewHandler::kEntryBytes : 0;
  if (persist_ != nullptr && !persist_->PlausibleRowCount(rows, entryBytes)) {
    position.cursor = position.end;
    return;
  }
  // No table this deep takes rows, so no datafile written here holds one.
  if (LiesTooDeep(*this)) {
    position.cursor = position.end;
    if (persist_ != nullptr) persist_->GetStrategy().MarkDamaged();
    return;
  }
  rows_ = rows;
  for (int i = 0; i < DescribedCount(); ++i) handlers_[i]->Define(rows, &position);
}

void HandlerSequence::OldDefineAll(EntryReader& reader) {
  for (int i = 0; i < DescribedCount(); ++i) {
    // Past a failed read the columns hold defaults, one per row, as every reader expects.
    if (reader.Failed()) {
      handlers_[i]->Define(rows_, nullptr);
    } else {
      handlers_[i]->OldDefine(node_->Column(i).Type(), reader);
    }
  }
}

void HandlerSequence::FlipBytesAll() {
  for (int i = 0; i < DescribedCount(); ++i) handlers_[i]->FlipBytes();
}

void HandlerSequence::UnmappedAll() {
  for (int i = 0; i < DescribedCount(); ++i) handlers_[i]->Unmapped();
}

void HandlerSequence::DropRebuildableAll() {
  for (int i = 0; i < DescribedCount(); ++i) handlers_[i]->DropRebuildable();
}

void HandlerSequence::DropColumns(bool all) {
  if (persist_ == nullptr) return;
  // Only subviews in memory can hold columns to drop; the others are not loaded for it.
  for (const auto& handler : handlers_) {
    if (!IsSubviewColumn(*handler)) continue;
    auto& column = static_cast<SubviewHandler&>(*handler);
    for (int row = 0; row < rows_; ++row) {
      if (HandlerSequence* subview = column.LoadedSubviewAt(row)) subview->DropColumns(all);
    }
  }
  int keep = all ? 0 : DescribedCount();
  for (int i = HandlerCount() - 1; i >= 0; --i) {
    if (i >= keep && handlers_[i]->IsPersistent()) {
      handlers_.erase(handlers_.begin() + i);
      ClearPropertyCache();
    }
  }
  if (all) persist_ = nullptr;
}

void HandlerSequence::ReleaseStructure() {
  if (node_ != nullptr) {
    Restructure(EmptyDescription(), false);
    node_ = nullptr;
    tree_.reset();
  }
  parent_ = nullptr;
}

void HandlerSequence::ExchangeRows(int row, HandlerSequence& other, int otherRow) {
  // Each row takes the other's values: announced, before anything changes, as a row set from it.
  const Cursor theirRow{&other, otherRow};
  const Cursor myRow{this, row};
  ChangeNotice mineNotice(*this, ChangeNotice::kSetRow, row);
  mineNotice.cursor = &theirRow;
  ChangeScope mineScope(mineNotice);
  ChangeNotice theirNotice(other, ChangeNotice::kSetRow, otherRow);
  theirNotice.cursor = &myRow;
  ChangeScope theirScope(theirNotice);

  Bytes mine;
  Bytes theirs;
  for (int i = 0; i < HandlerCount(); ++i) {
    Handler& here = *handlers_[i];
    Handler& there = *other.handlers_[i];
    if (IsSubviewColumn(here)) {
      static_cast<SubviewHandler&>(here).ExchangeSubview(row, static_cast<SubviewHandler&>(there), otherRow);
      continue;
    }
    here.GetBytes(row, mine, false);
    mine = Bytes(mine.Contents(), mine.Size(), true);
    there.GetBytes(otherRow, theirs, false);
    theirs = Bytes(theirs.Contents(), theirs.Size(), true);
    here.Set(row, theirs);
    there.Set(otherRow, mine);
  }
}

void HandlerSequence::Reparent(HandlerSequence& parent, int column) {
  parent_ = &parent;
  if (const Field* node = parent.ColumnNode(column)) {
    Restructure(*node, false);
  } else if (node_ != nullptr) {
    Restructure(EmptyDescription(), true);
  }
}

}  // namespace lodex
