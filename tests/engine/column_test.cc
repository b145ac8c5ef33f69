/*
 * Tests Column, a byte sequence kept in fixed-size segments with a movable gap, either read from a
 * strategy's read-only map of a file or built in memory. MappedColumnTest writes a file with a
 * 64-byte prefix and attaches the column behind it. It then checks that reads hand out pointers
 * into the map, that edits copy only the segments they touch and never reach the file, and how
 * runs, storing and the grew-at-end check behave. The ColumnTest cases use columns without a
 * strategy to cover parsing a reference, closing the gap, giving back emptied segments and Append.
 * ColumnModel drives random edits against a plain vector, both for a column in memory and for one
 * read from the map.
 */
#include "engine/io/column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/io/file_strategy.h"
#include "tests/engine/soak.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using Buffer = std::vector<uint8_t>;
using testing_support::TempFile;

// Deterministic for a seed, so a failing case repeats; each byte is the low 8 bits of a 32-bit
// draw.
Buffer RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Buffer bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Reads the whole column with a forced copy, so the result comes from scratch whether the bytes
// lie in segments or in the map.
Buffer ContentOf(Column& column) {
  Bytes scratch;
  const uint8_t* data = column.ReadRange(0, column.Size(), scratch, true);
  return Buffer(data, data + column.Size());
}

// Wraps the vector without copying; the vector must outlive the returned Bytes.
Bytes Borrow(const Buffer& bytes) { return Bytes(bytes.data(), static_cast<int32_t>(bytes.size()), false); }

Buffer Slice(const Buffer& bytes, size_t from, size_t length) {
  return Buffer(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(from + length));
}

// A read-only mapped file holding a 64-byte prefix and then the column's bytes. The map is PROT_READ, so
// any write into it by a column would fault.
class MappedColumnTest : public ::testing::Test {
 protected:
  // The column's bytes start after this many random file bytes, so a read that ignored the
  // position would return the wrong bytes.
  static constexpr int32_t kPosition = 64;

  // Seed 7 gives the same file content on every run; a failed assertion records the failure and
  // returns before the column is attached.
  void Load(int32_t columnSize) {
    fileBytes_ = RandomBytes(kPosition + static_cast<size_t>(columnSize), 7);
    file_.Write(fileBytes_);
    ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadOnly));
    ASSERT_NE(strategy_.MapStart(), nullptr);
    column_.AttachAt(kPosition, columnSize);
  }
  // The column's bytes as they lie in the file, for comparing after edits.
  Buffer Original() const { return Slice(fileBytes_, kPosition, fileBytes_.size() - kPosition); }
  // Where a column offset lies in the map, for checking that a read handed out a map pointer
  // rather than a copy.
  const uint8_t* InMap(int32_t offset) const { return strategy_.MapStart() + kPosition + offset; }

  TempFile file_;
  Buffer fileBytes_;
  FileStrategy strategy_;
  // Declared after strategy_, which it uses, because members are built in declaration order.
  Column column_{&strategy_};
};

TEST_F(MappedColumnTest, a_clean_column_hands_out_pointers_into_the_map) {
  Load(3 * kSegmentSize + 100);
  Bytes scratch;
  EXPECT_EQ(column_.ReadRange(10, 20, scratch, false), InMap(10));
  // Consecutive segments of the map form one piece, so even a range across segments needs no copy.
  EXPECT_EQ(column_.ReadRange(4000, 200, scratch, false), InMap(4000));
  EXPECT_EQ(column_.ReadRange(0, column_.Size(), scratch, false), InMap(0));
  // All three reads came from the map, so the scratch buffer was never filled.
  EXPECT_EQ(scratch.Size(), 0);
  // The 12388 bytes span three full segments and one of 100 bytes, so four segments are mapped.
  EXPECT_EQ(column_.MappedSegmentCount(), 4);
  EXPECT_TRUE(column_.IsMapped());
  EXPECT_FALSE(column_.IsDirty());
}

TEST_F(MappedColumnTest, a_forced_copy_lands_in_the_buffer) {
  Load(5000);
  Bytes scratch;
  // The range from 4090 to 4100 crosses the boundary at 4096; with a forced copy the result is the
  // scratch buffer even though the map could serve it.
  const uint8_t* data = column_.ReadRange(4090, 10, scratch, true);
  EXPECT_EQ(data, scratch.Contents());
  EXPECT_EQ(Buffer(data, data + 10), Slice(Original(), 4090, 10));
}

