// lodex::file: opening and closing storages under tags, and the storage-level operations.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/channel_stream.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/mounted_file.h"
#include "binding/native_name.h"
#include "binding/object_path.h"
#include "binding/path_grammar.h"
#include "binding/workspace.h"

namespace lodextcl {
namespace {

enum Subcommand {
  kOpen, kEnd, kClose, kCommit, kRollback, kLoad, kSave, kViews, kAside, kAutocommit, kSpace,
  kTransaction, kCompact
};
constexpr const char* kSubcommands[] = {"open",  "end",         "close",   "commit",  "rollback",
                                        "load",  "save",        "views",   "aside",   "autocommit",
                                        "space", "transaction", "compact", nullptr};

enum OpenOption {
  kReadonlyOption, kExtendOption, kNocommitOption, kSharedOption, kTimeoutOption, kRecoverOption
};
constexpr const char* kOpenOptions[] = {"-readonly", "-extend", "-nocommit", "-shared",
                                        "-timeout",  "-recover", nullptr};

// The result of the forms that have none of their own: the tag word, unchanged.
int returnTag(Call& call) {
  Tcl_SetObjResult(call.interp, call.objv[2]);
  return call.errorCode();
}

// Lists tag and file name of every storage in this workspace's slots after the scratch storage.
int listStorages(Call& call) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& item : call.workspace.slots()) {
    if (item == nullptr || item.get() == &call.workspace.scratch()) continue;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(item->tag().c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(item->fileName().c_str(), -1));
  }
  Tcl_SetObjResult(call.interp, list);
  return TCL_OK;
}

// Fails the open of `fileName` with `reason` after the common start of every failed open.
int failOpenWith(Call& call, std::string_view fileName, const char* reason) {
  const std::string message =
      std::string(msg::kOpenFailed) + ": \"" + std::string(fileName) + "\": " + reason;
  return call.fail(message.c_str());
}

// Sets the error code of a failure for `status`'s reason and returns its text: the system's
// errors as Tcl's own `open` reports them (POSIX NAME text), the others as LODEX codes.
const char* failureReason(Call& call, const lodex::OpenStatus& status) {
  const char* reason = nullptr;
  switch (status.failure) {
    case lodex::OpenFailure::kSystem:
      Tcl_SetErrno(status.systemError);
      reason = Tcl_PosixError(call.interp);
      break;
    case lodex::OpenFailure::kInUseByWriter:
      reason = msg::kInUseByWriter;
      Tcl_SetErrorCode(call.interp, "LODEX", "INUSE", "WRITER", nullptr);
      break;
    case lodex::OpenFailure::kInUseByReader:
      reason = msg::kInUseByReader;
      Tcl_SetErrorCode(call.interp, "LODEX", "INUSE", "READER", nullptr);
      break;
    case lodex::OpenFailure::kNotRegularFile:
      reason = msg::kNotRegularFile;
      Tcl_SetErrorCode(call.interp, "LODEX", "NOTFILE", nullptr);
      break;
    case lodex::OpenFailure::kNotReplaceable:
      reason = msg::kNotReplaceable;
      Tcl_SetErrorCode(call.interp, "LODEX", "HELD", nullptr);
      break;
    default:
      reason = msg::kDamagedDatafile;
      Tcl_SetErrorCode(call.interp, "LODEX", "DAMAGED", nullptr);
      break;
  }
  return reason;
}

// The message and error code of an open of `fileName` that failed for `status`'s reason.
int failOpen(Call& call, std::string_view fileName, const lodex::OpenStatus& status) {
  return failOpenWith(call, fileName, failureReason(call, status));
}

// Fails a commit or rollback that `status` refused: `start`, then the reason, when another open
// kept the file past the storage's -timeout or the file no longer holds the version loaded;
// `otherwise` for the failures of writing.
int failUse(Call& call, const lodex::OpenStatus& status, const char* start, const char* otherwise) {
  switch (status.failure) {
    case lodex::OpenFailure::kInUseByWriter:
    case lodex::OpenFailure::kInUseByReader:
    case lodex::OpenFailure::kDamaged:
    case lodex::OpenFailure::kNotReplaceable: {
      const std::string message = std::string(start) + ": " + failureReason(call, status);
      return call.fail(message.c_str());
    }
    default: return call.fail(otherwise);
  }
}

