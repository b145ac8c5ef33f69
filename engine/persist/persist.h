// The persistence object of one storage: its file access strategy, open
// mode, free-space map, the saved table of contents of the current version,
// the optional aside store and the automatic-commit switch. It loads a root
// table from a datafile and commits the root's changes back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/persist/allocator.h"
#include "engine/persist/save_context.h"
#include "engine/format/datafile_layout.h"
#include "engine/util/open_status.h"
#include "engine/table/sequence.h"
#include "engine/table/table_store.h"
#include "engine/util/storage_mode.h"
#include "engine/io/strategy.h"
#include "engine/io/stream.h"

namespace lodex {

class AsideTarget;
class Column;
class HandlerSequence;
class SaveContext;

class Persist final : public TableStore, private AsideSource {
 public:
  // A persist on a strategy it owns, or on one owned elsewhere (which must
  // outlive it), in `mode` (a free-space map only in kReadWrite).
  Persist(std::unique_ptr<Strategy> strategy, StorageMode mode);
  Persist(Strategy& strategy, StorageMode mode);
  Persist(const Persist&) = delete;
  Persist& operator=(const Persist&) = delete;
  ~Persist();

  Strategy& GetStrategy() const override { return *strategy_; }
  StorageMode Mode() const { return mode_; }
  // The free-space map: present in read-write mode, null otherwise.
  Allocator* GetAllocator() const { return allocator_.get(); }

  // Called for every column reference read from a structure entry: records
  // the column's file bytes as used, and empties a column whose bytes would
  // lie outside the datafile, marking the datafile damaged, so that nothing
  // outside it is ever read. Columns in the aside store (negative positions)
  // read through the strategy's aside source, which this persist is while an
  // aside store is attached; one larger than its aside row describes is
  // emptied the same way.
  void LocationRead(Column& column) override;

  // False, marking the datafile damaged, when a structure entry claims more
  // rows than 1-bit columns of the datafile could hold (8 per byte) plus a
  // margin of 2^20 rows: such an entry is taken to end there. A table with a
  // subview column keeps an entry of at least `entryBytes` bytes per row in
  // the datafile (0: no such column), which bounds its rows far tighter: a
  // count its entries cannot back would make a subview for every row.
  [[nodiscard]] bool PlausibleRowCount(int32_t rows, int entryBytes) const override;
  // The rows a datafile of this length can plausibly hold: 8 per byte plus the margin above.
  int64_t RowBudget() const override;

  // Finds the datafile from the end of the file (or from the end LoadEndingAt
  // names) and attaches `toc` to its table of contents; an older-layout
  // datafile has none and leaves `toc` unattached. Without a datafile the
  // base moves to the file's end (a first commit appends one there) and the
  // result is false.
  [[nodiscard]] bool LocateRoot(Column& toc);
  // True when a file whose end leads to no tail starts with a header whose recorded end does hold
  // one: a datafile whose last record was torn, which must open damaged rather than as a file
  // holding no datafile yet (which a commit would then write over).
  [[nodiscard]] bool LostItsEnd();

  // True when the last Load located a datafile; false when the file holds none (or its end was
  // lost), or before any Load.
  bool FoundDatafile() const { return end_ > 0; }

  // Makes the next Load take the datafile whose tail ends at `end` (an absolute offset in the
  // file) instead of the one the file's end leads to.
  void LoadEndingAt(int32_t end) { loadEnd_ = end; }
  // Reads every item of every table below `root`, parsing each subview column: true when a
  // datafile was found and the whole version lies within it and reads back without damage or
  // read failure.
  [[nodiscard]] bool ReadsWhole(HandlerSequence& root);

  // Brings the root table back from the datafile: its description and row
  // count, and each column attached (not read) at its place; a datafile of
  // the older layout is read through LoadOlderLayout. Without a datafile
  // the root stays empty. A damaged datafile loads its readable part and
  // marks the strategy damaged. When the version lock cannot be taken
  // within the file's wait the root stays empty, Status() says why, and
  // every commit of this persist is refused.
  void Load(HandlerSequence& root);

