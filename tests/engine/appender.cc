// The child of the compaction tests: appender FILE opens the datafile FILE read-write, waiting up to
// half a minute for other opens to give way, after writing "opening" on its standard output. Once
// open it appends a row whose text is "appended" to view appended[text:S], commits, and writes
// "committed" (or "failed N" with N the number of the failure), then exits with 0 (1 on a failure,
// 2 on a wrong call). It ends by itself after a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/db/row.h"
#include "engine/db/storage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: appender FILE\n");
    return 2;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    std::_Exit(3);
  }).detach();
  std::printf("opening\n");
  std::fflush(stdout);
  lodex::Storage storage(argv[1], lodex::StorageMode::kReadWrite, std::chrono::seconds(30));
  lodex::Row row;
  row[lodex::Property('S', "text")].SetString("appended");
  if (storage.OpenResult().Succeeded()) storage.GetAs("appended[text:S]").AppendRow(row.AsRowRef());
  const bool committed = storage.OpenResult().Succeeded() && storage.Commit();
  if (committed) {
    std::printf("committed\n");
  } else {
    const lodex::OpenStatus& status =
        storage.OpenResult().Succeeded() ? storage.LastStatus() : storage.OpenResult();
    std::printf("failed %d\n", static_cast<int>(status.failure));
  }
  std::fflush(stdout);
  return committed ? 0 : 1;
}
