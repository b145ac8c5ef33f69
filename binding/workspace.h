// The per-interpreter registry of open storages: tags mapped to engine storages, the scratch
// storage that holds temporary rows, and the process-wide list of shared storages.
//
// Threads. Every interpreter that uses the binding runs on one thread, the thread that first
// loaded the package; a load from any other thread is refused. Nothing in the binding is locked:
// the process-wide state (the shared-storage list, the layout generation, the cache of resolved
// property words, the names of view objects and memo channels) and each storage's paths and
// generation are plain variables that only that thread touches. Engine storages and views count
// their references without atomics, so they never cross to another thread; the engine's
// property registry is the only state it locks.
#pragma once

#include <tcl.h>

#include <array>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/command_context.h"
#include "binding/object_path.h"
#include "engine/query/index/index_search.h"
#include "engine/db/storage.h"

namespace lodextcl {

class ObjectPath;
class Workspace;

// How a storage is opened: its mode, whether every interpreter of the process
// sees it, and how long the open waits for other opens of the file to give way.
struct OpenOptions {
  lodex::StorageMode mode = lodex::StorageMode::kReadWrite;
  bool shared = false;
  // Open read-only at the latest version of the datafile that reads back whole.
  bool recover = false;
  // Named by -timeout; see lodex::LockWait for the waits of an open that names none.
  lodex::LockWait wait;
};

// One open storage under a tag (compared case-sensitively). Owned by its workspace's slot.
class StorageItem {
 public:
  // Takes the engine storage, opened on the file `fileName` (or in memory, with no file name).
  StorageItem(Workspace& owner, int slot, std::string tag, std::string fileName,
              std::shared_ptr<lodex::Storage> storage);
  StorageItem(const StorageItem&) = delete;
  StorageItem& operator=(const StorageItem&) = delete;
  // Orphans every path of the item, then releases its share of the storage, which commits when
  // automatic commit is on and no other storage still sets its changes aside into it.
  ~StorageItem();

  const std::string& tag() const { return tag_; }
  const std::string& fileName() const { return fileName_; }
  lodex::Storage& storage() const { return *storage_; }
  // A share of the storage, for an owner that must keep it open beyond this item (an aside store).
  const std::shared_ptr<lodex::Storage>& sharedStorage() const { return storage_; }
  Workspace& owner() const { return owner_; }
  int slot() const { return slot_; }

  // The names of the top-level views in structure order. Views removed by a layout change are
  // gone from the structure even while their columns still hold data in memory.
  std::vector<std::string> viewNames() const;
  bool hasView(std::string_view name) const;
  // False when the root row holds a cell of another type than subview under that name (a script
  // can write one there): only the root's subview columns are top-level views.
  bool mayHoldView(std::string_view name) const;

  // True while `table` belongs to this storage: it lies within the storage's root or, for the
  // scratch storage, within the temporary rows. A rollback, load or layout change that replaced a
  // table leaves the old one outside.
  bool holdsTable(const lodex::Sequence& table) const;

  // The indexes declared in the storage, which select searches use.
  lodex::IndexCatalog& indexes() { return storage_->DeclaredIndexes(); }

  // The paths made through this storage; ObjectPath keeps its own entry up to date.
  std::list<ObjectPath*>& paths() { return paths_; }

  // The storage's path generation: a path made under another one is re-parsed before use. It
  // grows when rows or views of this storage may have moved; the scratch storage's also grows
  // whenever any storage is opened, as its paths are texts whose tag was not open.
  int pathGeneration() const;
  void bumpPathGeneration() { ++generation_; }

  // Texts that differ only in a trailing row number (db.t!0, db.t!1, ...) share one parse of
  // their prefix. findByRowPrefix returns the current path parsed from a text that began with
  // the same characters up to its row number when `text` is that prefix followed by digits
  // alone, setting `used` to the prefix's length; null otherwise. rememberRowPrefix keeps a hold
  // on the path parsed from `text`, of which `used` characters went into it, when a row number
  // follows them. The few latest prefixes are kept; the scratch storage keeps none, as its paths
  // hold temporary rows.
  ObjectPath* findByRowPrefix(std::string_view text, std::size_t& used) const;
  void rememberRowPrefix(ObjectPath& path, std::string_view text, std::size_t used);

