#include "startup/vfs_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <utime.h>
#endif

#include "binding/messages.h"
#include "binding/tcl_private.h"
#include "startup/archive_files.h"

// Tcl's private filesystem interfaces: the epoch that a path's cached details belong to.
#include <tclFileSystem.h>

namespace {

namespace msg = lodextcl::msg;

// One counted reference to a Tcl value, dropped with its holder.
class ObjRef {
 public:
  ObjRef() = default;
  explicit ObjRef(Tcl_Obj* obj) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
  }
  ObjRef(const ObjRef& other) : ObjRef(other.obj_) {}
  ObjRef(ObjRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  ObjRef& operator=(ObjRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~ObjRef() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
  }
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_ = nullptr;
};

// A mount point: a normalized path (or a volume prefix such as "ftp://"), the handler command
// and the interpreter that evaluates it. A handler mounted with -openflags is given the open
// flags as one more word of `open`. A mount of the archive filesystem (handler
// {::vfs::lodex::handler TAG}) names the tag of its storage, whose files are opened for reading
// without the handler. Where the native filesystem holds nothing at the point but a plain file
// (the datafile mounted on itself) or nothing at all, a path below it normalizes to itself.
struct Mount {
  std::string point;
  bool volume = false;
  bool openFlags = false;
  Tcl_Interp* interp = nullptr;
  ObjRef handler;
  std::string archiveTag;
  bool nativeFree = false;
};

// The storage tag of a handler of the archive filesystem, or "".
std::string archiveTagOf(Tcl_Obj* handler) {
  int count = 0;
  Tcl_Obj** words = nullptr;
  if (Tcl_ListObjGetElements(nullptr, handler, &count, &words) != TCL_OK || count != 2 ||
      std::string_view(Tcl_GetString(words[0])) != "::vfs::lodex::handler") {
    return {};
  }
  return Tcl_GetString(words[1]);
}

// The mounts of the process, newest first. All interpreters using the filesystem run on one
// thread, as the rest of the program assumes.
std::vector<Mount>& mounts() {
  static std::vector<Mount> table;
  return table;
}

// Whether `path` is `point` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view point) {
  if (path.substr(0, point.size()) != point) return false;
  return path.size() == point.size() || point.back() == '/' || path[point.size()] == '/';
}

std::string_view relativeTo(std::string_view path, std::string_view point) {
  if (path.size() == point.size()) return {};
  return path.substr(point.size() + (point.back() == '/' ? 0 : 1));
}

// What a file operation needs of the mount that serves a path: copies, so that a handler that
// unmounts while it runs leaves them valid.
struct Target {
  Tcl_Interp* interp;
  ObjRef handler;
  std::string root;
  std::string relative;
  bool openFlags;
  std::string archiveTag;
  bool nativeFree;
};

const char* normalizedText(Tcl_Obj* path) {
  Tcl_Obj* normalized = Tcl_FSGetNormalizedPath(nullptr, path);
  return normalized == nullptr ? nullptr : Tcl_GetString(normalized);
}

// The newest of the deepest mounts at or above the normalized path `text`, if any.
const Mount* servingMount(std::string_view text) {
  const Mount* best = nullptr;
  for (const Mount& mount : mounts()) {
    if (isAtOrBelow(text, mount.point) &&
        (best == nullptr || mount.point.size() > best->point.size())) {
      best = &mount;
    }
  }
  return best;
}

// The mount that serves `path`, if any.
std::optional<Target> targetOf(Tcl_Obj* path) {
  if (mounts().empty()) return std::nullopt;
  const char* text = normalizedText(path);
  const Mount* mount = text == nullptr ? nullptr : servingMount(text);
  if (mount == nullptr) return std::nullopt;
  return Target{mount->interp,  mount->handler,   mount->point,
                std::string(relativeTo(text, mount->point)), mount->openFlags,
                mount->archiveTag, mount->nativeFree};
}

// The errno value whose Tcl name (ENOENT ...) is `id`, or 0.
int errnoNamed(const char* id) {
  const int saved = Tcl_GetErrno();
  int found = 0;
  for (int code = 1; code < 256 && found == 0; ++code) {
    Tcl_SetErrno(code);
    if (std::strcmp(Tcl_ErrnoId(), id) == 0) found = code;
  }
  Tcl_SetErrno(saved);
  return found;
}

// The completion code of `vfs::filesystem posixerror`: outside Tcl's own codes, so no script
// mistakes it for an ordinary error on its way back to the filesystem layer.
constexpr int kPosixErrorCode = -1;

