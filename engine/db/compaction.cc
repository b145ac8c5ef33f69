#include "engine/db/compaction.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "engine/db/storage.h"
#include "engine/io/file_strategy.h"
#include "engine/io/stream.h"
#include "engine/persist/persist.h"
#include "engine/port/os_file.h"
#include "engine/table/handler_sequence.h"

namespace lodex {
namespace {

// The bytes before a datafile (an executable's, say) are copied in pieces of this size.
constexpr int32_t kCopyChunk = 65536;

// A stream that writes forward into a strategy from `position` on.
class StrategyWriter : public Stream {
 public:
  StrategyWriter(Strategy& strategy, int32_t position) : strategy_(strategy), position_(position) {}
  int32_t Read(void*, int32_t) override { return 0; }
  bool Write(const void* buffer, int32_t length) override {
    strategy_.WriteAt(position_, buffer, length);
    position_ += length;
    return strategy_.Failures() == 0;
  }

 private:
  Strategy& strategy_;
  int32_t position_;
};

// Copies the `length` bytes that precede the datafile of `from` to the start of `to`.
bool CopyPrefix(Strategy& from, Strategy& to, int32_t length) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(length, kCopyChunk)));
  for (int32_t done = 0; done < length;) {
    const int32_t n = std::min(length - done, kCopyChunk);
    // Positions are relative to the datafile's start.
    if (from.ReadAt(done - length, chunk.data(), n) != n) return false;
    to.WriteAt(done, chunk.data(), n);
    done += n;
  }
  return to.Failures() == 0;
}

}  // namespace

Compaction::Compaction(Storage& storage) : storage_(storage), file_(storage.file_) {
  if (!storage.Compactable()) {
    Fail({OpenFailure::kSystem, EINVAL});
    return;
  }
  copyName_ = file_->Name() + ".compact";
}

Compaction::~Compaction() {
  if (copy_ != nullptr && !replaced_) {
    copy_->Close();
    os::RemoveFile(copyName_.c_str());
  }
}

bool Compaction::Fail(OpenStatus status) {
  failed_ = true;
  status_ = status;
  return false;
}

bool Compaction::CommitChanges() {
  if (failed_) return false;
  if (!storage_.Commit(true)) return Fail(storage_.LastStatus());
  nothingToDo_ = !storage_.PersistOf().FoundDatafile();
  return true;
}

bool Compaction::WriteCopy() {
  if (failed_ || nothingToDo_) return !failed_;
  // A copy left by a compaction that did not finish is of no use.
  os::RemoveFile(copyName_.c_str());
  copy_ = std::make_unique<FileStrategy>();
  const OpenStatus opened = copy_->OpenLocked(copyName_.c_str(), StorageMode::kReadWrite, file_->Wait());
  if (!opened.Succeeded()) return Fail(opened);
  os::CopyPermissions(file_->File(), copy_->File());
  const int32_t base = file_->Base();
  StrategyWriter writer(*copy_, base);
  if (!CopyPrefix(*file_, *copy_, base) || !storage_.SaveTo(writer)) {
    return Fail({OpenFailure::kSystem, 0});
  }
  copy_->Flush(MapAfterFlush::kKeep);
  if (copy_->Failures() != 0) return Fail({OpenFailure::kSystem, 0});
  return true;
}

bool Compaction::Replace() {
  if (failed_ || nothingToDo_) return !failed_;
  const int error = os::RenameOver(copyName_.c_str(), file_->Name().c_str());
  if (error == os::kHeldOpenElsewhere) return Fail({OpenFailure::kNotReplaceable});
  if (error != 0) return Fail({OpenFailure::kSystem, error});
  replaced_ = true;
  copy_->NamedAs(file_->Name());
  return true;
}

void Compaction::Switch() {
  if (!replaced_) return;
  copy_->Remap();
  storage_.SwitchTo(std::move(copy_));
  file_ = storage_.file_;
}

bool Compaction::Run() {
  const bool done = CommitChanges() && WriteCopy() && Replace();
  Switch();
  return done;
}

}  // namespace lodex
