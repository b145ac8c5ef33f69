// A storage: the view on a one-row root table whose columns are the
// top-level views, tied to a datafile through its persistence object.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/field.h"
#include "engine/io/lock_wait.h"
#include "engine/util/open_status.h"
#include "engine/util/storage_mode.h"
#include "engine/io/strategy.h"
#include "engine/io/stream.h"
#include "engine/db/view.h"

namespace lodex {

class AsideStore;
class FileStrategy;
class HandlerSequence;
class IndexCatalog;
class Persist;
class StorageIndexes;

// A change of layout's view (a new empty one unless the change is done) and how it went.
struct [[nodiscard]] LayoutResult {
  View view;
  LayoutStatus status;
};

// A storage handle. It holds one reference to its root; the root owns the
// persistence object, which owns (or borrows) the strategy. Rollback and
// SetAside replace the root: views taken before keep the old data.
// Not copyable: one handle per opened datafile.
class Storage : public View {
 public:
  // In memory: no file; commits fail.
  Storage();
  // On the named file opened in `mode`. A read-write or extend open creates
  // a missing file (0666 less the umask). When the file holds a datafile it
  // is loaded lazily; otherwise the storage starts empty and the first
  // commit appends a datafile at the file's end. The storage holds the lock
  // of its mode on the file while it is open (datafile_lock.h), waiting as
  // `wait` says for other opens to give way (lock_wait.h); when the file
  // cannot be opened or locked the storage is not open and OpenResult says why.
  Storage(const char* fileName, StorageMode mode, LockWait wait = {});
  // On a strategy this storage owns, loaded likewise when it is open.
  Storage(std::unique_ptr<Strategy> strategy, StorageMode mode);
  // On a strategy owned elsewhere. REQUIRES: it outlives the storage's root.
  Storage(Strategy& strategy, StorageMode mode);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  // The top-level view `name`; an empty one is added when missing. A root cell of another type
  // under that name is no view: the result is then a new empty view and the cell stays as it is.
  [[nodiscard]] View ViewNamed(std::string_view name);
  // The top-level view described by "name[fields]", created or restructured
  // as needed; a description without brackets removes that view and gives
  // an empty view. One nested deeper than kMaxNesting (field.h), or one
  // whose names the property registry cannot all take, changes nothing and
  // gives an empty view.
  [[nodiscard]] View GetAs(std::string_view description);
  // GetAs, with how it went: LayoutStatus::kRemoved for a description without brackets, and for
  // the refusals, which change nothing, their reason; kOutOfMemory when memory ran out, which
  // also changes nothing.
  LayoutResult ChangeLayout(std::string_view description);
  // The description of top-level view `name`, or of the whole root when the
  // name is empty. Empty text when there is no such view.
  [[nodiscard]] std::string Describe(std::string_view name = {});

  // The indexes declared over this storage's top-level views, kept current with them; the maps
  // their tables' changes changed are written with the next Commit or SaveTo.
  StorageIndexes& Indexes() const { return *indexes_; }
  // The same, as code outside the engine declares and searches them (query/index/index_search.h;
  // defined in query/index/storage_indexes.cc, as the members below are).
  IndexCatalog& DeclaredIndexes() const;

