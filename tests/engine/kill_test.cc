// Crash consistency with real processes: a child commits random changes to a datafile and is
// killed with SIGKILL at a random moment; after every kill the file opens undamaged and holds
// exactly the last version whose commit returned or the one being committed. A few hundred kills
// run by default; VANDREL_KILLS sets another number (thousands for a long run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "engine/db/storage.h"
#include "tests/engine/storage_digest.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using testing_support::TempFile;

// The versions a killed child may have left: the last one whose commit returned, and the one it
// was committing when it died (none when it died between commits).
struct Versions {
  std::string committed;
  std::string pending;
};

Versions ReadReport(const std::string& path) {
  Versions versions;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "C") {
      versions.committed = versions.pending;
      versions.pending.clear();
    } else if (line.size() > 2 && line[0] == 'C') {
      versions.committed = line.substr(2);
    } else if (line.size() > 2 && line[0] == 'P') {
      versions.pending = line.substr(2);
    }
  }
  return versions;
}

std::string FileDigest(const char* path, bool& damaged) {
  Storage storage(path, kReadOnly);
  damaged = storage.IsDamaged();
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, testing_support::Digest(storage));
  return text;
}

int KillCount() {
  const char* text = std::getenv("VANDREL_KILLS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 150;
}

// Starts the child on the datafile, lets it run for `delay`, kills it and waits for it.
void RunAndKill(const char* datafile, int mode, unsigned seed, const std::string& report,
                std::chrono::microseconds delay) {
  const std::string modeText = std::to_string(mode);
  const std::string seedText = std::to_string(seed);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(VANDREL_CRASH_CHILD, VANDREL_CRASH_CHILD, datafile, modeText.c_str(), seedText.c_str(),
            report.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << status;
}

class KilledCommits : public testing::TestWithParam<StorageMode> {};

TEST_P(KilledCommits, every_kill_leaves_the_last_or_the_next_committed_version) {
  // The child takes the mode as its number on the command line.
  const int mode = static_cast<int>(GetParam());
  TempFile datafile;
  const std::string report = datafile.Path() + std::string(".report");
  std::mt19937 random(20261213u + static_cast<unsigned>(mode));
  int commitsSeen = 0;
  for (int kill = 0; kill < KillCount(); ++kill) {
    std::remove(report.c_str());
    // Mostly short lives that die during the first commits, now and then a longer one.
    const auto delay =
        std::chrono::microseconds(random() % 4 == 0 ? random() % 60000 : random() % 15000);
    RunAndKill(datafile.Path(), mode, static_cast<unsigned>(random()), report, delay);
    if (HasFatalFailure()) return;
    const Versions versions = ReadReport(report);
    if (versions.committed.empty()) continue;  // killed before it had opened the file
    bool damaged = false;
    const std::string found = FileDigest(datafile.Path(), damaged);
    ASSERT_FALSE(damaged) << "kill " << kill;
    ASSERT_TRUE(found == versions.committed || found == versions.pending)
        << "kill " << kill << ": the file holds " << found << ", the child had committed "
        << versions.committed << " and was committing " << versions.pending;
    commitsSeen += found != versions.committed;
  }
  std::printf("%d kills in mode %d, %d of them during a commit that then held\n", KillCount(), mode,
              commitsSeen);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledCommits, testing::Values(kReadWrite, kExtend),
                         [](const auto& info) {
                           return info.param == kReadWrite ? "read_write" : "extend";
                         });

}  // namespace
}  // namespace lodex
