/*
 * Default behaviour for a strategy without a file: reads and writes fail and are counted, map and
 * lock calls do nothing, and Size reports the mapped length.
 */
#include "engine/io/strategy.h"

namespace lodex {

bool Strategy::IsOpen() const { return false; }

int32_t Strategy::ReadAt(int32_t, void*, int32_t) {
  AddFailure();
  return -1;
}

void Strategy::WriteAt(int32_t, const void*, int32_t) { AddFailure(); }

void Strategy::Flush(MapAfterFlush) {}

void Strategy::Remap() {}

void Strategy::ReleaseMapPages() {}

int32_t Strategy::Size() { return mapLength_; }

OpenStatus Strategy::HoldVersion(VersionUse) { return {}; }

void Strategy::ReleaseVersion() {}

bool Strategy::MapWithinFile() { return true; }

bool Strategy::CanCut() const { return false; }

bool Strategy::CutTo(int32_t) { return false; }

int32_t Strategy::SetBase(int32_t offset) {
  const int32_t shift = offset - base_;
  base_ = offset;
  // Moving the base from 0 to 16 gives a shift of 16, so the map start advances 16 bytes and the
  // length drops by 16, still covering the same file bytes.
  if (mapStart_ != nullptr) {
    mapStart_ += shift;
    mapLength_ -= shift;
  }
  return shift;
}

}  // namespace lodex
