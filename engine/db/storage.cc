#include "engine/db/storage.h"

#include <cassert>
#include <utility>

#include "engine/db/compaction.h"
#include "engine/persist/allocator.h"
#include "engine/db/aside_store.h"
#include "engine/io/file_strategy.h"
#include "engine/port/os_file.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/out_of_memory.h"
#include "engine/persist/persist.h"
#include "engine/db/row.h"
#include "engine/format/end_scan.h"
#include "engine/format/tail_scan.h"

namespace lodex {

Storage::Storage() : Storage(std::make_unique<Strategy>(), StorageMode::kReadOnly) {}

Storage::Storage(const char* fileName, StorageMode mode, LockWait wait) {
  auto owned = std::make_unique<FileStrategy>();
  FileStrategy& file = *owned;
  file_ = &file;
  openResult_ = file.OpenLocked(fileName, mode, wait);
  Start(std::make_unique<Persist>(std::move(owned), mode));
  // A load that gave up waiting for another open's commit fails the open.
  if (openResult_.Succeeded() && !persist_->Status().Succeeded()) {
    openResult_ = persist_->Status();
    file.Close();
  }
}

Storage::Storage(std::unique_ptr<Strategy> strategy, StorageMode mode) {
  Start(std::make_unique<Persist>(std::move(strategy), mode));
}

Storage::Storage(Strategy& strategy, StorageMode mode) {
  Start(std::make_unique<Persist>(strategy, mode));
}

Storage::~Storage() = default;

void Storage::Start(std::unique_ptr<Persist> persist) {
  persist_ = persist.get();
  OpenIndexes();
  Reset(HandlerSequence::CreateRoot(std::move(persist)));
  if (persist_->GetStrategy().IsOpen()) persist_->Load(Root());
}

HandlerSequence& Storage::Root() const { return static_cast<HandlerSequence&>(*GetSequence()); }

View Storage::ViewNamed(std::string_view name) {
  return UnlessOutOfMemory([&] { return View(Root().ViewNamed(name).get()); }, [] { return View(); });
}

View Storage::GetAs(std::string_view description) { return ChangeLayout(description).view; }

LayoutResult Storage::ChangeLayout(std::string_view description) {
  return UnlessOutOfMemory(
      [&] {
        LayoutStatus status;
        View view(Root().GetAs(description, status).get());
        return LayoutResult{view, status};
      },
      [] { return LayoutResult{View(), LayoutStatus::kOutOfMemory}; });
}

std::string Storage::Describe(std::string_view name) {
  return UnlessOutOfMemory(
      [&] {
        std::optional<std::string> text;
        if (name.empty()) {
          text = Root().Describe();
        } else if (int col = PropertyIndexByName(name); col >= 0 && PropertyAt(col).Type() == 'V') {
          text = CellRef(RowAt(0).AsCursor(), PropertyAt(col)).GetView().Describe();
        }
        return text.value_or("");
      },
      std::string());
}

bool Storage::Commit(bool full) {
  status_ = {OpenFailure::kSystem};
  return UnlessOutOfMemory(
      [&] {
        StoreIndexes();
        const bool committed = IsOpen() && persist_->Commit(Root(), full);
        if (IsOpen()) status_ = persist_->Status();
        if (!committed) return false;
        // The aside store holds the changes in memory only until its own storage commits.
        const AsideStore* store = full ? nullptr : Aside();
        if (store == nullptr || !store->StorageOf().IsOpen()) return true;
        Storage& aside = store->StorageOf();
        if (aside.Commit(false)) return true;
        status_ = aside.LastStatus();
        return false;
      },
      false);
}

void Storage::ReleaseMemory() {
  Root().DropRebuildableAll();
  StrategyOf().ReleaseMapPages();
  os::ReleaseFreeHeap();
}

bool Storage::Rollback(bool full) {
  status_ = {OpenFailure::kSystem};
  if (!IsOpen()) return false;
  Strategy& strategy = StrategyOf();
  strategy.ResetFailures();
  // Held across the reload, so that a refused lock leaves the current version as it is.
  const VersionHold hold(strategy, VersionUse::kRead);
  status_ = hold.Status();
  if (!hold.Held()) return false;
  // The old root gives up its stored columns (reading what it still needs
  // first); views taken from it before keep what they hold in memory.
  Root().DropColumns(true);
  assert(Root().PersistOf() == nullptr && "the old root reads nothing through the persist that goes");
  Start(std::move(*persist_).Reopen(full));
  return strategy.Failures() == 0;
}

bool Storage::Compact() {
  Compaction compaction(*this);
  const bool compacted = UnlessOutOfMemory([&] { return compaction.Run(); }, false);
  status_ = compacted ? OpenStatus{} : compaction.Status();
  return compacted;
}

bool Storage::Compactable() const {
  return file_ != nullptr && file_->IsOpen() && persist_->Mode() == StorageMode::kReadWrite && persist_->Aside() == nullptr;
}

void Storage::SwitchTo(std::unique_ptr<FileStrategy> file) {
  FileStrategy& next = *file;
  // As for a rollback: the old root lets go of the file before its persist goes with it.
  Root().DropColumns(true);
  Start(std::move(*persist_).ReopenOn(std::move(file)));
  file_ = &next;
}

bool Storage::SetAside(std::shared_ptr<Storage> aside) {
  if (aside == nullptr || aside->SetsAsideInto(*this)) return false;
  persist_->SetAside(std::make_unique<AsideStore>(std::move(aside)));
  return Rollback(false);
}

bool Storage::SetsAsideInto(const Storage& aside) const {
  for (const Storage* s = this; s != nullptr;) {
    if (s == &aside) return true;
    const AsideStore* store = s->Aside();
    s = store != nullptr ? &store->StorageOf() : nullptr;
  }
  return false;
}

// A storage hands its persist no other aside target than the store SetAside makes.
const AsideStore* Storage::Aside() const { return static_cast<const AsideStore*>(persist_->Aside()); }

bool Storage::SetAutoCommit(bool flag) { return persist_->SetAutoCommit(flag); }

bool Storage::CommitsOnRelease() const { return IsOpen() && persist_->CommitsOnRelease(); }

bool Storage::LoadFrom(Stream& stream) {
  return UnlessOutOfMemory(
      [&] {
        View loaded(stream);
        const std::optional<std::string> description = loaded.Describe();
        if (!description.has_value()) return false;
        return loaded.Size() == 1 && Root().ReplaceRoot(*description, loaded.RowAt(0).AsCursor());
      },
      false);
}

bool Storage::SaveTo(Stream& stream) {
  return UnlessOutOfMemory(
      [&] {
        StoreIndexes();
        return Persist::SaveTo(Root(), StrategyOf().IsSwapped(), stream);
      },
      false);
}

bool Storage::RecoverIntactVersion() {
  if (!IsOpen() || persist_->Mode() != StorageMode::kReadOnly) return false;
  Strategy& strategy = StrategyOf();
  // A file without a datafile (empty, or a first commit that never finished) holds no version to
  // recover: it opens as empty as a read-only open shows it, unless an intact tail lies inside.
  const bool holdsNoVersion = !strategy.IsDamaged() && !persist_->FoundDatafile();
  if (!strategy.IsDamaged() && persist_->ReadsWhole(Root())) return true;
  for (const int32_t end : FindTailEnds(strategy)) {
    ReloadEndingAt(end);
    if (!strategy.IsDamaged() && persist_->ReadsWhole(Root())) return true;
  }
  if (holdsNoVersion) {
    ReloadEndingAt(-1);
    return !strategy.IsDamaged();
  }
  strategy.MarkDamaged();
  return false;
}

void Storage::ReloadEndingAt(int32_t end) {
  Strategy& strategy = StrategyOf();
  strategy.ClearDamaged();
  strategy.ResetFailures();
  // As for a rollback: the old root lets go of the file before its persist loses the strategy.
  Root().DropColumns(true);
  assert(Root().PersistOf() == nullptr && "the old root reads nothing through the persist that goes");
  std::unique_ptr<Persist> persist = std::move(*persist_).Reopen(true);
  if (end >= 0) persist->LoadEndingAt(end);
  Start(std::move(persist));
}

int Storage::FreeSpace(int64_t& bytes) const { return persist_->FreeSpace(bytes); }

bool Storage::FreeBounds(std::vector<int32_t>& bounds) const {
  bounds.clear();
  const Allocator* allocator = IsOpen() ? persist_->GetAllocator() : nullptr;
  if (allocator == nullptr) return false;
  // Without the start of the first range, always 0, and the open end of the last.
  const std::vector<int32_t>& ints = allocator->Ints();
  bounds.assign(ints.begin() + 1, ints.end() - 1);
  return true;
}

Storage::DatafileEnd Storage::FindDatafileEnd(const char* fileName) {
  FileStrategy strategy;
  DatafileEnd found;
  found.opened = strategy.Open(fileName, StorageMode::kReadOnly);
  if (found.opened) found.end = LocateData(strategy, -1);
  return found;
}

bool Storage::IsOpen() const { return StrategyOf().IsOpen(); }

bool Storage::IsDamaged() const { return StrategyOf().IsDamaged(); }

Strategy& Storage::StrategyOf() const { return persist_->GetStrategy(); }

Persist& Storage::PersistOf() const { return *persist_; }

}  // namespace lodex
