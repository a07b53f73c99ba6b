/*
 * Builds packs from a small store, checks them, and alters them to see which problems the check
 * names. SetUp imports invoices, payments and a bank line for one company, audits them and records
 * two decisions; each test starts from that state. The tampering tests take a pack apart, edit one
 * member, zip the files again and pass the bytes to Verify, with or without correcting the
 * manifest's hash. The others cover batches stamped after the run, imports without a fingerprint,
 * and refusals.
 */
#include "pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "audit/audit.h"
#include "db/fixture_test.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/json.h"
#include "xlsx/xlsx.h"

namespace qv::pack {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using util::Json;

using Files = std::vector<std::pair<std::string, std::string>>;

// Keeps the archive order, which the tests rely on: the manifest is element 0. An entry that
// cannot be inflated fails the test here.
Files unpack(const std::string& zip) {
  Files out;
  for (auto& e : Unzip(zip)) {
    EXPECT_EQ(e.Error, "") << e.Name;
    out.emplace_back(e.Name, e.Data);
  }
  return out;
}

// Returns a reference into f, so assigning through it edits that file of the pack in place. The
// name must be one that f holds.
std::string& member(Files& f, const std::string& name) {
  auto it = std::find_if(f.begin(), f.end(), [&](const auto& e) { return e.first == name; });
  EXPECT_NE(it, f.end()) << name;
  return it->second;
}

Json manifestOf(Files& f) { return Json::parse(member(f, kManifest)); }

// Rewrites the manifest's hash of name to match its (changed) bytes, as a
// forger would.
void forgeHash(Files& f, const std::string& name) {
  Json m = manifestOf(f);
  for (auto& e : m["files"]) {
    if (e["name"] == name) e["sha256"] = util::sha256Hex(member(f, name)), e["bytes"] = member(f, name).size();
  }
  member(f, kManifest) = util::toJSONIndent(m) + "\n";
}

class PackTest : public db::testing::StoreTest {
 protected:
  // Acme: invoice A-1 paid twice (a duplicate payment group), one more
  // payment and an invoice paid once; one decision on the finding.
  void SetUp() override {
    StoreTest::SetUp();
    co = s().CompanyID("Acme");
    imp::Result inv;
    inv.Invoices = {{"I1", "Acme Supply", "A-1", "2024-03-01", 50000},
                    {"I2", "Bolt, Inc.", "B-7", "2024-03-02", 1200}};
    s().RecordImport(co, "invoices", "invoices.csv", "", inv);
    imp::Result pay;
    // P1 and P2 share vendor, invoice number and amount one day apart, which makes the one
    // finding; P3 pays B-7 once. Its method starts with a blank to exercise the CSV quoting.
    pay.Payments = {{"P1", "Acme Supply", "A-1", "2024-03-05", 50000, "ACH"},
                    {"P2", "Acme Supply", "A-1", "2024-03-06", 50000, "Cheque"},
                    {"P3", "Bolt, Inc.", "B-7", "2024-03-09", 1200, " leading blank"}};
    s().RecordImport(co, "payments", "payments.csv", "", pay);
    imp::Result bank;
    bank.BankLines = {{"B1", "2024-03-05", -50000, "100", "ACH Acme"}};
    s().RecordImport(co, "bank", "bank.csv", "", bank);
    // Audits only after all three imports, so that their stamps are not later than the run's and
    // the pack takes them in.
    run = audit::RunAudit(s(), co, true).Saved->RunID;
    const auto f = s().RunFindings(run);
    ASSERT_EQ(f.size(), 1u);
    // Two decisions on one finding, so the manifest counts 2. The comma and the quotes in the note
    // exercise the CSV escaping.
    s().SetDisposition(co, f[0].ID, "confirmed", "paid twice, \"credit\" asked");
    s().SetDisposition(co, f[0].ID, "vendor_contact", "");
  }

