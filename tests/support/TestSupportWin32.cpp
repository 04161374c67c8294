// SPDX-License-Identifier: MIT
// The scratch-file helpers of TestSupport.h that the tests without Ice use,
// for Windows, where the suites that start processes and bind sockets are not
// built.
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace KarvelTest {

ScratchDir::ScratchDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("karvel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
}

ScratchDir::~ScratchDir() {
  // Leave it first: Windows does not remove the current directory.
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(),
                                ignored);
  std::filesystem::remove_all(path, ignored);
}

void ScratchDir::Enter() const { std::filesystem::current_path(path); }

// In text mode, as the library writes its log: each CR LF reads back as the
// LF the POSIX build reads.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string &path) {
  return std::filesystem::exists(path);
}

} // namespace KarvelTest