TEST_F(MappedColumnTest, runs_merge_consecutive_map_segments_or_cap_their_pieces) {
  Load(3 * kSegmentSize + 100);
  const uint8_t* data = nullptr;
  int32_t length = 0;
  // A merged run from 100 to the end comes out as one piece of 12288 bytes, because the mapped
  // segments lie next to each other in the map.
  ColumnRun merged = ColumnRun::Merged(column_, 100, column_.Size());
  ASSERT_TRUE(merged.Next(&data, &length));
  EXPECT_EQ(data, InMap(100));
  EXPECT_EQ(length, column_.Size() - 100);
  EXPECT_FALSE(merged.Next(&data, &length));

  // With a cap of 1000, pieces also stop at each 4096 boundary. From 100, three pieces of 1000
  // reach 3100 and 996 more reach 4096. Each following full segment gives four pieces of 1000 and
  // one of 96, and the last 100 bytes come alone.
  ColumnRun bounded = ColumnRun::Bounded(column_, 100, column_.Size(), 1000);
  std::vector<int32_t> lengths;
  for (int32_t offset = 100; bounded.Next(&data, &length); offset += length) {
    EXPECT_EQ(data, InMap(offset));
    EXPECT_LE((offset & kSegmentMask) + length, kSegmentSize) << "piece at " << offset << " crosses a segment";
    lengths.push_back(length);
  }
  EXPECT_EQ(lengths, std::vector<int32_t>({1000, 1000, 1000, 996, 1000, 1000, 1000, 1000, 96, 1000, 1000, 1000,
                                           1000, 96, 100}));
}

TEST_F(MappedColumnTest, a_run_never_crosses_the_gap) {
  Load(2 * kSegmentSize);
  // The 10 inserted bytes land in the first segment at 3000, so the run's first piece can go no
  // further than 3010.
  column_.InsertBytes(3000, 10);
  column_.WriteRange(3000, Bytes("0123456789", 10, false));
  ColumnRun run = ColumnRun::Merged(column_, 0, column_.Size());
  const uint8_t* data = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(run.Next(&data, &length));
  EXPECT_EQ(length, 3010);  // up to the gap behind the inserted bytes
  // Offset reports where the next piece starts, which is the end of the first piece.
  EXPECT_EQ(run.Offset(), 3010);
}

TEST_F(MappedColumnTest, inserting_5000_bytes_at_100_of_a_200_byte_column_copies_only_the_touched_segment) {
  Load(200);
  const Buffer inserted(5000, 0x5A);
  column_.InsertBytes(100, 5000);
  column_.WriteRange(100, Borrow(inserted));
  const Buffer original = Original();
  // Expected content: the first 100 original bytes, then 5000 bytes of 0x5A, then the other 100
  // original bytes.
  Buffer expected = Slice(original, 0, 100);
  expected.insert(expected.end(), inserted.begin(), inserted.end());
  expected.insert(expected.end(), original.begin() + 100, original.end());
  EXPECT_EQ(ContentOf(column_), expected);
  EXPECT_EQ(column_.SegmentCount(), 3);        // two new 4096-byte segments ...
  EXPECT_EQ(column_.MappedSegmentCount(), 1);  // ... in front of the mapped one, which still holds its tail
  EXPECT_TRUE(column_.IsDirty());
  // The map is read-only, so edits live only in the column's own segments and the file stays as it
  // was written.
  EXPECT_EQ(file_.Read(), fileBytes_);
}

TEST_F(MappedColumnTest, appending_copies_the_last_segment_and_leaves_the_map_as_it_was) {
  Load(2 * kSegmentSize + 300);
  const Buffer piece = RandomBytes(40, 9);
  // Appending twice grows only the last, 300-byte segment, which must be copied out of the map to
  // grow.
  column_.Append(piece.data(), 40);
  column_.Append(piece.data(), 40);
  Buffer expected = Original();
  expected.insert(expected.end(), piece.begin(), piece.end());
  expected.insert(expected.end(), piece.begin(), piece.end());
  EXPECT_EQ(ContentOf(column_), expected);
  // The two full segments in front of it stay mapped.
  EXPECT_GE(column_.MappedSegmentCount(), 2);
  EXPECT_EQ(file_.Read(), fileBytes_);
}

