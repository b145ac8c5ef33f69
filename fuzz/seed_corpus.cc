// Writes the fuzzers' seed corpora into the given directory: datafiles shaped like the ones the
// tests make (an archive layout, every column type, memo-sized bytes, nested and emptied views,
// in-place and extending commits), their saved streams, structure descriptions and path texts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/older_layout_writer.h"

namespace {

using lodex::Bytes;
using lodex::CellRef;
using lodex::Property;
using lodex::Row;
using lodex::Storage;
using lodex::View;
namespace fs = std::filesystem;

// Writes the bytes unchanged, in binary mode so no newline translation alters them; a file already
// at that path is replaced.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text goes out byte for byte, with no terminating zero.
void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void FillArchive(Storage& storage) {
  View dirs = storage.GetAs("dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]");
  // Each row's parent is 0 while dirs is empty and otherwise the last row's index: "" gets 0 (size
  // 0), "lib" gets 0 (size 1 minus 1), "vfs" gets 1 (size 2 minus 1).
  for (const char* name : {"", "lib", "vfs"}) {
    Row row;
    row[Property('S', "name")].SetString(name);
    row[Property('I', "parent")].SetInt(dirs.Size() == 0 ? 0 : dirs.Size() - 1);
    dirs.AppendRow(row.AsRowRef());
  }
  // The files rows go into the subview of the second directory row, the one named "lib".
  View files = CellRef(dirs.RowAt(1).AsCursor(), Property('V', "files")).GetView();
  for (int i = 0; i < 4; ++i) {
    // Contents grow by 3000 bytes per file (5, 3005, 6005, 9005) and repeat one letter, 'a' to
    // 'd'.
    const std::string contents(static_cast<size_t>(i * 3000 + 5), static_cast<char>('a' + i));
    Row row;
    row[Property('S', "name")].SetString("file" + std::to_string(i) + ".tcl");
    row[Property('I', "size")].SetInt(static_cast<int>(contents.size()));
    row[Property('I', "date")].SetInt(1700000000 + i);
    row[Property('B', "contents")].SetBytes(Bytes(contents.data(), static_cast<int>(contents.size()), true));
    files.AppendRow(row.AsRowRef());
  }
}

void FillAllTypes(Storage& storage) {
  View all = storage.GetAs("all[i:I,l:L,f:F,d:D,s:S,b:B,sub[x:I,y:S]]");
  // Twelve rows spread the values wide: the 'I' column reaches 11000026 at i = 11, the 'L' column
  // 1 << 55, the 'D' column 1.1e101, and strings run from 0 to 11 characters.
  for (int i = 0; i < 12; ++i) {
    Row row;
    row[Property('I', "i")].SetInt(i * 1000003 - 7);
    row[Property('L', "l")].SetLong(int64_t{1} << (i * 5));
    row[Property('F', "f")].SetFloat(i * 0.5f);
    row[Property('D', "d")].SetDouble(i * 1e100);
    row[Property('S', "s")].SetString(std::string(static_cast<size_t>(i), 's'));
    // Takes the first i % 5 bytes of the four-byte literal, so some cells are empty.
    row[Property('B', "b")].SetBytes(Bytes("\0\1\2\3", i % 5, true));
    all.AppendRow(row.AsRowRef());
    // The i % 3 argument cycles through 0, 1 and 2, so the sub cells differ from row to row.
    lodex::testing_support::FillNumberedRows(
        CellRef(all.RowAt(i).AsCursor(), Property('V', "sub")).GetView(), i % 3, i);
  }
}

using Filler = void (*)(Storage&);

// The datafile after the fillers' commits (the second in the given mode, over the first).
std::vector<uint8_t> Datafile(Filler first, Filler second, lodex::StorageMode mode) {
  lodex::testing_support::MemoryFileStrategy file;
  {
    Storage storage(file, lodex::StorageMode::kReadWrite);
    first(storage);
    // A failed commit is only reported; the seed is still written from whatever the file then
    // holds.
    if (!storage.Commit()) std::fprintf(stderr, "seed commit failed\n");
  }
  // Without a second filler the datafile holds one commit only.
  if (second != nullptr) {
    Storage storage(file, mode);
    second(storage);
    if (!storage.Commit()) std::fprintf(stderr, "seed commit failed\n");
  }
  return file.File();
}

// This expects the view "all" made by FillAllTypes, so it only follows that filler.
void Shrink(Storage& storage) { storage.ViewNamed("all").RemoveRows(2, 6); }
void AddNumbers(Storage& storage) {
  // This creates a view the first commit did not have; one seed does so in kExtend mode.
  lodex::testing_support::FillNumberedRows(storage.GetAs("n[x:I,text:S]"), 300, 9);
}

// Datafiles of the older layout: every column type, subviews two levels deep, 'B' references in
// both orders and an 'S' column whose last text lacks its zero byte.
std::vector<std::vector<uint8_t>> OlderLayoutDatafiles() {
  using lodex::testing_support::OldColumn;
  using lodex::testing_support::OldTable;
  using lodex::testing_support::OlderLayoutWriter;
  // The files rows hold leaf subviews of two, zero and two rows; the zero-row table keeps the
  // leaf's columns.
  const OldTable leaf{2, {OldColumn{"t", 'S', {}, {"x", ""}, {}}}};
  const OldTable files{3,
                       {OldColumn{"name", 'S', {}, {"a.tcl", "", "c.tcl"}, {}},
                        OldColumn{"size", 'I', {5, 0, 70000}, {}, {}},
                        OldColumn{"big", 'L', {1, -1, int64_t{1} << 40}, {}, {}},
                        OldColumn{"contents", 'B', {}, {"hello", "", "wide"}, {}},
                        OldColumn{"memo", 'M', {}, {"", std::string(300, 'm'), "z"}, {}},
                        OldColumn{"leaf", 'V', {}, {}, {leaf, OldTable{0, leaf.columns}, leaf}}}};
  const OldTable root{1, {OldColumn{"dirs", 'V', {}, {}, {files}}}};
  // The same tables are written twice: once with the writer's defaults and once with both of its
  // options given as true.
  return {OlderLayoutWriter().Write(root), OlderLayoutWriter({true, true}).Write(root)};
}

std::vector<uint8_t> Saved(const std::vector<uint8_t>& datafile) {
  // Reopens the datafile read-only and saves it, so the load corpus gets each datafile's
  // saved-stream form.
  lodex::testing_support::MemoryFileStrategy file(datafile);
  Storage storage(file, lodex::StorageMode::kReadOnly);
  lodex::testing_support::MemoryStream out;
  if (!storage.SaveTo(out)) std::fprintf(stderr, "seed save failed\n");
  return out.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output directory, is accepted.
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpus DIRECTORY\n");
    return 1;
  }
  const fs::path root = argv[1];
  // One subdirectory per fuzz target; create_directories also succeeds when a directory already
  // exists.
  for (const char* target : {"datafile", "load", "description", "path", "index"}) fs::create_directories(root / target);
  const std::vector<std::vector<uint8_t>> datafiles = {
      Datafile(FillArchive, nullptr, lodex::StorageMode::kReadWrite),
      Datafile(FillAllTypes, nullptr, lodex::StorageMode::kReadWrite),
      Datafile(FillAllTypes, Shrink, lodex::StorageMode::kReadWrite),
      Datafile(FillAllTypes, AddNumbers, lodex::StorageMode::kExtend),
      Datafile(FillArchive, AddNumbers, lodex::StorageMode::kReadWrite),
  };
  for (size_t i = 0; i < datafiles.size(); ++i) {
    // A datafile and its saved stream share the same name, seed0 to seed4, in their two
    // directories.
    WriteFile(root / "datafile" / ("seed" + std::to_string(i)), datafiles[i]);
    WriteFile(root / "load" / ("seed" + std::to_string(i)), Saved(datafiles[i]));
  }
  const std::vector<std::vector<uint8_t>> older = OlderLayoutDatafiles();
  for (size_t i = 0; i < older.size(); ++i) {
    // The "older" prefix keeps these names apart from the seedN files in the same directory.
    WriteFile(root / "datafile" / ("older" + std::to_string(i)), older[i]);
  }
  const char* descriptions[] = {"dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]",
                                "all[i:I,l:L,f:F,d:D,s:S,b:B,sub[x:I,y:S]]",
                                "tree[name,kids[^]]", "v[a:I,b[^,c:D],d:M]", "[a,b[c[d[e:I]]]]"};
  // The texts cover a negative row, a space after '!', a non-numeric row, a row number past 64
  // bits and a bare tag.
  const char* paths[] = {"exe.dirs!0.files!3", "db.v!12.sub!0.x", "a.b!-1.c", "t.v! 7.sub!x",
                         "x.y!99999999999999999999.z!0", "tag"};
  int n = 0;
  for (const char* text : descriptions) WriteText(root / "description" / ("seed" + std::to_string(n++)), text);
  // Numbering restarts for each directory.
  n = 0;
  for (const char* text : paths) WriteText(root / "path" / ("seed" + std::to_string(n++)), text);
  // Index maps: a hash and an ordered index over twelve rows, as built and with a byte or two of
  // the stored map changed (a bucket start, a row number).
  const std::vector<std::vector<uint8_t>> maps = {
      {0, 12, 3, 2, 3, 1, 2, 5, 0, 0, 4, 4, 6, 7},
      {0, 12, 3, 2, 3, 1, 2, 5, 0, 0, 4, 4, 6, 7, 34, 0, 42, 42},
      {1, 12, 3, 2, 3, 1, 2, 5, 0, 0, 4, 4, 6, 7, 0, 9, 1, 0},
  };
  n = 0;
  for (const auto& bytes : maps) WriteFile(root / "index" / ("seed" + std::to_string(n++)), bytes);
  // The exit status is 0 even when a commit or save failed; those failures only appear on standard
  // error.
  return 0;
}
