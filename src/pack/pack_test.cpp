/*
 * Builds packs from a small audited company, alters them in chosen ways and checks what Verify
 * reports. Many tests share one path: Build gives the bytes, unpack turns them into a list of
 * names and contents, a member is edited, forgeHash may bring the manifest into line, and
 * xlsx::Zip packs the list again for Verify. The fixtures import records first, audit second and
 * decide after that, because a pack covers the batches up to its run and a decision needs a saved
 * finding. The remaining tests read a stored pack of the previous release or drive the windowed
 * CSV reader directly.
 */
#include "pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "audit/audit.h"
#include "db/fixture_test.h"
#include "pack/internal.h"
#include "util/csv.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/json.h"
#include "xlsx/xlsx.h"

namespace qv::pack {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using util::Json;

using Files = std::vector<std::pair<std::string, std::string>>;

// Keeps the archive's order, so a list that is edited and zipped again differs from the pack in
// the edited content alone. An entry that cannot be inflated fails the test here, under its own
// name.
Files unpack(const std::string& zip) {
  Files out;
  for (auto& e : Unzip(zip)) {
    EXPECT_EQ(e.Error, "") << e.Name;
    out.emplace_back(e.Name, e.Data);
  }
  return out;
}

// Returns a reference into f, so assigning to the result or editing it changes the list that is
// zipped later. The name must be present.
std::string& member(Files& f, const std::string& name) {
  auto it = std::find_if(f.begin(), f.end(), [&](const auto& e) { return e.first == name; });
  EXPECT_NE(it, f.end()) << name;
  return it->second;
}

// The result is a parsed copy: a change to it reaches the pack once it is serialized and stored
// back through member().
Json manifestOf(Files& f) { return Json::parse(member(f, kManifest)); }

// Rewrites the manifest's hash of name to match its (changed) bytes, as a
// forger would.
void forgeHash(Files& f, const std::string& name) {
  // The manifest is changed too, and so is its SHA-256: Verify then finds the file's hash in
  // order, but Verdict::Digest no longer equals that of the untouched pack.
  Json m = manifestOf(f);
  for (auto& e : m["files"]) {
    // Digest and byte count are updated together under the one condition, as both have to describe
    // the new content.
    if (e["name"] == name)
      e["sha256"] = util::sha256Hex(member(f, name)), e["bytes"] = member(f, name).size();
  }
  member(f, kManifest) = util::toJSONIndent(m) + "\n";
}

// The pack with the first `from` in member name replaced by `to`, the
// manifest's hash of it forged or not.
Files edited(Files f, const std::string& name, const std::string& from, const std::string& to,
             bool forge) {
  // f was taken by value, so the caller's clean list stays as it was and can serve the next case.
  std::string& data = member(f, name);
  const size_t at = data.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) data.replace(at, from.size(), to);
  // Without this step Verify reports "changed: <name>"; with it, the edit has to be found by
  // comparing the pack's files with one another or by the re-audit.
  if (forge) forgeHash(f, name);
  return f;
}

// The base data for the tests. The steps in SetUp depend on their order: the audit sees what was
// imported before it, and the decisions refer to the finding that audit saved.
class PackTest : public db::testing::StoreTest {
 protected:
  // Acme: invoice A-1 paid twice (a duplicate payment group), one more
  // payment and an invoice paid once; one decision on the finding.
  void SetUp() override {
    StoreTest::SetUp();
    co_ = s().Companies().CompanyID("Acme");
    imp::Result inv;
    // Amounts are in cents, so 50000 is 500.00. The comma in "Bolt, Inc." forces a quoted cell in
    // the CSV files.
    inv.Invoices = {{"I1", "Acme Supply", "A-1", "2024-03-01", 50000},
                    {"I2", "Bolt, Inc.", "B-7", "2024-03-02", 1200}};
    s().Imports().RecordImport(co_, "invoices", "invoices.csv", "", inv);
    imp::Result pay;
    // P1 and P2 agree in vendor, invoice number and amount and form the one finding, with 50000
    // cents at risk. P3 belongs to no payment finding, and its method starts with a blank to show
    // that the CSV keeps it.
    pay.Payments = {{"P1", "Acme Supply", "A-1", "2024-03-05", 50000, "ACH"},
                    {"P2", "Acme Supply", "A-1", "2024-03-06", 50000, "Cheque"},
                    {"P3", "Bolt, Inc.", "B-7", "2024-03-09", 1200, " leading blank"}};
    s().Imports().RecordImport(co_, "payments", "payments.csv", "", pay);
    imp::Result bank;
    bank.BankLines = {{"B1", "2024-03-05", -50000, "100", "ACH Acme"}};
    s().Imports().RecordImport(co_, "bank", "bank.csv", "", bank);
    run_ = audit::RunAudit(s(), co_, true).Saved->RunID;
    const auto f = s().Runs().RunFindings(run_);
    // ASSERT rather than EXPECT, because the next lines index f[0].
    ASSERT_EQ(f.size(), 1u);
    // The comma and the quotes in the note exercise CSV quoting. The second decision does not
    // replace this one: decisions.csv holds a row for both, which is why the manifest counts 2.
    s().Review().SetDisposition(co_, f[0].ID, "confirmed", "paid twice, \"credit\" asked");
    s().Review().SetDisposition(co_, f[0].ID, "vendor_contact", "");
  }

