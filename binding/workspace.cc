#include "binding/workspace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/path_grammar.h"
#include "binding/tcl_private.h"
#include "engine/util/compare.h"
#include "engine/table/field.h"
#include "engine/db/row.h"

namespace lodextcl {
namespace {

// Storages opened with -shared, visible to every interpreter of the process.
std::vector<StorageItem*>& sharedStorages() {
  static std::vector<StorageItem*> shared;
  return shared;
}

// The number of storage items made so far in the process: a text whose tag was not open may
// name one of them now.
int storagesOpened = 0;

// True when the text is the prefix followed by decimal digits alone.
bool isPrefixAndRow(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                     [](char c) { return isDigit(static_cast<unsigned char>(c)); });
}

// The automatic commits at a workspace's release that failed in this process.
int releaseCommitsFailed = 0;

// Says on standard error that the automatic commit of `item` failed as its workspace went: no
// script is left to be told, and its changes are lost.
void reportFailedReleaseCommit(const StorageItem& item) {
  ++releaseCommitsFailed;
  const std::string text = std::string(msg::kReleaseCommitFailed) + " \"" + item.tag() + "\" (" +
                           item.fileName() + "): " + msg::kCommitFailed + "\n";
  Tcl_Channel channel = Tcl_GetStdChannel(TCL_STDERR);
  if (channel != nullptr && Tcl_WriteChars(channel, text.c_str(), -1) >= 0 &&
      Tcl_Flush(channel) == TCL_OK) {
    return;
  }
  std::fputs(text.c_str(), stderr);
}

constexpr int kInitialTemporaryRows = 16;

lodex::Property temporaryRowProperty() { return lodex::Property('V', kTemporaryRowsView); }

}  // namespace

StorageItem::StorageItem(Workspace& owner, int slot, std::string tag, std::string fileName,
                         std::shared_ptr<lodex::Storage> storage)
    : owner_(owner),
      slot_(slot),
      tag_(std::move(tag)),
      fileName_(std::move(fileName)),
      storage_(std::move(storage)) {
  ++storagesOpened;
  bumpLayoutGeneration();
}

StorageItem::~StorageItem() {
  for (RowPrefix& prefix : rowPrefixes_) prefix.path.reset();
  while (!paths_.empty()) paths_.front()->orphan();
  bumpLayoutGeneration();
  // An unfinished transaction is never stored: releasing the storage must not commit it.
  if (inTransaction_) static_cast<void>(storage_->SetAutoCommit(false));
}

bool StorageItem::commit(bool full) {
  detachPaths(*this);
  for (StorageItem* other : owner_.openStorages()) {
    if (other != this && storage_->SetsAsideInto(other->storage())) detachPaths(*other);
  }
  return storage_->Commit(full);
}

bool StorageItem::commitBeforeRelease() {
  if (inTransaction_ || !storage_->CommitsOnRelease()) return true;
  if (!commit(false)) return false;
  // With no other holder (an aside store's user) to change it before it goes, the release would
  // only walk the whole storage again to find nothing to write.
  if (storage_.use_count() == 1) static_cast<void>(storage_->SetAutoCommit(false));
  return true;
}

std::vector<std::string> StorageItem::viewNames() const {
  const std::unique_ptr<lodex::Field> root = lodex::Field::Parse("[" + storage_->Describe() + "]");
  std::vector<std::string> names;
  for (int i = 0; i < root->ColumnCount(); ++i) names.push_back(root->Column(i).Name());
  return names;
}

bool StorageItem::hasView(std::string_view name) const {
  for (const std::string& view : viewNames()) {
    if (lodex::CompareNoCase(view, name) == 0) return true;
  }
  return false;
}

bool StorageItem::mayHoldView(std::string_view name) const {
  const int column = storage_->PropertyIndexByName(name);
  return column < 0 || storage_->PropertyAt(column).Type() == 'V';
}

int StorageItem::pathGeneration() const {
  return isScratch() ? generation_ + storagesOpened : generation_;
}

ObjectPath* StorageItem::findByRowPrefix(std::string_view text, std::size_t& used) const {
  for (const RowPrefix& prefix : rowPrefixes_) {
    if (prefix.path != nullptr && isPrefixAndRow(text, prefix.text) && prefix.path->isCurrent()) {
      used = prefix.text.size();
      return prefix.path.get();
    }
  }
  return nullptr;
}

void StorageItem::rememberRowPrefix(ObjectPath& path, std::string_view text, std::size_t used) {
  const bool rowFollows = used < text.size() && isDigit(static_cast<unsigned char>(text[used]));
  if (isScratch() || !rowFollows || path.leadsNowhere()) return;
  const std::string_view prefix = text.substr(0, used);
  auto same = std::find_if(rowPrefixes_.begin(), rowPrefixes_.end(),
                           [&](const RowPrefix& entry) { return entry.text == prefix; });
  if (same == rowPrefixes_.end()) {
    same = rowPrefixes_.begin() + static_cast<std::ptrdiff_t>(nextRowPrefix_);
    nextRowPrefix_ = (nextRowPrefix_ + 1) % kRowPrefixes;
  }
  RowPrefix& entry = *same;
  path.addRef();
  entry.path.reset(&path);
  entry.text.assign(prefix);
}

