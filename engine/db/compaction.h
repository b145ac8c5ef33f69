// Rewriting a storage's datafile as compactly as a save writes it, in a new file that takes the old
// one's place. The storage holds the write lock of its file throughout: the copy is locked before it
// is written, and stays locked by the storage once it has replaced the old file. Another open that
// waited for the old file's lock finds, once it gets it, that the name names another file, and opens
// the name again (FileStrategy::OpenLocked): it waits for the storage and then works on the new file.
// A crash at any step leaves the old file or the new one whole under the name; on Windows, where
// the replacement takes two renames, the next open of the name puts the old file back should the
// crash come between them.
#pragma once

#include <memory>
#include <string>

#include "engine/util/open_status.h"

namespace lodex {

class FileStrategy;
class Storage;

class Compaction {
 public:
  // A compaction of `storage`, which must be open read-write on a file, without an aside store.
  explicit Compaction(Storage& storage);
  // Removes a copy that did not take the file's place.
  ~Compaction();
  Compaction(const Compaction&) = delete;
  Compaction& operator=(const Compaction&) = delete;

  // The steps in their order; each returns false, leaving the file as it was, when it fails (Status
  // says why), and every later step then does nothing.
  // 1. Commits the storage's changes, so that the file holds what the copy will hold.
  [[nodiscard]] bool CommitChanges();
  // 2. Writes the copy beside the file (the name with ".compact" added): whatever the file holds
  //    before its datafile, then the datafile as a save writes it, put on disk and locked.
  [[nodiscard]] bool WriteCopy();
  // 3. Puts the copy in the place of the file (os::RenameOver); kNotReplaceable when another
  //    program's open of the file does not let it be moved.
  [[nodiscard]] bool Replace();
  // 4. Takes the new file into use: the storage reloads from it and lets the old one go.
  void Switch();

  // Runs every step; true when the file was compacted (or held no datafile to compact).
  [[nodiscard]] bool Run();
  const OpenStatus& Status() const { return status_; }

 private:
  bool Fail(OpenStatus status);

  Storage& storage_;
  FileStrategy* file_;
  std::string copyName_;
  std::unique_ptr<FileStrategy> copy_;
  bool failed_ = false;
  bool replaced_ = false;
  // True when the file holds no datafile: there is nothing to compact.
  bool nothingToDo_ = false;
  OpenStatus status_;
};

}  // namespace lodex