  // run_ is the run saved last; subclasses and tests that audit again store the new ID here.
  int64_t co_ = 0, run_ = 0;
};

// Covers the untouched pack from end to end: which run is chosen, repeatable bytes, a clean
// verdict, the member order and the manifest's counts.
TEST_F(PackTest, PackVerifiesAndIsTheSameBytesEveryTime) {
  const Pack p = Build(s(), "Acme", std::nullopt);
  EXPECT_EQ(p.RunID, run_);
  // Naming the latest run explicitly must give byte for byte what leaving it out gave.
  EXPECT_EQ(Build(s(), "Acme", run_).Bytes, p.Bytes);

  const Verdict v = Verify(p.Bytes);
  EXPECT_THAT(v.Problems, IsEmpty());
  EXPECT_THAT(v.Notes, IsEmpty());
  EXPECT_EQ(VerdictLine(v), "pack intact; findings reproduce");
  EXPECT_EQ(v.Digest, p.Digest);

  Files f = unpack(p.Bytes);
  std::vector<std::string> names;
  for (const auto& [name, data] : f) names.push_back(name);
  // The order matters to other tests as well: they skip the manifest by starting at index 1. Kinds
  // without records still get a file, which holds just the header.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "manifest.json", "findings.json", "members.csv", "decisions.csv",
                       "reports/findings.pdf", "reports/findings.xlsx", "reports/recon.pdf",
                       "reports/recon.xlsx", "reports/cashapp.pdf", "reports/cashapp.xlsx",
                       "records/invoices.csv", "records/payments.csv", "records/bank.csv",
                       "records/gl.csv", "records/receipts.csv", "records/ar_invoices.csv",
                       "records/vendors.csv"}));
  const Json m = manifestOf(f);
  EXPECT_EQ(m["program"], (Json{{"name", "Quarvel"}, {"version", util::kVersion}}));
  EXPECT_EQ(m["records"], (Json{{"invoices", 2},
                                {"payments", 3},
                                {"bank", 1},
                                {"gl", 0},
                                {"receipts", 0},
                                {"ar_invoices", 0},
                                {"vendors", 0}}));
  EXPECT_EQ(m["decisions"], 2);
  EXPECT_EQ(m["rules"]["minimumScore"], 70);
  EXPECT_EQ(m["imports"].size(), 3u);
  EXPECT_EQ(m["imports"][1]["file"], "payments.csv");
  EXPECT_EQ(m["imports"][1]["rowsOk"], 3);
  // The manifest cannot hold its own hash, so it lists the other 16 of the 17 members.
  EXPECT_EQ(m["files"].size(), names.size() - 1);
  // The header is the union of the payment and vendor columns, 17 in all, so a payment row ends in
  // seven empty cells. P3 is absent because it belongs to no finding.
  EXPECT_EQ(member(f, kMembers),
            "finding_id,kind,group_key,record_kind,id,vendor,invoice_no,date,amount_cents,method,"
            "name,bank_account,routing,tax_id,address,email,changed_at\n"
            "1,payments,payments-c1ee7d5fc3a76caf,payments,P1,Acme "
            "Supply,A-1,2024-03-05,50000,ACH,,,,,,,\n"
            "1,payments,payments-c1ee7d5fc3a76caf,payments,P2,Acme "
            "Supply,A-1,2024-03-06,50000,Cheque,,,,,,,\n");
  // The cell is quoted as a whole and each inner quote is doubled.
  EXPECT_THAT(member(f, kDecisions), HasSubstr("confirmed,\"paid twice, \"\"credit\"\" asked\""));
  EXPECT_THAT(member(f, "records/payments.csv"),
              HasSubstr("P3,\"Bolt, Inc.\",B-7,2024-03-09,1200,\" leading blank\"\n"));
}

// Shows that the manifest's hashes cover the reports as well as the data files.
TEST_F(PackTest, EveryChangedMemberIsNamed) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  // Starts at 1 because member 0 is the manifest, which has no hash of itself to fail against.
  for (size_t i = 1; i < clean.size(); ++i) {
    Files f = clean;
    std::string& data = f[i].second;
    // Flips the lowest bit of the middle byte. The size stays the same, so the hash has to reveal
    // the change, and zipping again writes a matching checksum, so the entry still inflates.
    data[data.size() / 2] ^= 0x01;
    const Verdict v = Verify(xlsx::Zip(f));
    EXPECT_FALSE(v.Intact) << f[i].first;
    EXPECT_THAT(v.Problems, Contains("changed: " + f[i].first));
  }
}

