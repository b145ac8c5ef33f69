#include "startup/archive_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <map>
#include <unordered_map>
#include <vector>

#include "binding/memo_channel.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "engine/util/compare.h"
#include "engine/db/row.h"

namespace vandrel {
namespace {

namespace msg = lodextcl::msg;

// The archive filesystem inflates a compressed file of at most this size at once when it is
// opened (its script's inflateAtOnce); a larger one is inflated as it is read.
constexpr std::int64_t kInflateAtOnce = 64 * 1024;

// The properties of the layout, made once: making one looks its name up in the registry.
struct LayoutProperties {
  lodex::Property dirs{'V', "dirs"};
  lodex::Property name{'S', "name"};
  lodex::Property parent{'I', "parent"};
  lodex::Property files{'V', "files"};
  lodex::Property size{'I', "size"};
  lodex::Property contents{'B', "contents"};
};

const LayoutProperties& layout() {
  static const LayoutProperties properties;
  return properties;
}

// The subview cell of `property` in row `row` of `view`; nothing when the view has no subview
// column of that name.
std::optional<lodex::View> subviewAt(const lodex::View& view, int row,
                                     const lodex::Property& property) {
  const int column = view.PropertyIndex(property.Id());
  if (column < 0 || view.PropertyAt(column).Type() != 'V' || row >= view.Size()) {
    return std::nullopt;
  }
  return lodex::CellRef(lodex::Cursor{view.GetSequence(), row}, property).GetView();
}

std::string_view textAt(const lodex::View& view, int row, const lodex::Property& property) {
  const char* text = lodex::CellRef(lodex::Cursor{view.GetSequence(), row}, property).GetString();
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// The first row of `dirs` below `parent` named `name` regardless of letter case, or -1.
int directoryRow(const lodex::View& dirs, int parent, std::string_view name) {
  const LayoutProperties& p = layout();
  for (int row = 0; row < dirs.Size(); ++row) {
    if (lodex::CellRef(lodex::Cursor{dirs.GetSequence(), row}, p.parent).GetInt() == parent &&
        lodex::CompareNoCase(textAt(dirs, row, p.name), name) == 0) {
      return row;
    }
  }
  return -1;
}

// The names of a few files views, each mapped to the first row holding it, so that opening many
// files of one directory reads its names once. An entry is trusted while its view has the row
// count it was read at and the row found still holds the name; otherwise, and for a name it
// lacks, the names are read again.
class FileNameIndex {
 public:
  int rowOf(const lodex::View& files, std::string_view name) {
    const std::uint64_t serial = files.GetSequence()->Serial();
    if (entries_.size() >= kViews && !entries_.contains(serial)) entries_.clear();
    Entry& entry = entries_[serial];
    const bool current = entry.rows == files.Size();
    if (current) {
      const int row = find(entry, files, name);
      if (row >= 0) return row;
    }
    fill(entry, files);
    return find(entry, files, name);
  }

 private:
  struct Entry {
    int rows = -1;
    std::unordered_map<std::string, int> rowByName;
  };
  static constexpr std::size_t kViews = 16;

  // The row the entry names for `name` when that row still holds it, or -1.
  static int find(const Entry& entry, const lodex::View& files, std::string_view name) {
    auto found = entry.rowByName.find(std::string(name));
    if (found == entry.rowByName.end() || found->second >= files.Size()) return -1;
    return textAt(files, found->second, layout().name) == name ? found->second : -1;
  }

  static void fill(Entry& entry, const lodex::View& files) {
    entry.rowByName.clear();
    entry.rows = files.Size();
    for (int row = 0; row < entry.rows; ++row) {
      entry.rowByName.emplace(textAt(files, row, layout().name), row);
    }
  }

  std::unordered_map<std::uint64_t, Entry> entries_;
};

FileNameIndex& fileNameIndex() {
  static FileNameIndex index;
  return index;
}

// The stored bytes of the file's contents, borrowed from the engine (see Sequence::GetValue).
lodex::Bytes storedBytes(const ArchivedFile& file) {
  lodex::Bytes stored;
  if (!file.files.GetSequence()->GetValue(file.row, layout().contents.Id(), stored)) {
    return lodex::Bytes();
  }
  return stored;
}

std::int64_t fileSize(const ArchivedFile& file) {
  return lodex::CellRef(lodex::Cursor{file.files.GetSequence(), file.row}, layout().size).GetInt();
}

}  // namespace

// Text as `source` reads a file in UTF-8: decoded, CR LF and CR read as LF, ending at the first ^Z.
// Plain ASCII without a zero byte reads as it is stored.
std::string sourceText(std::string_view data) {
  data = data.substr(0, data.find('\x1A'));
  std::string lines;
  if (data.find('\r') == std::string_view::npos) {
    lines = data;
  } else {
    lines.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      lines += data[i] == '\r' ? '\n' : data[i];
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    }
  }
  const bool plain = std::none_of(lines.begin(), lines.end(), [](char c) {
    return c == '\0' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return lines;
  Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_DString decoded;
  Tcl_ExternalToUtfDString(utf8, lines.data(), static_cast<int>(lines.size()), &decoded);
  std::string text(Tcl_DStringValue(&decoded), static_cast<std::size_t>(Tcl_DStringLength(&decoded)));
  Tcl_DStringFree(&decoded);
  Tcl_FreeEncoding(utf8);
  return text;
}

namespace {

// The tag under which the start-up opens the executable's own datafile.
constexpr std::string_view kExecutableTag = "exe";

// Fails with the error `source` gives for a missing file.
int missingFile(Tcl_Interp* interp, const std::string& path) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s%s\": no such file or directory", msg::kCouldNotRead,
                                         path.c_str()));
  Tcl_SetErrorCode(interp, "POSIX", "ENOENT", "no such file or directory",
                   static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// The words of a list value; false with the interpreter's error when it is no list.
bool listWords(Tcl_Interp* interp, Tcl_Obj* list, std::vector<std::string_view>& words) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &items) != TCL_OK) return false;
  for (int i = 0; i < count; ++i) words.emplace_back(Tcl_GetString(items[i]));
  return true;
}

