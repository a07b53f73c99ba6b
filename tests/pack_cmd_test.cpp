/*
 * Drives the built qv program through pack and verify-pack and judges it by exit status, printed
 * text and the archives left on disk. The packing tests first build a company with a saved audit
 * run in a scratch directory, because pack exports such a run. verify-pack then rereads the
 * archive and gives two separate verdicts: whether its members are intact and whether the findings
 * reproduce.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/pack.h"
#include "run.h"
#include "util/file.h"
#include "xlsx/xlsx.h"

using qvtest::runQv;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

TEST(PackCmd, PacksTheDemoRunAndVerifiesIt) {
  const std::string dir = qvtest::tempDir("pack");
  ASSERT_EQ(runQv({"demo"}, dir).status, 0);

  auto r = runQv({"pack", "--company", "Demo Co", "--out", "demo.zip"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("wrote demo.zip ("));
  EXPECT_THAT(r.out, HasSubstr("run #1 of Demo Co"));
  r = runQv({"verify-pack", "demo.zip"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, EndsWith("\npack intact; findings reproduce\n"));

  // One changed byte in one member, packed again: named, and the exit status says so.
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& e : qv::pack::Unzip(qv::util::readFile(dir + "/demo.zip")))
    files.emplace_back(e.Name, e.Data);
  // XOR with 0x20 flips one bit, so the byte differs whatever it held; the member needs at least
  // 41 bytes. name and data are references, so the edit lands in files, which is then zipped in
  // the order Unzip gave.
  for (auto& [name, data] : files)
    if (name == "records/ar_invoices.csv") data[40] ^= 0x20;
  qv::util::writeFile(dir + "/changed.zip", qv::xlsx::Zip(files), 0644);
  r = runQv({"verify-pack", "changed.zip"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("changed: records/ar_invoices.csv\n"));
  EXPECT_THAT(r.out, EndsWith("\npack altered; findings reproduce\n"));
}

TEST(PackCmd, ARunWithEveryVendorRulePacksTheSameTwiceAndVerifies) {
  const std::string dir = qvtest::tempDir("pack-vendors");
  ASSERT_EQ(runQv({"gen", "mixed", "books"}, dir).status, 0);
  for (const char* kind : {"invoices", "payments", "vendors"}) {
    const auto r = runQv({"import", "--company", "Mix", "--kind", kind, "--file",
                          std::string("books/") + kind + ".csv"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto r = runQv({"auditdb", "--company", "Mix", "--save"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Without this check the comparison below could pass on a run where some vendor rules never
  // fired.
  for (const char* rule :
       {"INVALID_IBAN", "SHARED_BANK_ACCOUNT", "SHARED_TAX_ID", "LOOKALIKE_VENDOR",
        "BANK_CHANGED_BEFORE_PAYMENT", "PAYEE_NOT_IN_MASTER"})
    EXPECT_THAT(r.out, HasSubstr(std::string(rule) + ":")) << rule;

  for (const char* out : {"a.zip", "b.zip"}) {
    r = runQv({"pack", "--company", "Mix", "--out", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Both archives come from the same saved run, so a clock time or an unstable member order in the
  // zip would show up as a difference here.
  EXPECT_EQ(qv::util::readFile(dir + "/a.zip"), qv::util::readFile(dir + "/b.zip"));
  r = runQv({"verify-pack", "a.zip"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("manifest SHA-256 "));
  EXPECT_THAT(r.out, EndsWith("\npack intact; findings reproduce\n"));
}

TEST(PackCmd, RefusesBadUse) {
  const std::string dir = qvtest::tempDir("pack-use");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Unknown options end with status 2, bad or missing values with 1. The order of checks shows
  // too: Acme does not exist in the --run x case, yet the run number is what gets reported, and
  // --strict is refused although a.zip was never written.
  const Case cases[] = {
      {{"pack", "--company", "Acme", "--out", "a.zip", "--format", "zip"},
       2,
       "pack: unknown option --format"},
      {{"pack", "--company", "Acme"}, 1, "pack requires --company NAME and --out FILE.zip\n"},
      {{"pack", "--company", "Acme", "--out", "a.zip", "--run", "x"},
       1,
       "pack: --run takes a run number, not x\n"},
      {{"pack", "--company", "Acme", "--out", "a.zip"}, 1, "pack: no company named Acme\n"},
      {{"verify-pack", "missing.zip"},
       1,
       "verify-pack: open missing.zip: no such file or directory\n"},
      {{"verify-pack", "a.zip", "--strict"}, 2, "verify-pack: unknown option --strict"},
  };
  for (const auto& c : cases) {
    const auto r = runQv(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_THAT(r.err, StartsWith(c.err));
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.zip"));
}

}  // namespace