TEST_F(MappedColumnTest, editing_one_segment_leaves_the_others_in_the_map) {
  Load(3 * kSegmentSize + 100);
  const Buffer written(10, 0xEE);
  // Offset 5000 lies in the second segment, bytes 4096 to 8191; only that segment is copied, so
  // three of the four stay mapped.
  column_.WriteRange(5000, Borrow(written));
  EXPECT_EQ(column_.MappedSegmentCount(), 3);
  // Offset 9000 lies in the third segment; after this insert the check asks only for at least two
  // mapped segments.
  column_.InsertBytes(9000, 3);
  column_.WriteRange(9000, Bytes("abc", 3, false));
  EXPECT_GE(column_.MappedSegmentCount(), 2);
  Buffer expected = Original();
  std::copy(written.begin(), written.end(), expected.begin() + 5000);
  // The model applies the write first and the insert after, in the same order as the column.
  expected.insert(expected.begin() + 9000, {'a', 'b', 'c'});
  EXPECT_EQ(ContentOf(column_), expected);
}

TEST_F(MappedColumnTest, removing_every_byte_leaves_no_mapped_segment_referenced) {
  Load(2 * kSegmentSize + 10);
  column_.RemoveBytes(0, column_.Size());
  EXPECT_EQ(column_.Size(), 0);
  // Removing everything must also drop the column's references to mapped segments.
  EXPECT_EQ(column_.MappedSegmentCount(), 0);
  EXPECT_LE(column_.SegmentCount(), 1);
  // The emptied column still takes inserts and writes.
  column_.InsertBytes(0, 2);
  column_.WriteRange(0, Bytes("ok", 2, false));
  EXPECT_EQ(ContentOf(column_), Buffer({'o', 'k'}));
}

TEST_F(MappedColumnTest, dropping_segments_forgets_changes_and_maps_the_file_again) {
  Load(6000);
  column_.WriteRange(0, Bytes("changed", 7, false));
  // This discards the edited segment, so the read below points into the map again and gives the
  // file's bytes.
  column_.DropSegments();
  EXPECT_FALSE(column_.IsDirty());
  EXPECT_EQ(column_.SegmentCount(), 0);
  Bytes scratch;
  EXPECT_EQ(column_.ReadRange(0, 7, scratch, false), InMap(0));
  EXPECT_EQ(ContentOf(column_), Original());
}

TEST_F(MappedColumnTest, a_column_reaching_past_the_map_reads_the_file_and_then_zeros) {
  Load(100);
  column_.AttachAt(kPosition + 60, 100);  // a damaged reference: 40 bytes lie beyond the file
  // The file ends at 164 bytes, so of the 100 bytes starting at 124 only 40 lie in it, and no
  // segment is taken from the map.
  const Buffer content = ContentOf(column_);
  EXPECT_EQ(column_.MappedSegmentCount(), 0);
  // File bytes 124 to 163 are offsets 60 to 99 of the loaded original.
  EXPECT_EQ(Slice(content, 0, 40), Slice(Original(), 60, 40));
  // The other 60 bytes lie past the end of the file and read as zeros.
  EXPECT_EQ(Slice(content, 40, 60), Buffer(60, 0));
}

TEST_F(MappedColumnTest, store_to_writes_the_whole_content_through_another_strategy) {
  Load(10000);
  // 10000 - 4000 + 3 leaves 6003 bytes, a mix of edited bytes and bytes untouched in the map.
  column_.RemoveBytes(50, 4000);
  column_.InsertBytes(7, 3);
  column_.WriteRange(7, Bytes("new", 3, false));
  TempFile target;
  FileStrategy output;
  (void)output.Open(target.Path(), StorageMode::kReadWrite);
  ASSERT_TRUE(output.IsOpen());
  // 16 is the file position where the column's first byte is written.
  column_.StoreTo(output, 16);
  // The flush puts the writes into the file, so that target.Read sees them.
  output.Flush(MapAfterFlush::kRebuild);
  const Buffer written = target.Read();
  // 16 bytes of prefix plus the column's 6003 give 6019.
  ASSERT_EQ(written.size(), 16u + static_cast<size_t>(column_.Size()));
  EXPECT_EQ(Slice(written, 16, written.size() - 16), ContentOf(column_));
}

