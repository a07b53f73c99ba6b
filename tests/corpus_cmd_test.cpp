// The corpus commands gen, audit, eval and all, run as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/engine.h"
#include "model/model.h"
#include "run.h"
#include "store/store.h"
#include "util/file.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using qvtest::runQv;
using qvtest::tempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A kind without a directory is still incomplete for gen. The usage text goes to stderr with
// status 1, and the directory must stay empty.
TEST(CorpusCommands, MissingArgumentsStopBeforeAnyWork) {
  const std::string dir = tempDir("corpus-args");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"gen"}, {"gen", "clean"}, {"audit"}, {"eval"}}) {
    const auto r = runQv(args, dir);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("usage: qv "));
  }
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST(CorpusCommands, UnreadableOrUnwritableCorpusIsStatusTwo) {
  const std::string dir = tempDir("corpus-bad");
  for (const char* cmd : {"audit", "eval"}) {
    const auto r = runQv({cmd, "nowhere"}, dir);
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_THAT(r.err, HasSubstr("nowhere")) << cmd;
  }
  // A file where the directory should be.
  { std::ofstream(dir + "/blocked") << "x"; }
  // The parent of the target is a regular file, so creating the directory fails whatever
  // permissions the test runs with.
  const auto r = runQv({"gen", "mixed", "blocked/sub"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
  fs::remove_all(dir);
}

TEST(CorpusCommands, GenAuditEvalRoundTrip) {
  const std::string dir = tempDir("corpus-cycle");
  const auto gen = runQv({"gen", "mixed", "c"}, dir);
  // Fatal, because the audit and eval steps below work on the files this run leaves in c.
  ASSERT_EQ(gen.status, 0) << gen.err;
  EXPECT_THAT(
      gen.out,
      MatchesRegex("generated mixed: [0-9]+ invoices, [0-9]+ payments, [0-9]+ truth groups\n"
                   "vendor master: [0-9]+ vendors, 23 planted cases\n"));
  // Any kind but clean and big plants duplicates with seed 42, like mixed.
  const auto other = runQv({"gen", "other", "o"}, dir);
  // Compared from the colon on, since the text before it names the kind. Equal counts are what is
  // checked here, not equal files.
  EXPECT_EQ(other.out.substr(other.out.find(':')), gen.out.substr(gen.out.find(':')));
  const auto clean = runQv({"gen", "clean", "k"}, dir);
  EXPECT_THAT(clean.out,
              MatchesRegex("generated clean: [0-9]+ invoices, [0-9]+ payments, 0 truth groups\n"
                           "vendor master: [0-9]+ vendors, 0 planted cases\n"));

  const auto audit = runQv({"audit", "c"}, dir);
  ASSERT_EQ(audit.status, 0) << audit.err;
  EXPECT_THAT(audit.out,
              MatchesRegex("audit c: [0-9]+ payments / [0-9]+ invoices in [0-9.]+(ms|µs|s) -> "
                           "[0-9]+ payment groups \\([0-9]+ pairs\\), [0-9]+ invoice groups "
                           "\\([0-9]+ pairs\\), orphan payments=0\n"));
  // The audit reads the files in place and gives their text back as it
  // goes; the ids it reports are still those of the records as read whole.
  const qv::engine::Audits whole = qv::engine::AuditAll(qv::store::ReadCorpus(dir + "/c").first, 1);
  // The comparison is on the serialised text, so the order of groups and pairs and the indentation
  // have to agree as well as the ids.
  EXPECT_EQ(qv::util::readFile(dir + "/c/findings-payments.json"),
            qv::util::toJSONIndent(qv::model::toJson(whole.Payments)));
  EXPECT_EQ(qv::util::readFile(dir + "/c/findings-invoices.json"),
            qv::util::toJSONIndent(qv::model::toJson(whole.Invoices)));
  // Guards the two comparisons above: without it they would also hold if both sides had found
  // nothing.
  EXPECT_GT(whole.Payments.Pairs.size(), 100u);

  const auto ev = runQv({"eval", "c"}, dir);
  ASSERT_EQ(ev.status, 0) << ev.err;
  EXPECT_THAT(ev.out, StartsWith("[payments] expected pairs="));
  EXPECT_THAT(ev.out, HasSubstr("\n[invoices] expected pairs="));
  EXPECT_THAT(ev.out, HasSubstr("  exact_dup_payment       "));
  // Every planted vendor master case is found, and nothing else.
  for (const char* rule : {"BANK_CHANGED_BEFORE_PAYMENT", "INVALID_IBAN", "LOOKALIKE_VENDOR",
                           "PAYEE_NOT_IN_MASTER", "SHARED_BANK_ACCOUNT", "SHARED_TAX_ID"})
    EXPECT_THAT(ev.out,
                ::testing::ContainsRegex(std::string("\\[vendors\\] ") + rule +
                                         " +expected=[1-9][0-9]* predicted=[0-9]+ TP=[0-9]+ "
                                         "precision=1.000 recall=1.000\n"));
  fs::remove_all(dir);
}

// Works without a truth file or vendor master. P1 and P2 share invoice number, date and amount and
// differ only in vendor spelling and method, which makes one group of one pair. P3 names X-9,
// which is not in invoices.csv, so it is the one orphan; P2 is not, although its vendor is spelled
// differently from that of I1.
TEST(CorpusCommands, AuditOfBareCsvFiles) {
  const std::string dir = tempDir("corpus-bare");
  fs::create_directories(dir + "/c");
  {
    std::ofstream(dir + "/c/invoices.csv") << "id,vendor,invoice_no,date,amount_cents\n"
                                              "I1,Acme,INV-1,2024-01-05,10000\n";
    std::ofstream(dir + "/c/payments.csv") << "id,vendor,invoice_no,date,amount_cents,method\n"
                                              "P1,Acme,INV-1,2024-01-05,10000,ACH\n"
                                              "P2,Acme Ltd,INV-1,2024-01-05,10000,\n"
                                              "P3,Bolt,X-9,2024-01-05,500,Wire\n";
  }
  const auto audit = runQv({"audit", "c"}, dir);
  ASSERT_EQ(audit.status, 0) << audit.err;
  EXPECT_THAT(
      audit.out,
      MatchesRegex("audit c: 3 payments / 1 invoices in .* -> 1 payment groups \\(1 pairs\\), "
                   "0 invoice groups \\(0 pairs\\), orphan payments=1\n"));
  EXPECT_THAT(qvtest::slurp(dir + "/c/findings-payments.json"),
              HasSubstr("\"VENDOR_NAME_VARIANT\""));
  // The findings file is written even when there is nothing to report, with an empty array for the
  // groups.
  EXPECT_THAT(qvtest::slurp(dir + "/c/findings-invoices.json"), HasSubstr("\"groups\": []"));

  const auto ev = runQv({"eval", "c"}, dir);
  EXPECT_EQ(ev.status, 0);
  // With no expected pairs, the one predicted payment pair counts against precision: 0 of 1 is
  // 0.000. Recall, and both figures for invoices, would divide by zero and are printed as 0.000
  // instead.
  EXPECT_EQ(ev.out,
            "[payments] expected pairs=0 predicted=1 TP=0 precision=0.000 recall=0.000\n"
            "[invoices] expected pairs=0 predicted=0 TP=0 precision=0.000 recall=0.000\n");
  fs::remove_all(dir);
}

// `all` output with the timings blanked out.
std::string untimed(const std::string& out) {
  // Turns " in 1.5ms" and " audit 1m2.5s" into " in T" and " audit T". The last alternative takes
  // durations with a minutes part, and $1 puts the matched word back. A new place that prints a
  // timing needs its leading word added here, or the comparisons between runs become unstable.
  return std::regex_replace(out, std::regex(" (audit|in) [0-9.]+(ns|µs|ms|s|m[0-9.]+s)"), " $1 T");
}

TEST(CorpusCommands, AllReadsTheSeedFromTheEnvironment) {
  const std::string dir = tempDir("corpus-all");
  // Each call uses the same directory, so later runs meet the corpora that earlier ones left. The
  // exit status is checked here, which makes every comparison below also a check that the run
  // succeeded.
  const auto run = [&](const std::string& env) {
    const auto r = runQv({"all"}, dir, env);
    EXPECT_EQ(r.status, 0) << env << r.err;
    return untimed(r.out);
  };
  const std::string seed42 = run("");
  EXPECT_THAT(seed42, StartsWith("== mixed corpus: "));
  EXPECT_THAT(seed42, HasSubstr("== clean corpus: "));
  // MatchesRegex has to match the whole output, so the big corpus line must be the last one
  // printed. The T shows that untimed() did replace its timing.
  EXPECT_THAT(
      seed42,
      MatchesRegex("(.|\n)*== big corpus: [0-9]+ payments audited in T -> [0-9]+ groups, [0-9]+ "
                   "pairs ==\n"));
  EXPECT_TRUE(fs::exists(dir + "/corpus/mixed/truth.json"));
  EXPECT_TRUE(fs::exists(dir + "/corpus/clean/payments.csv"));
  EXPECT_TRUE(fs::exists(dir + "/corpus/big/invoices.csv"));
  // Unlike the audit command, a run of all leaves no findings file beside the corpus.
  EXPECT_FALSE(fs::exists(dir + "/corpus/mixed/findings-payments.json"));

  // Text that is not a number gives the same output as no variable at all.
  EXPECT_EQ(run("QV_SEED=abc"), seed42);
  EXPECT_EQ(run("QV_SEED=' 42'"), seed42);
  const std::string seed7 = run("QV_SEED=7");
  // Shows that the seed reaches the generator; if it were ignored, the equalities around this line
  // would hold for no reason.
  EXPECT_NE(seed7, seed42);
  // Digits are read up to the first other character, so 7x counts as 7.
  EXPECT_EQ(run("QV_SEED=7x"), seed7);
  // Twenty nines do not fit in 64 bits, and such a value falls back to the default rather than
  // wrapping or being clamped.
  EXPECT_EQ(run("QV_SEED=99999999999999999999"), seed42);
  // The big corpus always uses seed 7.
  EXPECT_EQ(seed7.substr(seed7.find("== big")), seed42.substr(seed42.find("== big")));

  // Read back from its files or audited as generated when it cannot be
  // kept, the big corpus gives the same findings.
  fs::remove_all(dir + "/corpus/big");
  { std::ofstream(dir + "/corpus/big") << "x"; }
  // A regular file now stands where the big corpus directory belongs, yet run() still expects
  // status 0.
  EXPECT_EQ(run(""), seed42);
  fs::remove_all(dir);
}

TEST(CorpusCommands, AllStopsWhenACorpusCannotBeWritten) {
  const std::string dir = tempDir("corpus-all-blocked");
  { std::ofstream(dir + "/corpus") << "x"; }
  // Here the parent of all three corpora is a file, so not even the first can be stored. That ends
  // the command with status 2 before anything is printed, whereas a blocked big corpus alone is
  // tolerated.
  const auto r = runQv({"all"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
  fs::remove_all(dir);
}

}  // namespace
