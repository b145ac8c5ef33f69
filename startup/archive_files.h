// Files of a datafile in the archive layout, read straight from its storage: the lookups of the
// start-up and the archive filesystem's read-only opens, which so run no script.
//
// Layout: a view dirs (name, parent, files), row 0 the root and every other row naming its parent
// row (a deleted one has parent -99 and no name); each directory's files subview holds name, size
// and contents, a zlib stream of the data when the stored length differs from size.
#pragma once

#include <tcl.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/view.h"

namespace vandrel {

// A file's row: its directory's row, the directory's files view and the row in it.
struct ArchivedFile {
  int directory;
  lodex::View files;
  int row;
};

// The file at `names` (the directories below the root, then the file's name) in the storage
// tagged `tag` of the interpreter's workspace, found as the archive filesystem finds it: each
// directory the first row of that name below its parent regardless of ASCII letter case, the
// file the first one named exactly. Nothing when the tag is not open, the storage lacks the
// layout or the path names no file.
std::optional<ArchivedFile> findArchivedFile(Tcl_Interp* interp, std::string_view tag,
                                             std::span<const std::string_view> names);

// An entry of an archive directory: a file's or a subdirectory's name.
struct ArchivedEntry {
  std::string name;
  bool directory;
};

// The entries of the directory at `names` (the directories below the root; none for the root)
// whose names match the glob `pattern` (letter case significant), sorted by name, each name once:
// a name held by a file and a subdirectory is the file's, as a lookup finds it. Empty when the
// path names no directory (a file, or nothing). Nothing when the tag is not open or the storage
// lacks the layout.
std::optional<std::vector<ArchivedEntry>> listArchivedDirectory(
    Tcl_Interp* interp, std::string_view tag, std::span<const std::string_view> names,
    const char* pattern);

// The file's data, inflated when it is stored compressed; nothing when the stored stream does
// not inflate to the file's size.
std::optional<std::string> archivedData(const ArchivedFile& file);

// A new readable channel on the file for an open of it in the storage tagged `tag`: a memo channel
// on the stored bytes, or for a compressed file of at most 64 KB on a temporary row holding its
// data, as the archive filesystem's script makes them. Null for a larger compressed file (which
// that script inflates as it is read) and for a stream that does not inflate.
Tcl_Channel openArchivedFile(Tcl_Interp* interp, std::string_view tag, const ArchivedFile& file);

// Creates the start-up's commands in `interp`, removed once the interpreter has started:
//   archiveRows exe dirs files: the cursors (as the lodex:: commands take them) of the files
//     named in `files` in the executable's directory `dirs` (a list of names below the root);
//     a missing one fails with the error of `source` naming the path below `exe`.
//   sourceArchived exe names: evaluates the archive file of the path `names` at global level as
//     `source` evaluates a file (decoded from UTF-8, lines ending in CR LF or CR read as LF, up
//     to a ^Z), with `info script` naming it meanwhile and its name and line in the trace of an
//     error.
void createBootCommands(Tcl_Interp* interp);

// The text of a file's data as sourceArchived evaluates it.
std::string sourceText(std::string_view data);

}  // namespace vandrel