// With the hashes brought into line, what remains are the cross-checks: records against
// members.csv, row counts against the manifest, and stored findings against a re-audit.
TEST_F(PackTest, ForgedHashesStillShowEditedRecordsAndRemovedDecisions) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  struct Case {
    std::string name, file, from, to;
    std::vector<std::string> problems;
    bool reproduce;
  };
  // The amount of P2 breaks two checks: it no longer matches members.csv, and the re-audit puts
  // 40000 instead of 50000 at risk. The amount of P3 occurs in neither place, so no problem is
  // expected. Removing the row of P3 leaves the finding reproducible but gives 2 records where the
  // manifest lists 3.
  const Case cases[] = {
      {"edited member record",
       "records/payments.csv",
       "2024-03-06,50000",
       "2024-03-06,40000",
       {"record P2 of records/payments.csv differs from members.csv in amount_cents",
        "finding payments-c1ee7d5fc3a76caf differs in amountAtRiskCents: 50000 in the pack, 40000 "
        "on re-audit"},
       false},
      {"edited record outside any finding",
       "records/payments.csv",
       "B-7,2024-03-09,1200",
       "B-7,2024-03-09,1300",
       {},
       true},
      {"removed record",
       "records/payments.csv",
       "P3,\"Bolt, Inc.\",B-7,2024-03-09,1200,\" leading blank\"\n",
       "",
       {"records/payments.csv: 2 records, the manifest lists 3"},
       true},
      {"removed decision",
       "decisions.csv",
       "vendor_contact",
       "",
       {"decisions.csv: 1 decisions, the manifest lists 2"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = clean;
    std::string& data = member(f, c.file);
    // Searching back from size - 2 skips the file's final newline and finds the one that ends the
    // line before. In "h\na\nb\n" that is index 3, so the erase starts at 4 and leaves "h\na\n".
    if (c.file == kDecisions) {
      // Drops the whole last line.
      data.erase(data.rfind('\n', data.size() - 2) + 1);
    } else {
      const size_t at = data.find(c.from);
      ASSERT_NE(at, std::string::npos);
      data.replace(at, c.from.size(), c.to);
    }
    forgeHash(f, c.file);
    const Verdict v = Verify(xlsx::Zip(f));
    // The forged manifest has other bytes, so its digest differs from the one noted for the clean
    // pack, whatever the other checks say.
    EXPECT_NE(v.Digest, Verify(xlsx::Zip(clean)).Digest);
    EXPECT_EQ(v.Reproduce, c.reproduce);
    for (const auto& p : c.problems) EXPECT_THAT(v.Problems, Contains(p));
    // With nothing else to go by, only the manifest's digest tells.
    EXPECT_EQ(v.Intact, c.problems.empty());
  }
}

// A batch dated after the run is counted in laterImports but its records stay out. Re-importing a
// known ID moves that record to the new batch, so an older run can lose a record it once examined.
TEST_F(PackTest, ARunsPackLeavesOutLaterBatches) {
  imp::Result more;
  more.Payments = {{"P9", "Acme Supply", "A-1", "2024-03-07", 50000, "ACH"},
                   {"P1", "Acme Supply", "A-1", "2024-03-05", 50000, "ACH"}};
  s().Imports().RecordImport(co_, "payments", "late.csv", "", more);
  // Stamped after the run, as a batch imported a moment later would be.
  query("UPDATE imports SET imported_at = '2999-01-01T00:00:00Z' WHERE filename = 'late.csv'");

  const Pack p = Build(s(), "Acme", run_);
  Files f = unpack(p.Bytes);
  const Json m = manifestOf(f);
  EXPECT_EQ(m["imports"].size(), 3u);
  EXPECT_EQ(m["laterImports"], 1);
  // P1 was moved to the later batch by its re-import: the run's view of it is gone.
  EXPECT_EQ(m["records"]["payments"], 2);
  EXPECT_THAT(member(f, "records/payments.csv"), ::testing::Not(HasSubstr("P9")));
  const Verdict v = Verify(p.Bytes);
  // The files agree with their hashes and counts, so Intact holds although a problem is listed.
  // Without P1 the duplicate group cannot be rebuilt, so Reproduce fails.
  EXPECT_TRUE(v.Intact);
  EXPECT_FALSE(v.Reproduce);
  EXPECT_THAT(
      v.Problems,
      Contains("member P1 of finding payments-c1ee7d5fc3a76caf is not in records/payments.csv"));
}

// Covers a store that lacks the fingerprint columns: batches from before must show kNotRecorded,
// and new batches must record a full fingerprint in the same store.
TEST_F(PackTest, BatchesShowTheirFileOrNotRecorded) {
  // A file from before fingerprints were kept: its imports table lacks their columns.
  for (const char* c : {"file_sha256", "file_bytes", "sheet", "delimiter", "encoding", "header_row",
                        "mapping_json"})
    query(std::string("ALTER TABLE imports DROP COLUMN ") + c);
  // The old store is closed before the file is opened again. Opening has to bring the dropped
  // columns back, since the import below stores a fingerprint in them.
  store_.reset();
  store_.emplace(db::Store::Open(path_));

  const std::string csv =
      "Report of receipts\nID;Customer;Date;Amount\nR1;Contoso;2024-03-01;12,50\n";
  const std::string file = (dir_ / "receipts.csv").string();
  util::writeFile(file, csv, 0644);
  imp::Table t = imp::ReadTable(file);
  imp::UseHeaderRow(t, 2);
  // Column indexes counted from 0, in the order id, vendor, invoice number, date, amount, method;
  // -1 means the file has no such column. Customer, column 1, fills the vendor field.
  const imp::Mapping m{0, 1, -1, 2, 3, -1};
  imp::Result r;
  r.Receipts = {{"R1", "Contoso", "2024-03-01", 1250, ""}};
  s().Imports().RecordImport(co_, "receipts", "receipts.csv", "", r, db::FingerprintOf(t, m));
  // A fresh run is needed, as the batch just imported came after the run from SetUp and would
  // otherwise be left out of the pack.
  audit::RunAudit(s(), co_, true);

  Files f = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  const Json batches = manifestOf(f)["imports"];
  ASSERT_EQ(batches.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(batches[i]["fingerprint"], "not recorded");
  EXPECT_EQ(
      batches[3]["fingerprint"],
      (Json{{"sha256", util::sha256Hex(csv)},
            {"bytes", csv.size()},
            {"sheet", ""},
            {"delimiter", "semicolon"},
            {"encoding", ""},
            {"headerRow", 2},
            {"mapping",
             Json::parse(
                 R"({"id":0,"vendor":1,"invoice_no":-1,"date":2,"amount":3,"method":-1})")}}));
}

// Covers the refusals of Build by their exact wording, then input that Verify throws on instead of
// returning a verdict.
TEST_F(PackTest, RefusesWhatItCannotPack) {
  // Returns a fixed text when nothing is thrown, so a missing refusal shows up as a plain
  // difference in the comparison.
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
  // Asking for the ID registers the company, so the next message is about the missing run and not
  // about an unknown company.
  s().Companies().CompanyID("Empty");
  EXPECT_EQ(message("Empty", std::nullopt), "company Empty has no audit run");
  EXPECT_THROW(Verify("not a zip"), util::Error);
  // A valid ZIP archive without a manifest is refused too.
  EXPECT_THROW(Verify(xlsx::Zip({{"a.txt", "x"}})), util::Error);
}

// The problems of a verdict that contain text.
std::vector<std::string> problemsWith(const Verdict& v, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& p : v.Problems)
    if (p.find(text) != std::string::npos) out.push_back(p);
  return out;
}

// Adds a vendor master to the base data and audits again, so run_ now names a run with payment and
// vendor findings. The base SetUp comes first because the vendor checks look at its payments.
class VendorPackTest : public PackTest {
 protected:
  // Two vendors of different names on one bank account, the first with bank
  // details changed a few days before it was paid, and Bolt's payment to a
  // payee the master lacks.
  void SetUp() override {
    PackTest::SetUp();
    imp::Result v;
    // Both vendors hold the same account, once with blanks and once without, so the match must
    // ignore spacing. V1 changed its details on 2024-03-01 and was paid on 03-05 and 03-06, four
    // and five days later.
    v.Vendors = {{"V1", "Acme Supply", "DE89 3704 0044 0532 0130 00", "", "TX-1", "1 Main St",
                  "ap@acme.example", "2024-03-01"},
                 {"V2", "Acme Holdings", "DE89370400440532013000", "", "TX-2", "", "", ""}};
    s().Imports().RecordImport(co_, "vendors", "vendors.csv", "", v);
    run_ = audit::RunAudit(s(), co_, true).Saved->RunID;
  }
};

// A vendor finding can mix record kinds, so this test checks that record_kind and the columns
// filled follow the record and not the finding.
TEST_F(VendorPackTest, VendorFindingsListTheirMembersInTheirOwnKindsAndVerify) {
  std::vector<std::string> rules;
  for (const auto& f : s().Runs().RunFindings(run_))
    if (f.Kind == "vendors") rules.push_back(f.Pairs.at(0).Rules.at(0));
  // Fixes the order of the vendor findings, which the list of member lines below relies on.
  ASSERT_EQ(rules, (std::vector<std::string>{"SHARED_BANK_ACCOUNT", "BANK_CHANGED_BEFORE_PAYMENT",
                                             "PAYEE_NOT_IN_MASTER"}));

  const Pack p = Build(s(), "Acme", std::nullopt);
  EXPECT_EQ(Build(s(), "Acme", run_).Bytes, p.Bytes);
  const Verdict v = Verify(p.Bytes);
  EXPECT_THAT(v.Problems, IsEmpty());
  EXPECT_THAT(v.Notes, IsEmpty());
  EXPECT_EQ(VerdictLine(v), "pack intact; findings reproduce");

  Files f = unpack(p.Bytes);
  // Each member with its own kind's columns: vendors, then a bank change's payments.
  std::vector<std::string> lines;
  for (const auto& row : util::readCsv(member(f, kMembers), {})) {
    // Also skips the header row, whose second cell is the word "kind".
    if (row[1] != "vendors") continue;
    // Starts at record_kind and so leaves out the finding's ID, kind and key. The cells are joined
    // without quoting, which is why "Bolt, Inc." appears bare in the expected text.
    std::string l = row[3];
    for (size_t i = 4; i < row.size(); ++i) l += "," + row[i];
    lines.push_back(l);
  }
  // V1 appears twice because it belongs to two findings: the shared account with V2, and the bank
  // change with payments P1 and P2. P3 stands alone as the payment to a payee the master lacks.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "vendors,V1,,,,,,Acme Supply,DE89 3704 0044 0532 0130 00,,TX-1,1 Main "
                       "St,ap@acme.example,2024-03-01",
                       "vendors,V2,,,,,,Acme Holdings,DE89370400440532013000,,TX-2,,,",
                       "vendors,V1,,,,,,Acme Supply,DE89 3704 0044 0532 0130 00,,TX-1,1 Main "
                       "St,ap@acme.example,2024-03-01",
                       "payments,P1,Acme Supply,A-1,2024-03-05,50000,ACH,,,,,,,",
                       "payments,P2,Acme Supply,A-1,2024-03-06,50000,Cheque,,,,,,,",
                       "payments,P3,Bolt, Inc.,B-7,2024-03-09,1200, leading blank,,,,,,,",
                   }));
  EXPECT_THAT(member(f, kFindings),
              HasSubstr("\"evidence\": \"bank details changed on 2024-03-01"));
}

