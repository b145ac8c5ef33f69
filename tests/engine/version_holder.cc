// A helper of the lock tests: a process stopped while it holds a datafile's version lock. Usage:
// version_holder FILE MODE, where MODE is "reader" (stopped in its load) or "extend" (stopped in
// the commit of one appended row). It writes "held" to stdout once it holds the lock, then stops
// itself with SIGSTOP; the test kills it when done, as a crash would end it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "engine/io/file_strategy.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"

namespace {

using lodex::OpenStatus;
using lodex::VersionUse;

// A file strategy that stops its process once it holds the version lock for `stopAt`.
class StoppingFile : public lodex::FileStrategy {
 public:
  explicit StoppingFile(VersionUse stopAt) : stopAt_(stopAt) {}

  OpenStatus HoldVersion(VersionUse use) override {
    const OpenStatus status = FileStrategy::HoldVersion(use);
    if (status.Succeeded() && use == stopAt_) {
      if (::write(STDOUT_FILENO, "held\n", 5) != 5) ::_exit(3);
      ::raise(SIGSTOP);
    }
    return status;
  }

 private:
  VersionUse stopAt_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool reader = std::strcmp(argv[2], "reader") == 0;
  const lodex::StorageMode mode = reader ? lodex::kReadOnly : lodex::kExtend;
  auto file = std::make_unique<StoppingFile>(reader ? VersionUse::kRead : VersionUse::kChange);
  if (!file->OpenLocked(argv[1], mode, std::chrono::milliseconds{0}).Succeeded()) return 1;
  lodex::Storage storage(std::move(file), mode);
  lodex::Row row;
  row[lodex::Property('I', "a")].SetInt(2);
  storage.GetAs("v[a:I]").AppendRow(row.AsRowRef());
  // A reader never gets here: it stopped in its load.
  return storage.Commit() ? 0 : 1;
}
