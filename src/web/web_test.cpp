// Pure pieces of the web package: money texts, amounts at risk, download names.
#include <gtest/gtest.h>

#include "db/db.h"
#include "web/web.h"

namespace qv::web {
namespace {

TEST(Money, Texts) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "$0.00"},          {5, "$0.05"},          {100, "$1.00"},
      {100000, "$1,000.00"}, {123456, "$1,234.56"}, {-123456, "$-1,234.56"},
      {-50, "$-0.50"},       {-1, "$-0.01"},        {99999999, "$999,999.99"},
      {INT64_MIN, "$-92,233,720,368,547,758.08"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(money(cents), text) << cents;
}

model::Payment pay(std::string id, int64_t cents, std::string vendor = "Acme Ltd",
                   std::string inv = "INV-100") {
  return {std::move(id), std::move(vendor), std::move(inv), "2024-03-01", cents, ""};
}

TEST(AtRisk, PaymentGroupsAgainstTheRegister) {
  struct Case {
    const char* name;
    std::vector<int64_t> paid;
    std::vector<int64_t> invoiced;  // register invoices under the same key
    int64_t risk;
  };
  const Case cases[] = {
      {"no register invoice", {10000, 10000}, {}, 10000},
      {"register below the sum", {10000, 10000}, {15000}, 5000},
      {"largest register amount counts", {4000, 4000, 5000}, {4000, 1000}, 9000},
      {"sum within the register", {10000, 10000}, {30000}, 10000},
      {"non-positive register ignored", {10000, 10000}, {0, -500}, 10000},
  };
  for (const auto& c : cases) {
    model::Corpus corpus;
    std::vector<std::string> members;
    for (size_t i = 0; i < c.paid.size(); ++i) {
      corpus.Payments.push_back(pay("P" + std::to_string(i), c.paid[i]));
      members.push_back("P" + std::to_string(i));
    }
    // Same register key despite different spelling of vendor and number.
    for (size_t i = 0; i < c.invoiced.size(); ++i)
      corpus.Invoices.push_back({"I" + std::to_string(i), "ACME LTD.", "inv100", "2024-02-01",
                                 c.invoiced[i]});
    model::Findings payF{"payments", {members}, {}, 0};
    const RiskTables t = atRisk(corpus, payF, model::Findings{"invoices", {}, {}, 0});
    EXPECT_EQ(t.amounts.at(db::GroupKey("payments", members)), c.risk) << c.name;
  }
}

TEST(AtRisk, VendorAndInvoiceNumberTexts) {
  model::Corpus corpus;
  corpus.Invoices = {{"I1", "", "B-2", "2024-01-01", 500},
                     {"I2", "Beta Co", "A-1", "2024-01-02", 700},
                     {"I3", "Gamma", "A-1", "2024-01-03", 300}};
  corpus.Payments = {pay("P1", 100, "Pay Vendor", "X")};
  // Members are looked up among records of the group's own kind: "I9" and
  // "P1" are unknown invoices and count as 0 with empty texts.
  const std::vector<std::string> members = {"I1", "I2", "I3", "I9", "P1"};
  const RiskTables t = atRisk(corpus, model::Findings{"payments", {}, {}, 0},
                              model::Findings{"invoices", {members}, {}, 0});
  const std::string key = db::GroupKey("invoices", members);
  EXPECT_EQ(t.invoiceNos.at(key), ", A-1, B-2");
  EXPECT_EQ(t.vendors.at(key), "Beta Co");
  EXPECT_EQ(t.amounts.at(key), 800);  // 1500 minus the largest, 700
}

TEST(Attachment, NamesCannotBreakTheHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Ltd/East", "quarvel-recon-Acme-Ltd-East.pdf"},
      {"a\"b\\c", "quarvel-recon-a-b-c.pdf"},
      {"x\r\nSet-Cookie: y=1", "quarvel-recon-x--Set-Cookie:-y=1.pdf"},
      {"Société\tGénérale", "quarvel-recon-Société-Générale.pdf"},
  };
  for (const auto& [company, name] : cases) EXPECT_EQ(attachmentName("recon", company, "pdf"), name);
}

TEST(Upload, TokenAndExtension) {
  const std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(uploadExtension("Payments.XLSX"), ".xlsx");
  EXPECT_EQ(uploadExtension("payments.txt"), ".csv");
  EXPECT_EQ(uploadExtension("book.xlsx.csv"), ".csv");
}

}  // namespace
}  // namespace qv::web
