// A strategy over an in-memory "file" for tests and benchmarks: it records
// every write, counts the bytes read, and can fail the k-th write or stop
// persisting after a byte budget, to stand in for I/O errors and crashes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/io/strategy.h"

namespace lodex::testing_support {

class MemoryFileStrategy : public Strategy {
 public:
  struct Write {
    int64_t position;  // absolute offset in the file
    int32_t length;
  };

  explicit MemoryFileStrategy(std::vector<uint8_t> contents = {}, bool mapped = true)
      : file_(std::move(contents)), durable_(file_), mapped_(mapped) {
    Remap();
  }

  bool IsOpen() const override { return true; }

  int32_t ReadAt(int32_t position, void* buffer, int32_t length) override {
    int64_t at = int64_t{Base()} + position;
    if (at < 0 || length < 0) return -1;
    int64_t n = std::clamp<int64_t>(static_cast<int64_t>(file_.size()) - at, 0, length);
    if (n > 0) std::memcpy(buffer, file_.data() + at, n);
    bytesRead_ += n;
    return static_cast<int32_t>(n);
  }

  void WriteAt(int32_t position, const void* buffer, int32_t length) override {
    int64_t at = int64_t{Base()} + position;
    int index = writeCount_++;
    if (index == failingWrite_ || at < 0) {
      AddFailure();
      return;
    }
    writes_.push_back(Write{at, length});
    int64_t keep = length;
    if (byteBudget_ >= 0) {
      keep = std::min<int64_t>(keep, byteBudget_);
      // A record of at most 8 bytes lies in one disk sector, whose write
      // completes entirely or not at all.
      if (length <= kAtomicWrite && keep < length && !tearSmallWrites_) keep = 0;
      byteBudget_ = keep < length ? 0 : byteBudget_ - keep;
    }
    if (keep <= 0) return;  // the "crash" already happened: the bytes never reach the file
    if (file_.size() < static_cast<size_t>(at + keep)) file_.resize(at + keep);
    std::memcpy(file_.data() + at, buffer, keep);
  }

  // A flush is where the file becomes durable; with kRebuild the map is
  // rebuilt as the file strategy does.
  void Flush(MapAfterFlush map) override {
    ++flushCount_;
    if (failingFlush_) {
      AddFailure();
      return;
    }
    durable_ = file_;
    if (map == MapAfterFlush::kRebuild) Remap();
  }

  // The map is a snapshot taken here, so stale pointers into an old map are
  // caught by the sanitizers once it is replaced. As with a file whose map
  // cannot be made, no memory for the snapshot means no map.
  void Remap() override {
    map_.reset();
    SetMap(nullptr, 0);
    if (!mapped_ || file_.empty()) return;
    map_.reset(new (std::nothrow) uint8_t[file_.size()]);
    if (map_ == nullptr) return;
    std::memcpy(map_.get(), file_.data(), file_.size());
    SetMap(map_.get() + Base(), static_cast<int32_t>(file_.size()) - Base());
  }

  int32_t Size() override { return static_cast<int32_t>(file_.size()); }

  // Makes write number `index` (counted from 0 since construction) fail.
  void FailWrite(int index) { failingWrite_ = index; }
  // Makes every later flush fail.
  void FailFlushes() { failingFlush_ = true; }
  // Only the next `bytes` bytes written reach the file; later ones are lost,
  // and a write of at most 8 bytes is never torn.
  void CrashAfterBytes(int64_t bytes) { byteBudget_ = bytes; }
  // Lets the crash of CrashAfterBytes tear records of at most 8 bytes too, as a disk that does not
  // write a sector at once would.
  void TearSmallWrites() { tearSmallWrites_ = true; }

  const std::vector<uint8_t>& File() const { return file_; }
  // The file as of the last flush: what a crash that loses unsynced writes
  // leaves behind.
  const std::vector<uint8_t>& Durable() const { return durable_; }
  const std::vector<Write>& Writes() const { return writes_; }
  int WriteCount() const { return writeCount_; }
  int FlushCount() const { return flushCount_; }
  int64_t BytesRead() const { return bytesRead_; }
  int64_t BytesWritten() const {
    int64_t total = 0;
    for (const Write& w : writes_) total += w.length;
    return total;
  }
  void ClearCounters() {
    writes_.clear();
    bytesRead_ = 0;
  }

 private:
  static constexpr int32_t kAtomicWrite = 8;

  std::vector<uint8_t> file_;
  std::vector<uint8_t> durable_;
  std::unique_ptr<uint8_t[]> map_;
  bool mapped_;
  std::vector<Write> writes_;
  int writeCount_ = 0;
  int flushCount_ = 0;
  int failingWrite_ = -1;
  bool failingFlush_ = false;
  bool tearSmallWrites_ = false;
  int64_t byteBudget_ = -1;
  int64_t bytesRead_ = 0;
};

}  // namespace lodex::testing_support