// The path of `names` below the executable `exe`, as `file join` makes it.
std::string joinedPath(Tcl_Obj* exe, std::span<const std::string_view> names) {
  Tcl_Obj* parts = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(parts);
  Tcl_ListObjAppendElement(nullptr, parts, exe);
  for (std::string_view name : names) {
    Tcl_ListObjAppendElement(nullptr, parts,
                             Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
  }
  Tcl_Obj* joined = Tcl_FSJoinPath(parts, -1);
  Tcl_IncrRefCount(joined);
  std::string path = Tcl_GetString(joined);
  Tcl_DecrRefCount(joined);
  Tcl_DecrRefCount(parts);
  return path;
}

// The cursor text of a file row in the storage tagged `tag`.
std::string cursorText(std::string_view tag, const ArchivedFile& file) {
  return std::string(tag) + ".dirs!" + std::to_string(file.directory) + ".files!" +
         std::to_string(file.row);
}

// A memo channel on the stored bytes of the file, as `lodex::channel` opens one on its cursor.
Tcl_Channel memoChannelOn(lodextcl::Workspace& workspace, std::string_view tag,
                          const ArchivedFile& file) {
  const std::string text = cursorText(tag, file);
  Tcl_Obj* cursor = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  Tcl_IncrRefCount(cursor);
  const lodextcl::CursorValue value = lodextcl::toCursor(workspace, cursor);
  Tcl_Channel channel = nullptr;
  if (!value.path->leadsNowhere()) {
    channel = lodextcl::createMemoChannel(*value.path, file.files, file.row, layout().contents,
                                          TCL_READABLE);
  }
  Tcl_DecrRefCount(cursor);
  return channel;
}

// archiveRows exe dirs files (see createBootCommands).
int archiveRowsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "exe dirs files");
    return TCL_ERROR;
  }
  std::vector<std::string_view> names;
  std::vector<std::string_view> files;
  if (!listWords(interp, objv[2], names) || !listWords(interp, objv[3], files)) return TCL_ERROR;
  Tcl_Obj* cursors = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(cursors);
  for (std::string_view file : files) {
    names.push_back(file);
    const std::optional<ArchivedFile> found = findArchivedFile(interp, kExecutableTag, names);
    if (!found) {
      Tcl_DecrRefCount(cursors);
      return missingFile(interp, joinedPath(objv[1], names));
    }
    const std::string cursor = cursorText(kExecutableTag, *found);
    Tcl_ListObjAppendElement(nullptr, cursors,
                             Tcl_NewStringObj(cursor.data(), static_cast<int>(cursor.size())));
    names.pop_back();
  }
  Tcl_SetObjResult(interp, cursors);
  Tcl_DecrRefCount(cursors);
  return TCL_OK;
}