TEST_F(MappedColumnTest, store_to_stops_after_the_first_failed_run) {
  Load(3 * kSegmentSize);
  Strategy memoryOnly;  // fails every write
  column_.StoreTo(memoryOnly, 8);
  // A single failure for a column of three segments shows that StoreTo tried no further run after
  // the first one failed.
  EXPECT_EQ(memoryOnly.Failures(), 1);
}

// A column that only grew at its end begins with its bytes in the file: the bytes before its first
// edit are taken as the file's, those from it on are compared.
TEST_F(MappedColumnTest, grew_at_end_compares_from_the_first_edit) {
  // Each case pairs an edit with whether the column should still count as grown only at its end.
  const struct {
    const char* name;
    void (*edit)(Column& column, const Buffer& original);
    bool grew;
  } cases[] = {
      {"appended only", [](Column&, const Buffer&) {}, true},
      {"a byte in the middle changed",
       [](Column& column, const Buffer& original) {
         // XOR with 0xFF makes the byte differ from the file's byte, whatever its value.
         const uint8_t changed = static_cast<uint8_t>(original[5000] ^ 0xFF);
         column.WriteRange(5000, Bytes(&changed, 1, false));
       },
       false},
      {"the last stored byte changed",
       [](Column& column, const Buffer& original) {
         // 9999 is the last byte the file holds for the column, just before the appended ones;
         // flipping its low bit is enough to count as a change.
         const uint8_t changed = static_cast<uint8_t>(original[9999] ^ 1);
         column.WriteRange(9999, Bytes(&changed, 1, false));
       },
       false},
      {"the same byte written in the middle", [](Column& column, const Buffer& original) {
         // Writing the byte that is already there leaves the content equal to the file's, so the
         // column still counts as grown.
         column.WriteRange(5000, Bytes(&original[5000], 1, false));
       },
       true},
      {"a byte removed and put back",
       [](Column& column, const Buffer& original) {
         // Removing byte 10 and putting it back with its original value leaves the content the
         // same as the file's.
         column.RemoveBytes(10, 1);
         column.InsertBytes(10, 1);
         column.WriteRange(10, Bytes(&original[10], 1, false));
       },
       true},
      {"bytes inserted at the front", [](Column& column, const Buffer&) {
         // Two bytes in front shift every stored byte, so the content no longer begins with the
         // file's bytes.
         column.InsertBytes(0, 2);
         column.WriteRange(0, Bytes("ab", 2, false));
       },
       false},
  };
  Load(10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Attaching again for each case keeps one case's edits out of the next.
    column_.AttachAt(kPosition, 10000);
    c.edit(column_, Original());
    // Every case then grows at its end by the same 3 bytes, so the expected result depends only on
    // the edit before.
    column_.InsertBytes(column_.Size(), 3);
    column_.WriteRange(column_.Size() - 3, Bytes("end", 3, false));
    EXPECT_EQ(column_.GrewAtEnd(), c.grew);
  }
}

TEST(ColumnTest, attaching_sets_dirty_exactly_for_position_0) {
  // Without a strategy there is nothing to map or read.
  Column column(nullptr);
  EXPECT_FALSE(column.IsDirty());
  // At position 0 the column counts as dirty at once; at any other position, such as 100 below, it
  // does not.
  column.AttachAt(0, 0);
  EXPECT_TRUE(column.IsDirty());
  column.AttachAt(100, 20);
  EXPECT_FALSE(column.IsDirty());
  EXPECT_FALSE(column.IsMapped());
  EXPECT_EQ(ContentOf(column), Buffer(20, 0));  // nothing to read from: zeros
}

struct LocationCase {
  const char* name;
  Buffer bytes;
  bool valid;
  int32_t size;
  int32_t position;
  size_t consumed;
};