  // Writes the root's changes: in place (read-write), appended (extend), or
  // to the aside store; `full` refuses the aside store. True when nothing
  // failed. A failure leaves the previous version intact on disk and the
  // changes in memory, for the next commit. Refused, writing nothing, when
  // the version lock is not had within the file's wait (in use), or when the
  // file no longer holds the version this persist loaded or last wrote: its
  // size or header changed (another program cut or rewrote it), which marks
  // the datafile damaged, as the unchanged columns it would refer to are
  // gone.
  [[nodiscard]] bool Commit(HandlerSequence& root, bool full);
  // How the last load or commit went: kInUseBy* when it gave up waiting for
  // the version lock, kDamaged when a commit found the file changed under
  // it, kSystem for a failed lock or write.
  const OpenStatus& Status() const { return status_; }

  // A persist for reloading the same datafile into a new root: it takes
  // over the strategy, the mode, the automatic-commit switch and (unless
  // `full`) the aside store, with a fresh free-space map. It consumes this
  // persist (call it on std::move(persist)), which is left without strategy
  // and must not be used again. REQUIRES: the root that owns this persist has
  // let go of its stored columns (HandlerSequence::DropColumns(true)).
  std::unique_ptr<Persist> Reopen(bool full) &&;

  // As Reopen, without aside store, onto `strategy`, which holds the same data: this persist keeps
  // its own strategy, which goes with it.
  std::unique_ptr<Persist> ReopenOn(std::unique_ptr<Strategy> strategy) &&;

  // The number of free gaps and their total bytes; -1 without a free-space
  // map.
  int FreeSpace(int64_t& bytes) const;

  // Stores the automatic-commit switch; returns the previous setting.
  bool SetAutoCommit(bool flag);
  // True when the switch is set and a commit has somewhere to go: a file
  // this persist may write, or an aside store.
  bool CommitsOnRelease() const;
  // The root is being released: commits it when CommitsOnRelease.
  void OnRootRelease(HandlerSequence& root) override;

  // Directs later commits into `aside` (null detaches it).
  void SetAside(std::unique_ptr<AsideTarget> aside);
  AsideTarget* Aside() const { return aside_.get(); }

  // The serialised datafile of `root` written to `stream`, columns in walk
  // order behind the header, the table of contents last. False when a write
  // to the stream failed.
  [[nodiscard]] static bool SaveTo(HandlerSequence& root, bool bigEndian, Stream& stream);
  // A read-only root loaded from the datafile serialised in `stream`, or
  // null when the stream holds none.
  static SequenceRef<HandlerSequence> LoadFrom(Stream& stream);

 private:
  // kFailed: the previous version is the one on disk. kFailedMaybeLive: a write failed once the
  // pointer to the new version had been written, so either version may be the one on disk.
  enum class CommitResult { kFailed, kFailedMaybeLive, kEmpty, kUnchanged, kWritten };

  // The two passes of a commit to the file whose datafile currently ends at
  // `end` (relative to its start).
  CommitResult SaveAll(SaveContext& context, HandlerSequence& root, int32_t end);
  // The layout pass: places every column and returns the new table of
  // contents, built in `toc`.
  static std::vector<uint8_t> LayOut(SaveContext& context, HandlerSequence& root, Column& toc);
  // Where the new tail goes: over the old one when everything fit below the
  // old end; otherwise at the new end, behind a skip mark that keeps the old
  // version findable until the switch, with a header (new datafile) or a
  // growth marker at the old end. -1 when a write failed.
  int32_t PlaceTail(SaveContext& context, int32_t end, int32_t limit);
  // Behind what the new version uses and the room its newly placed columns keep to grow: where a
  // tail that does not go over the old one is put; -1 past the format's limit.
  static int32_t TailLimit(SaveContext& context);
  // The write pass: writes the changed columns, then makes them live with
  // the pointer and (read-write mode or a new datafile) the header, each
  // behind a flush; then settles the tail. `end` is the old end.
  CommitResult WriteVersion(SaveContext& context, HandlerSequence& root, Column& toc,
                            int32_t tail, int32_t end);
  // The table of contents as its pointer records it.
  struct TocRecord {
    int32_t length;
    int32_t position;
  };
  // The map of the new version once it is live, made ready before it is (read-write mode, a
  // file that can be cut, the tail at its end); none otherwise.
  std::optional<Allocator> SettledSpace(SaveContext& context, int32_t tail, int32_t end);
  // Once the new version is live: when it ends, with the room its last column keeps to grow, at
  // least a tail's length below `tail`, writes a second tail of the version there and a header
  // that names it, and makes `settled` the new version's map. Returns where the file is then cut,
  // or -1 when the tail stays (a failure is counted).
  int32_t SettleTail(SaveContext& context, Allocator& settled, TocRecord toc, int32_t tail);
  // Takes the version that is now on disk into use: columns attached at
  // their new places, no pointer into the old map left, the file cut to
  // `cutAt` when that is >= 0, the map rebuilt.
  void Switch(SaveContext& context, HandlerSequence& root, int32_t cutAt);
  // Sends the changed columns and the table of contents to the aside store.
  bool CommitAside(HandlerSequence& root);
  static void MarkUsedBoth(SaveContext& context, int32_t position, int32_t length);
  // Marks used the skip marks between the physical end `end` and the live end.
  void KeepSkipMarks(SaveContext& context, int32_t end);