// The POSIX error a failed handler raised, or 0: the code given to `vfs::filesystem posixerror`,
// or the errno named by an ordinary error's code {POSIX NAME message}, as a native file command
// inside the handler raises it.
int posixErrorOf(Tcl_Interp* interp, int code) {
  if (code == kPosixErrorCode) {
    int number = 0;
    return Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &number) == TCL_OK ? number : 0;
  }
  if (code != TCL_ERROR) return 0;
  ObjRef options(Tcl_GetReturnOptions(interp, code));
  ObjRef key(Tcl_NewStringObj("-errorcode", -1));
  Tcl_Obj* errorCode = nullptr;
  if (Tcl_DictObjGet(nullptr, options.get(), key.get(), &errorCode) != TCL_OK ||
      errorCode == nullptr) {
    return 0;
  }
  Tcl_Obj* word = nullptr;
  Tcl_Obj* name = nullptr;
  if (Tcl_ListObjIndex(nullptr, errorCode, 0, &word) != TCL_OK || word == nullptr ||
      std::strcmp(Tcl_GetString(word), "POSIX") != 0 ||
      Tcl_ListObjIndex(nullptr, errorCode, 1, &name) != TCL_OK || name == nullptr) {
    return 0;
  }
  return errnoNamed(Tcl_GetString(name));
}

// The outcome of one handler call: its result, or its error message and POSIX code (0 when the
// error was no POSIX error).
struct Outcome {
  bool ok = false;
  ObjRef value;
  int posixError = 0;

  // Sets errno for a failed call: the handler's POSIX code, else `fallback`.
  void setErrno(int fallback) const { Tcl_SetErrno(posixError != 0 ? posixError : fallback); }

  // A failed call's message: the system's text for its POSIX code, else the handler's message.
  Tcl_Obj* message() const {
    return posixError != 0 ? Tcl_NewStringObj(Tcl_ErrnoMsg(posixError), -1) : value.get();
  }
};

// Leaves a failed call's error in `interp`: the handler's message, or for a POSIX error the
// system's message and the error code {POSIX NAME message}, as a native file command does.
void setFailureResult(Tcl_Interp* interp, const Outcome& outcome) {
  if (outcome.posixError == 0) {
    Tcl_SetObjResult(interp, outcome.value.get());
    return;
  }
  outcome.setErrno(0);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_PosixError(interp), -1));
}

// Evaluates `command` at global level in `interp` and restores the interpreter's result and
// error state afterwards.
Outcome evaluate(Tcl_Interp* interp, Tcl_Obj* command) {
  Tcl_Preserve(interp);
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
  Outcome outcome;
  outcome.ok = code == TCL_OK;
  outcome.value = ObjRef(Tcl_GetObjResult(interp));
  if (!outcome.ok) outcome.posixError = posixErrorOf(interp, code);
  Tcl_RestoreInterpState(interp, saved);
  Tcl_Release(interp);
  return outcome;
}

// Calls `handler op root relative actualpath extra...` in the mount's interpreter.
Outcome callHandler(const Target& target, const char* op, Tcl_Obj* actualPath,
                    std::initializer_list<Tcl_Obj*> extra) {
  ObjRef command(Tcl_DuplicateObj(target.handler.get()));
  Tcl_Obj* words[] = {Tcl_NewStringObj(op, -1),
                      Tcl_NewStringObj(target.root.data(), static_cast<int>(target.root.size())),
                      Tcl_NewStringObj(target.relative.data(),
                                       static_cast<int>(target.relative.size())),
                      actualPath};
  for (Tcl_Obj* word : words) Tcl_ListObjAppendElement(nullptr, command.get(), word);
  for (Tcl_Obj* word : extra) Tcl_ListObjAppendElement(nullptr, command.get(), word);
  return evaluate(target.interp, command.get());
}

Tcl_Obj* newInt(Tcl_WideInt value) { return Tcl_NewWideIntObj(value); }

// Frees a new value that nothing came to hold.
void discard(Tcl_Obj* value) {
  Tcl_IncrRefCount(value);
  Tcl_DecrRefCount(value);
}

// ---- The filesystem's procedures, called by Tcl's filesystem layer. ----

// Called for every path Tcl looks at: no handler runs and nothing is copied.
int pathInFilesystem(Tcl_Obj* path, ClientData*) {
  if (mounts().empty()) return -1;
  const char* text = normalizedText(path);
  return text != nullptr && servingMount(text) != nullptr ? TCL_OK : -1;
}

unsigned fileTypeBits(std::string_view type) {
  if (type == "directory") return S_IFDIR;
#ifdef S_IFLNK
  if (type == "link") return S_IFLNK;
#endif
#ifdef S_IFIFO
  if (type == "fifo") return S_IFIFO;
#endif
#ifdef S_IFCHR
  if (type == "characterSpecial") return S_IFCHR;
#endif
#ifdef S_IFBLK
  if (type == "blockSpecial") return S_IFBLK;
#endif
#ifdef S_IFSOCK
  if (type == "socket") return S_IFSOCK;
#endif
  return S_IFREG;
}

using StatField = void (*)(Tcl_StatBuf*, Tcl_WideInt);