TEST(ColumnTest, read_location_parses_a_column_reference) {
  // Each case gives the input bytes, whether they parse, the size and position they set, and how
  // many bytes the cursor moves past.
  const LocationCase cases[] = {
      {"empty", {0x80, 0xFF}, true, 0, 0, 1},
      {"size_and_position", {0x82, 0x02, 0xAC, 0x99}, true, 2, 300, 3},
      {"aside_row", {0x84, 0x00, 0x82}, true, 4, -3, 3},
      {"truncated_size", {0x01}, false, 0, 0, 1},
      {"missing_position", {0x85}, false, 0, 0, 1},
      {"negative_size", {0x00, 0x80, 0x85}, false, 0, 0, 2},
  };
  // A fresh strategy for each case, so one case's damage flag cannot leak into the next.
  for (const LocationCase& c : cases) {
    Strategy strategy;
    Column column(&strategy);
    const uint8_t* cursor = c.bytes.data();
    EXPECT_EQ(column.ReadLocation(cursor, c.bytes.data() + c.bytes.size()), c.valid) << c.name;
    EXPECT_EQ(column.Size(), c.size) << c.name;
    EXPECT_EQ(column.Position(), c.position) << c.name;
    // The cursor moves even on failure, up to where parsing stopped.
    EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed) << c.name;
    EXPECT_FALSE(column.IsDirty()) << c.name;
    // A reference that fails to parse marks the strategy damaged; a valid one leaves the strategy
    // unmarked.
    EXPECT_EQ(strategy.IsDamaged(), !c.valid) << c.name;
  }
}

TEST(ColumnTest, closing_the_gap_keeps_the_content_and_sizes_the_last_segment_exactly) {
  Column column(nullptr);
  const Buffer data = RandomBytes(9000, 3);
  column.InsertBytes(0, 9000);
  column.WriteRange(0, Borrow(data));
  // Inserting and then removing 100 bytes at 10 leaves the content unchanged but puts the gap
  // inside the first segment.
  column.InsertBytes(10, 100);
  column.RemoveBytes(10, 100);
  column.CloseGap();
  EXPECT_EQ(ContentOf(column), data);
  // Once the gap is closed, 9000 bytes need ceil(9000 / 4096) = 3 segments.
  EXPECT_EQ(column.SegmentCount(), 3);
  Bytes scratch;
  EXPECT_NE(column.ReadRange(0, kSegmentSize, scratch, false), scratch.Contents());  // one piece, no copy
}

struct ReleaseCase {
  const char* name;
  int32_t size;
  int32_t offset;
  int32_t count;
};

// Each removal leaves segments that hold no data, which must be given back at once: a gap reaching past
// the data's last segment, and a nearly empty last segment behind a gap that ends on a boundary (the
// 500-byte trimming rule).
TEST(ColumnTest, removals_give_back_segments_that_hold_no_data) {
  // Worked: tail_across_two_segments removes bytes 7388 to 12387 of 12388, leaving 7388 bytes in
  // two segments. middle_leaving_a_short_last_segment removes bytes 4146 to 8191 of 8292, leaving
  // 4246 bytes, again in two segments.
  const ReleaseCase cases[] = {
      {"tail_across_two_segments", 3 * kSegmentSize + 100, 7388, 5000},
      {"tail_inside_the_last_segment_and_the_one_before", 2 * kSegmentSize + 10, kSegmentSize + 5, 4101},
      {"middle_leaving_a_short_last_segment", 2 * kSegmentSize + 100, kSegmentSize + 50, kSegmentSize - 50},
      {"whole_middle_segment", 3 * kSegmentSize, kSegmentSize, kSegmentSize},
      {"a_segment_long_range_across_a_boundary", 3 * kSegmentSize, 100, kSegmentSize},
  };
  for (const ReleaseCase& c : cases) {
    Column column(nullptr);
    const Buffer data = RandomBytes(static_cast<size_t>(c.size), 11);
    column.InsertBytes(0, c.size);
    column.WriteRange(0, Borrow(data));
    column.CloseGap();  // the layout of a column just read from a file
    column.RemoveBytes(c.offset, c.count);
    Buffer expected = data;
    expected.erase(expected.begin() + c.offset, expected.begin() + c.offset + c.count);
    EXPECT_EQ(ContentOf(column), expected) << c.name;
    // Adding kSegmentMask before dividing rounds up, so the count must be exactly the segments the
    // data needs; 7388 bytes need 2.
    EXPECT_EQ(column.SegmentCount(), (column.Size() + kSegmentMask) / kSegmentSize) << c.name;
  }
}