int failCommit(Call& call, StorageItem& item) {
  return failUse(call, item.storage().LastStatus(), msg::kCommitRefused, msg::kCommitFailed);
}

// A storage on a datafile inside a mounted filesystem, which the engine cannot open by name: read
// through the filesystem into memory, read-only, as nothing could be written back.
int openMountedFile(Call& call, std::string_view tag, const OpenOptions& options,
                    StorageItem*& item) {
  const std::string_view fileName = textOf(call.objv[3]);
  if (options.mode != lodex::StorageMode::kReadOnly) {
    Tcl_SetErrorCode(call.interp, "LODEX", "MOUNTED", nullptr);
    return failOpenWith(call, fileName, msg::kMountedNeedsReadonly);
  }
  std::unique_ptr<lodex::Strategy> bytes = readThroughFilesystem(call.objv[3]);
  // The failed stat, open or read left the system's reason in errno.
  if (bytes == nullptr) {
    return failOpen(call, fileName, {lodex::OpenFailure::kSystem, Tcl_GetErrno()});
  }
  lodex::OpenStatus failure;
  item = call.workspace.defineStorage(
      tag, fileName, std::make_shared<lodex::Storage>(std::move(bytes), options.mode), options,
      failure);
  return item == nullptr ? failOpen(call, fileName, failure) : TCL_OK;
}

// A storage on a file of the native filesystem, or in memory without a file name.
int openNativeFile(Call& call, std::string_view tag, std::string_view fileName,
                   const OpenOptions& options, StorageItem*& item) {
  std::string nativeName;
  if (!fileName.empty()) {
    std::optional<std::string> converted = nativeFileName(call.objv[3]);
    if (!converted) return failOpen(call, fileName, {lodex::OpenFailure::kSystem, ENOENT});
    nativeName = std::move(*converted);
  }
  lodex::OpenStatus failure;
  item = call.workspace.defineStorage(tag, fileName, nativeName, options, failure);
  return item == nullptr ? failOpen(call, fileName, failure) : TCL_OK;
}

// The tag names an open storage, of this interpreter or shared by another.
int failTagInUse(Call& call) {
  const std::string message =
      std::string(msg::kAlreadyOpen) + ": \"" + std::string(leadingToken(textOf(call.objv[2]))) +
      "\"" + msg::kTagInUse;
  Tcl_SetErrorCode(call.interp, "LODEX", "TAGINUSE", nullptr);
  return call.fail(message.c_str());
}

// Reads the count of `-timeout ms` into `options`; fails the call unless it is 0 or more.
bool readTimeout(Call& call, Tcl_Obj* value, OpenOptions& options) {
  int milliseconds = 0;
  if (Tcl_GetIntFromObj(call.interp, value, &milliseconds) != TCL_OK) {
    call.fail();
    return false;
  }
  if (milliseconds < 0) {
    call.fail(msg::kTimeoutValue);
    return false;
  }
  options.wait = std::chrono::milliseconds(milliseconds);
  return true;
}

bool isTimeoutOption(Tcl_Obj* word) {
  int option = 0;
  return textOf(word).starts_with("-") &&
         Tcl_GetIndexFromObj(nullptr, word, kOpenOptions, "option", 0, &option) == TCL_OK &&
         option == kTimeoutOption;
}