// The numeric fields of a handler's stat result.
const std::pair<std::string_view, StatField> kStatFields[] = {
    {"dev", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_dev = value; }},
    {"ino", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_ino = value; }},
    {"mode", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_mode = value; }},
    {"nlink", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_nlink = value; }},
    {"uid", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_uid = value; }},
    {"gid", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_gid = value; }},
    {"size", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_size = value; }},
    {"atime", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_atime = value; }},
    {"mtime", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_mtime = value; }},
    {"ctime", [](Tcl_StatBuf* buf, Tcl_WideInt value) { buf->st_ctime = value; }},
};

// Fills `buf` from a handler's stat result, a list of names and values: the fields above (0 when
// missing), `type` (file, directory, link ...) and any others, which are ignored. False when the
// list or a field's number is malformed.
bool fillStat(Tcl_Obj* list, Tcl_StatBuf* buf) {
  int count = 0;
  Tcl_Obj** words = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &count, &words) != TCL_OK || count % 2 != 0) {
    return false;
  }
  *buf = Tcl_StatBuf{};
  unsigned typeBits = S_IFREG;
  for (int i = 0; i < count; i += 2) {
    const std::string_view name = Tcl_GetString(words[i]);
    if (name == "type") typeBits = fileTypeBits(Tcl_GetString(words[i + 1]));
    for (const auto& [field, set] : kStatFields) {
      Tcl_WideInt value = 0;
      if (name != field) continue;
      if (Tcl_GetWideIntFromObj(nullptr, words[i + 1], &value) != TCL_OK) return false;
      set(buf, value);
    }
  }
  buf->st_mode = (buf->st_mode & ~S_IFMT) | typeBits;
  return true;
}

int statPath(Tcl_Obj* path, Tcl_StatBuf* buf) {
  std::optional<Target> target = targetOf(path);
  if (!target) {
    Tcl_SetErrno(ENOENT);
    return -1;
  }
  Outcome outcome = callHandler(*target, "stat", path, {});
  if (!outcome.ok) {
    outcome.setErrno(ENOENT);
    return -1;
  }
  if (!fillStat(outcome.value.get(), buf)) {
    Tcl_SetErrno(EIO);
    return -1;
  }
  return 0;
}

// Runs an operation whose handler result is of no interest: 0 on success, else -1 with errno set
// to the handler's POSIX code or `fallback`.
int simpleOperation(Tcl_Obj* path, const char* op, std::initializer_list<Tcl_Obj*> extra,
                    int fallback) {
  std::optional<Target> target = targetOf(path);
  if (!target) {
    for (Tcl_Obj* unused : extra) discard(unused);
    Tcl_SetErrno(ENOENT);
    return -1;
  }
  const Outcome outcome = callHandler(*target, op, path, extra);
  if (outcome.ok) return 0;
  outcome.setErrno(fallback);
  return -1;
}

int accessPath(Tcl_Obj* path, int mode) {
  return simpleOperation(path, "access", {newInt(mode)}, ENOENT);
}

// Tcl's file commands take TCL_OK or TCL_ERROR from these three, as from its native calls.
int createDirectory(Tcl_Obj* path) {
  return simpleOperation(path, "createdirectory", {}, EIO) == 0 ? TCL_OK : TCL_ERROR;
}

int deleteFile(Tcl_Obj* path) {
  return simpleOperation(path, "deletefile", {}, EIO) == 0 ? TCL_OK : TCL_ERROR;
}

// A directory that is not empty fails as the native one does: EEXIST with the path named, so
// `file delete` reports "error deleting "PATH": directory not empty".
int removeDirectory(Tcl_Obj* path, int recursive, Tcl_Obj** errorPtr) {
  if (simpleOperation(path, "removedirectory", {newInt(recursive != 0)}, EIO) == 0) return TCL_OK;
  if (Tcl_GetErrno() == ENOTEMPTY) Tcl_SetErrno(EEXIST);
  Tcl_IncrRefCount(path);
  *errorPtr = path;
  return TCL_ERROR;
}

int setTimes(Tcl_Obj* path, struct utimbuf* times) {
  return simpleOperation(path, "utime", {newInt(times->actime), newInt(times->modtime)}, EIO);
}

// The handler's word for an open mode, as the drivers of the vfs package expect it: empty for
// reading only; w (truncating) or a (keeping the contents) for writing, with + when reading too.
// CREAT, EXCL, APPEND, a read-only TRUNC and the difference between r+ and a+ have no word.
const char* openModeText(int mode) {
  const int access = mode & (O_WRONLY | O_RDWR);
  const bool truncate = (mode & O_TRUNC) != 0;
  if (access == O_WRONLY) return truncate ? "w" : "a";
  if (access == O_RDWR) return truncate ? "w+" : "a+";
  return "";
}

