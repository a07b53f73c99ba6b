/*
 * Pins down how flagVal and hasFlag read an argument list, edge cases included, with def as the
 * marker for an option not found.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"

using qv::cli::flagVal;
using qv::cli::hasFlag;

// In the first two rows --db is both the value of --addr and an option of its own; flagVal sees no
// conflict.
TEST(FlagVal, LookupRules) {
  struct Case {
    qv::cli::Args args;
    std::string name, want;
  } cases[] = {
      {{"--addr", "--db", "x"}, "addr", "--db"},
      {{"--addr", "--db", "x"}, "db", "x"},
      {{"--db", "a.db", "--db", "b.db"}, "db", "a.db"},
      {{"--db"}, "db", "def"},
      {{"--db=x.db"}, "db", "def"},
      {{"--db", ""}, "db", ""},
      {{"x", "--company", "Acme"}, "company", "Acme"},
      {{}, "db", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(flagVal(c.args, c.name, "def"), c.want) << c.name;
}

TEST(HasFlag, SwitchesStandAlone) {
  EXPECT_TRUE(hasFlag({"--save"}, "save"));
  EXPECT_TRUE(hasFlag({"--company", "Acme", "--save"}, "save"));
  EXPECT_FALSE(hasFlag({"--save=1"}, "save"));
  EXPECT_FALSE(hasFlag({"save", "-save"}, "save"));
  EXPECT_FALSE(hasFlag({}, "save"));
}