// Shows that Verify runs the vendor checks again from the pack's records. The expected problems
// are given as fragments, matched anywhere in a line, so the hashed finding keys need not be
// spelled out.
TEST_F(VendorPackTest, EditedVendorRecordsAreNamedAndTheVendorChecksRerun) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  struct Case {
    std::string name, file, from, to;
    std::vector<std::string> problems;
  };
  // Moving V2 to another account dissolves the shared-account finding. The edit to P3 is the one
  // that goes unnoticed in a pack without vendors; here P3 is a finding's member, so members.csv
  // and the re-audit both contradict it.
  const Case cases[] = {
      {"second vendor moved to another account",
       "records/vendors.csv",
       "Acme Holdings,DE89370400440532013000",
       "Acme Holdings,GB82WEST12345698765432",
       {"record V2 of records/vendors.csv differs from members.csv in bank_account",
        "finding vendors-", "of the pack is not found on re-audit"}},
      {"missing payee paid more",
       "records/payments.csv",
       "B-7,2024-03-09,1200",
       "B-7,2024-03-09,1300",
       {"record P3 of records/payments.csv differs from members.csv in amount_cents",
        "differs in amountAtRiskCents: 1200 in the pack, 1300 on re-audit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Verify(xlsx::Zip(edited(clean, c.file, c.from, c.to, true)));
    EXPECT_FALSE(v.Intact);
    EXPECT_FALSE(v.Reproduce);
    for (const auto& p : c.problems) EXPECT_THAT(problemsWith(v, p), Not(IsEmpty())) << p;
  }
}

TEST_F(VendorPackTest, ABankChangeFromTheHistoryIsANoteNotAFault) {
  // A re-import with new bank details keeps the old ones as history, which
  // words the change its own way; the pack holds only the master.
  imp::Result v;
  // V1 gets a new account dated 2024-03-02, still before its payments, so the bank-change finding
  // remains but now draws its evidence from the stored history.
  v.Vendors = {{"V1", "Acme Supply", "GB82 WEST 1234 5698 7654 32", "", "TX-1", "1 Main St",
                "ap@acme.example", "2024-03-02"}};
  s().Imports().RecordImport(co_, "vendors", "vendors-new.csv", "", v);
  run_ = audit::RunAudit(s(), co_, true).Saved->RunID;
  // Makes sure a history entry exists; without one both audits would word the evidence alike and
  // the note under test could not arise.
  ASSERT_EQ(s().Records().LoadBankChanges(co_).size(), 1u);

  const Verdict verdict = Verify(Build(s(), "Acme", std::nullopt).Bytes);
  EXPECT_THAT(verdict.Problems, IsEmpty());
  EXPECT_EQ(VerdictLine(verdict), "pack intact; findings reproduce");
  // The evidence texts differ because the re-audit has just the master to go by. That difference
  // goes to Notes, so Problems stays empty and the verdict line still reports success.
  ASSERT_EQ(verdict.Notes.size(), 1u);
  EXPECT_THAT(verdict.Notes[0],
              HasSubstr("differs in evidence: \"bank account changed on 2024-03-02 from"));
  EXPECT_THAT(verdict.Notes[0], HasSubstr("which the pack does not hold")) << verdict.Notes[0];
}

// Follows the apostrophe guard both ways: what a spreadsheet would see in the written files, and
// what ReadRecordsCsv gives back.
TEST_F(PackTest, FormulaTextsAreInertInEveryCsvAndComeBackAsWritten) {
  imp::Result pay;
  // Between them the cells begin with each character the guard covers: = + @ - tab, CR and the
  // apostrophe itself.
  pay.Payments = {{"=HYPERLINK(\"http://x.example\",\"pay\")", "+cmd|' /C calc'!A0", "@SUM(A1:A9)",
                   "2024-04-01", -700, "-2+3"},
                  {"P8", "'quoted", "\tTab", "2024-04-02", 700, "\rCR"}};
  s().Imports().RecordImport(co_, "payments", "more.csv", "", pay);
  run_ = audit::RunAudit(s(), co_, true).Saved->RunID;
  const auto f0 = s().Runs().RunFindings(run_);
  s().Review().SetDisposition(co_, f0[0].ID, "confirmed", "=1+2");
  const Pack p = Build(s(), "Acme", std::nullopt);
  Files f = unpack(p.Bytes);

  for (const auto& [name, data] : f) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".csv") continue;
    // The plain CSV reader leaves the guard in place, so the loop sees the cells as a spreadsheet
    // would.
    const auto rows = util::readCsv(data, {});
    ASSERT_FALSE(rows.empty()) << name;
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) {
        // The cents column is exempt: -700 is a number and must keep its minus sign as the first
        // character.
        if (rows[0][c] == "amount_cents" || row[c].empty()) continue;
        EXPECT_EQ(std::string("=+-@\t\r").find(row[c][0]), std::string::npos)
            << name << ": " << row[c];
      }
    }
  }
  // The guard belongs to the cell's text, so it stands inside the CSV quotes: quote, apostrophe,
  // equals sign.
  EXPECT_THAT(member(f, "records/payments.csv"),
              HasSubstr("\"'=HYPERLINK(\"\"http://x.example\"\",\"\"pay\"\")\",'+cmd|' /C "
                        "calc'!A0,'@SUM(A1:A9),2024-04-01,-700,'-2+3\n"));
  // A text with its own leading apostrophe gets a second one. Reading removes exactly one, so
  // 'quoted comes back with its own.
  EXPECT_THAT(member(f, "records/payments.csv"),
              HasSubstr("P8,''quoted,'\tTab,2024-04-02,700,\"'\rCR\"\n"));
  EXPECT_THAT(member(f, kDecisions), HasSubstr(",'=1+2,"));

  imp::Result back;
  ReadRecordsCsv(member(f, "records/payments.csv"), "payments", back);
  // Comparing with the store proves both the values and their order, as the CSV follows the kind's
  // load order.
  EXPECT_EQ(back.Payments, s().Records().LoadRecords(co_, "payments").Payments);
  EXPECT_EQ(VerdictLine(Verify(p.Bytes)), "pack intact; findings reproduce");
}