// The open flags of a mode, as the list form of `open` writes them: RDONLY, WRONLY or RDWR, then
// those of CREAT, EXCL, TRUNC and APPEND that are set. The interpreter itself moves a channel
// opened with a or a+ to the end; a+ has no APPEND, so that writes may go anywhere.
Tcl_Obj* openFlagWords(int mode) {
  static const std::pair<int, const char*> kFlags[] = {
      {O_CREAT, "CREAT"}, {O_EXCL, "EXCL"}, {O_TRUNC, "TRUNC"}, {O_APPEND, "APPEND"}};
  const int access = mode & (O_WRONLY | O_RDWR);
  Tcl_Obj* words = Tcl_NewObj();
  const char* accessWord = access == O_WRONLY ? "WRONLY" : access == O_RDWR ? "RDWR" : "RDONLY";
  Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(accessWord, -1));
  for (const auto& [bit, word] : kFlags) {
    if ((mode & bit) != 0) Tcl_ListObjAppendElement(nullptr, words, Tcl_NewStringObj(word, -1));
  }
  return words;
}

void reportOpenFailure(Tcl_Interp* interp, Tcl_Obj* path, const Outcome& outcome) {
  outcome.setErrno(EIO);
  if (interp == nullptr) return;
  if (outcome.posixError == 0) {
    Tcl_SetObjResult(interp, outcome.value.get());
    return;
  }
  Tcl_Obj* message = Tcl_NewStringObj(msg::kCouldNotOpen, -1);
  Tcl_AppendStringsToObj(message, Tcl_GetString(path), "\": ", Tcl_PosixError(interp),
                         static_cast<char*>(nullptr));
  Tcl_SetObjResult(interp, message);
}

// Runs a channel's close callback while the channel closes: the channel is visible to the
// callback's interpreter under its name, so the callback can still read it. A failing callback
// makes the close fail with its message.
struct CloseCallback {
  Tcl_Interp* interp;
  Tcl_Channel channel;
  ObjRef script;
};

void runCloseCallback(ClientData data) {
  std::unique_ptr<CloseCallback> callback(static_cast<CloseCallback*>(data));
  Tcl_Interp* interp = callback->interp;
  if (!Tcl_InterpDeleted(interp)) {
    Tcl_RegisterChannel(interp, callback->channel);
    const Outcome outcome = evaluate(interp, callback->script.get());
    Tcl_DetachChannel(interp, callback->channel);
    // The close takes the message from the interpreter's channel error: a list of return
    // options ending in the message.
    Tcl_Obj* message = outcome.message();
    if (!outcome.ok) Tcl_SetChannelErrorInterp(interp, Tcl_NewListObj(1, &message));
  }
  Tcl_Release(interp);
}

// The channel named by a successful open's result {channel ?closeCallback?}, taken out of the
// handler's interpreter so that the caller's `open` owns it. Null when there is none.
Tcl_Channel adoptChannel(Tcl_Interp* handlerInterp, Tcl_Obj* result) {
  int count = 0;
  Tcl_Obj** words = nullptr;
  if (Tcl_ListObjGetElements(nullptr, result, &count, &words) != TCL_OK || count < 1) {
    return nullptr;
  }
  // A failed lookup leaves its message in the handler's interpreter; the caller reports its own.
  Tcl_InterpState saved = Tcl_SaveInterpState(handlerInterp, TCL_OK);
  Tcl_Channel channel = Tcl_GetChannel(handlerInterp, Tcl_GetString(words[0]), nullptr);
  Tcl_RestoreInterpState(handlerInterp, saved);
  if (channel == nullptr) return nullptr;
  if (count > 1 && Tcl_GetCharLength(words[1]) > 0) {
    Tcl_Preserve(handlerInterp);
    Tcl_CreateCloseHandler(channel, runCloseCallback,
                           new CloseCallback{handlerInterp, channel, ObjRef(words[1])});
  }
  Tcl_DetachChannel(handlerInterp, channel);
  return channel;
}