// Sets `info script` to `name` (with null, only reads it); returns its former value, counted.
Tcl_Obj* swapScriptName(Tcl_Interp* interp, Tcl_Obj* name) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("script", -1), name};
  const int count = name == nullptr ? 2 : 3;
  for (int i = 0; i < count; ++i) Tcl_IncrRefCount(words[i]);
  Tcl_Obj* former = nullptr;
  if (name != nullptr) former = swapScriptName(interp, nullptr);
  Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL);
  if (former == nullptr) {
    former = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(former);
  }
  for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
  return former;
}

// Evaluates `text` at global level as `source` evaluates the file `path`: `info script` names it
// meanwhile, an error's trace ends in its name and line, and the result of a `return` at its top
// level is its result.
int evaluateAsSource(Tcl_Interp* interp, const std::string& text, const std::string& path) {
  Tcl_Obj* name = Tcl_NewStringObj(path.data(), static_cast<int>(path.size()));
  Tcl_IncrRefCount(name);
  Tcl_Obj* former = swapScriptName(interp, name);
  int code = Tcl_EvalEx(interp, text.data(), static_cast<int>(text.size()), TCL_EVAL_GLOBAL);
  const int line = Tcl_GetErrorLine(interp);
  Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
  Tcl_DecrRefCount(swapScriptName(interp, former));
  Tcl_DecrRefCount(former);
  Tcl_DecrRefCount(name);
  code = Tcl_RestoreInterpState(interp, state);
  if (code != TCL_ERROR) return TCL_OK;
  Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (file \"%s\" line %d)", path.c_str(), line));
  return TCL_ERROR;
}

// The text of an archive file as sourceArchived reads it, or a failure with `source`'s error for
// a missing file and kNoInflate for data that does not inflate.
std::optional<std::string> readSource(Tcl_Interp* interp, std::string_view tag,
                                      std::span<const std::string_view> names,
                                      const std::string& path) {
  const std::optional<ArchivedFile> found = findArchivedFile(interp, tag, names);
  if (!found) {
    missingFile(interp, path);
    return std::nullopt;
  }
  const std::optional<std::string> data = archivedData(*found);
  if (!data) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s%s\"", msg::kNoInflate, path.c_str()));
    return std::nullopt;
  }
  return sourceText(*data);
}

// sourceArchived exe names (see createBootCommands).
int sourceArchivedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "exe names");
    return TCL_ERROR;
  }
  std::vector<std::string_view> names;
  if (!listWords(interp, objv[2], names)) return TCL_ERROR;
  const std::string path = joinedPath(objv[1], names);
  const std::optional<std::string> text = readSource(interp, kExecutableTag, names, path);
  return text ? evaluateAsSource(interp, *text, path) : TCL_ERROR;
}

}  // namespace

namespace {

// The dirs view of the storage tagged `tag` of the interpreter's workspace; nothing when the tag
// is not open or the storage lacks the layout.
std::optional<lodex::View> archiveDirs(Tcl_Interp* interp, std::string_view tag) {
  const lodextcl::Workspace* workspace = lodextcl::Workspace::of(interp);
  const lodextcl::StorageItem* item = workspace == nullptr ? nullptr : workspace->findStorage(tag);
  if (item == nullptr) return std::nullopt;
  return subviewAt(item->storage(), 0, layout().dirs);
}

// The row of the directory reached from the root through the directory names `names`, or -1.
int directoryAt(const lodex::View& dirs, std::span<const std::string_view> names) {
  int directory = 0;
  for (std::string_view name : names) {
    directory = directoryRow(dirs, directory, name);
    if (directory < 0) return -1;
  }
  return directory;
}

// The row of the first file named exactly `name` in directory row `directory`, or -1.
int fileRowIn(const lodex::View& dirs, int directory, std::string_view name,
              std::optional<lodex::View>& files) {
  files = subviewAt(dirs, directory, layout().files);
  return files ? fileNameIndex().rowOf(*files, name) : -1;
}

}  // namespace