// A pack the previous release wrote: members.csv without record_kind or the
// vendor columns, no evidence in findings.json, text cells unguarded. Made
// by that release from a company of four invoices and five payments (two
// payment findings, one invoice finding, a decision on each), some of whose
// texts begin with an apostrophe, = or +.
std::string previousReleasePack() {
  // QV_SOURCE_DIR has to be a string literal, since it is joined to the path simply by standing
  // next to it.
  return util::readFile(QV_SOURCE_DIR "/src/pack/testdata/previous-release.zip");
}

// The older layout must verify without even a note: evidence that the stored findings lack must
// not be reported as a difference.
TEST(PreviousRelease, AnUntouchedPackVerifies) {
  const Verdict v = Verify(previousReleasePack());
  EXPECT_THAT(v.Problems, IsEmpty());
  EXPECT_THAT(v.Notes, IsEmpty());
  EXPECT_EQ(VerdictLine(v), "pack intact; findings reproduce");
  // A fixed value ties the test to the stored archive: replacing its manifest or changing how the
  // digest is formed fails here.
  EXPECT_EQ(v.Digest, "4c36d4bf10cb757d667a59762b1d461fd56d55142e9d526808aefce44d3a0f80");
}

// In the older layout the record's ID directly follows the group key, and the record's kind has to
// come from the finding's kind. These cases show that the comparison with the records still works
// on such rows.
TEST(PreviousRelease, AnAlteredMemberRowIsStillCaught) {
  const Files clean = unpack(previousReleasePack());
  struct Case {
    std::string name, file, from, to;
    bool forge;
    std::vector<std::string> problems;
    bool reproduce;
  };
  // Edits to members.csv leave Reproduce true, because the re-audit reads just the records. The
  // apostrophe case depends on the layout: if reading took it for a guard, 'Quote and Quote would
  // compare equal and the edit would pass unnoticed.
  const Case cases[] = {
      {"member amount, hash forged",
       kMembers,
       "2026-01-22,125000",
       "2026-01-22,120000",
       true,
       {"record P2 of records/payments.csv differs from members.csv in amount_cents"},
       true},
      // Written as it is, the apostrophe is the vendor's own.
      {"member's leading apostrophe dropped",
       kMembers,
       "P4,'Quote",
       "P4,Quote",
       true,
       {"record P4 of records/payments.csv differs from members.csv in vendor"},
       true},
      {"member row of a kind it could not hold",
       kMembers,
       "1,payments,payments-c1ee7d5fc3a76caf,P1",
       "1,vendors,payments-c1ee7d5fc3a76caf,P1",
       true,
       {"members.csv: line 2: kind vendors is no kind of finding member"},
       true},
      {"member amount, hash kept",
       kMembers,
       "2026-01-22,125000",
       "2026-01-22,120000",
       false,
       {"changed: members.csv"},
       true},
      {"record amount, hash forged",
       "records/payments.csv",
       "2026-01-25,98000",
       "2026-01-25,97000",
       true,
       {"record P3 of records/payments.csv differs from members.csv in amount_cents",
        "finding payments-aa607b469c34cab0"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Verify(xlsx::Zip(edited(clean, c.file, c.from, c.to, c.forge)));
    EXPECT_FALSE(v.Intact);
    EXPECT_EQ(v.Reproduce, c.reproduce);
    for (const auto& p : c.problems) EXPECT_THAT(problemsWith(v, p), Not(IsEmpty())) << p;
  }
}

TEST_F(VendorPackTest, AFindingStoredWithoutEvidenceIsNotComparedOnIt) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  // Applies one edit to every vendor finding, stores findings.json with a matching hash and
  // verifies. Payment findings are left alone, and each call starts from the clean list.
  const auto verify = [&](const std::function<void(Json&)>& edit) {
    Files f = clean;
    Json j = Json::parse(member(f, kFindings));
    for (auto& finding : j["findings"])
      if (finding["kind"] == "vendors") edit(finding);
    member(f, kFindings) = util::toJSONIndent(j) + "\n";
    forgeHash(f, kFindings);
    return Verify(xlsx::Zip(f));
  };
  // A missing evidence field means there is nothing to compare, while a present but different one,
  // as in the second call, is a fault that ends Reproduce.
  const Verdict without = verify([](Json& f) { f.erase("evidence"); });
  EXPECT_THAT(without.Problems, IsEmpty());
  EXPECT_TRUE(without.Reproduce);
  const Verdict wrong = verify([](Json& f) { f["evidence"] = "something else"; });
  EXPECT_FALSE(wrong.Reproduce);
  EXPECT_THAT(problemsWith(wrong, "differs in evidence: \"something else\" in the pack"),
              Not(IsEmpty()));
}

// Sets the size members.csv's headers declare, local and central.
std::string declareSize(std::string zip, const std::string& name, uint32_t size) {
  // Writes the size as four bytes, lowest first, as ZIP headers store numbers: 10 becomes 0A 00 00
  // 00.
  const auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + size_t(i)] = char((size >> (8 * i)) & 0xFF);
  };
  // The name occurs in the local header and again in the central directory, and it may also turn
  // up inside content, so a hit counts only when a header signature stands at the right distance
  // before it.
  for (size_t at = 0; (at = zip.find(name, at)) != std::string::npos; at += name.size()) {
    // A local header has 30 fixed bytes before the name, with the inflated size at offset 22; a
    // central entry has 46, with the size at offset 24. The tests on at come first so that the
    // subtraction cannot wrap below zero.
    if (at >= 30 && zip.compare(at - 30, 4, "PK\x03\x04") == 0)
      put(at - 30 + 22);
    else if (at >= 46 && zip.compare(at - 46, 4, "PK\x01\x02") == 0)
      put(at - 46 + 24);
  }
  return zip;
}

