#include <gtest/gtest.h>

#include "cli/cli.h"

using qv::cli::flagVal;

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