  // Commits the storage, first dropping the cached views of its paths and of the paths of every
  // storage that receives its changes aside (those commit with it). False when the commit failed.
  bool commit(bool full);
  // Makes now the commit that releasing the storage would make (automatic commit on and no
  // transaction running), so that its outcome is known; after it succeeded the release commits no
  // more unless another holder still shares the storage. True when it succeeded or none is due.
  // Called just before the item is destroyed.
  bool commitBeforeRelease();
  // Lets the system take back the pages of the file's map that reads brought in and the item
  // starts the storage can build again, so that a command passing once over many rows keeps its
  // resident memory that of one batch of them.
  void releaseMemory() const { storage_->ReleaseMemory(); }

  // Set while `lodex::file transaction` runs a script on this storage. An item released during
  // one (the script exits, or its interpreter is deleted) does not commit at release.
  bool inTransaction() const { return inTransaction_; }
  void setInTransaction(bool flag) { inTransaction_ = flag; }

 private:
  // A path through a text's part before its row number, and that part.
  struct RowPrefix {
    std::string text;
    PathHold path;
  };
  static constexpr std::size_t kRowPrefixes = 4;

  bool isScratch() const { return slot_ == 0; }

  Workspace& owner_;
  int slot_;
  std::string tag_;
  std::string fileName_;
  std::list<ObjectPath*> paths_;
  std::shared_ptr<lodex::Storage> storage_;
  bool inTransaction_ = false;
  int generation_ = 0;
  std::array<RowPrefix, kRowPrefixes> rowPrefixes_;
  std::size_t nextRowPrefix_ = 0;
};

// A list that a command returns anew on every call (lodex::get's values of one row), kept from
// one call to the next: once the script has let go of the list returned last, the next call fills
// that list again instead of making one and freeing the old. It holds the values of its last
// fill until then, and the elements a fill replaced as spares, one per position: a script that
// takes the values into variables lets go of them when it reads the next row, so the call after
// that finds them held by the spares alone and makes its values in them.
class KeptList {
 public:
  KeptList();
  KeptList(const KeptList&) = delete;
  KeptList& operator=(const KeptList&) = delete;
  ~KeptList();

  // For each of the first `count` positions, the spare value that nothing but this list holds,
  // given to the caller as a new value (no reference held, so that freeing a value it did not
  // use frees it), or null.
  void takeSpares(int count, Tcl_Obj* values[]);

  // A list of the `count` values, each of which gains a reference: the kept list when nothing
  // else holds it, otherwise a new one, kept from then on.
  Tcl_Obj* fill(int count, Tcl_Obj* const values[]);

 private:
  // Replaces the elements of the kept list, held by nothing else; false when it could not.
  bool refill(int count, Tcl_Obj* const values[]);
  // The spares of the first `count` positions.
  Tcl_Obj** spares(int count);

  Tcl_Obj* list_ = nullptr;
  // Each holds a reference, or is null.
  std::vector<Tcl_Obj*> spares_;
  // Tcl's list type, whose elements refill replaces in place; null where the binding keeps to
  // Tcl's public calls.
  const Tcl_ObjType* const listType_;
};

// The binding's state in one interpreter. Slot 0 always holds the scratch storage (tag "", in
// memory), which receives temporary rows and every path whose tag is not open.
class Workspace {
 public:
  explicit Workspace(Tcl_Interp* interp);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  // Destroys the storage items from the last slot down to slot 0, each after the commit its
  // release would make: one that fails is reported on standard error and counted (see
  // failedReleaseCommits), and not tried again.
  ~Workspace();

  // The automatic commits at the release of a workspace that failed in this process so far.
  static int failedReleaseCommits();

  // The workspace associated with the interpreter, or null before the package was loaded there.
  static Workspace* of(Tcl_Interp* interp);