// The content itself stays small and unaltered; just the declared size changes, and the member
// must become unreadable with a message in the pack's own wording.
TEST_F(PackTest, MembersThatInflateTooFarAreUnreadableInOurWords) {
  const std::string clean = Build(s(), "Acme", std::nullopt).Bytes;
  struct Case {
    uint32_t declared;
    std::string problem;
  };
  // 0xF0000000 is 4026531840, far past the bound of 268435456 (256 << 20), so the declaration
  // alone is enough for a refusal. The 10 is below the real size, so the limit is met while
  // inflating.
  const Case cases[] = {
      {0xF0000000u, "unreadable: members.csv (inflates to more than 268435456 bytes)"},
      {10, "unreadable: members.csv (inflates to more than its header declares)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    const Verdict v = Verify(declareSize(clean, kMembers, c.declared));
    EXPECT_THAT(v.Problems, Contains(c.problem));
    EXPECT_FALSE(v.Intact);
  }
}

// Faults of shape make Verify throw instead of filling a verdict, since nothing can be checked
// against a manifest that cannot be read. The message gives the path of the field at fault.
TEST_F(PackTest, AManifestOfTheWrongShapeIsNamedByItsField) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  struct Case {
    std::string pointer;
    Json value;
    std::string error;
  };
  // Counts must be JSON whole numbers of zero or more: the text "3" and the number -2 are both
  // refused.
  const Case cases[] = {
      {"/files", Json{{"name", "x"}}, "files is not a list"},
      {"/files/2", "members.csv", "files[2] is not an object"},
      {"/files/0/name", 7, "files[0].name is not a text"},
      {"/files/0/sha256", Json::array(), "files[0].sha256 is not a text"},
      {"/records/payments", "3", "records.payments is not a whole number"},
      {"/records", Json::array({1, 2}), "records is not an object"},
      {"/decisions", -2, "decisions is not a whole number"},
      {"/rules", "none", "rules is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    Files f = clean;
    Json m = manifestOf(f);
    m[Json::json_pointer(c.pointer)] = c.value;
    // The compact layout shows that the manifest is read as JSON whatever its spacing; no hash
    // needs forging because it does not list itself.
    member(f, kManifest) = m.dump();
    try {
      Verify(xlsx::Zip(f));
      ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
      EXPECT_EQ(std::string(e.what()), "not a pack: manifest.json: " + c.error);
    }
  }
  Files f = clean;
  // The text is 11 bytes long, so the fault at byte 12 is the end of the input, where the list
  // should have gone on.
  member(f, kManifest) = "{\"files\": [";
  // The handler checks the message and throws again, so that EXPECT_THROW still sees the
  // exception.
  EXPECT_THROW(
      try { Verify(xlsx::Zip(f)); } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "not a pack: manifest.json is no JSON text (fault at byte 12)");
        throw;
      },
      util::Error);
}