bool StorageItem::holdsTable(const lodex::Sequence& table) const {
  if (table.LiesWithin(*storage_->GetSequence())) return true;
  return this == &owner_.scratch() && table.LiesWithin(*owner_.temporaryRows().GetSequence());
}

Tcl_Obj** KeptList::spares(int count) {
  const auto size = static_cast<std::size_t>(count);
  if (spares_.size() < size) spares_.resize(size, nullptr);
  return spares_.data();
}

namespace {

// Makes `value`, whose reference passes to the spares, the spare in `place`.
void keepSpare(Tcl_Obj*& place, Tcl_Obj* value) {
  if (place != nullptr) Tcl_DecrRefCount(place);
  place = value;
}

}  // namespace

bool KeptList::refill(int count, Tcl_Obj* const values[]) {
  if (listType_ != nullptr && list_->typePtr == listType_) {
    // In place, as Tcl_ListObjReplace does it when no duplicate shares the elements and they fit.
    List* elements = ListRepPtr(list_);
    if (elements->refCount == 1 && elements->maxElemCount >= count) {
      Tcl_Obj** slots = &elements->elements;
      const int before = elements->elemCount;
      Tcl_Obj** kept = spares(count);
      for (int i = 0; i < count; ++i) {
        Tcl_IncrRefCount(values[i]);
        // The list's reference to the element it replaces passes to the spares.
        if (i < before) keepSpare(kept[i], slots[i]);
        slots[i] = values[i];
      }
      for (int i = count; i < before; ++i) Tcl_DecrRefCount(slots[i]);
      elements->elemCount = count;
      if (list_->bytes != nullptr) Tcl_InvalidateStringRep(list_);
      return true;
    }
  }
  // Tcl_ListObjReplace copies the elements first when a duplicate shares them.
  int length = 0;
  Tcl_Obj** replaced = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list_, &length, &replaced) != TCL_OK) return false;
  Tcl_Obj** kept = spares(count);
  for (int i = 0; i < count && i < length; ++i) {
    Tcl_IncrRefCount(replaced[i]);
    keepSpare(kept[i], replaced[i]);
  }
  return Tcl_ListObjReplace(nullptr, list_, 0, length, count, values) == TCL_OK;
}

KeptList::KeptList() : listType_(privateTclUsable() ? Tcl_GetObjType("list") : nullptr) {}

KeptList::~KeptList() {
  if (list_ != nullptr) Tcl_DecrRefCount(list_);
  for (Tcl_Obj* value : spares_) {
    if (value != nullptr) Tcl_DecrRefCount(value);
  }
}

void KeptList::takeSpares(int count, Tcl_Obj* values[]) {
  Tcl_Obj** kept = spares(count);
  for (int i = 0; i < count; ++i) {
    Tcl_Obj* value = kept[i];
    // A value the script still holds stays as it is.
    if (value != nullptr && value->refCount == 1) {
      // The spares' reference passes to the caller, who holds the value as Tcl holds a new one.
      value->refCount = 0;
      kept[i] = nullptr;
    } else {
      value = nullptr;
    }
    values[i] = value;
  }
}

Tcl_Obj* KeptList::fill(int count, Tcl_Obj* const values[]) {
  // Held by nothing else, the list can change unseen.
  if (list_ != nullptr && !Tcl_IsShared(list_) && refill(count, values)) return list_;
  Tcl_Obj* list = Tcl_NewListObj(count, values);
  Tcl_IncrRefCount(list);
  if (list_ != nullptr) Tcl_DecrRefCount(list_);
  list_ = list;
  return list;
}

Workspace::Workspace(Tcl_Interp* interp) : interp_(interp), temporaryHolds_(kInitialTemporaryRows) {
  for (int i = 0; i < kCommandCount; ++i) contexts_[i] = CommandContext{interp, this, i};
  slots_.push_back(
      std::make_unique<StorageItem>(*this, 0, "", "", std::make_shared<lodex::Storage>()));
  temporaryRows_.AddProperty(temporaryRowProperty());
  sizeTemporaryRows();
}

StorageItem* Workspace::storageHolding(const lodex::Sequence& table) const {
  for (const std::unique_ptr<StorageItem>& item : slots_) {
    if (item != nullptr && item->holdsTable(table)) return item.get();
  }
  return nullptr;
}

Workspace::~Workspace() {
  while (!slots_.empty()) {
    if (StorageItem* item = slots_.back().get(); item != nullptr) {
      if (!item->commitBeforeRelease()) {
        reportFailedReleaseCommit(*item);
        // The report stands: the release does not try again.
        static_cast<void>(item->storage().SetAutoCommit(false));
      }
      destroyStorage(*item);
    }
    slots_.pop_back();
  }
}

int Workspace::failedReleaseCommits() { return releaseCommitsFailed; }

Workspace* Workspace::of(Tcl_Interp* interp) {
  return static_cast<Workspace*>(Tcl_GetAssocData(interp, "lodextcl", nullptr));
}

