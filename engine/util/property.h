#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

// Numbers the names of properties: one id per name (names compare case-insensitively), with a reference
// count per id. An id whose count dropped to 0 keeps its name until a new name takes it over. The name
// arrays only grow. Any thread may use it: looking names up and handing out ids take the registry's
// lock; the counts are atomic and each exists before its id is handed out, so adding and dropping a
// reference to an id already held (what copying a property does) takes the lock only when a count falls
// to 0.
class PropertyRegistry {
 public:
  // Ids run from 0 to kCapacity - 1.
  static constexpr int32_t kCapacity = 32768;
  // The id returned when every id is in use by a live property.
  static constexpr int32_t kNoId = -1;

  PropertyRegistry() = default;
  PropertyRegistry(const PropertyRegistry&) = delete;
  PropertyRegistry& operator=(const PropertyRegistry&) = delete;

  // The process-wide registry used by Property. It is created on first use (thread-safe) and never
  // destroyed, so properties in static storage may be released at exit in any order.
  static PropertyRegistry& Global();

  // Returns the id of name and adds one reference to it: the id already holding the name (whatever its
  // count), else the lowest id whose count is 0, else a new id. Returns kNoId, adding nothing, when all
  // kCapacity ids have live references; no id outside 0..kCapacity-1 is ever handed out.
  [[nodiscard]] int32_t Acquire(std::string_view name);
  // Adds or drops one reference to id. Ignored for kNoId. REQUIRES: id came from Acquire.
  void AddRef(int32_t id);
  void Release(int32_t id);
  // The name stored for id (empty for kNoId).
  std::string Name(int32_t id) const;
  // The reference count of id (0 for kNoId or an id never handed out).
  int32_t RefCount(int32_t id) const;
  // Number of ids handed out so far (the length of the arrays).
  int32_t IdCount() const;

 private:
  int32_t Find(std::string_view name) const;
  int32_t Claim(std::string_view name);

  mutable std::mutex lock_;
  std::vector<std::string> names_;
  // The counts, in chunks of kChunkIds made as ids are first handed out: a process touches the memory of
  // the ids it uses only, where zeroing the counts of every id at once made the pages of all 128 KB in
  // each process that starts. A chunk is made under the lock before any of its ids is returned, so a
  // holder of an id always finds its chunk.
  static constexpr int32_t kChunkIds = 1024;
  std::atomic<int32_t>& Count(int32_t id) const { return chunks_[id / kChunkIds][id % kChunkIds]; }
  std::unique_ptr<std::atomic<int32_t>[]> chunks_[kCapacity / kChunkIds];
  // First byte of each name (0 for the empty name): the scan's pre-test searches these.
  std::vector<unsigned char> initials_;
  // Every id below this one has references, so the search for a free id starts here.
  int32_t lowestFree_ = 0;
};

// The type letter a column of type `type` holds its items as: 'M' (the byte items of the older
// layout, whose large items lie in columns of their own) as 'B', which is also how it is described;
// every other letter as itself.
constexpr char StoredType(char type) { return type == 'M' ? 'B' : type; }

// The size of a number of type `type`: 4 for I and F, 8 for L and D, 0 for every other type.
constexpr int NumberSize(char type) {
  switch (type) {
    case 'I':
    case 'F':
      return 4;
    case 'L':
    case 'D':
      return 8;
    default:
      return 0;
  }
}

// A column identifier: a registry id for its name and a type letter (I, L, F, D, S, B, M, V or any other
// letter). Two properties with the same name, compared case-insensitively, have the same id whatever
// their types. Each property holds one reference to its id in the global registry. When the registry is
// full the property gets PropertyRegistry::kNoId: it names no column and holds no reference.
class Property {
 public:
  Property(char type, std::string_view name);
  Property(const Property& other);
  Property& operator=(const Property& other);
  ~Property();

  int32_t Id() const { return id_; }
  char Type() const { return type_; }
  // The registry's text for this property's id.
  std::string Name() const;

 private:
  int32_t id_;
  char type_;
};

}  // namespace lodex
