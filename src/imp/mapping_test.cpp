/*
 * Checks how spreadsheet headers become a column mapping and how that mapping is written and read
 * back. The tests follow the same path as an import: headers are normalised, matched against
 * synonym lists, possibly overridden by a saved mapping, then judged complete for a record kind.
 * The text, JSON and command forms are pinned to exact strings, so a change in wording or key
 * order shows up here. Expected columns are zero-based with -1 for unmapped, while the text form
 * and the typed spec count from one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imp/imp.h"

#include "util/json.h"

namespace qv::imp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes the columns in Role order, zero-based, with -1 for unmapped. The vendor master's extra
// roles keep the defaults Mapping gives them, so tests that need those set the fields by name.
Mapping M(int id, int vendor, int inv, int date, int amount, int method) {
  Mapping m;
  m.ID = id;
  m.Vendor = vendor;
  m.InvoiceNo = inv;
  m.Date = date;
  m.Amount = amount;
  m.Method = method;
  return m;
}

TEST(NormHeader, KeepsLowerCaseLettersAndDigitsOnly) {
  EXPECT_EQ(normHeader("Invoice No."), "invoiceno");
  EXPECT_EQ(normHeader("Payment_Date"), "paymentdate");
  EXPECT_EQ(normHeader("Amount (USD)"), "amountusd");
  // The literal is split because a hex escape takes in every hex digit that follows; without the
  // break the D and a of Date would join the last byte.
  EXPECT_EQ(normHeader("\xEF\xBB\xBF"
                       "Date"),
            "date");                            // byte-order mark
  EXPECT_EQ(normHeader("Fecha Ré"), "fechar");  // accented letters dropped
  EXPECT_EQ(normHeader("\xC4\xB0"
                       "D"),
            "id");                                   // I with dot above
  EXPECT_EQ(normHeader("Ban\xE2\x84\xAA"), "bank");  // Kelvin sign
  EXPECT_EQ(normHeader("\xFF"
                       "Ref"),
            "ref");  // invalid byte
}

TEST(AutoMap, GenericAndPresetExamples) {
  // One header row with the preset name, the mapping it should give and the roles that should be
  // reported missing, in the order vendor, invoice_no, date, amount.
  struct Case {
    std::vector<std::string> headers;
    std::string preset;
    Mapping want;
    std::vector<std::string> missing;
  } cases[] = {
      {{"Date", "Payee", "Ref No.", "Amount"}, "generic", M(-1, 1, 2, 0, 3, -1), {}},
      {{"Contact", "Invoice Number", "Invoice Date", "Total"}, "xero", M(-1, 0, 1, 2, 3, -1), {}},
      {{"Vendor", "Amount"}, "generic", M(-1, 0, -1, -1, 1, -1), {"invoice_no", "date"}},
      {{"Name", "Type", "ID", "Bill No", "Date", "Sum"}, "", M(2, 0, 3, 4, 5, 1), {}},
      // The order of a synonym list outranks the order of the columns.
      {{"Total", "Amount"}, "generic", M(-1, -1, -1, -1, 1, -1), {"vendor", "invoice_no", "date"}},
      // Among equal normalised headers the leftmost wins.
      {{"Amount", "AMOUNT", "amount"},
       "generic",
       M(-1, -1, -1, -1, 0, -1),
       {"vendor", "invoice_no", "date"}},
      // A preset's list outranks the generic list; other names select no preset.
      {{"Date", "Transaction Date"},
       "quickbooks",
       M(-1, -1, -1, 1, -1, -1),
       {"vendor", "invoice_no", "amount"}},
      {{"Date", "Transaction Date"},
       "generic",
       M(-1, -1, -1, 0, -1, -1),
       {"vendor", "invoice_no", "amount"}},
      {{"Date", "Transaction Date"},
       "QuickBooks",
       M(-1, -1, -1, 0, -1, -1),
       {"vendor", "invoice_no", "amount"}},
      // xero takes Total before Amount; its lists fall back to the generic ones.
      {{"Amount", "Total", "Supplier", "Ref", "Date"}, "xero", M(-1, 2, 3, 4, 1, -1), {}},
      {{"Amount", "Total", "Supplier", "Ref", "Date"}, "generic", M(-1, 2, 3, 4, 0, -1), {}},
      {{"Vendor", "Payee", "Ref No", "Bill No"},
       "quickbooks",
       M(-1, 1, 3, -1, -1, -1),
       {"date", "amount"}},
      {{}, "generic", M(-1, -1, -1, -1, -1, -1), {"vendor", "invoice_no", "date", "amount"}},
      // Bank exports: description and reference are party and reference synonyms.
      {{"Date", "Amount", "Reference", "Description"}, "xero", M(-1, 3, 2, 0, 1, -1), {}},
      {{"Date", "Amount", "Cheque No", "Narration"},
       "generic",
       M(-1, -1, -1, 0, 1, -1),
       {"vendor", "invoice_no"}},
      // The record's own id under the names exports give it.
      {{"Payment ID", "Vendor", "Invoice No", "Date", "Amount"},
       "generic",
       M(0, 1, 2, 3, 4, -1),
       {}},
      {{"Vendor", "Invoice ID", "Invoice No", "Date", "Amount"},
       "generic",
       M(1, 0, 2, 3, 4, -1),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers) + " " + c.preset);
    // No kind is passed, so these cases run on the generic and preset lists and the fixed four
    // required roles.
    const auto [m, missing] = AutoMap(c.headers, c.preset);
    // The text form gives a readable failure, but it prints every negative column as "-"; the
    // comparison of the mappings themselves is the stricter one.
    EXPECT_EQ(m.String(), c.want.String());
    EXPECT_EQ(m, c.want);
    EXPECT_EQ(missing, c.missing);
  }
}

TEST(AutoMap, TriedHeadersArePresetFirstThenGenericOnce) {
  // The preset contributes invoicenumber and invoiceno, which the generic list of 12 words also
  // holds, so the result has 12 entries and not 14.
  const auto xero = TriedHeaders("invoice_no", "xero");
  // Stops the test here on a short list, because the lines below index into it.
  ASSERT_GE(xero.size(), 3u);
  EXPECT_EQ(xero[0], "invoicenumber");
  EXPECT_EQ(xero[1], "invoiceno");
  EXPECT_EQ(std::count(xero.begin(), xero.end(), "invoiceno"), 1);
  // "generic" is not a preset key, so the generic list alone decides the first word.
  EXPECT_EQ(TriedHeaders("invoice_no", "generic")[0], "invoiceno");
  // Every header tried maps the role when it is the only header.
  for (const char* role : {"vendor", "invoice_no", "date", "amount"}) {
    // Ties TriedHeaders to AutoMap: each word offered to the user must really map the role. It
    // also catches a synonym entered with a space or capital, because normHeader would change the
    // header and the match would fail.
    for (const auto& h : TriedHeaders(role, "quickbooks")) {
      const auto [m, missing] = AutoMap({h}, "quickbooks");
      // A single header leaves other roles missing, so only the role under test is looked for.
      EXPECT_EQ(std::count(missing.begin(), missing.end(), role), 0) << role << " " << h;
    }
  }
  EXPECT_TRUE(TriedHeaders("nonsense", "generic").empty());
  // A vendor master's own spellings come first, and each of them maps its role.
  for (const char* role : {"id", "vendor"}) {
    const auto tried = TriedHeaders(role, "generic", "vendors");
    // Wrapping one side in std::string compares the text; two const char pointers would compare
    // addresses.
    EXPECT_EQ(tried[0], role == std::string("id") ? "vendorid" : "vendorname");
    for (const auto& h : tried) {
      const auto [m, missing] = AutoMap({h}, "generic", "vendors");
      EXPECT_EQ(std::count(missing.begin(), missing.end(), role), 0) << role << " " << h;
    }
  }
}

TEST(ChooseMapping, SavedMappingBeforeAutoMap) {
  const std::vector<std::string> headers = {"Contact", "Invoice Number", "Invoice Date", "Total"};
  // The reverse of what AutoMap finds for these headers, 3, 2, 1, 0 against 0, 1, 2, 3, so a
  // result shows which source it came from.
  const Mapping saved = M(-1, 3, 2, 1, 0, -1);
  const std::optional<SavedMapping> none;
  struct Case {
    const char* name;
    std::function<std::optional<SavedMapping>()> lookUp;
    std::string preset;
    Mapping want;
    // Holds the saved mapping's name, and must be empty when the mapping came from AutoMap,
    // including after a failed look-up.
    std::optional<std::string> profile;
    std::vector<std::string> missing;
  } cases[] = {
      {"saved wins over the preset",
       [&] {
         return std::optional(SavedMapping{"mine", saved});
       },
       "xero",
       saved,
       "mine",
       {}},
      {"no saved mapping", [&] { return none; }, "xero", M(-1, 0, 1, 2, 3, -1), std::nullopt, {}},
      {"failed look-up",
       []() -> std::optional<SavedMapping> { throw util::Error("database is locked"); },
       "xero",
       M(-1, 0, 1, 2, 3, -1),
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    const MappingChoice got = ChooseMapping(headers, c.preset, c.lookUp);
    EXPECT_EQ(got.Mapping, c.want) << c.name;
    EXPECT_EQ(got.Profile, c.profile) << c.name;
    EXPECT_EQ(got.Missing, c.missing) << c.name;
  }
  // The missing roles pass through unchanged from AutoMap, in its order.
  EXPECT_THAT(ChooseMapping({"Vendor"}, "generic", [&] { return none; }).Missing,
              ElementsAre("invoice_no", "date", "amount"));
}

TEST(AutoMap, IdSynonyms) {
  for (const char* h : {"Payment ID", "Invoice ID", "bill_id", "Receipt ID", "Transaction ID",
                        "Line ID", "Entry ID", "Document ID"}) {
    // Date takes column 0, so a recognised id header has to be reported at column 1.
    EXPECT_EQ(AutoMap({"Date", h}, "generic").first.ID, 1) << h;
  }
  // "vendorid" is an id word only in the vendor master's own list. In a ledger it names the party
  // and not the record, so the id stays unmapped.
  EXPECT_EQ(AutoMap({"Date", "Vendor ID"}, "generic").first.ID, -1);
}

TEST(ParseMappingSpec, ReadsRolesCountedFromOne) {
  // Blanks are allowed around the part, the role word and the number.
  EXPECT_EQ(ParseMappingSpec("vendor=2, amount = 4"), M(-1, 1, -1, -1, 3, -1));
  // Two rules in one line: a plus sign is accepted, so id=+5 gives column 4, and the second vendor
  // entry wins, giving column 6 instead of 1.
  EXPECT_EQ(ParseMappingSpec("vendor=2,invoice_no=3,date=1,amount=4,id=+5,method=6,vendor=7"),
            M(4, 6, 2, 0, 3, 5));
  EXPECT_EQ(ParseMappingSpec("date=1000000").Date, 999999);  // no upper bound
}

// Messages quote the text as typed, blanks included, and show which check comes first: "payee=x"
// fails on its number, "payee=2" on its role.
TEST(ParseMappingSpec, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"vendor=0", "bad column number in \"vendor=0\""},
      {"vendor=x", "bad column number in \"vendor=x\""},
      {" vendor=-3", "bad column number in \" vendor=-3\""},
      {"vendor", "bad mapping part \"vendor\""},
      {"payee=2", "unknown role \"payee\""},
      {"payee =2", "unknown role \"payee \""},
      {"payee=x", "bad column number in \"payee=x\""},
      {"vendor=2,", "bad mapping part \"\""},
      {"", "bad mapping part \"\""},
      {"Vendor=2", "unknown role \"Vendor\""},
  };
  for (const auto& [spec, msg] : cases) {
    SCOPED_TRACE(spec);
    try {
      ParseMappingSpec(spec);
      ADD_FAILURE() << "accepted";
    } catch (const util::Error& e) {
      // The expected side is a std::string, so the message text is compared and not a pointer.
      EXPECT_EQ(e.what(), msg);
    }
  }
}

TEST(Mapping, TextForm) {
  EXPECT_EQ(Mapping().String(),
            "vendor=col- invoice_no=col- date=col- amount=col- id=col- method=col-");
  EXPECT_EQ(M(-1, 1, 2, 0, 3, -1).String(),
            "vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- method=col-");
}

// Each mapping lacks one role, or none for full, and the table says which kinds tolerate the gap.
// noDate has id and method mapped as well, which shows that extra columns do not make up for a
// required one.
TEST(Mapping, CompletenessByKind) {
  const Mapping noParty = M(-1, -1, 2, 0, 3, -1);
  const Mapping noRef = M(-1, 1, -1, 0, 3, -1);
  const Mapping noDate = M(0, 1, 2, -1, 3, 4);
  const Mapping full = M(-1, 1, 2, 0, 3, -1);
  // "other" is not a known kind, so its row follows the four roles of Complete.
  const struct {
    std::string kind;
    bool noParty, noRef, noDate, full;
  } cases[] = {
      {"invoices", false, false, false, true}, {"payments", false, false, false, true},
      {"bank", true, true, false, true},       {"gl", true, true, false, true},
      {"receipts", false, true, false, true},  {"ar_invoices", false, false, false, true},
      {"other", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(noParty.CompleteFor(c.kind), c.noParty);
    EXPECT_EQ(noRef.CompleteFor(c.kind), c.noRef);
    EXPECT_EQ(noDate.CompleteFor(c.kind), c.noDate);
    EXPECT_EQ(full.CompleteFor(c.kind), c.full);
  }
  EXPECT_TRUE(full.Complete());
  EXPECT_FALSE(noRef.Complete());
  EXPECT_THAT(Kinds(), ElementsAre("invoices", "payments", "bank", "gl", "receipts", "ar_invoices",
                                   "vendors"));
}

TEST(Mapping, JsonForm) {
  const Mapping m = M(-1, 1, 2, 0, 3, -1);
  // Pins the key order and the explicit -1 values. The round trip below depends on them, since an
  // absent base key would read back as 0.
  EXPECT_EQ(util::toJSON(toJson(m)),
            R"({"id":-1,"vendor":1,"invoice_no":2,"date":0,"amount":3,"method":-1})");
  EXPECT_EQ(mappingFromJson(toJson(m)), m);
  // Absent keys read as column 0; keys match regardless of case; null is no value.
  EXPECT_EQ(mappingFromJson(util::Json::parse(R"({"vendor":4,"Amount":2,"date":null})")),
            M(0, 4, 0, 0, 2, 0));
  EXPECT_EQ(mappingFromJson(util::Json::parse("null")), M(0, 0, 0, 0, 0, 0));
  // Without an err argument bad values throw; a numeric string is not converted.
  EXPECT_THROW(mappingFromJson(util::Json::parse(R"({"vendor":"2"})")), util::Error);
  EXPECT_THROW(mappingFromJson(util::Json::parse(R"({"vendor":1.5})")), util::Error);
  EXPECT_THROW(mappingFromJson(util::Json::parse("[1,2]")), util::Error);
  std::string err;
  // With err given, the bad vendor becomes 0 and amount is still read, so one wrong value does not
  // lose the rest.
  EXPECT_EQ(mappingFromJson(util::Json::parse(R"({"vendor":true,"amount":3})"), &err),
            M(0, 0, 0, 0, 3, 0));
  EXPECT_FALSE(err.empty());
}

TEST(Mapping, VendorMasterHeaderSpellings) {
  // Every spelling maps id, name, account, routing, tax id, address, email and
  // changed-at to columns 0 to 7.
  const std::vector<std::vector<std::string>> spellings = {
      {"Vendor ID", "Vendor Name", "IBAN", "BIC", "VAT Number", "Address", "Email", "Bank Changed"},
      {"Supplier No", "Supplier Name", "Account Number", "Sort Code", "Tax ID", "Street Address",
       "E-mail", "Last Changed"},
      {"ID", "Name", "Bank Account", "Routing Number", "EIN", "Address 1", "Email Address",
       "Changed At"},
      {"supplier_code", "Legal Name", "Bank Acct", "BSB", "ABN", "Postal Address",
       "Remittance Email", "Modified At"},
  };
  // Invoice number, amount and method stay at their defaults, since a vendor master has no such
  // columns.
  Mapping want;
  want.ID = 0, want.Vendor = 1, want.BankAccount = 2, want.Routing = 3, want.TaxID = 4;
  want.Address = 5, want.Email = 6, want.Date = 7;
  for (const auto& headers : spellings) {
    SCOPED_TRACE(headers[0]);
    const auto [m, missing] = AutoMap(headers, "generic", "vendors");
    EXPECT_EQ(m, want) << m.String();
    EXPECT_THAT(missing, IsEmpty());
    // Holds although invoice_no and amount are unmapped, so the kind's own required roles decide
    // here.
    EXPECT_TRUE(m.CompleteFor("vendors"));
  }
  // Only the vendor master's required roles count as missing.
  EXPECT_THAT(AutoMap({"Name", "IBAN"}, "generic", "vendors").second, ElementsAre("id"));
  // Other kinds leave the vendor master's roles unmapped, so their forms stay as they were.
  const Mapping pay = AutoMap(spellings[0], "generic", "payments").first;
  // Only the vendor name matches. "vendorid" and "bankchanged" are not generic words, and the
  // account and contact columns are skipped for this kind, so their keys are absent altogether.
  EXPECT_EQ(util::toJSON(toJson(pay)),
            R"({"id":-1,"vendor":1,"invoice_no":-1,"date":-1,"amount":-1,"method":-1})");
  // Mapped extra roles follow the six base ones in Role order, counted from one: TaxID 4 prints as
  // col5.
  EXPECT_EQ(want.String(),
            "vendor=col2 invoice_no=col- date=col8 amount=col- id=col1 method=col- "
            "bank_account=col3 routing=col4 tax_id=col5 address=col6 email=col7");
  EXPECT_EQ(mappingFromJson(toJson(want)), want);
  // The spec takes no kind, so vendor master roles are accepted in any spec.
  EXPECT_EQ(ParseMappingSpec("id=1,vendor=2,bank_account=3,tax_id=4").TaxID, 3);
}

TEST(Reject, JsonForm) {
  // Row is written as a number, and the keys are capitalised, unlike the role keys of a mapping.
  EXPECT_EQ(util::toJSON(toJson(Reject{3, "amount", "n/a", "x"})),
            R"({"Row":3,"Field":"amount","Value":"n/a","Reason":"x"})");
}

}  // namespace
}  // namespace qv::imp
