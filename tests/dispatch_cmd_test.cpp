#include <gtest/gtest.h>

#include "run.h"

using qvtest::runQv;

TEST(Dispatch, UsageUnknownAndVersion) {
  auto r = runQv({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "usage: qv <gen|audit|eval|all|import|auditdb|profiles|companies> ...\n");
  r = runQv({"Gen"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unknown command: Gen\n");
  for (const auto& args : {std::vector<std::string>{"version"}, {"version", "extra", "--db"}}) {
    r = runQv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Quarvel 1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
}
