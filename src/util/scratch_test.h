// Folders for tests under the system's temporary folder that never outlive
// the test program, whether its tests pass or fail.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qv::util::testing {

// The test program's own folder, removed with everything in it when the program ends.
inline const std::filesystem::path& scratchRoot() {
  namespace fs = std::filesystem;
  struct Root {
    fs::path path = fs::temp_directory_path() / ("qvtest-" + std::to_string(::getpid()));
    Root() {
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Root() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Root root;
  return root.path;
}

// A fresh empty folder inside scratchRoot().
inline std::filesystem::path scratchDir(const std::string& tag) {
  static int counter = 0;
  const std::filesystem::path p = scratchRoot() / (tag + "-" + std::to_string(counter++));
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace qv::util::testing