  int64_t co = 0, run = 0;
};

TEST_F(PackTest, PackVerifiesAndIsTheSameBytesEveryTime) {
  const Pack p = Build(s(), "Acme", std::nullopt);
  EXPECT_EQ(p.RunID, run);
  // Without a run id Build takes the latest run, here the only one, so naming it must give equal
  // bytes.
  EXPECT_EQ(Build(s(), "Acme", run).Bytes, p.Bytes);

  const Verdict v = Verify(p.Bytes);
  EXPECT_THAT(v.Problems, IsEmpty());
  EXPECT_THAT(v.Notes, IsEmpty());
  EXPECT_EQ(VerdictLine(v), "pack intact; findings reproduce");
  EXPECT_EQ(v.Digest, p.Digest);

  Files f = unpack(p.Bytes);
  std::vector<std::string> names;
  for (const auto& [name, data] : f) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "manifest.json", "findings.json", "members.csv", "decisions.csv",
                       "reports/findings.pdf", "reports/findings.xlsx", "reports/recon.pdf",
                       "reports/recon.xlsx", "reports/cashapp.pdf", "reports/cashapp.xlsx",
                       "records/invoices.csv", "records/payments.csv", "records/bank.csv",
                       "records/gl.csv", "records/receipts.csv", "records/ar_invoices.csv",
                       "records/vendors.csv"}));
  const Json m = manifestOf(f);
  EXPECT_EQ(m["program"], (Json{{"name", "Quarvel"}, {"version", "1.0.0"}}));
  EXPECT_EQ(m["records"], (Json{{"invoices", 2}, {"payments", 3}, {"bank", 1}, {"gl", 0},
                                {"receipts", 0}, {"ar_invoices", 0}, {"vendors", 0}}));
  EXPECT_EQ(m["decisions"], 2);
  EXPECT_EQ(m["rules"]["minimumScore"], 70);
  EXPECT_EQ(m["imports"].size(), 3u);
  EXPECT_EQ(m["imports"][1]["file"], "payments.csv");
  EXPECT_EQ(m["imports"][1]["rowsOk"], 3);
  EXPECT_EQ(m["files"].size(), names.size() - 1);
  // Only the two duplicate payments appear; P3 and both invoices belong to no finding.
  EXPECT_EQ(member(f, kMembers),
            "finding_id,kind,group_key,id,vendor,invoice_no,date,amount_cents,method\n"
            "1,payments,payments-c1ee7d5fc3a76caf,P1,Acme Supply,A-1,2024-03-05,50000,ACH\n"
            "1,payments,payments-c1ee7d5fc3a76caf,P2,Acme Supply,A-1,2024-03-06,50000,Cheque\n");
  EXPECT_THAT(member(f, kDecisions), HasSubstr("confirmed,\"paid twice, \"\"credit\"\" asked\""));
  EXPECT_THAT(member(f, "records/payments.csv"), HasSubstr("P3,\"Bolt, Inc.\",B-7,2024-03-09,1200,\" leading blank\"\n"));
}

TEST_F(PackTest, EveryChangedMemberIsNamed) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  // Starts at 1: element 0 is the manifest, which holds no hash of itself.
  for (size_t i = 1; i < clean.size(); ++i) {
    Files f = clean;
    std::string& data = f[i].second;
    // Flips one bit in the middle, so the size stays the same and it takes the hash to tell.
    // Zipping again gives the entry a fitting checksum, so the archive itself shows nothing.
    data[data.size() / 2] ^= 0x01;
    const Verdict v = Verify(xlsx::Zip(f));
    EXPECT_FALSE(v.Intact) << f[i].first;
    EXPECT_THAT(v.Problems, Contains("changed: " + f[i].first));
  }
}