  // The file's size and first record, which a commit compares with those of
  // the version it replaces.
  struct FileState {
    int32_t size = -1;
    int32_t headerBytes = 0;
    Record header{};
    bool operator==(const FileState&) const = default;
  };
  FileState CurrentFileState();
  // True when the file still holds the version this persist loaded or last
  // wrote: the same size and first record. Reads nothing through the map.
  bool HoldsItsVersion();
  // Records `status` as the commit's result; true for a success.
  bool Finish(OpenStatus status);
  // Marks the datafile damaged and fails the commit for it.
  bool FinishDamaged();
  // Before a read-write commit: reads every table, so that the free-space
  // map knows each column of the current version, and drops temporary
  // columns.
  void ReadAllStored(HandlerSequence& root);

  // Records that the file bytes [position, position + length) belong to the
  // current version; without a free-space map it does nothing.
  void MarkUsed(int32_t position, int32_t length);
  // The length of the datafile found at load, or, when none was located,
  // what the strategy holds behind the base.
  int64_t DatafileLength() const;
  // Reads the table of contents that `toc` is attached to and sets the root
  // up from it. False, marking the datafile damaged, when it is unusable.
  bool LoadRoot(HandlerSequence& root, Column& toc);
  // Reads the root's entry from tocCopy_ (the file's table of contents, or
  // the aside store's latest); false and damaged when it does not read whole.
  bool PrepareRoot(HandlerSequence& root);
  // Sets the root up from a datafile of the older layout, whose root entry
  // lies at the strategy's root position: description, then every
  // property's data read through OldDefine. Every byte of the file counts as
  // used, so the first commit writes a datafile of the current layout
  // behind it. Marks the datafile damaged when the entry is unusable.
  void LoadOlderLayout(HandlerSequence& root);
  // The bytes of aside row `row`, read over the datafile's own bytes.
  std::vector<uint8_t> AsideBytes(int32_t row, int32_t size) override;

  std::unique_ptr<Strategy> ownedStrategy_;
  Strategy* strategy_;
  StorageMode mode_;
  std::unique_ptr<Allocator> allocator_;
  std::vector<uint8_t> tocCopy_;
  std::unique_ptr<AsideTarget> aside_;
  bool autoCommit_ = false;
  // The end of the datafile found at load, relative to its start (0 when
  // the file holds none yet).
  int32_t end_ = 0;
  // Where Load looks for the datafile's end: -1 for the file's end (see LoadEndingAt).
  int32_t loadEnd_ = -1;
  // The file as this persist loaded or last committed it.
  FileState fileState_;
  OpenStatus status_;
  // True when the load gave up waiting for the version lock: the root holds
  // nothing of the file, so no commit may write it.
  bool loadRefused_ = false;
  // The room the columns of the current version keep to grow behind them, which a commit gives
  // to other columns only when the file would grow otherwise (read-write mode).
  std::vector<SaveContext::Range> reserves_;
  // Those of the version a commit writes, taken into use when it succeeds.
  std::vector<SaveContext::Range> nextReserves_;
  // True when the current version came from the aside store, so the file's
  // own version references bytes that the free-space map does not know.
  bool loadedFromAside_ = false;
};

}  // namespace lodex
