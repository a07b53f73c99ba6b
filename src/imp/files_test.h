// Input files for the import's tests, each test in a fresh folder of the
// test program's own (removed when the program ends).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/file.h"
#include "util/scratch_test.h"

namespace qv::imp {

class FileTest : public ::testing::Test {
 protected:
  // Writes data to the file name in the test's folder; its path.
  std::string write(const std::string& name, const std::string& data) {
    const std::string p = (dir_ / name).string();
    util::writeFile(p, data, 0644);
    return p;
  }

  std::filesystem::path dir_ = util::testing::scratchDir("imp");
};

}  // namespace qv::imp
