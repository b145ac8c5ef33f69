#include "engine/util/property.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include "engine/util/compare.h"

namespace lodex {

PropertyRegistry& PropertyRegistry::Global() {
  static PropertyRegistry* const registry = new PropertyRegistry;
  return *registry;
}

int32_t PropertyRegistry::Acquire(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t id = Find(name);
  if (id == kNoId) id = Claim(name);
  if (id != kNoId) Count(id).fetch_add(1, std::memory_order_relaxed);
  return id;
}

// Scans from the highest id down. The pre-test compares first bytes ignoring bit 0x20 only, which never
// rejects a true match and skips most full comparisons; the two bytes that pass it are searched for in
// the compact array of first bytes.
int32_t PropertyRegistry::Find(std::string_view name) const {
  if (initials_.empty()) return kNoId;
  const unsigned char initial = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  const unsigned char* first = initials_.data();
  // The highest remaining id starting with each of the two bytes (nullptr when there is none).
  auto below = [first](const unsigned char* limit, unsigned char byte) -> const unsigned char* {
#if defined(__GLIBC__)
    return static_cast<const unsigned char*>(::memrchr(first, byte, static_cast<size_t>(limit - first)));
#else
    // memrchr is a GNU extension: elsewhere (Windows' C runtime) the search walks back itself.
    const auto found = std::find(std::make_reverse_iterator(limit), std::make_reverse_iterator(first), byte);
    return found.base() == first ? nullptr : found.base() - 1;
#endif
  };
  const unsigned char* same = below(first + initials_.size(), initial);
  const unsigned char* flipped = below(first + initials_.size(), initial ^ 0x20);
  while (same != nullptr || flipped != nullptr) {
    const bool takeSame = flipped == nullptr || (same != nullptr && same > flipped);
    const unsigned char* candidate = takeSame ? same : flipped;
    const auto id = static_cast<int32_t>(candidate - first);
    if (CompareNoCase(names_[id], name) == 0) return id;
    if (takeSame) {
      same = below(candidate, initial);
    } else {
      flipped = below(candidate, initial ^ 0x20);
    }
  }
  return kNoId;
}

// Gives name the lowest id without references, or a new id while the range lasts.
int32_t PropertyRegistry::Claim(std::string_view name) {
  const auto handedOut = static_cast<int32_t>(names_.size());
  int32_t id = lowestFree_;
  while (id < handedOut && Count(id).load(std::memory_order_acquire) != 0) ++id;
  if (id == handedOut) {
    if (id == kCapacity) return kNoId;
    if (id % kChunkIds == 0) chunks_[id / kChunkIds] = std::make_unique<std::atomic<int32_t>[]>(kChunkIds);
    names_.emplace_back();
    initials_.push_back(0);
  }
  names_[id] = std::string(name);
  initials_[id] = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  lowestFree_ = id + 1;  // the caller gives id its first reference
  return id;
}

// The caller holds a reference already, so no other thread can hand the id to another name meanwhile.
void PropertyRegistry::AddRef(int32_t id) {
  if (id == kNoId) return;
  Count(id).fetch_add(1, std::memory_order_relaxed);
}

// Only the last reference takes the lock, to let the search for a free id start at or below this one.
// Should the id be acquired again in between, the lowered start only costs that search a step.
void PropertyRegistry::Release(int32_t id) {
  if (id == kNoId) return;
  if (Count(id).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard<std::mutex> guard(lock_);
  lowestFree_ = std::min(lowestFree_, id);
}

std::string PropertyRegistry::Name(int32_t id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return id >= 0 && id < static_cast<int32_t>(names_.size()) ? names_[id] : std::string();
}

int32_t PropertyRegistry::RefCount(int32_t id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return id >= 0 && id < static_cast<int32_t>(names_.size()) ? Count(id).load() : 0;
}

int32_t PropertyRegistry::IdCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(names_.size());
}

Property::Property(char type, std::string_view name)
    : id_(PropertyRegistry::Global().Acquire(name)), type_(type) {}

Property::Property(const Property& other) : id_(other.id_), type_(other.type_) {
  PropertyRegistry::Global().AddRef(id_);
}

// The new id gains its reference before the old one loses its own, so self-assignment keeps the count.
Property& Property::operator=(const Property& other) {
  PropertyRegistry::Global().AddRef(other.id_);
  PropertyRegistry::Global().Release(id_);
  id_ = other.id_;
  type_ = other.type_;
  return *this;
}

Property::~Property() { PropertyRegistry::Global().Release(id_); }

std::string Property::Name() const { return PropertyRegistry::Global().Name(id_); }

}  // namespace lodex