  // Writes the changes (see Persist::Commit); false when the strategy is not
  // usable, in read-only mode without aside store, when a write failed, when
  // another open kept the file longer than the storage's wait, or when the
  // file no longer holds the version loaded (LastStatus says which).
  // Changes sent to an aside store are durable only once its storage is
  // committed too, so a non-full commit also commits the aside storage when
  // that has a file (down the whole chain of aside stores), and fails when
  // that commit fails; an aside storage in memory just holds them.
  [[nodiscard]] bool Commit(bool full = false);
  // Lets the system take back the memory that reads and commits brought in and that the next use
  // builds or reads again: the pages of the file's map, the item starts of text columns whose
  // stored sizes describe them, and the free pages of the heap. A process that writes or reads a
  // large datafile in batches keeps its memory that of one batch when it calls this between them.
  void ReleaseMemory();
  // Rewrites the datafile as compactly as SaveTo writes it, in a new file that takes the old one's
  // place (compaction.h), after committing the changes. Only for a storage opened read-write on a
  // file, without an aside store. False when a step failed, leaving the file as it was (or, when
  // only the last step failed, replaced and whole); LastStatus says why.
  [[nodiscard]] bool Compact();
  // True when Compact may run: open read-write on a file, without an aside store.
  bool Compactable() const;
  // Discards every change and reloads; `full` also detaches the aside store.
  // False when the strategy is unusable or the reload met failures; also when
  // another open's commit kept the file longer than the storage's wait, which
  // changes nothing (LastStatus says so).
  [[nodiscard]] bool Rollback(bool full = false);
  // How the last Commit or Rollback went: kInUseByReader or kInUseByWriter
  // when it gave up waiting for another open of the file, kDamaged when the
  // file no longer held the version loaded, kSystem for any other failure.
  const OpenStatus& LastStatus() const { return status_; }
  // Sends later commits to `aside` instead of the file, then reloads through
  // it; false when the reload met failures. The aside store keeps a share
  // of `aside` until it is detached or this storage's root goes, so `aside`
  // stays usable (and commits on release only then) whoever else drops it.
  // Refused, changing nothing and returning false, when `aside` is null or
  // would make a cycle (see SetsAsideInto).
  [[nodiscard]] bool SetAside(std::shared_ptr<Storage> aside);
  // True when `aside` is this storage or receives, directly or through a
  // chain of aside stores, the commits of this storage: attaching this
  // storage as the aside store of `aside` would then close a cycle.
  bool SetsAsideInto(const Storage& aside) const;
  // The aside store that receives this storage's commits (SetAside), or null.
  const AsideStore* Aside() const;
  // Arranges a non-full commit when the root is released; returns the
  // previous setting.
  bool SetAutoCommit(bool flag);
  // True when releasing the root would commit: automatic commit is on and
  // the storage has somewhere to write (a file it may write, or an aside
  // store). A caller that must know whether the changes were kept commits
  // before releasing.
  bool CommitsOnRelease() const;
  // Replaces the root's contents by the view serialised in `stream`; false,
  // changing nothing, when the stream holds none. Also false, leaving the
  // storage empty, when the loaded rows do not fit in memory.
  [[nodiscard]] bool LoadFrom(Stream& stream);
  // Writes the whole storage to `stream` as a datafile; false when a write
  // failed. The storage's own columns stay attached to its file.
  [[nodiscard]] bool SaveTo(Stream& stream);

  // For a storage opened read-only on a datafile whose latest version is damaged (a commit torn
  // by a crash): loads the latest version of the file that reads back whole, every item of every
  // view within its datafile, searching the tails still in the file from the end back. Nothing is
  // written. An intact current version is kept. A file that holds no committed version (empty,
  // or killed during its first commit) opens empty, as a read-only open shows it. False, leaving
  // the storage damaged, when a damaged datafile has no version that reads back whole, or when
  // the storage is not read-only.
  [[nodiscard]] bool RecoverIntactVersion();

  // The number of free gaps in the datafile and their total bytes, or -1 in
  // the modes that keep no free-space map (read-only and extend).
  [[nodiscard]] int FreeSpace(int64_t& bytes) const;
  // The free-space map of the datafile as its boundaries in order: the end of the empty range the
  // map starts with (0), the start and end of each free gap, and the used limit, from which on all
  // is free. False, leaving `bounds` empty, when the storage is not open or its mode keeps no map.
  [[nodiscard]] bool FreeBounds(std::vector<int32_t>& bounds) const;

  // Where the datafile held in the named file ends, found from the file's end (the file may hold
  // other bytes before it), without loading anything. `opened` is false when the file could not be
  // opened for reading; `end` is -1 when it holds no datafile.
  struct DatafileEnd {
    bool opened = false;
    int32_t end = -1;
  };
  static DatafileEnd FindDatafileEnd(const char* fileName);
  // True when the strategy reaches a file (or buffer).
  bool IsOpen() const;
  // How opening the named file went (success for storages made otherwise).
  const OpenStatus& OpenResult() const { return openResult_; }
  // True when loading found the datafile damaged: only its readable part is
  // shown.
  bool IsDamaged() const;
  Strategy& StrategyOf() const;
  Persist& PersistOf() const;

 private:
  // Makes a new root owning `persist` and loads it when the strategy is
  // open.
  void Start(std::unique_ptr<Persist> persist);
  // Reloads the file into a new root, read from the datafile whose tail ends at `end` (an
  // absolute offset), or from the one the file's end leads to when `end` is negative.
  void ReloadEndingAt(int32_t end);
  HandlerSequence& Root() const;
  // Goes on with the file of `file`, which holds this storage's data: reloads from it and lets the
  // current file go.
  void SwitchTo(std::unique_ptr<FileStrategy> file);
  friend class Compaction;

  // The declared indexes are made of views and kept in the layer above the storage
  // (query/index/storage_indexes.cc defines these three), so that the storage includes none of
  // their headers.
  struct IndexesDeleter {
    void operator()(StorageIndexes* indexes) const;
  };
  // Sets up the indexes of the current root, replacing those of the one before.
  void OpenIndexes();
  // Writes the maps the tables' changes changed, as a commit or save does first.
  void StoreIndexes();

  Persist* persist_;
  // Destroyed before the root it watches, which the base class holds.
  std::unique_ptr<StorageIndexes, IndexesDeleter> indexes_;
  // The strategy of a storage opened on a file by name, else null.
  FileStrategy* file_ = nullptr;
  OpenStatus openResult_;
  OpenStatus status_;
};

}  // namespace lodex