std::optional<ArchivedFile> findArchivedFile(Tcl_Interp* interp, std::string_view tag,
                                             std::span<const std::string_view> names) {
  if (names.empty()) return std::nullopt;
  const std::optional<lodex::View> dirs = archiveDirs(interp, tag);
  if (!dirs) return std::nullopt;
  const int directory = directoryAt(*dirs, names.first(names.size() - 1));
  if (directory < 0) return std::nullopt;
  std::optional<lodex::View> files;
  const int row = fileRowIn(*dirs, directory, names.back(), files);
  if (row < 0) return std::nullopt;
  return ArchivedFile{directory, std::move(*files), row};
}

std::optional<std::vector<ArchivedEntry>> listArchivedDirectory(
    Tcl_Interp* interp, std::string_view tag, std::span<const std::string_view> names,
    const char* pattern) {
  const std::optional<lodex::View> dirs = archiveDirs(interp, tag);
  if (!dirs) return std::nullopt;
  std::vector<ArchivedEntry> entries;
  int directory = 0;
  if (!names.empty()) {
    directory = directoryAt(*dirs, names.first(names.size() - 1));
    std::optional<lodex::View> files;
    // A path whose last name is a file's is that file, even where a directory has the name too.
    if (directory < 0 || fileRowIn(*dirs, directory, names.back(), files) >= 0) return entries;
    directory = directoryRow(*dirs, directory, names.back());
    if (directory < 0) return entries;
  }
  const LayoutProperties& p = layout();
  // By name, whether it names a directory only: a file of the name is what a lookup finds.
  std::map<std::string, bool, std::less<>> found;
  for (int row = 0; row < dirs->Size(); ++row) {
    if (lodex::CellRef(lodex::Cursor{dirs->GetSequence(), row}, p.parent).GetInt() != directory) {
      continue;
    }
    const char* name = lodex::CellRef(lodex::Cursor{dirs->GetSequence(), row}, p.name).GetString();
    if (name != nullptr && Tcl_StringCaseMatch(name, pattern, 0)) found.emplace(name, true);
  }
  if (const std::optional<lodex::View> files = subviewAt(*dirs, directory, p.files)) {
    for (int row = 0; row < files->Size(); ++row) {
      const char* name = lodex::CellRef(lodex::Cursor{files->GetSequence(), row}, p.name).GetString();
      if (name != nullptr && Tcl_StringCaseMatch(name, pattern, 0)) found[name] = false;
    }
  }
  entries.reserve(found.size());
  for (auto& [name, isDirectory] : found) entries.push_back({name, isDirectory});
  return entries;
}

std::optional<std::string> archivedData(const ArchivedFile& file) {
  const std::int64_t size = fileSize(file);
  const lodex::Bytes stored = storedBytes(file);
  const auto* bytes = reinterpret_cast<const char*>(stored.Contents());
  if (stored.Size() == size) return std::string(bytes, static_cast<std::size_t>(size));
  if (size < 0) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  uLongf length = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(data.data()), &length, stored.Contents(),
                 static_cast<uLong>(stored.Size())) != Z_OK ||
      length != static_cast<uLongf>(size)) {
    return std::nullopt;
  }
  return data;
}

Tcl_Channel openArchivedFile(Tcl_Interp* interp, std::string_view tag, const ArchivedFile& file) {
  lodextcl::Workspace* workspace = lodextcl::Workspace::of(interp);
  if (workspace == nullptr) return nullptr;
  const std::int64_t size = fileSize(file);
  if (storedBytes(file).Size() == size) return memoChannelOn(*workspace, tag, file);
  if (size > kInflateAtOnce) return nullptr;
  const std::optional<std::string> data = archivedData(file);
  if (!data) return nullptr;
  lodextcl::ObjectPath* path = lodextcl::newTemporaryRowPath(*workspace);
  lodex::View row = path->view();
  Tcl_Channel channel = nullptr;
  if (row.SetSize(1) &&
      lodex::CellRef(lodex::Cursor{row.GetSequence(), 0}, layout().contents)
          .SetBytes(lodex::Bytes(data->data(), static_cast<std::int32_t>(data->size()), false))) {
    channel = lodextcl::createMemoChannel(*path, row, 0, layout().contents, TCL_READABLE);
  }
  path->release();
  return channel;
}

void createBootCommands(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "archiveRows", archiveRowsCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "sourceArchived", sourceArchivedCommand, nullptr, nullptr);
}

}  // namespace vandrel