TEST_F(PackTest, ForgedHashesStillShowEditedRecordsAndRemovedDecisions) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  struct Case {
    std::string name, file, from, to;
    std::vector<std::string> problems;
    bool reproduce;
  };
  // P2 is in the finding, so lowering it from 50000 to 40000 shows both against members.csv and in
  // the re-audit. P3 is in none: changing 1200 to 1300 leaves counts and findings as they were, so
  // no problem is expected, while removing it takes the record count from 3 to 2.
  const Case cases[] = {
      {"edited member record", "records/payments.csv", "2024-03-06,50000", "2024-03-06,40000",
       {"record P2 of records/payments.csv differs from members.csv in amount_cents",
        "finding payments-c1ee7d5fc3a76caf differs in amountAtRiskCents: 50000 in the pack, 40000 on re-audit"},
       false},
      {"edited record outside any finding", "records/payments.csv", "B-7,2024-03-09,1200", "B-7,2024-03-09,1300",
       {}, true},
      {"removed record", "records/payments.csv", "P3,\"Bolt, Inc.\",B-7,2024-03-09,1200,\" leading blank\"\n", "",
       {"records/payments.csv: 2 records, the manifest lists 3"}, true},
      {"removed decision", "decisions.csv", "vendor_contact", "",
       {"decisions.csv: 1 decisions, the manifest lists 2"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = clean;
    std::string& data = member(f, c.file);
    // The text ends in a newline, so the search starts at size() - 2 to find the one before the
    // last line, and erases from just after it. The case's from text is not used here.
    if (c.file == kDecisions) {
      // Drops the whole last line.
      data.erase(data.rfind('\n', data.size() - 2) + 1);
    } else {
      const size_t at = data.find(c.from);
      ASSERT_NE(at, std::string::npos);
      data.replace(at, c.from.size(), c.to);
    }
    // Comes after the edit, so that hash and size fit the new bytes and any problem has to come
    // from comparing contents and counts.
    forgeHash(f, c.file);
    const Verdict v = Verify(xlsx::Zip(f));
    EXPECT_NE(v.Digest, Verify(xlsx::Zip(clean)).Digest);
    EXPECT_EQ(v.Reproduce, c.reproduce);
    for (const auto& p : c.problems) EXPECT_THAT(v.Problems, Contains(p));
    // With nothing else to go by, only the manifest's digest tells.
    EXPECT_EQ(v.Intact, c.problems.empty());
  }
}

TEST_F(PackTest, ARunsPackLeavesOutLaterBatches) {
  imp::Result more;
  more.Payments = {{"P9", "Acme Supply", "A-1", "2024-03-07", 50000, "ACH"},
                   {"P1", "Acme Supply", "A-1", "2024-03-05", 50000, "ACH"}};
  s().RecordImport(co, "payments", "late.csv", "", more);
  // Stamped after the run, as a batch imported a moment later would be.
  query("UPDATE imports SET imported_at = '2999-01-01T00:00:00Z' WHERE filename = 'late.csv'");

  const Pack p = Build(s(), "Acme", run);
  Files f = unpack(p.Bytes);
  const Json m = manifestOf(f);
  EXPECT_EQ(m["imports"].size(), 3u);
  EXPECT_EQ(m["laterImports"], 1);
  // P1 was moved to the later batch by its re-import: the run's view of it is gone.
  EXPECT_EQ(m["records"]["payments"], 2);
  EXPECT_THAT(member(f, "records/payments.csv"), ::testing::Not(HasSubstr("P9")));
  const Verdict v = Verify(p.Bytes);
  // The files still match their hashes, but with P1 gone P2 has no partner, so the re-audit cannot
  // find the group again.
  EXPECT_TRUE(v.Intact);
  EXPECT_FALSE(v.Reproduce);
  EXPECT_THAT(v.Problems, Contains("member P1 of finding payments-c1ee7d5fc3a76caf is not in records/payments.csv"));
}

TEST_F(PackTest, BatchesShowTheirFileOrNotRecorded) {
  // A file from before fingerprints were kept: its imports table lacks their columns.
  for (const char* c : {"file_sha256", "file_bytes", "sheet", "delimiter", "encoding", "header_row", "mapping_json"})
    query(std::string("ALTER TABLE imports DROP COLUMN ") + c);
  // Closed and opened again so that the store meets the old table; the fingerprint saved further
  // down needs the dropped columns back.
  store.reset();
  store.emplace(db::Store::Open(path));

  const std::string csv = "Report of receipts\nID;Customer;Date;Amount\nR1;Contoso;2024-03-01;12,50\n";
  const std::string file = (dir / "receipts.csv").string();
  util::writeFile(file, csv, 0644);
  imp::Table t = imp::ReadTable(file);
  imp::UseHeaderRow(t, 2);
  // Column positions from 0, in the order id, vendor, invoice_no, date, amount, method; -1 stands
  // for a field the file does not have.
  const imp::Mapping m{0, 1, -1, 2, 3, -1};
  imp::Result r;
  r.Receipts = {{"R1", "Contoso", "2024-03-01", 1250, ""}};
  s().RecordImport(co, "receipts", "receipts.csv", "", r, db::FingerprintOf(t, m));
  // Without a new run the latest would be SetUp's, which may be too early to take in the receipts
  // batch.
  audit::RunAudit(s(), co, true);

  Files f = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  const Json batches = manifestOf(f)["imports"];
  ASSERT_EQ(batches.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(batches[i]["fingerprint"], "not recorded");
  EXPECT_EQ(batches[3]["fingerprint"],
            (Json{{"sha256", util::sha256Hex(csv)}, {"bytes", csv.size()}, {"sheet", ""},
                  {"delimiter", "semicolon"}, {"encoding", ""}, {"headerRow", 2},
                  {"mapping", Json::parse(R"({"id":0,"vendor":1,"invoice_no":-1,"date":2,"amount":3,"method":-1})")}}));
}

TEST_F(PackTest, RefusesWhatItCannotPack) {
  // Gives "no error" when Build returns, so a refusal that does not happen fails the comparison.
  const auto message = [&](const std::string& company, std::optional<int64_t> r) {
    try {
      Build(s(), company, r);
    } catch (const util::Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("Nobody", std::nullopt), "no company named Nobody");
  EXPECT_EQ(message("Acme", 99), "company Acme has no run 99");
  s().CompanyID("Empty");
  EXPECT_EQ(message("Empty", std::nullopt), "company Empty has no audit run");
  EXPECT_THROW(Verify("not a zip"), util::Error);
  EXPECT_THROW(Verify(xlsx::Zip({{"a.txt", "x"}})), util::Error);
}

}  // namespace
}  // namespace qv::pack