// Damaged CSV members must end in short problem lines within a verdict, not in an exception. The
// hashes are forged so that the CSV checks have something to report beyond a changed file.
TEST_F(PackTest, HostileCsvMembersGiveShortProblems) {
  const Files clean = unpack(Build(s(), "Acme", std::nullopt).Bytes);
  {
    SCOPED_TRACE("empty decisions.csv");
    Files f = clean;
    member(f, kDecisions).clear();
    forgeHash(f, kDecisions);
    EXPECT_THAT(Verify(xlsx::Zip(f)).Problems, Contains("decisions.csv: no header"));
  }
  {
    SCOPED_TRACE("a record longer than the bound");
    Files f = clean;
    member(f, kDecisions) += "\"" + std::string(kMaxRecordBytes, 'x') + "\"\n";
    forgeHash(f, kDecisions);
    EXPECT_THAT(Verify(xlsx::Zip(f)).Problems,
                Contains("decisions.csv: record on line 4 is longer than 16777216 bytes"));
  }
  {
    SCOPED_TRACE("a member row short of fields");
    Files f = clean;
    member(f, kMembers) += "1,payments\n";
    forgeHash(f, kMembers);
    EXPECT_THAT(Verify(xlsx::Zip(f)).Problems,
                Contains("members.csv: line 4: 2 fields, the header names 17"));
  }
  {
    SCOPED_TRACE("every member row changed, many times over");
    Files f = clean;
    std::string& data = member(f, kMembers);
    // Takes the first data row, that of P1, with its newline: the length is the distance between
    // the first two newlines, which counts the second one.
    const std::string row =
        data.substr(data.find('\n') + 1, data.find('\n', data.find('\n') + 1) - data.find('\n'));
    std::string changed = row;
    changed.replace(changed.find("Acme Supply"), 4, "Acne");
    // The true row stays in place and matches, so there are exactly 500 faulty rows: 20 are shown
    // and the other 480 are counted in one line.
    for (int i = 0; i < 500; ++i) data += changed;
    forgeHash(f, kMembers);
    const Verdict v = Verify(xlsx::Zip(f));
    const auto shown =
        problemsWith(v, "record P1 of records/payments.csv differs from members.csv in vendor");
    EXPECT_EQ(shown.size(), kMaxProblemsPerKind);
    // Told once, right after the last one shown.
    const auto last = std::find(v.Problems.rbegin(), v.Problems.rend(), shown.back());
    ASSERT_NE(last, v.Problems.rend());
    EXPECT_EQ(*(last - 1), "... and 480 more like the line above");
    EXPECT_EQ(problemsWith(v, "more like the line above").size(), 1u);
  }
}

