#include "engine/property.h"

#include "engine/compare.h"

namespace lodex {

PropertyRegistry& PropertyRegistry::Global() {
  static PropertyRegistry registry;
  return registry;
}

int32_t PropertyRegistry::Acquire(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t id = Find(name);
  if (id == kNoId) id = Claim(name);
  if (id != kNoId) ++counts_[id];
  return id;
}

// Scans from the highest id down. The pre-test compares first bytes ignoring bit 0x20 only, which never
// rejects a true match and skips most full comparisons.
int32_t PropertyRegistry::Find(std::string_view name) const {
  const unsigned char initial = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  for (int32_t id = static_cast<int32_t>(names_.size()) - 1; id >= 0; --id) {
    if (((initials_[id] ^ initial) & ~0x20) != 0) continue;
    if (CompareNoCase(names_[id], name) == 0) return id;
  }
  return kNoId;
}

// Gives name the lowest id without references, or a new id while the range lasts.
int32_t PropertyRegistry::Claim(std::string_view name) {
  int32_t id = 0;
  while (id < static_cast<int32_t>(counts_.size()) && counts_[id] != 0) ++id;
  if (id == static_cast<int32_t>(counts_.size())) {
    if (id == kCapacity) return kNoId;
    names_.emplace_back();
    counts_.push_back(0);
    initials_.push_back(0);
  }
  names_[id] = std::string(name);
  initials_[id] = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  return id;
}

void PropertyRegistry::AddRef(int32_t id) {
  if (id == kNoId) return;
  std::lock_guard<std::mutex> guard(lock_);
  ++counts_[id];
}

void PropertyRegistry::Release(int32_t id) {
  if (id == kNoId) return;
  std::lock_guard<std::mutex> guard(lock_);
  --counts_[id];
}

std::string PropertyRegistry::Name(int32_t id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return id >= 0 && id < static_cast<int32_t>(names_.size()) ? names_[id] : std::string();
}

int32_t PropertyRegistry::RefCount(int32_t id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return id >= 0 && id < static_cast<int32_t>(counts_.size()) ? counts_[id] : 0;
}

int32_t PropertyRegistry::IdCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(counts_.size());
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