// The names of a path below a mount point, one per level.
std::vector<std::string_view> relativeNames(std::string_view relative) {
  std::vector<std::string_view> names;
  for (std::string_view rest = relative; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    names.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return names;
}

// A channel reading a file of an archive filesystem's storage, for an open that only reads (and
// neither empties the file nor requires that it be new); null for any other open, and for a path
// that names no file or a file that the driver's script reads otherwise, which the handler serves.
Tcl_Channel openArchivedForReading(const Target& target, int mode) {
  if (target.archiveTag.empty() || (mode & (O_WRONLY | O_RDWR | O_TRUNC | O_EXCL)) != 0) {
    return nullptr;
  }
  const std::vector<std::string_view> names = relativeNames(target.relative);
  const std::optional<vandrel::ArchivedFile> file =
      vandrel::findArchivedFile(target.interp, target.archiveTag, names);
  return file ? vandrel::openArchivedFile(target.interp, target.archiveTag, *file) : nullptr;
}

Tcl_Channel openChannel(Tcl_Interp* interp, Tcl_Obj* path, int mode, int permissions) {
  std::optional<Target> target = targetOf(path);
  if (!target) {
    Tcl_SetErrno(ENOENT);
    return nullptr;
  }
  if (Tcl_Channel archived = openArchivedForReading(*target, mode)) return archived;
  Tcl_Obj* modeWord = Tcl_NewStringObj(openModeText(mode), -1);
  const Outcome outcome =
      target->openFlags
          ? callHandler(*target, "open", path, {modeWord, newInt(permissions), openFlagWords(mode)})
          : callHandler(*target, "open", path, {modeWord, newInt(permissions)});
  if (!outcome.ok) {
    reportOpenFailure(interp, path, outcome);
    return nullptr;
  }
  Tcl_Channel channel = adoptChannel(target->interp, outcome.value.get());
  if (channel == nullptr) {
    Tcl_SetErrno(EIO);
    if (interp != nullptr) {
      Tcl_Obj* message = Tcl_NewStringObj(msg::kBadHandlerChannel, -1);
      Tcl_AppendObjToObj(message, outcome.value.get());
      Tcl_SetObjResult(interp, message);
    }
  }
  return channel;
}

// Mount points that are entries of the directory `path` and match `pattern`: Tcl asks every
// filesystem for these so that a listing of a directory shows what is mounted in it.
void matchMountPoints(Tcl_Obj* result, Tcl_Obj* path, const char* pattern) {
  const char* directory = normalizedText(path);
  if (directory == nullptr || pattern == nullptr) return;
  for (const Mount& mount : mounts()) {
    if (mount.volume) continue;
    const std::string_view point = mount.point;
    const size_t slash = point.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view parent = slash == 0 ? point.substr(0, 1) : point.substr(0, slash);
    const std::string tail(point.substr(slash + 1));
    if (parent == directory && !tail.empty() && Tcl_StringMatch(tail.c_str(), pattern)) {
      Tcl_ListObjAppendElement(nullptr, result,
                               Tcl_NewStringObj(mount.point.data(),
                                                static_cast<int>(mount.point.size())));
    }
  }
}

// Whether an archive entry passes the type mask of a listing as the driver's script filters it:
// everything without a mask or with both the file and the directory bit, nothing with neither,
// else only the entries of the one type asked for.
bool passesTypes(const vandrel::ArchivedEntry& entry, int typeMask) {
  const bool files = typeMask == 0 || (typeMask & TCL_GLOB_TYPE_FILE) != 0;
  const bool directories = typeMask == 0 || (typeMask & TCL_GLOB_TYPE_DIR) != 0;
  return entry.directory ? directories : files;
}

// ---- Paths known to be normalized. ----
// A path made with Tcl_FSNewNativePath carries its normalized form (itself) and this filesystem
// from the start, so Tcl looks nothing up to normalize it: the native filesystem's normalizing
// asks the system about every directory above each new path. Its internal representation is a
// copy of its text.

ClientData duplicateNormalText(ClientData data) {
  const char* text = static_cast<const char*>(data);
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(ckalloc(static_cast<unsigned>(size)));
  std::memcpy(copy, text, size);
  return copy;
}

void freeNormalText(ClientData data) { ckfree(data); }

Tcl_Obj* normalTextToPath(ClientData data) {
  return Tcl_NewStringObj(static_cast<const char*>(data), -1);
}

extern const Tcl_Filesystem kFilesystem;

// Whether joining `name` to a normalized directory gives a normalized path that reads as the
// two joined with "/": no separator, no "." or "..", no "~" that a join would rewrite.
bool joinsPlainly(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.front() != '~' &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

// The path of `name` in the directory `path`, as Tcl_FSJoinToPath makes it (a name starting with
// "~" given as "./~" so that it reads as no user's home directory). Below a mount with nothing
// native at its point, a directory written as it normalizes gives a path marked normalized:
// what the native filesystem's normalizing would make of it.
Tcl_Obj* joinedEntry(Tcl_Obj* path, bool normalizedDirectory, const std::string& name) {
  if (normalizedDirectory && joinsPlainly(name)) {
    std::string text = Tcl_GetString(path);
    if (!text.ends_with('/')) text += '/';
    text += name;
    return Tcl_FSNewNativePath(&kFilesystem, duplicateNormalText(text.data()));
  }
  const bool tilde = Tcl_GetCharLength(path) > 0 && name.starts_with('~');
  const std::string tail = tilde ? "./" + name : name;
  ObjRef word(Tcl_NewStringObj(tail.data(), static_cast<int>(tail.size())));
  Tcl_Obj* words[] = {word.get()};
  return Tcl_FSJoinToPath(path, 1, words);
}

// Lists a directory of an archive filesystem's storage from the storage itself, as the driver's
// matchindirectory does: each matching entry joined to `path`. False when the mount is no
// archive's, there is no pattern (the existence check of one path) or the storage cannot be
// read: the handler serves those.
bool matchArchivedDirectory(const Target& target, Tcl_Obj* result, Tcl_Obj* path,
                            const char* pattern, int typeMask) {
  if (target.archiveTag.empty() || pattern == nullptr || *pattern == '\0') return false;
  const std::optional<std::vector<vandrel::ArchivedEntry>> entries = vandrel::listArchivedDirectory(
      target.interp, target.archiveTag, relativeNames(target.relative), pattern);
  if (!entries) return false;
  const char* normalized = target.nativeFree ? normalizedText(path) : nullptr;
  // A path made while this thread's view of the filesystems lags a change (a listing that ran
  // while Tcl held its list of them) would be taken as stale at once: those are joined plainly.
  const bool normalizedDirectory = normalized != nullptr && TclFSEpochOk(TclFSEpoch()) &&
                                   std::strcmp(normalized, Tcl_GetString(path)) == 0;
  for (const vandrel::ArchivedEntry& entry : *entries) {
    if (passesTypes(entry, typeMask)) {
      Tcl_ListObjAppendElement(nullptr, result, joinedEntry(path, normalizedDirectory, entry.name));
    }
  }
  return true;
}

// Appends the handler's matches to `result`. With no pattern the handler says whether the path
// itself exists with one of the types. A missing or non-directory path matches nothing; any
// other handler error fails the listing with its message.
int matchInDirectory(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path, const char* pattern,
                     Tcl_GlobTypeData* types) {
  const int typeMask = types == nullptr ? 0 : types->type;
  if ((typeMask & TCL_GLOB_TYPE_MOUNT) != 0) {
    matchMountPoints(result, path, pattern);
    return TCL_OK;
  }
  std::optional<Target> target = targetOf(path);
  if (!target || matchArchivedDirectory(*target, result, path, pattern, typeMask)) return TCL_OK;
  const Outcome outcome = callHandler(
      *target, "matchindirectory", path,
      {Tcl_NewStringObj(pattern == nullptr ? "" : pattern, -1), newInt(typeMask)});
  if (!outcome.ok) {
    if (outcome.posixError == ENOENT || outcome.posixError == ENOTDIR) return TCL_OK;
    if (interp != nullptr) setFailureResult(interp, outcome);
    return TCL_ERROR;
  }
  int count = 0;
  Tcl_Obj** matches = nullptr;
  if (Tcl_ListObjGetElements(interp, outcome.value.get(), &count, &matches) != TCL_OK) {
    return TCL_ERROR;
  }
  for (int i = 0; i < count; ++i) Tcl_ListObjAppendElement(nullptr, result, matches[i]);
  return TCL_OK;
}

Tcl_Obj* listVolumes() {
  Tcl_Obj* volumes = nullptr;
  for (const Mount& mount : mounts()) {
    if (!mount.volume) continue;
    if (volumes == nullptr) volumes = Tcl_NewObj();
    Tcl_ListObjAppendElement(nullptr, volumes,
                             Tcl_NewStringObj(mount.point.data(),
                                              static_cast<int>(mount.point.size())));
  }
  // Tcl drops the reference it is handed.
  if (volumes != nullptr) Tcl_IncrRefCount(volumes);
  return volumes;
}

// The attribute names the handler offers (fileattributes with no index), as a list with no
// reference, or null when the handler fails.
const char* const* attributeNames(Tcl_Obj* path, Tcl_Obj** names) {
  *names = nullptr;
  std::optional<Target> target = targetOf(path);
  if (!target) return nullptr;
  const Outcome outcome = callHandler(*target, "fileattributes", path, {});
  if (outcome.ok) *names = Tcl_DuplicateObj(outcome.value.get());
  return nullptr;
}

void reportAttributeFailure(Tcl_Interp* interp, const Outcome& outcome) {
  if (interp != nullptr) setFailureResult(interp, outcome);
  outcome.setErrno(EIO);
}

int getAttribute(Tcl_Interp* interp, int index, Tcl_Obj* path, Tcl_Obj** value) {
  std::optional<Target> target = targetOf(path);
  if (!target) return TCL_ERROR;
  const Outcome outcome = callHandler(*target, "fileattributes", path, {newInt(index)});
  if (!outcome.ok) {
    reportAttributeFailure(interp, outcome);
    return TCL_ERROR;
  }
  *value = Tcl_DuplicateObj(outcome.value.get());
  return TCL_OK;
}

int setAttribute(Tcl_Interp* interp, int index, Tcl_Obj* path, Tcl_Obj* value) {
  std::optional<Target> target = targetOf(path);
  if (!target) return TCL_ERROR;
  const Outcome outcome = callHandler(*target, "fileattributes", path, {newInt(index), value});
  if (!outcome.ok) {
    reportAttributeFailure(interp, outcome);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// `file system` of a mounted path: the filesystem's type name, then the mount's handler command.
Tcl_Obj* pathType(Tcl_Obj* path) {
  std::optional<Target> target = targetOf(path);
  return target ? Tcl_DuplicateObj(target->handler.get()) : nullptr;
}

// Renames, copies and links are left out: Tcl then copies through open and read, and copies
// directories with its own library, across the mount as across filesystems.
const Tcl_Filesystem kFilesystem = {
    "tclvfs",                    // typeName, as scripts know it from the vfs package
    sizeof(Tcl_Filesystem),      // structureLength
    TCL_FILESYSTEM_VERSION_1,    // version
    pathInFilesystem,            // pathInFilesystemProc
    duplicateNormalText,         // dupInternalRepProc
    freeNormalText,              // freeInternalRepProc
    normalTextToPath,            // internalToNormalizedProc
    nullptr,                     // createInternalRepProc
    nullptr,                     // normalizePathProc
    pathType,                    // filesystemPathTypeProc
    nullptr,                     // filesystemSeparatorProc
    statPath,                    // statProc
    accessPath,                  // accessProc
    openChannel,                 // openFileChannelProc
    matchInDirectory,            // matchInDirectoryProc
    setTimes,                    // utimeProc
    nullptr,                     // linkProc
    listVolumes,                 // listVolumesProc
    attributeNames,              // fileAttrStringsProc
    getAttribute,                // fileAttrsGetProc
    setAttribute,                // fileAttrsSetProc
    createDirectory,             // createDirectoryProc
    removeDirectory,             // removeDirectoryProc
    deleteFile,                  // deleteFileProc
    nullptr,                     // copyFileProc
    nullptr,                     // renameFileProc
    nullptr,                     // copyDirectoryProc
    nullptr,                     // lstatProc
    nullptr,                     // loadFileProc
    nullptr,                     // getCwdProc
    nullptr,                     // chdirProc
};

// ---- Mount bookkeeping. ----

void mountsChanged() { Tcl_FSMountsChanged(&kFilesystem); }

// Drops the mounts of an interpreter that is being deleted: no handler may run in it again.
void forgetInterpreter(ClientData, Tcl_Interp* interp) {
  std::erase_if(mounts(), [interp](const Mount& mount) { return mount.interp == interp; });
  mountsChanged();
}

// Drops every mount before Tcl finalises: their values belong to Tcl's allocator.
void forgetAllMounts(ClientData) {
  mounts().clear();
  mountsChanged();
}

// The mount point for a path given to mount, unmount or info: a volume as written, any other
// path normalized. Null (with the interpreter's error) when the path cannot be normalized.
std::optional<std::string> mountPointOf(Tcl_Interp* interp, Tcl_Obj* path, bool volume) {
  if (volume) return std::string(Tcl_GetString(path));
  Tcl_Obj* normalized = Tcl_FSGetNormalizedPath(interp, path);
  if (normalized == nullptr) return std::nullopt;
  return std::string(Tcl_GetString(normalized));
}

std::vector<Mount>::iterator findMount(Tcl_Interp* interp, Tcl_Obj* path) {
  std::vector<Mount>& table = mounts();
  const std::string written = Tcl_GetString(path);
  auto found = std::find_if(table.begin(), table.end(), [&written](const Mount& mount) {
    return mount.volume && mount.point == written;
  });
  if (found != table.end()) return found;
  const std::optional<std::string> point = mountPointOf(interp, path, false);
  if (!point) return table.end();
  return std::find_if(table.begin(), table.end(), [&point](const Mount& mount) {
    return !mount.volume && mount.point == *point;
  });
}

int noSuchMount(Tcl_Interp* interp, Tcl_Obj* path) {
  Tcl_Obj* message = Tcl_NewStringObj(msg::kNoSuchMount, -1);
  Tcl_AppendStringsToObj(message, " \"", Tcl_GetString(path), "\"", static_cast<char*>(nullptr));
  Tcl_SetObjResult(interp, message);
  Tcl_SetErrorCode(interp, "VFS", "NOMOUNT", Tcl_GetString(path), static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// ---- The vfs::filesystem command. ----

// Whether the native filesystem holds nothing at the mount point `path` (normalized: `point`)
// but a plain file, or nothing: then no native directory or link lies below it to change how a
// path below it normalizes. A point inside another mount is taken as holding one.
bool nothingNativeAt(Tcl_Obj* path, const std::string& point) {
  if (servingMount(point) != nullptr) return false;
  Tcl_StatBuf* buf = Tcl_AllocStatBuf();
  const bool found = Tcl_FSLstat(path, buf) == 0;
  const bool plainFile = found && (Tcl_GetModeFromStat(buf) & S_IFMT) == S_IFREG;
  ckfree(buf);
  return !found || plainFile;
}

// vfs::filesystem mount ?-volume? ?-openflags? path command: mounts `command` at `path`
// (normalized; with -volume, the prefix exactly as written, which Tcl then takes for an absolute
// volume). With -openflags the handler's `open` gets a third word after mode and permissions: the
// open flags (see openFlagWords), which the mode word cannot tell; handlers written for the mode
// word alone are mounted without it. A later mount at the same point hides an earlier one until
// it is unmounted.
int mountSubcommand(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  bool volume = false;
  bool openFlags = false;
  int next = 2;
  for (; next < objc; ++next) {
    const std::string_view word = Tcl_GetString(objv[next]);
    if (word == "-volume" && !volume) {
      volume = true;
    } else if (word == "-openflags" && !openFlags) {
      openFlags = true;
    } else {
      break;
    }
  }
  if (objc - next != 2) {
    Tcl_WrongNumArgs(interp, 2, objv, "?-volume? ?-openflags? path command");
    return TCL_ERROR;
  }
  std::optional<std::string> point = mountPointOf(interp, objv[next], volume);
  if (!point) return TCL_ERROR;
  const bool nativeFree = !volume && nothingNativeAt(objv[next], *point);
  mounts().insert(mounts().begin(), Mount{std::move(*point), volume, openFlags, interp,
                                          ObjRef(objv[next + 1]), archiveTagOf(objv[next + 1]),
                                          nativeFree});
  mountsChanged();
  return TCL_OK;
}

// vfs::filesystem unmount path: removes the newest mount at `path`.
int unmountSubcommand(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "path");
    return TCL_ERROR;
  }
  auto found = findMount(interp, objv[2]);
  if (found == mounts().end()) return noSuchMount(interp, objv[2]);
  mounts().erase(found);
  mountsChanged();
  return TCL_OK;
}

// vfs::filesystem info ?path?: the mount points, newest first; with a path, the command mounted
// there.
int infoSubcommand(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "?path?");
    return TCL_ERROR;
  }
  if (objc == 3) {
    auto found = findMount(interp, objv[2]);
    if (found == mounts().end()) return noSuchMount(interp, objv[2]);
    Tcl_SetObjResult(interp, found->handler.get());
    return TCL_OK;
  }
  Tcl_Obj* points = Tcl_NewObj();
  for (const Mount& mount : mounts()) {
    Tcl_ListObjAppendElement(nullptr, points,
                             Tcl_NewStringObj(mount.point.data(),
                                              static_cast<int>(mount.point.size())));
  }
  Tcl_SetObjResult(interp, points);
  return TCL_OK;
}

// vfs::filesystem fullynormalize path: the normalized path with its last component resolved too
// when that is a link (normalizing resolves links in every component but the last).
int fullyNormalizeSubcommand(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "path");
    return TCL_ERROR;
  }
  ObjRef placeholder(Tcl_NewStringObj("__dummy__", -1));
  Tcl_Obj* tail = placeholder.get();
  ObjRef below(Tcl_FSJoinToPath(objv[2], 1, &tail));
  Tcl_Obj* normalized = Tcl_FSGetNormalizedPath(interp, below.get());
  if (normalized == nullptr) return TCL_ERROR;
  int count = 0;
  ObjRef parts(Tcl_FSSplitPath(normalized, &count));
  Tcl_SetObjResult(interp, Tcl_FSJoinPath(parts.get(), count - 1));
  return TCL_OK;
}

