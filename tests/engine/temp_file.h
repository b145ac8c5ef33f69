// A file in a private temporary directory, for tests that need a real file (and so a real memory map).
// The directory and everything in it are removed when the object goes away.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lodex::testing_support {

class TempFile {
 public:
  // The directory gets a random name and is created only when no other has it, so tests running
  // in parallel never share one (on every platform: mkdtemp is POSIX only).
  TempFile() {
    std::random_device seed;
    std::mt19937_64 random((uint64_t{seed()} << 32) ^ seed());
    const std::filesystem::path root = std::filesystem::temp_directory_path();
    std::error_code error;
    do {
      directory_ = root / ("lodex-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(directory_, error) && !error);
    path_ = (directory_ / "datafile").string();
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* Path() const { return path_.c_str(); }
  bool Exists() const { return std::filesystem::exists(path_); }
  // The permission bits a new file gets from Tcl's `open` and from the engine: 0666 less the umask.
  static unsigned NewFilePermissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
  }
  // The permission bits of the file (e.g. 0600).
  unsigned Permissions() const {
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
  }
  void Write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path directory_;
  std::string path_;
};

}  // namespace lodex::testing_support