// Compares forEachRecord with the reader that takes the text whole. The texts cover CRLF, line
// breaks and doubled quotes inside cells, blank lines and a missing final newline; these must not
// depend on where a window happens to end.
TEST(ForEachRecord, ReadsWhatReadCsvReadsWhateverTheWindow) {
  const std::string texts[] = {
      "a,b\n1,2\n",
      "a,b\r\n\"x\ny\",2\r\n\r\n\n3,\"q\"\"\"\n",
      "id,note\n1,\"many\nlines\nin\none\nfield\"\n2,last without newline",
      "\n\n\n\nh\n\n\n1\n",
  };
  for (const auto& t : texts) {
    std::vector<int> lines;
    const auto want = util::readCsvLines(t, {}, ',', &lines);
    // From just the longest record's length up.
    for (size_t window = 28; window <= 64; ++window) {
      SCOPED_TRACE(t + " / " + std::to_string(window));
      std::vector<util::CsvRecord> got;
      std::vector<int> gotLines;
      forEachRecord(
          t,
          [&](const util::CsvRecord& r, int line) { got.push_back(r), gotLines.push_back(line); },
          window);
      EXPECT_EQ(got, want);
      EXPECT_EQ(gotLines, lines);
    }
  }
  // A quote still open at the end of the text is an error, not a last record.
  EXPECT_THROW(forEachRecord(
                   "a\n\"unclosed\n", [](const util::CsvRecord&, int) {}, 64),
               util::Error);
  // The first record fits the window of 8 bytes and the second, at 16, does not. The error gives
  // the line where the long record starts and the limit.
  try {
    forEachRecord(
        "a\n0123456789abcdef\n", [](const util::CsvRecord&, int) {}, 8);
    ADD_FAILURE() << "no error";
  } catch (const util::Error& e) {
    EXPECT_EQ(std::string(e.what()), "record on line 2 is longer than 8 bytes");
  }
}

}  // namespace
}  // namespace qv::pack
