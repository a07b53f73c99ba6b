// Shared by the libFuzzer targets: a scratch folder per process and the rule
// that only the system's own errors may leave the code under test.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own, removed when it ends.
inline const std::filesystem::path& scratch() {
  struct Dir {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("qv-fuzz-" + std::to_string(getpid()));
    Dir() { std::filesystem::create_directories(p); }
    ~Dir() { std::filesystem::remove_all(p); }
  };
  static Dir d;
  return d.p;
}

// The pieces of s between separator bytes, at most n; the last takes the rest.
inline std::vector<std::string> split(std::string_view s, char sep, size_t n) {
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.emplace_back(s);
  out.resize(n);
  return out;
}

}  // namespace qv::fuzz

// Checks that must hold for every input: a failure aborts, which the fuzzer reports.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                  \
    }                                                                           \
  } while (0)