  Tcl_Interp* interp() const { return interp_; }
  CommandContext& context(int number) { return contexts_[number]; }
  // The list lodex::get returns the values of several properties in.
  KeptList& rowValues() { return rowValues_; }

  // The storage with exactly this tag: own slots in slot order, then the shared list.
  StorageItem* findStorage(std::string_view tag) const;
  // The row prefix a text last took (StorageItem::findByRowPrefix), tried before the text's tag
  // is looked up: texts such as db.t!$k, made anew for every row, then cost one comparison and
  // the parse of their digits, which gives `row` as atoiOf would. Null unless the text is that
  // prefix followed by digits alone and its path is current; forgotten once any storage is
  // opened, which may take the tag over.
  ObjectPath* findByLastRowPrefix(std::string_view text, int& row) const;
  void rememberLastRowPrefix(ObjectPath& path, std::string_view prefix);
  // Every storage findStorage may find, each once: the own slots, then the shared storages of
  // other workspaces.
  std::vector<StorageItem*> openStorages() const;
  // The storage registered under the tag, or a new one in the first free slot (joining the shared
  // list when `options.shared`; with `options.recover`, read-only at the file's last version that
  // reads back whole). `fileName` is the name the script gave, `nativeName` the one the engine
  // opens. Null when a file was named and the engine could not open it, or found its datafile
  // damaged; `failure` then says why.
  StorageItem* defineStorage(std::string_view tag, std::string_view fileName,
                             const std::string& nativeName, const OpenOptions& options,
                             lodex::OpenStatus& failure);
  // As defineStorage, on a storage the caller opened (a datafile read into memory).
  StorageItem* defineStorage(std::string_view tag, std::string_view fileName,
                             std::shared_ptr<lodex::Storage> storage, const OpenOptions& options,
                             lodex::OpenStatus& failure);
  // Closes the storage: its paths are orphaned, its slot cleared, it leaves the shared list.
  // REQUIRES: the item belongs to this workspace.
  void destroyStorage(StorageItem& item);

  StorageItem& scratch() const { return *slots_[0]; }
  // The storage of this workspace's slots that holds `table`, or null.
  StorageItem* storageHolding(const lodex::Sequence& table) const;
  // The occupied slots, the scratch storage first; empty slots hold null.
  const std::vector<std::unique_ptr<StorageItem>>& slots() const { return slots_; }

  // Reserves a free temporary-row slot (1 and up) with one hold on it and returns its number; the
  // scratch storage's view of temporary rows grows with the slot map.
  int acquireTemporaryRow();
  // Adds a hold on a slot of the map (a free one is taken into use).
  void holdTemporaryRow(int slot);
  // Drops a hold; the last one frees the slot and gives its row a new empty table, so that the
  // next temporary row there holds exactly its own properties and types.
  void releaseTemporaryRow(int slot);
  // The view whose row i holds, in its one subview property, the values of temporary-row slot i.
  // It belongs to no storage: its tables keep every property written to them.
  const lodex::View& temporaryRows() const { return temporaryRows_; }

 private:
  void sizeTemporaryRows();

  Tcl_Interp* interp_;
  std::array<CommandContext, kCommandCount> contexts_;
  std::vector<std::unique_ptr<StorageItem>> slots_;
  // The number of paths holding each temporary-row slot; 0 for a free slot.
  std::vector<int> temporaryHolds_;
  lodex::View temporaryRows_;
  struct LastRowPrefix {
    std::string text;
    PathHold path;
    int storagesOpened = -1;  // the count of storages made in the process when it was taken
  };
  LastRowPrefix lastRowPrefix_;
  KeptList rowValues_;
};

// The name under which the scratch storage shows the temporary rows, and their per-row subview
// property: slot i's values live in the subview of row i, so the path text "._!i._" designates them.
inline constexpr const char* kTemporaryRowsView = "_";
inline constexpr const char* kTemporaryRowFormat = "._!%d._";

}  // namespace lodextcl
