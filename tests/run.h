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

#include "util/scratch_test.h"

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
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// A fresh empty directory that goes when the test program ends.
inline std::string tempDir(const std::string& tag) {
  return qv::util::testing::scratchDir(tag).string();
}

// Runs qv with args in dir (the current directory when empty); env is a
// prefix such as "QV_SEED=7".
inline RunResult runQv(const std::vector<std::string>& args, const std::string& dir = "",
                       const std::string& env = "") {
  namespace fs = std::filesystem;
  const fs::path tmp = tempDir("run");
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

}  // namespace qvtest
