// The child of the kill test: opens a datafile and commits random changes to it until it is
// killed. Usage: crash_child FILE MODE SEED REPORT. Each version is announced in REPORT (appended
// with plain write calls, which survive the kill): "C <digest>" for the version found at open,
// "P <digest>" for the version about to be committed, and "C" once that commit has returned.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/storage_digest.h"

namespace {

using lodex::Bytes;
using lodex::CellRef;
using lodex::Property;
using lodex::Row;
using lodex::View;

const Property kX('I', "x");
const Property kText('S', "text");
const Property kMemo('B', "memo");
const Property kParts('V', "parts");
const Property kY('I', "y");

// The most rows the view keeps, so that the file stays small over thousands of runs.
constexpr int kMaxRows = 120;

void Report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(3);
}

std::string DigestLine(char kind, const View& view) {
  char text[40];
  std::snprintf(text, sizeof text, "%c %016" PRIx64, kind, lodex::testing_support::Digest(view));
  return text;
}

// Bytes of the given length, long enough at times to be stored apart from their column.
Bytes MemoBytes(std::mt19937& random, int length) {
  std::string data(static_cast<size_t>(length), static_cast<char>('a' + random() % 26));
  return Bytes(data.data(), length, true);
}

// One random change: appended rows, changed values, removed rows, subview rows or a new memo.
void Change(View items, std::mt19937& random) {
  const int size = items.Size();
  switch (size == 0 ? 0 : random() % 5) {
    case 0:
      for (int i = 0, n = 1 + random() % 8; i < n; ++i) {
        Row row;
        row[kX].SetInt(static_cast<int>(random()));
        row[kText].SetString("row" + std::to_string(random() % 1000));
        row[kMemo].SetBytes(MemoBytes(random, random() % 4 == 0 ? random() % 9000 : random() % 40));
        items.AppendRow(row.AsRowRef());
      }
      break;
    case 1:
      CellRef(items.RowAt(random() % size).AsCursor(), kX).SetInt(static_cast<int>(random()));
      break;
    case 2:
      items.RemoveRows(random() % size, 1);
      break;
    case 3: {
      View parts = CellRef(items.RowAt(random() % size).AsCursor(), kParts).GetView();
      Row part;
      part[kY].SetInt(static_cast<int>(random() % 100000));
      parts.AppendRow(part.AsRowRef());
      break;
    }
    default:
      CellRef(items.RowAt(random() % size).AsCursor(), kMemo)
          .SetBytes(MemoBytes(random, random() % 12000));
  }
  if (items.Size() > kMaxRows) items.RemoveRows(0, items.Size() - kMaxRows / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: crash_child FILE MODE SEED REPORT\n");
    return 1;
  }
  const int report = ::open(argv[4], O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (report < 0) return 1;
  lodex::Storage storage(argv[1], static_cast<lodex::StorageMode>(std::atoi(argv[2])));
  Report(report, DigestLine('C', storage));
  View items = storage.GetAs("items[x:I,text:S,memo:B,parts[y:I]]");
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  for (;;) {
    for (int i = 0, n = 1 + random() % 3; i < n; ++i) Change(items, random);
    Report(report, DigestLine('P', storage));
    if (!storage.Commit()) return 2;
    Report(report, "C");
  }
}
