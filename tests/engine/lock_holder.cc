// The child of the lock tests: lock_holder FILE MODE opens the datafile FILE as a storage in MODE
// (reader, read_write or extend) and writes one line: "held" when the open succeeded, otherwise
// "refused N" with N the number of its OpenFailure. It then keeps the storage open until its
// standard input ends, and exits with 0 (1 when the open was refused, 2 on a wrong call). It ends
// by itself after a minute, so that a test that stops talking to it never leaves it behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "engine/db/storage.h"

namespace {

bool ModeNamed(std::string_view name, lodex::StorageMode& mode) {
  if (name == "reader") {
    mode = lodex::kReadOnly;
  } else if (name == "read_write") {
    mode = lodex::kReadWrite;
  } else if (name == "extend") {
    mode = lodex::kExtend;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lodex::StorageMode mode{};
  if (argc != 3 || !ModeNamed(argv[2], mode)) {
    std::fprintf(stderr, "usage: lock_holder FILE reader|read_write|extend\n");
    return 2;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    std::_Exit(3);
  }).detach();
  lodex::Storage storage(argv[1], mode);
  const lodex::OpenStatus& status = storage.OpenResult();
  if (status.Succeeded()) {
    std::printf("held\n");
  } else {
    std::printf("refused %d\n", static_cast<int>(status.failure));
  }
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return status.Succeeded() ? 0 : 1;
}