// vfs::filesystem posixerror code: ends the handler with the POSIX error `code` (an errno value
// of this system), which the filesystem layer passes on to the file command that called the
// handler: the command then fails with the system's message for it. The completion code is
// kPosixErrorCode and the result the code, so `catch` sees -1.
int posixErrorSubcommand(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "code");
    return TCL_ERROR;
  }
  int code = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &code) != TCL_OK) return TCL_ERROR;
  Tcl_SetErrno(code);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(code));
  return kPosixErrorCode;
}

/*
 * vfs::filesystem subcommand ?arg ...?
 *   mount, unmount, info, fullynormalize and posixerror, as described above each of them.
 */
int filesystemCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  using Subcommand = int (*)(Tcl_Interp*, int, Tcl_Obj* const[]);
  static const char* const names[] = {"fullynormalize", "info", "mount", "posixerror",
                                      "unmount", nullptr};
  static const Subcommand subcommands[] = {fullyNormalizeSubcommand, infoSubcommand,
                                           mountSubcommand, posixErrorSubcommand,
                                           unmountSubcommand};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], names, "subcommand", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  return subcommands[index](interp, objc, objv);
}

void registerFilesystemOnce() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Tcl_FSRegister(nullptr, &kFilesystem);
  Tcl_CreateExitHandler(forgetAllMounts, nullptr);
}

}  // namespace

std::string mountedArchiveTag(Tcl_Obj* point) {
  auto found = findMount(nullptr, point);
  return found == mounts().end() ? std::string() : found->archiveTag;
}

extern "C" int Vfs_Init(Tcl_Interp* interp) {
  registerFilesystemOnce();
  Tcl_CreateObjCommand(interp, "::vfs::filesystem", filesystemCommand, nullptr, nullptr);
  Tcl_CallWhenDeleted(interp, forgetInterpreter, nullptr);
  return Tcl_PkgProvide(interp, "vfs", "1.4.2");
}
