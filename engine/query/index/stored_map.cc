/*
 * Builds and reads the byte form of declared index maps. Ordered and Hashed write a zero-filled
 * buffer behind a 16-byte header (kind, flags, row count, bucket count), and StoredMap reads
 * little-endian words in place through Word. Fits must pass before RowAt, Bucket or TagAt are
 * called, because those locate the row list and tags from header values without bounds checks of
 * their own.
 */
#include "engine/query/index/stored_map.h"

#include <algorithm>

#include "engine/query/index/declared_index.h"
#include "engine/query/remapping/hash_probe.h"

namespace lodex {

namespace {

constexpr uint32_t kHashTag = 'H';
constexpr uint32_t kOrderedTag = 'O';
constexpr uint32_t kUnorderedFlag = 1;

// Least significant byte first, matching Word; offset + 4 must lie inside out.
void PutWord(std::vector<uint8_t>& out, std::size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

std::vector<uint8_t> Header(uint32_t tag, uint32_t flags, int rows, int32_t buckets,
                            std::size_t size) {
  std::vector<uint8_t> out(size);
  PutWord(out, 0, tag);
  PutWord(out, 4, flags);
  PutWord(out, 8, static_cast<uint32_t>(rows));
  PutWord(out, 12, static_cast<uint32_t>(buckets));
  return out;
}

}  // namespace

// Shift-xor and multiply rounds fold the high bits into the low ones, so the low bits that Bucket
// masks and the top byte both depend on the whole key hash.
uint32_t SpreadKeyHash(int32_t keyHash) {
  uint32_t h = static_cast<uint32_t>(keyHash);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

uint32_t StoredMap::Word(std::size_t offset) const {
  return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes_[offset + 3]) << 24;
}

// The size_ check keeps the header reads in range, and a row count that differs from the table's
// rejects a map made before rows changed.
bool StoredMap::Fits(IndexKind kind, int rows) const {
  if (bytes_ == nullptr || size_ < kHeaderBytes || Rows() != rows || rows < 0) return false;
  if (kind == IndexKind::kOrdered) {
    return Word(0) == kOrderedTag && Buckets() == 0 && size_ == RowsOffset(0) + 4 * std::size_t(rows);
  }
  // Example: 4 buckets over 10 rows must be exactly 16 + 20 + 40 + 10 = 86 bytes; this exact size
  // keeps every offset RowAt and TagAt derive inside the buffer.
  const uint32_t buckets = Word(12);
  return Word(0) == kHashTag && buckets >= 4 && buckets <= static_cast<uint32_t>(kMaxHashSlots) &&
         (buckets & (buckets - 1)) == 0 &&
         size_ == TagsOffset(Buckets(), rows) + static_cast<std::size_t>(rows);
}

bool StoredMap::Unordered() const { return (Word(4) & kUnorderedFlag) != 0; }

int32_t StoredMap::RowAt(int i) const {
  return static_cast<int32_t>(Word(RowsOffset(Buckets()) + 4 * static_cast<std::size_t>(i)));
}

void StoredMap::Bucket(uint32_t hash, int& begin, int& end) const {
  // A power-of-two count lets a mask pick the bucket: with 8 buckets, hash 45 lands in bucket 5.
  const uint32_t bucket = hash & static_cast<uint32_t>(Buckets() - 1);
  const int64_t rows = Rows();
  const std::size_t at = kHeaderBytes + 4 * static_cast<std::size_t>(bucket);
  // Clamping keeps a damaged start from giving a range outside the row list or a reversed one.
  begin = static_cast<int>(std::clamp<int64_t>(static_cast<int32_t>(Word(at)), 0, rows));
  end = static_cast<int>(std::clamp<int64_t>(static_cast<int32_t>(Word(at + 4)), begin, rows));
}

uint8_t StoredMap::TagAt(int i) const {
  return bytes_[TagsOffset(Buckets(), Rows()) + static_cast<std::size_t>(i)];
}

// 10 rows give HashTableSize(2) = 4 buckets; 16 rows give HashTableSize(4) = 8.
int32_t StoredMap::BucketsFor(int rows) { return HashTableSize(rows / 4); }

std::vector<uint8_t> StoredMap::Ordered(const std::vector<int32_t>& order, bool unordered) {
  const int rows = static_cast<int>(order.size());
  std::vector<uint8_t> out = Header(kOrderedTag, unordered ? kUnorderedFlag : 0, rows, 0,
                                    RowsOffset(0) + 4 * order.size());
  for (int i = 0; i < rows; ++i) PutWord(out, RowsOffset(0) + 4 * std::size_t(i), static_cast<uint32_t>(order[i]));
  return out;
}

// Each start is the running total of earlier entries: buckets of 2, 0, 1 and 3 rows store starts
// 0, 2, 2, 3, 6.
std::vector<uint8_t> StoredMap::Hashed(const std::vector<std::vector<BucketEntry>>& buckets) {
  std::size_t rows = 0;
  for (const std::vector<BucketEntry>& bucket : buckets) rows += bucket.size();
  const int32_t count = static_cast<int32_t>(buckets.size());
  const std::size_t rowsAt = RowsOffset(count);
  const std::size_t tagsAt = TagsOffset(count, static_cast<int>(rows));
  std::vector<uint8_t> out = Header(kHashTag, 0, static_cast<int>(rows), count, tagsAt + rows);
  uint32_t entry = 0;
  for (int32_t b = 0; b < count; ++b) {
    PutWord(out, kHeaderBytes + 4 * static_cast<std::size_t>(b), entry);
    for (const BucketEntry& row : buckets[b]) {
      PutWord(out, rowsAt + 4 * std::size_t(entry), static_cast<uint32_t>(row.row));
      out[tagsAt + entry++] = row.tag;
    }
  }
  // The closing start equals the row count, ending the last bucket.
  PutWord(out, kHeaderBytes + 4 * static_cast<std::size_t>(count), entry);
  return out;
}

}  // namespace lodex
