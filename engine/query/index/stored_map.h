// The stored form of a declared index's map: one byte string in the declaration's row, read in
// place from the mapped datafile, so that opening an index costs no copy and no pass over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lodex {

enum class IndexKind;

// A row of a hash map's bucket, with the top byte of its key's hash.
struct BucketEntry {
  int32_t row;
  uint8_t tag;
};

// The layout, every number a 32-bit little-endian word unless said otherwise:
//   kind ('H' or 'O'), flags (bit 0: the table held a NaN in a column the order compares),
//   the table's row count n, the bucket count b (a power of two; 0 for an ordered map);
//   ordered: n row numbers in the order of a sort on the keys;
//   hash: b + 1 bucket starts (bucket k holds the entries [start k, start k + 1)), then n row
//   numbers, each bucket's ascending, then n one-byte tags (the top byte of the row's key hash).
// A row's key hash picks its bucket by its low bits. The hash map takes 5 bytes a row and 4 a
// bucket; made for its rows, it has two to four rows a bucket: at most 7 bytes a row. Rows added
// since may fill them up to eight (the map is then made again).
//
// Nothing read from a stored map is trusted: Fits checks the header against the table, and the
// readers hand out row numbers and bucket bounds as stored, which the searches check before use.
class StoredMap {
 public:
  // A reading of `size` bytes at `bytes`, which the caller keeps alive and unchanged meanwhile.
  StoredMap(const uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // True when the header names `kind` over `rows` rows (a hash map: with a power of two of at
  // least 4 buckets) and the size is what it implies.
  bool Fits(IndexKind kind, int rows) const;
  // True when the table held a NaN in a compared column when the map was made.
  bool Unordered() const;
  // The row stored at entry i of the ordered map, or of the hash map's row list.
  // REQUIRES: Fits, and 0 <= i < the row count.
  int32_t RowAt(int i) const;
  // Hash: the entries [begin, end) of the bucket of `hash`, clamped to the row list.
  // REQUIRES: Fits.
  void Bucket(uint32_t hash, int& begin, int& end) const;
  // Hash: the tag of entry i. REQUIRES: Fits, 0 <= i < the row count.
  uint8_t TagAt(int i) const;
  // Hash: the bucket count. REQUIRES: Fits.
  int32_t BucketCount() const { return Buckets(); }

  // The stored form of an ordered map (`order` holds every row, sorted on the keys).
  static std::vector<uint8_t> Ordered(const std::vector<int32_t>& order, bool unordered);
  // The stored form of a hash map of these buckets (a power of two of them, at least 4).
  static std::vector<uint8_t> Hashed(const std::vector<std::vector<BucketEntry>>& buckets);
  // The bucket count a hash map over `rows` rows is made with.
  static int32_t BucketsFor(int rows);
  // Where the parts of a map start, in bytes: the bucket starts, the rows, the tags.
  static constexpr std::size_t kHeaderBytes = 16;
  static std::size_t RowsOffset(int32_t buckets) {
    return kHeaderBytes + (buckets > 0 ? 4 * (static_cast<std::size_t>(buckets) + 1) : 0);
  }
  static std::size_t TagsOffset(int32_t buckets, int rows) {
    return RowsOffset(buckets) + 4 * static_cast<std::size_t>(rows);
  }

 private:
  uint32_t Word(std::size_t offset) const;
  int32_t Buckets() const { return static_cast<int32_t>(Word(12)); }
  int Rows() const { return static_cast<int>(Word(8)); }

  const uint8_t* bytes_;
  std::size_t size_;
};

// The 32-bit key hash of the hash probing (HashKey) spread so that its low bits choose buckets
// evenly and its top byte tells most keys of one bucket apart.
uint32_t SpreadKeyHash(int32_t keyHash);

}  // namespace lodex