StorageItem* Workspace::findStorage(std::string_view tag) const {
  for (const auto& item : slots_) {
    if (item != nullptr && item->tag() == tag) return item.get();
  }
  for (StorageItem* item : sharedStorages()) {
    if (item->tag() == tag) return item;
  }
  return nullptr;
}

ObjectPath* Workspace::findByLastRowPrefix(std::string_view text, int& row) const {
  const LastRowPrefix& last = lastRowPrefix_;
  const std::size_t used = last.text.size();
  if (last.path == nullptr || text.size() <= used ||
      std::memcmp(text.data(), last.text.data(), used) != 0) {
    return nullptr;
  }
  // Wrapping at 32 bits as atoiOf does.
  std::uint32_t number = 0;
  for (const char c : text.substr(used)) {
    if (!isDigit(static_cast<unsigned char>(c))) return nullptr;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (last.storagesOpened != storagesOpened || !last.path->isCurrent()) return nullptr;
  row = static_cast<int>(number);
  return last.path.get();
}

void Workspace::rememberLastRowPrefix(ObjectPath& path, std::string_view prefix) {
  if (lastRowPrefix_.path.get() != &path) {
    path.addRef();
    lastRowPrefix_.path.reset(&path);
  }
  lastRowPrefix_.text.assign(prefix);
  lastRowPrefix_.storagesOpened = storagesOpened;
}

std::vector<StorageItem*> Workspace::openStorages() const {
  std::vector<StorageItem*> storages;
  for (const auto& item : slots_) {
    if (item != nullptr) storages.push_back(item.get());
  }
  for (StorageItem* item : sharedStorages()) {
    if (&item->owner() != this) storages.push_back(item);
  }
  return storages;
}

StorageItem* Workspace::defineStorage(std::string_view tag, std::string_view fileName,
                                      const std::string& nativeName, const OpenOptions& options,
                                      lodex::OpenStatus& failure) {
  if (StorageItem* existing = findStorage(tag)) return existing;
  auto storage = fileName.empty()
                     ? std::make_shared<lodex::Storage>()
                     : std::make_shared<lodex::Storage>(nativeName.c_str(), options.mode,
                                                        options.wait);
  return defineStorage(tag, fileName, std::move(storage), options, failure);
}

StorageItem* Workspace::defineStorage(std::string_view tag, std::string_view fileName,
                                      std::shared_ptr<lodex::Storage> storage,
                                      const OpenOptions& options, lodex::OpenStatus& failure) {
  if (StorageItem* existing = findStorage(tag)) return existing;
  auto free = std::find(slots_.begin() + 1, slots_.end(), nullptr);
  const int slot = static_cast<int>(free - slots_.begin());
  if (free == slots_.end()) slots_.emplace_back();
  slots_[slot] = std::make_unique<StorageItem>(*this, slot, std::string(tag),
                                               std::string(fileName), std::move(storage));
  StorageItem& item = *slots_[slot];
  failure = item.storage().OpenResult();
  if (failure.Succeeded() && options.recover) (void)item.storage().RecoverIntactVersion();
  // A damaged datafile is refused like a missing one, so that no commit ever writes over it.
  if (failure.Succeeded() && item.storage().IsDamaged()) failure = {lodex::OpenFailure::kDamaged};
  if (!failure.Succeeded()) {
    destroyStorage(item);
    return nullptr;
  }
  if (options.shared) sharedStorages().push_back(&item);
  return &item;
}

void Workspace::destroyStorage(StorageItem& item) {
  std::unique_ptr<StorageItem> owned = std::move(slots_[item.slot()]);
  std::vector<StorageItem*>& shared = sharedStorages();
  shared.erase(std::remove(shared.begin(), shared.end(), &item), shared.end());
  if (shared.empty()) shared.shrink_to_fit();
}

int Workspace::acquireTemporaryRow() {
  auto free = std::find(temporaryHolds_.begin() + 1, temporaryHolds_.end(), 0);
  const int slot = static_cast<int>(free - temporaryHolds_.begin());
  if (free == temporaryHolds_.end()) {
    temporaryHolds_.resize(2 * temporaryHolds_.size() + 1);
    sizeTemporaryRows();
  }
  temporaryHolds_[slot] = 1;
  return slot;
}

void Workspace::holdTemporaryRow(int slot) {
  if (slot > 0 && slot < static_cast<int>(temporaryHolds_.size())) ++temporaryHolds_[slot];
}

void Workspace::releaseTemporaryRow(int slot) {
  if (slot <= 0 || slot >= static_cast<int>(temporaryHolds_.size())) return;
  if (--temporaryHolds_[slot] > 0) return;
  // An empty value leaves the row without a table: the next use makes a new one, without the
  // columns (and their types) of the row's former values.
  static_cast<void>(lodex::CellRef(temporaryRows_.RowAt(slot).AsCursor(), temporaryRowProperty())
                        .SetBytes(lodex::Bytes()));
}

void Workspace::sizeTemporaryRows() {
  temporaryRows_.SetSize(static_cast<int>(temporaryHolds_.size()));
}

}  // namespace lodextcl