// open tag ?file? ?option ...?: options are taken from the end, right to left, while more than
// two words follow the subcommand, so the leftmost of two mode options wins and an option before
// the file name is taken as the file name. `-timeout ms` is taken as a pair when a tag and a file
// name come before it. -recover opens read-only, whatever other mode is named, at the latest
// version of the datafile that reads back whole (see Storage::RecoverIntactVersion).
int openStorage(Call& call) {
  OpenOptions options;
  bool autoCommit = true;
  int end = call.objc;
  while (end - 2 > 2) {
    if (end - 2 > 3 && isTimeoutOption(call.objv[end - 2])) {
      if (!readTimeout(call, call.objv[end - 1], options)) return call.errorCode();
      end -= 2;
      continue;
    }
    if (!textOf(call.objv[end - 1]).starts_with("-")) break;
    int option = 0;
    if (!lookUpWord(call, call.objv[end - 1], kOpenOptions, option)) return call.errorCode();
    switch (option) {
      case kReadonlyOption: options.mode = lodex::StorageMode::kReadOnly; break;
      case kExtendOption: options.mode = lodex::StorageMode::kExtend; break;
      case kNocommitOption: autoCommit = false; break;
      case kSharedOption: options.shared = true; break;
      case kTimeoutOption: return call.fail(msg::kTimeoutValue);
      case kRecoverOption: options.recover = true; break;
    }
    --end;
  }
  if (options.recover) options.mode = lodex::StorageMode::kReadOnly;
  // Every other command finds a storage by the leading token of its word: a tag of more than
  // that could never be named again.
  const std::string_view tag = textOf(call.objv[2]);
  if (leadingToken(tag).size() != tag.size()) return call.fail(msg::kBadTag);
  const std::string_view fileName = end > 3 ? textOf(call.objv[3]) : std::string_view();
  StorageItem* item = nullptr;
  const int opened = !fileName.empty() && liesInMountedFilesystem(call.objv[3])
                         ? openMountedFile(call, tag, options, item)
                         : openNativeFile(call, tag, fileName, options, item);
  if (opened != TCL_OK) return opened;
  if (!fileName.empty() && options.mode != lodex::StorageMode::kReadOnly && autoCommit) {
    item->storage().SetAutoCommit(true);
  }
  return returnTag(call);
}

// end file: the position just past the datafile found from the file's end.
int endOfData(Call& call) {
  const std::optional<std::string> nativeName =
      call.objc < 3 ? std::nullopt : nativeFileName(call.objv[2]);
  const lodex::Storage::DatafileEnd found =
      nativeName ? lodex::Storage::FindDatafileEnd(nativeName->c_str()) : lodex::Storage::DatafileEnd{};
  if (!found.opened) return call.fail(msg::kNoSuchFile);
  if (found.end < 0) return call.fail(msg::kNotDatafile);
  Tcl_SetObjResult(call.interp, Tcl_NewIntObj(found.end));
  return TCL_OK;
}

// Discards the storage's changes since its last commit and reloads it. A reload that meets read
// failures is no failure of the rollback: the storage shows what it could read, as an open of the
// same file would. False only when another open's commit kept the file past the storage's
// -timeout: the storage then stays as it was.
bool rollBackChanges(StorageItem& item, bool full) {
  detachPaths(item);
  const bool reloaded = item.storage().Rollback(full);
  const lodex::OpenFailure failure = item.storage().LastStatus().failure;
  return reloaded || (failure != lodex::OpenFailure::kInUseByWriter &&
                      failure != lodex::OpenFailure::kInUseByReader);
}

bool fullRequested(Call& call) {
  return call.objc > 3 && std::strcmp(Tcl_GetString(call.objv[3]), "-full") == 0;
}

int commitStorage(Call& call, StorageItem& item) {
  if (!item.storage().IsOpen()) return call.fail(msg::kCommitTemporary);
  if (!item.commit(fullRequested(call))) return failCommit(call, item);
  return returnTag(call);
}

int rollbackStorage(Call& call, StorageItem& item) {
  if (!item.storage().IsOpen()) return call.fail(msg::kRollbackTemporary);
  if (!rollBackChanges(item, fullRequested(call))) {
    return failUse(call, item.storage().LastStatus(), msg::kRollbackRefused, msg::kRollbackRefused);
  }
  return returnTag(call);
}