// Append against the insert and write it stands for, from columns whose gap lies at the end, away
// from it or nowhere, with pieces that fill a segment's last bytes or straddle two, and sources
// that lie in the column itself.
TEST(ColumnTest, append_adds_what_an_insert_and_a_write_at_the_end_add) {
  struct Case {
    const char* name;
    int32_t start;                     // bytes the column holds first
    void (*prepare)(Column& column);   // where the gap is left
    std::vector<int32_t> pieces;       // the lengths appended, one after the other
    bool fromColumn;                   // each piece is the column's own first bytes
  };
  const Case cases[] = {
      {"empty", 0, [](Column&) {}, {17, 17, 4000, 200, 1, 9000, 3}, false},
      {"a_segment_filled_to_its_last_byte", kSegmentSize - 20, [](Column&) {}, {20, 1, kSegmentSize, 5}, false},
      {"the_gap_away_from_the_end", 3 * kSegmentSize + 100, [](Column& c) { c.MoveGapTo(50); }, {8, 8, 8}, false},
      {"the_gap_closed", 2 * kSegmentSize + 7, [](Column& c) { c.CloseGap(); }, {8, 4096, 8}, false},
      {"pieces_of_the_column_itself", 5000, [](Column&) {}, {17, 300, 4096, 9000}, true},
      {"pieces_of_the_column_itself_the_gap_away", 9000, [](Column& c) { c.MoveGapTo(3000); }, {40, 6000}, true},
  };
  for (const Case& c : cases) {
    Column column(nullptr);
    // The model starts as the column's first bytes and gets each piece appended, so it always
    // holds what the column should hold.
    Buffer model = RandomBytes(static_cast<size_t>(c.start), 3);
    column.InsertBytes(0, c.start);
    column.WriteRange(0, Borrow(model));
    c.prepare(column);
    uint32_t seed = 10;
    for (const int32_t length : c.pieces) {
      // Seeds for the pieces start at 11 and differ from piece to piece; a piece taken from the
      // column equals the model's first bytes.
      Buffer piece = c.fromColumn ? Slice(model, 0, static_cast<size_t>(length)) : RandomBytes(static_cast<size_t>(length), ++seed);
      Bytes scratch;
      // For the column's own bytes, the source is a pointer into the column itself, not a copy, so
      // Append must read the source before its own changes disturb it.
      const uint8_t* source = c.fromColumn ? column.ReadRange(0, length, scratch, false) : piece.data();
      column.Append(source, length);
      model.insert(model.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(column.IsDirty()) << c.name;
    EXPECT_EQ(ContentOf(column), model) << c.name;
    // At most the whole segments of the data, one partial segment and one spare.
    EXPECT_LE(column.SegmentCount(), column.Size() / kSegmentSize + 2) << c.name;
  }
}

// Runs random edits against a column and a plain vector side by side and compares them throughout.
class ColumnModel {
 public:
  ColumnModel(Column& column, Buffer model, uint32_t seed) : column_(column), model_(std::move(model)), random_(seed) {}

  // Stops at the first failure so that one bad step does not flood the output; every 16th step and
  // the end compare the whole content.
  void Run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      Step();
      if (step % 16 == 0) CheckAll();
    }
    CheckAll();
  }

 private:
  int32_t Size() const { return static_cast<int32_t>(model_.size()); }
  // Both bounds are inclusive, as with uniform_int_distribution.
  int32_t Uniform(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }

  // Offsets in [0, limit], often right at or next to a segment boundary or an end.
  int32_t Offset(int32_t limit) {
    switch (Uniform(0, 3)) {
      case 0: {
        // A multiple of the segment size no greater than limit, shifted by -3 to 3 and clamped;
        // for a limit of 9000 this can give 8189 to 8195.
        const int32_t boundary = Uniform(0, limit / kSegmentSize) * kSegmentSize + Uniform(-3, 3);
        return std::clamp(boundary, 0, limit);
      }
      case 1:
        // Within 3 of either end, so that edits at the very start and the very end come up often.
        return Uniform(0, 1) == 0 ? std::min(limit, Uniform(0, 3)) : std::max(0, limit - Uniform(0, 3));
      // Cases 2 and 3 both land here, so half of all offsets are plain uniform.
      default:
        return Uniform(0, limit);
    }
  }

  int32_t Length() {
    switch (Uniform(0, 4)) {
      case 0: return Uniform(1, 8);
      case 1: return Uniform(1, 600);
      // One byte short of a whole segment, exactly one, or one byte past it.
      case 2: return kSegmentSize + Uniform(-1, 1);
      case 3: return Uniform(1, 3 * kSegmentSize);
      default: return Uniform(1, 64);
    }
  }

  void Step() {
    // Past 60000 bytes only choices 30 to 54 are drawn, and all of them remove, so the column
    // shrinks back.
    const int choice = Size() > 60000 ? Uniform(30, 54) : Uniform(0, 99);
    // Below that size the mix is 30% inserts, 25% removals, 20% writes, 18% reads, 4% gap moves
    // and 3% gap closes.
    if (choice < 30) {
      Insert();
    } else if (choice < 55) {
      Remove();
    } else if (choice < 75) {
      Write();
    } else if (choice < 93) {
      Read();
    } else if (choice < 97) {
      column_.MoveGapTo(Offset(Size()));
    } else {
      column_.CloseGap();
    }
    // The sizes must agree after every step, not only at the full checks.
    ASSERT_EQ(column_.Size(), Size());
  }

  void Insert() {
    const int32_t offset = Offset(Size());
    const int32_t length = Length();
    Buffer bytes(static_cast<size_t>(length), 0);
    // A quarter of inserts use InsertZeroes; bytes then stays all zero, which is what the model
    // receives.
    if (Uniform(0, 3) == 0) {
      column_.InsertZeroes(offset, length, true);
    } else {
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
      column_.InsertBytes(offset, length);
      column_.WriteRange(offset, Borrow(bytes));
    }
    model_.insert(model_.begin() + offset, bytes.begin(), bytes.end());
  }

  void Remove() {
    const int32_t offset = Offset(Size());
    // Clipped to the end of the data; at offset Size the length is 0.
    const int32_t length = std::min(Length(), Size() - offset);
    column_.RemoveBytes(offset, length);
    model_.erase(model_.begin() + offset, model_.begin() + offset + length);
  }

  void Write() {
    if (Size() == 0) return;
    // The offset is at most Size - 1, so at least one byte is written.
    const int32_t offset = Offset(Size() - 1);
    Buffer bytes(static_cast<size_t>(std::min(Length(), Size() - offset)));
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
    column_.WriteRange(offset, Borrow(bytes));
    std::copy(bytes.begin(), bytes.end(), model_.begin() + offset);
  }

  void Read() {
    const int32_t offset = Offset(Size());
    const int32_t length = std::min(Length(), Size() - offset);
    Bytes scratch;
    // A quarter of reads force a copy; the rest may return pointers into segments or into the map.
    const uint8_t* data = column_.ReadRange(offset, length, scratch, Uniform(0, 3) == 0);
    ASSERT_TRUE(std::equal(data, data + length, model_.begin() + offset)) << "read at " << offset;
  }

  void CheckAll() {
    ASSERT_EQ(column_.Size(), Size());
    ASSERT_EQ(ContentOf(column_), model_);
    // Memory goes back eagerly: at most one segment's worth of gap and the entry after the data.
    ASSERT_LE(column_.SegmentCount(), Size() / kSegmentSize + 2);
  }

  Column& column_;
  Buffer model_;
  std::mt19937 random_;
};

