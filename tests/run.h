// Runs the built qv executable and captures what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs qv with args in dir (the current directory when empty); env is a
// prefix such as "QV_SEED=7".
inline RunResult runQv(const std::vector<std::string>& args, const std::string& dir = "",
                       const std::string& env = "") {
  namespace fs = std::filesystem;
  static int counter = 0;
  const fs::path tmp = fs::temp_directory_path() /
                       ("qvrun-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(tmp);
  std::string cmd;
  if (!dir.empty()) cmd += "cd " + shellQuote(dir) + " && ";
  cmd += env + " " + shellQuote(QV_BIN);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " >" + shellQuote((tmp / "out").string()) + " 2>" + shellQuote((tmp / "err").string());
  RunResult r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp((tmp / "out").string());
  r.err = slurp((tmp / "err").string());
  fs::remove_all(tmp);
  return r;
}

// A fresh empty directory under the system's temporary folder.
inline std::string tempDir(const std::string& tag) {
  namespace fs = std::filesystem;
  static int counter = 0;
  fs::path p = fs::temp_directory_path() /
               ("qvtest-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

}  // namespace qvtest