// True when a script that completed with `code` fails: by an error, or by a return that raises
// one in the procedure it leaves (return -code error).
bool scriptFailed(Tcl_Interp* interp, int code) {
  if (code == TCL_ERROR) return true;
  if (code != TCL_RETURN) return false;
  Tcl_Obj* options = Tcl_GetReturnOptions(interp, code);
  Tcl_IncrRefCount(options);
  Tcl_Obj* key = Tcl_NewStringObj("-code", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj* value = nullptr;
  int returned = TCL_OK;
  const bool failed = Tcl_DictObjGet(nullptr, options, key, &value) == TCL_OK &&
                      value != nullptr &&
                      Tcl_GetIntFromObj(nullptr, value, &returned) == TCL_OK && returned == TCL_ERROR;
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  return failed;
}

// transaction tag: 1 while a transaction runs on the storage, else 0, so that automatic commits
// (the filesystem driver's) can leave its changes to it.
// transaction tag script: the script's changes to the storage are stored all together or not at
// all. Changes made before it are committed first, so that a rollback discards only the script's;
// a storage that cannot commit (in memory, or read-only) is refused there, before the script runs,
// as is a second transaction on the same storage inside the first. The script runs in the
// caller's frame; when it ends in any way but an error (normally, or by return, break or continue)
// its changes are committed and its completion passes on. After an error (or a return -code error)
// they are rolled back and the completion passes on unchanged, with its return options.
int runTransaction(Call& call, StorageItem& item) {
  if (call.objc == 3) {
    Tcl_SetObjResult(call.interp, Tcl_NewBooleanObj(item.inTransaction()));
    return TCL_OK;
  }
  if (call.objc != 4) return call.fail(msg::kTransactionArgs);
  if (!item.storage().IsOpen()) return call.fail(msg::kCommitTemporary);
  if (item.inTransaction()) return call.fail(msg::kNestedTransaction);
  if (!item.commit(false)) return failCommit(call, item);
  const std::string tag = item.tag();
  item.setInTransaction(true);
  const int code = Tcl_EvalObjEx(call.interp, call.objv[3], 0);
  // The script may have closed the storage (refused) or reopened its tag: look it up again.
  StorageItem* after = call.workspace.findStorage(tag);
  if (after == nullptr || !after->inTransaction()) return code;
  after->setInTransaction(false);
  if (scriptFailed(call.interp, code)) {
    if (code == TCL_ERROR) {
      Tcl_AppendObjToErrorInfo(
          call.interp, Tcl_ObjPrintf(msg::kTransactionBodyLine, Tcl_GetErrorLine(call.interp)));
    }
    static_cast<void>(rollBackChanges(*after, false));
    return code;
  }
  if (!after->commit(false)) {
    const lodex::OpenStatus refused = after->storage().LastStatus();
    // A failed commit leaves the storage pointing at columns it could not write.
    static_cast<void>(rollBackChanges(*after, false));
    Tcl_ResetResult(call.interp);
    return failUse(call, refused, msg::kCommitRefused, msg::kCommitFailed);
  }
  return code;
}

int compactStorage(Call& call, StorageItem& item) {
  if (call.objc != 3) return call.fail(msg::kCompactArgs);
  if (item.fileName().empty() || !item.storage().Compactable()) return call.fail(msg::kCompactNeedsFile);
  if (item.inTransaction()) return call.fail(msg::kCompactInTransaction);
  // The storage reloads from the new file: cached views would show the old root.
  detachPaths(item);
  if (!item.storage().Compact()) {
    return failUse(call, item.storage().LastStatus(), msg::kCompactRefused, msg::kCompactFailed);
  }
  return returnTag(call);
}

// The channel named by the fourth word, open in `direction` and switched to binary translation;
// null after failing the call.
Tcl_Channel binaryChannel(Call& call, int direction, const char* failure) {
  int mode = 0;
  Tcl_Channel channel =
      call.objc > 3 ? Tcl_GetChannel(call.interp, Tcl_GetString(call.objv[3]), &mode) : nullptr;
  if (channel == nullptr || (mode & direction) == 0) {
    call.fail(failure);
    return nullptr;
  }
  if (Tcl_SetChannelOption(call.interp, channel, "-translation", "binary") != TCL_OK) {
    call.fail();
    return nullptr;
  }
  return channel;
}

int loadStorage(Call& call, StorageItem& item) {
  Tcl_Channel channel = binaryChannel(call, TCL_READABLE, msg::kLoadChannel);
  if (channel == nullptr) return call.errorCode();
  detachPaths(item);
  ChannelStream stream(channel);
  if (!item.storage().LoadFrom(stream)) return call.fail(msg::kLoadError);
  return returnTag(call);
}

int saveStorage(Call& call, StorageItem& item) {
  Tcl_Channel channel = binaryChannel(call, TCL_WRITABLE, msg::kSaveChannel);
  if (channel == nullptr) return call.errorCode();
  ChannelStream stream(channel);
  // Write failures of the channel are not reported: the channel keeps its own error state.
  static_cast<void>(item.storage().SaveTo(stream));
  return returnTag(call);
}

int listViews(Call& call, StorageItem& item) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& name : item.viewNames()) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.c_str(), -1));
  }
  Tcl_SetObjResult(call.interp, list);
  return TCL_OK;
}

