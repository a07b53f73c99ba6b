#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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

// Help prints and ends: no database, no report file, no listening port.
TEST(Dispatch, HelpTouchesNothing) {
  const std::string dir = qvtest::tempDir("help");
  const struct {
    std::vector<std::string> args;
    std::string first;  // the first line printed
  } cases[] = {
      {{"help"}, "Quarvel 1.0.0: a local accounts-payable audit workbench.\n"},
      {{"--help"}, "Quarvel 1.0.0: a local accounts-payable audit workbench.\n"},
      {{"help", "serve"}, "usage: qv serve [--db PATH] [--addr HOST:PORT]\n"},
      {{"serve", "--help"}, "usage: qv serve [--db PATH] [--addr HOST:PORT]\n"},
      {{"serve", "--addr", "127.0.0.1:1", "-h"}, "usage: qv serve [--db PATH] [--addr HOST:PORT]\n"},
      {{"report", "--help", "--type", "bogus"},
       "usage: qv report [--company NAME] [--type findings|recon|cashapp] [--format pdf|xlsx] [--out PATH] "
       "[--db PATH]\n"},
      {{"import", "-h"},
       "usage: qv import --company NAME --kind KIND --file PATH [--preset generic|quickbooks|xero] "
       "[--amount-unit dollars|cents] [--map SPEC] [--profile NAME] [--save-profile NAME] [--db PATH]\n"},
      {{"auditdb", "--help"}, "usage: qv auditdb [--company NAME] [--db PATH] [--save]\n"},
      {{"gen", "--help"}, "usage: qv gen KIND DIR\n"},
      {{"version", "--help"}, "usage: qv version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = runQv(c.args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first);
  }
  EXPECT_THAT(runQv({"help"}, dir).out, ::testing::HasSubstr("\n  report              Writes one report"));
  EXPECT_THAT(runQv({"help", "report"}, dir).out,
              ::testing::HasSubstr("\n  --type TYPE      which report (default findings)\n"));
  const auto unknown = runQv({"help", "Gen"}, dir);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "unknown command: Gen\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

// Unknown options and values outside an option's list end the command with
// status 2 before it opens anything.
TEST(Dispatch, RefusesUnknownOptionsAndValues) {
  const std::string dir = qvtest::tempDir("refuse");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", "--company", "A", "--kind", "payments", "--file", "p.csv", "--amount-unit", "euros"},
       "import: unknown value \"euros\" for --amount-unit (accepted: dollars, cents)\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "p.csv", "--preset", "QuickBooks"},
       "import: unknown value \"QuickBooks\" for --preset (accepted: generic, quickbooks, xero)\n"},
      {{"serve", "--port", "8080"}, "serve: unknown option --port (accepted: --db, --addr)\n"},
      {{"companies", "--db=x.db"}, "companies: unknown option --db=x.db (accepted: --db)\n"},
      {{"recon", "--company", "A", "-v"}, "recon: unknown option -v (accepted: --company, --db)\n"},
      // A switch takes no value: what follows it is screened in turn.
      {{"auditdb", "--save", "--verbose"},
       "auditdb: unknown option --verbose (accepted: --company, --db, --save)\n"},
      {{"gen", "mixed", "out", "--seed", "3"}, "gen: unknown option --seed (it takes no options)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = runQv(c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // An option's value is taken whatever it looks like, and a trailing option
  // without a value is absent, as before.
  EXPECT_EQ(runQv({"companies", "--db", "--odd.db"}, dir).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/--odd.db"));
  EXPECT_EQ(runQv({"companies", "--db"}, dir).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/quarvel.db"));
  std::filesystem::remove_all(dir);
}