constexpr int kModelSteps = 1500;

TEST(ColumnModelTest, random_edits_of_a_column_built_in_memory_match_a_vector) {
  const int seeds = testing_support::SoakSeeds(20);
  for (int seed = 0; seed < seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Column column(nullptr);
    // Each seed builds a new column from empty, so no state carries over between seeds.
    ColumnModel(column, {}, static_cast<uint32_t>(seed)).Run(kModelSteps);
  }
}

TEST_F(MappedColumnTest, random_edits_of_a_column_read_from_the_map_match_a_vector) {
  Load(5 * kSegmentSize + 1234);
  const int seeds = testing_support::SoakSeeds(20);
  for (int seed = 0; seed < seeds && !HasFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // Each seed gets a fresh column attached to the same map, whose bytes no seed can change.
    Column column(&strategy_);
    // 5 * 4096 + 1234 = 21714 bytes, spread over six segments.
    column.AttachAt(kPosition, static_cast<int32_t>(Original().size()));
    // Starting these seeds at 1000 keeps their edit streams apart from those of the in-memory
    // test.
    ColumnModel(column, Original(), static_cast<uint32_t>(1000 + seed)).Run(kModelSteps);
  }
  // After all seeds the file still holds what Load wrote.
  EXPECT_EQ(file_.Read(), fileBytes_);
}

}  // namespace
}  // namespace lodex