int setAside(Call& call, StorageItem& item) {
  if (call.objc != 4) return call.fail(msg::kAsideArgs);
  StorageItem* aside = call.workspace.findStorage(leadingToken(textOf(call.objv[3])));
  if (aside == nullptr) return call.fail(msg::kNoStorage);
  // Into itself, or into a storage whose commits come back to it: each commit would write into
  // the store it is reading.
  if (aside->storage().SetsAsideInto(item.storage())) return call.fail(msg::kAsideCycle);
  // The storage reloads through the aside store: cached views would show the old root.
  detachPaths(item);
  // The cycle is refused above; a reload through the store that meets read failures shows what
  // it could read, as a rollback does.
  static_cast<void>(item.storage().SetAside(aside->sharedStorage()));
  return returnTag(call);
}

int setAutoCommit(Call& call, StorageItem& item) {
  if (call.objc > 3) return call.fail(msg::kAutocommitArgs);
  item.storage().SetAutoCommit(true);
  return returnTag(call);
}

// The free-space table without its fixed first entry and its open-ended last one.
int listFreeSpace(Call& call, StorageItem& item) {
  std::vector<int32_t> bounds;
  if (!item.storage().FreeBounds(bounds)) return call.fail(msg::kNotPersistent);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const int32_t bound : bounds) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(bound));
  Tcl_SetObjResult(call.interp, list);
  return TCL_OK;
}

}  // namespace

/*
 * lodex::file option ?tag ...?
 *   open                      lists the open storages of this interpreter as tag/file pairs
 *   open tag ?file? ?opts?    opens a storage (in memory without a file); result: the tag,
 *                             which must be a single token so that paths can name it. The
 *                             storage locks its file while open; -timeout ms waits that long
 *                             for other opens of the file to give way
 *   end file                  the position just past the datafile at the end of the file
 *   close tag                 releases the storage, committing it first when automatic commit
 *                             is on; when that commit fails the storage stays open
 *   commit tag ?-full?        writes the changes to the file; with an aside store, into the
 *                             store and then the store's own file (not with -full)
 *   rollback tag ?-full?      discards the changes and reloads
 *   load tag channel          replaces the contents by a datafile read from a channel
 *   save tag channel          writes the whole storage to a channel as one datafile
 *   views tag                 the names of the top-level views
 *   aside tag tag2            sends later commits of tag into the storage tag2
 *   autocommit tag            commits the storage when it is released
 *   space tag                 the free-space table of a read-write datafile
 *   compact tag               commits, then rewrites the file as compactly as save writes it, in
 *                             a new file that takes the old one's place
 *   transaction tag           1 while a transaction runs on the storage, else 0
 *   transaction tag script    runs the script, then commits its changes, or rolls them back
 *                             when it fails and passes the error on; result: the script's
 * Commit, rollback, compact, load and aside drop the cached views of the storage's paths: cursors re-parse
 * their text on next use.
 */
int fileCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  if (subcommand == kOpen && call.objc == 2) return listStorages(call);
  StorageItem* item =
      call.objc > 2 ? call.workspace.findStorage(leadingToken(textOf(call.objv[2]))) : nullptr;
  if (subcommand == kOpen) return item != nullptr ? failTagInUse(call) : openStorage(call);
  if (subcommand == kEnd) return endOfData(call);
  if (item == nullptr) return call.fail(msg::kNoStorage);
  switch (subcommand) {
    case kClose:
      // The scratch storage is the home of temporary rows: its empty tag cannot be closed.
      if (item == &call.workspace.scratch()) return call.fail(msg::kNoStorage);
      if (item->inTransaction()) return call.fail(msg::kCloseInTransaction);
      // A failed commit keeps the storage open with its changes: the script can free space and
      // close again, or roll the changes back and close.
      if (!item->commitBeforeRelease()) return failCommit(call, *item);
      // A shared storage may belong to another interpreter's workspace.
      item->owner().destroyStorage(*item);
      return returnTag(call);
    case kCommit: return commitStorage(call, *item);
    case kRollback: return rollbackStorage(call, *item);
    case kLoad: return loadStorage(call, *item);
    case kSave: return saveStorage(call, *item);
    case kViews: return listViews(call, *item);
    case kAside: return setAside(call, *item);
    case kAutocommit: return setAutoCommit(call, *item);
    case kTransaction: return runTransaction(call, *item);
    case kCompact: return compactStorage(call, *item);
    default: return listFreeSpace(call, *item);
  }
}

}  // namespace lodextcl
