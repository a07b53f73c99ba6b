/*
 * Runs the qv program as a user would and checks how a command line is sorted out before any real
 * work: usage, unknown commands, help, version, and refused options or values. Exit status, stdout
 * and stderr are checked separately, because scripts depend on which stream carries a message.
 * Tests that promise no side effects run in a fresh directory and check that it is still empty.
 * The last test goes further and follows the demonstration company from creation to its PDF
 * report.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "run.h"
#include "util/version.h"

using qvtest::runQv;

TEST(Dispatch, UsageUnknownAndVersion) {
  // Both a bare call and an unknown command answer on stdout with status 1, not on stderr.
  auto r = runQv({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "usage: qv <gen|audit|eval|all|import|auditdb|profiles|companies> ...\n");
  // Command names are matched by case, so Gen is not gen.
  r = runQv({"Gen"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unknown command: Gen\n");
  // Surplus words and options after version are ignored, even a --db that lacks its value.
  for (const auto& args : {std::vector<std::string>{"version"}, {"version", "extra", "--db"}}) {
    r = runQv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Quarvel ") + qv::util::kVersion + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Help prints and ends: no database, no report file, no listening port.
TEST(Dispatch, HelpTouchesNothing) {
  const std::string kOverview = std::string("Quarvel ") + qv::util::kVersion +
                                ": a local accounts-payable audit workbench.\n";
  const std::string dir = qvtest::tempDir("help");
  const struct {
    std::vector<std::string> args;
    std::string first;  // the first line printed
  } cases[] = {
      {{"help"}, kOverview},
      {{"--help"}, kOverview},
      {{"help", "serve"},
       "usage: qv serve [--db PATH] [--addr HOST:PORT] [--log-level info|debug]\n"},
      {{"serve", "--help"},
       "usage: qv serve [--db PATH] [--addr HOST:PORT] [--log-level info|debug]\n"},
      {{"serve", "--addr", "127.0.0.1:1", "-h"},
       "usage: qv serve [--db PATH] [--addr HOST:PORT] [--log-level info|debug]\n"},
      {{"report", "--help", "--type", "bogus"},
       "usage: qv report [--company NAME] [--type findings|recon|cashapp] [--format pdf|xlsx] "
       "[--out PATH] "
       "[--db PATH]\n"},
      {{"import", "-h"},
       "usage: qv import --company NAME --kind KIND --file PATH [--preset generic|quickbooks|xero] "
       "[--amount-unit dollars|cents] [--date-order dmy|mdy] [--delimiter "
       "comma|semicolon|tab|pipe] "
       "[--header-row N] [--sheet NAME|N] [--map SPEC] [--profile NAME] [--save-profile NAME] "
       "[--undo ID] "
       "[--db PATH]\n"},
      {{"auditdb", "--help"}, "usage: qv auditdb [--company NAME] [--db PATH] [--save]\n"},
      {{"gen", "--help"}, "usage: qv gen KIND DIR\n"},
      {{"version", "--help"}, "usage: qv version\n"},
  };
  // Help wins wherever it stands: after another option and its value, as with --addr, and before a
  // value such as bogus that --type does not list.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = runQv(c.args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Keeps the first line with its line feed. If the output has none, npos + 1 wraps to 0 and the
    // empty string fails the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first);
  }
  const std::string overview = runQv({"help"}, dir).out;
  EXPECT_THAT(overview, ::testing::HasSubstr("\n  report              Writes one report"));
  // A command line longer than the column still leaves a space before its summary.
  EXPECT_THAT(overview, ::testing::HasSubstr("\n  verify-pack FILE.zip Checks an evidence pack"));
  EXPECT_THAT(runQv({"help", "report"}, dir).out,
              ::testing::HasSubstr("\n  --type TYPE      which report (default findings)\n"));
  // Asking for help on an unknown name gives the same text and status as running it.
  const auto unknown = runQv({"help", "Gen"}, dir);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "unknown command: Gen\n");
  // One check covers all the help calls above, since they share this directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

// The import command's help names every kind the command takes.
TEST(Dispatch, ImportHelpNamesEveryKind) {
  const std::string dir = qvtest::tempDir("help-import");
  // The match covers the line to its end, so a kind added to or reordered in the help has to be
  // changed here too.
  EXPECT_THAT(runQv({"help", "import"}, dir).out,
              ::testing::HasSubstr(
                  "  --kind KIND          invoices, payments, bank, gl, receipts, ar_invoices or "
                  "vendors (required)\n"));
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
      {{"import", "--company", "A", "--kind", "payments", "--file", "p.csv", "--amount-unit",
        "euros"},
       "import: unknown value \"euros\" for --amount-unit (accepted: dollars, cents)\n"},
      {{"import", "--company", "A", "--kind", "payments", "--file", "p.csv", "--preset",
        "QuickBooks"},
       "import: unknown value \"QuickBooks\" for --preset (accepted: generic, quickbooks, xero)\n"},
      {{"serve", "--port", "8080"},
       "serve: unknown option --port (accepted: --db, --addr, --log-level)\n"},
      {{"companies", "--db=x.db"},
       "companies: unknown option --db=x.db (accepted: --db, --delete, --confirm)\n"},
      {{"recon", "--company", "A", "-v"}, "recon: unknown option -v (accepted: --company, --db)\n"},
      // A switch takes no value: what follows it is screened in turn.
      {{"auditdb", "--save", "--verbose"},
       "auditdb: unknown option --verbose (accepted: --company, --db, --save)\n"},
      {{"gen", "mixed", "out", "--seed", "3"},
       "gen: unknown option --seed (it takes no options)\n"},
  };
  // The directory holds no p.csv, yet the import cases complain about the option value, which
  // shows that screening comes before the file is opened. Values are matched by case, so
  // QuickBooks is refused. A value joined with an equals sign is not split off: the whole word
  // --db=x.db is reported as the unknown option.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = runQv(c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Has to come before the calls below, which create databases in the same directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // An option's value is taken whatever it looks like, and a trailing option
  // without a value is absent, as before.
  EXPECT_EQ(runQv({"companies", "--db", "--odd.db"}, dir).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/--odd.db"));
  // With its value missing, --db counts as not given and the default quarvel.db is used.
  EXPECT_EQ(runQv({"companies", "--db"}, dir).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/quarvel.db"));
  std::filesystem::remove_all(dir);
}

// The demonstration company is created once and never overwritten.
TEST(Dispatch, DemoCompany) {
  const std::string dir = qvtest::tempDir("demo");
  auto r = runQv({"demo"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "created \"Demo Co\": [0-9]+ invoices, [0-9]+ payments, [0-9]+ bank "
                         "lines, [0-9]+ GL lines, [0-9]+ AR invoices, [0-9]+ receipts\n"
                         "audit run #1: [0-9]+ payment groups, [0-9]+ invoice groups, 2 "
                         "payments with no register invoice\n"));
  // Names the file that the first run used by default, so this run meets the company already
  // there.
  r = runQv({"demo", "--db", "quarvel.db"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "demo: company \"Demo Co\" already exists\n");
  // The exact match shows that the refused run added no second company.
  EXPECT_EQ(runQv({"companies"}, dir).out, "Demo Co\n");

  // Its findings report numbers every page and explains every rule code of
  // its tables in the closing section.
  ASSERT_EQ(runQv({"report", "--company", "Demo Co", "--out", "f.pdf"}, dir).status, 0);
  // The checks on the PDF's text run only where pdftotext is installed; elsewhere the test ends
  // after the report has been written.
  if (std::system("pdftotext -v >/dev/null 2>&1") == 0) {
    ASSERT_EQ(std::system(("pdftotext -layout " + dir + "/f.pdf " + dir + "/f.txt").c_str()), 0);
    const std::string text = qvtest::slurp(dir + "/f.txt");
    // Splits the text in two: codes are collected before this heading and looked up after it.
    const size_t closing = text.find("What the rules mean");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_THAT(text, ::testing::HasSubstr("Page 1 of "));
    // Needs capitals, an underscore and at least one more character, so VENDOR_NAME_VARIANT
    // matches as a whole while a plain word such as GL does not.
    const std::regex code("[A-Z]+_[A-Z0-9_]+");
    std::set<std::string> codes;
    // Kept in a named string because the regex iterators point into it; iterating over a temporary
    // from substr would leave them dangling.
    const std::string tables = text.substr(0, closing);
    for (auto it = std::sregex_iterator(tables.begin(), tables.end(), code);
         it != std::sregex_iterator(); ++it) {
      codes.insert(it->str());
    }
    // Without a minimum, a report whose tables showed no codes would pass the loop below
    // unchecked.
    EXPECT_GE(codes.size(), 5u);
    // Searches from the heading on; in the full text each code would be found in the very table it
    // was taken from.
    for (const auto& c : codes) EXPECT_THAT(text.substr(closing), ::testing::HasSubstr(c));
  }
  std::filesystem::remove_all(dir);
}
