/*
 * Writes corpus folders under a scratch root and checks what the store reads back from them.
 * Well-formed input must give equal records from the copying reader and the in-place one, and
 * broken input must give the same error text from both. Several tests also pin the exact bytes or
 * file modes the store writes. Each test has its own folder tag and removes its folder at the end,
 * so the tests don't depend on one another.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "util/file.h"
#include "util/scratch_test.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// A path for a folder not there yet.
std::string freshDir(const std::string& tag) {
  // Only the path is made here. WriteCorpus creates the folder itself, while tests that call
  // writeFile first must create it.
  return (util::testing::scratchRoot() / ("store-" + tag)).string();
}

unsigned modeOf(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The error of reading dir, the same from both readers, or "" for none.
std::string readError(const std::string& dir) {
  // A slot stays empty when its reader doesn't throw. Only util::Error is caught, so any other
  // exception escapes and fails the test.
  std::string errors[2];
  for (int reader = 0; reader < 2; ++reader) {
    try {
      reader == 0 ? (void)store::ReadCorpus(dir) : (void)store::ReadCorpusText(dir);
    } catch (const util::Error& e) {
      errors[reader] = e.what();
    }
  }
  // EXPECT and not ASSERT, because gtest's fatal checks can't be used in a function that returns a
  // value.
  EXPECT_EQ(errors[0], errors[1]) << dir;
  return errors[0];
}

}  // namespace

TEST(Corpus, RoundTripKeepsAwkwardText) {
  const std::string dir = freshDir("rt") + "/nested/deeper";
  model::Corpus c;
  // The comma, the inner quotes, the leading blank and the line feed further down are all texts
  // that a plain split at commas and lines would damage.
  c.Invoices = {{"I1", "Acme, \"Best\" Ltd", "INV-1", "2024-03-31", -500},
                {"I2", " leading blank", "", "2024-04-01", 0}};
  c.Payments = {{"P1", "Acme, \"Best\" Ltd", "INV-1", "2024-04-02", 123456, ""},
                {"P2", "Multi\nline", "X", "2024-04-03", 9, "ACH"}};
  model::Truth t{std::vector<model::TruthGroup>{{"exact_dup_payment", {}, {"P1", "P2"}, {}}}};
  store::WriteCorpus(dir, c, t);
  auto [c2, t2] = store::ReadCorpus(dir);
  EXPECT_EQ(c2.Invoices, c.Invoices);
  EXPECT_EQ(c2.Payments, c.Payments);
  EXPECT_EQ(t2, t);

  // The mask can only be read by setting another, so the old one is put back at once, before
  // anything else creates a file.
  const mode_t old = umask(0);
  umask(old);
  // The expected modes follow the mask of the machine. With 002 the CSV file gets 0664 and
  // truth.json 0644; with 022 both would be 0644.
  EXPECT_EQ(modeOf(dir), 0755u & ~old);
  EXPECT_EQ(modeOf(fs::path(dir) / "invoices.csv"), 0666u & ~old);
  EXPECT_EQ(modeOf(fs::path(dir) / "truth.json"), 0644u & ~old);
  // dir lies two levels below the tagged folder, so removing dir alone would leave its parents
  // behind.
  fs::remove_all(freshDir("rt"));
}

TEST(Corpus, EmptyCorpusAndCleanTruth) {
  const std::string dir = freshDir("empty");
  store::WriteCorpus(dir, {}, {});
  EXPECT_EQ(util::readFile(dir + "/invoices.csv"), "id,vendor,invoice_no,date,amount_cents\n");
  // Groups that were never set are written as null, not as an empty list, and read back as unset.
  // The indent is one blank and no line feed ends the file.
  EXPECT_EQ(util::readFile(dir + "/truth.json"), "{\n \"groups\": null\n}");
  auto [c, t] = store::ReadCorpus(dir);
  EXPECT_TRUE(c.Invoices.empty());
  EXPECT_FALSE(t.Groups);
  fs::remove_all(dir);
}

TEST(Corpus, AmountFieldRulesAndTruthFile) {
  const std::string dir = freshDir("amt");
  fs::create_directories(dir);
  // Amounts that aren't whole numbers, such as 12.50 or a 5 after a blank, read as 0. A plus sign
  // is accepted, and numbers past 64 bits stop at the nearest limit instead of wrapping.
  util::writeFile(dir + "/invoices.csv",
                  "id,vendor,invoice_no,date,amount_cents\n"
                  "I1,V,1,d,12.50\nI2,V,1,d, 5\nI3,V,1,d,-500\nI4,V,1,d,+7\n"
                  "I5,V,1,d,99999999999999999999\nI6,V,1,d,-99999999999999999999\n",
                  0644);
  util::writeFile(dir + "/payments.csv", "id,vendor,invoice_no,date,amount_cents,method\n", 0644);
  auto [c, t] = store::ReadCorpus(dir);  // no truth.json: empty truth, no error
  std::vector<int64_t> got;
  for (const auto& i : c.Invoices) got.push_back(i.AmountCents);
  EXPECT_EQ(got, (std::vector<int64_t>{0, 0, -500, 7, INT64_MAX, INT64_MIN}));
  EXPECT_FALSE(t.Groups);

  // Every failure of the truth file is the reader's own error naming it.
  const struct {
    std::string json, error;
  } truths[] = {
      {"{\n \"groups\": [", "unexpected end of JSON input"},
      {"{\"groups\": [{\"class\": 1e400}]}", "number out of range"},
      {"{\"groups\": x, \"y\": 1}", "invalid JSON"},
      {"{\"groups\": 7}", "json: cannot unmarshal number into field groups"},
  };
  // The CSV files from above stay valid, so only truth.json can fail here. The cases are a text
  // cut short, a number too big for a double (1e400), a syntax error and a value of the wrong
  // type.
  for (const auto& c : truths) {
    util::writeFile(dir + "/truth.json", c.json, 0644);
    EXPECT_EQ(readError(dir), dir + "/truth.json: " + c.error);
  }
  fs::remove_all(dir);
}

// Plain files are read in place; quoted fields, carriage returns and extra
// columns take the general reader. Both must give the same records.
TEST(Corpus, PlainAndQuotedFilesReadAlike) {
  const std::string dir = freshDir("alike");
  fs::create_directories(dir);
  const model::Invoice i1{"I1", "Acme Ltd", "INV-1", "2024-03-31", -500}, i2{"I2", "", "", "", 0};
  const model::Payment p1{"P1", "Acme Ltd", "INV-1", "2024-04-02", 7, "ACH"};
  // The first form has a blank line, which is skipped, and no final line feed. The line of bare
  // commas is a record with empty fields and amount 0. In the second form the extra column x is
  // accepted because header and row both have it.
  const struct {
    const char *invoices, *payments;
  } forms[] = {
      {"id,vendor,invoice_no,date,amount_cents\n\nI1,Acme Ltd,INV-1,2024-03-31,-500\n,,,,\nI2,,,,0",
       "id,vendor,invoice_no,date,amount_cents,method\nP1,Acme Ltd,INV-1,2024-04-02,7,ACH\n\n"},
      {"id,vendor,invoice_no,date,amount_cents\r\nI1,\"Acme "
       "Ltd\",INV-1,2024-03-31,-500\r\n,,,,\r\nI2,,,,0\r\n",
       "id,vendor,invoice_no,date,amount_cents,method,x\nP1,Acme Ltd,INV-1,2024-04-02,7,ACH,y\n"},
  };
  for (const auto& f : forms) {
    util::writeFile(dir + "/invoices.csv", f.invoices, 0644);
    util::writeFile(dir + "/payments.csv", f.payments, 0644);
    const model::Corpus c = store::ReadCorpus(dir).first;
    EXPECT_EQ(c.Invoices, (std::vector<model::Invoice>{i1, {}, i2})) << f.invoices;
    EXPECT_EQ(c.Payments, (std::vector<model::Payment>{p1})) << f.payments;
    // Read in place, the same fields; the files are gone by then.
    const model::CorpusText t = store::ReadCorpusText(dir);
    // The fields of t must still be readable once the file's name is gone. The next pass writes
    // the file anew.
    fs::remove(dir + "/invoices.csv");
    // A fatal check, since the loop below indexes both lists with the same k.
    ASSERT_EQ(t.Invoices.size(), c.Invoices.size());
    for (size_t k = 0; k < c.Invoices.size(); ++k) {
      const model::InvoiceText& a = t.Invoices[k];
      const model::Invoice& b = c.Invoices[k];
      EXPECT_EQ(
          std::make_tuple(a.ID(), a.Vendor(), a.InvoiceNo(), a.Date(), a.AmountCents),
          std::make_tuple(std::string_view(b.ID), std::string_view(b.Vendor),
                          std::string_view(b.InvoiceNo), std::string_view(b.Date), b.AmountCents));
    }
    ASSERT_EQ(t.Payments.size(), 1u);
    const auto& a = t.Payments[0];
    EXPECT_EQ(
        std::make_tuple(a.ID(), a.Vendor(), a.InvoiceNo(), a.Date(), a.AmountCents),
        std::make_tuple(std::string_view(p1.ID), std::string_view(p1.Vendor),
                        std::string_view(p1.InvoiceNo), std::string_view(p1.Date), p1.AmountCents));
  }
  fs::remove_all(dir);
}

TEST(Corpus, MalformedFilesFail) {
  const std::string dir = freshDir("bad");
  fs::create_directories(dir);
  // A header without rows is a valid payments file, so in the cases before the last the error can
  // only come from the invoices.
  const std::string payHeader = "id,vendor,invoice_no,date,amount_cents,method\n";
  const std::string shortLine = "record on line 2: wrong number of fields";
  struct Case {
    std::string invoices, payments, error;
  } cases[] = {
      {"id,vendor,invoice_no,date\nI1,V,1,d\n", payHeader, shortLine},               // four fields
      {"id,vendor,invoice_no,date,amount_cents\nI1,V,1,d\n", payHeader, shortLine},  // short line
      {"id,vendor,invoice_no,date,amount_cents\n\nI1,V,1,d,5,x\n", payHeader,
       "record on line 3: wrong number of fields"},  // long line after a blank one
      {"id,vendor,invoice_no,date,amount_cents\nI1,V,1\"x,d,5\n", payHeader,
       "parse error on line 2, column 7: bare \" in non-quoted field"},
      {"id,vendor,invoice_no,date,amount_cents\n",
       "id,vendor,invoice_no,date,amount_cents\nP1,V,1,d,5\n", shortLine},
  };
  for (const auto& k : cases) {
    util::writeFile(dir + "/invoices.csv", k.invoices, 0644);
    util::writeFile(dir + "/payments.csv", k.payments, 0644);
    EXPECT_EQ(readError(dir), k.error) << k.invoices;
  }
  // With the whole folder missing, the error names the invoices file.
  EXPECT_EQ(readError(dir + "/missing"),
            "open " + dir + "/missing/invoices.csv: no such file or directory");
  fs::remove_all(dir);
}

// Empty lists in findings are written as [], unlike the unset groups of a truth, which become
// null.
TEST(Corpus, WriteFindingsIndented) {
  const std::string dir = freshDir("find");
  fs::create_directories(dir);
  model::Findings f{.Kind = "invoices", .Groups = {}, .Pairs = {}};
  store::WriteFindings(dir + "/findings-invoices.json", f);
  EXPECT_EQ(util::readFile(dir + "/findings-invoices.json"),
            "{\n \"kind\": \"invoices\",\n \"groups\": [],\n \"pairs\": []\n}");
  fs::remove_all(dir);
}
