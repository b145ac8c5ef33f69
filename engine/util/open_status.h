// Why a storage's file could not be opened, or a load or commit could not use it.
#pragma once

namespace lodex {

enum class OpenFailure {
  kNone,
  kSystem,         // the system refused; systemError holds its errno (0 for a failed write)
  kNotRegularFile, // the name is neither a regular file nor a directory (a device, a pipe)
  kInUseByWriter,  // another open of the file is a writer, or its commit held the file too long
  kInUseByReader,  // another open of the file is a reader, or its load held the file too long
  kDamaged,        // the file holds a datafile that is damaged, or no longer the version loaded
  kNotReplaceable, // another program's open of the file does not let a compaction put another in its place
};

struct OpenStatus {
  OpenFailure failure = OpenFailure::kNone;
  int systemError = 0;

  bool Succeeded() const { return failure == OpenFailure::kNone; }
};

}  // namespace lodex
