/*
 * Pins the exact JSON text of findings, truth and receipts, key order included, and checks that
 * findings and truth read back equal to what was written. Malformed truth must raise util::Error.
 */
#include "model/model.h"

#include <gtest/gtest.h>

#include "util/json.h"

using namespace qv;

TEST(ModelJson, FindingsForms) {
  model::Findings empty{.Kind = "invoices", .Groups = {}, .Pairs = {}};
  // Empty lists are still written, while the zero orphan count is not.
  EXPECT_EQ(util::toJSON(model::toJson(empty)), R"({"kind":"invoices","groups":[],"pairs":[]})");

  model::Findings f{.Kind = "payments",
                    .Groups = {{"P1", "P2"}},
                    .Pairs = {{"P1", "P2", 85, {"INV_EXACT", "AMT_EXACT"}}},
                    .OrphanPayments = 3};
  const std::string js = util::toJSON(model::toJson(f));
  EXPECT_EQ(
      js,
      R"({"kind":"payments","groups":[["P1","P2"]],"pairs":[{"a":"P1","b":"P2","score":85,"rules":["INV_EXACT","AMT_EXACT"]}],"orphan_payments":3})");
  EXPECT_EQ(model::findingsFromJson(util::Json::parse(js)), f);
}

TEST(ModelJson, TruthForms) {
  model::Truth clean;
  EXPECT_EQ(util::toJSONIndent(model::toJson(clean)), "{\n \"groups\": null\n}");
  model::Truth t{std::vector<model::TruthGroup>{{"exact_dup_payment", {}, {"P1", "P9"}, {}}}};
  const std::string js = util::toJSON(model::toJson(t));
  // The group's empty invoices and vendors are left out, and reading restores them as empty lists.
  EXPECT_EQ(js, R"({"groups":[{"class":"exact_dup_payment","payments":["P1","P9"]}]})");
  EXPECT_EQ(model::truthFromJson(util::Json::parse(js)), t);
  // A missing groups member reads the same as null.
  EXPECT_EQ(model::truthFromJson(util::Json::parse("{}")), clean);
  // Groups must be an array, and the outermost value an object.
  EXPECT_THROW(model::truthFromJson(util::Json::parse(R"({"groups":{}})")), util::Error);
  EXPECT_THROW(model::truthFromJson(util::Json::parse("[]")), util::Error);
}

TEST(ModelJson, ReceiptUsesFieldNames) {
  model::Receipt r{"R1", "Acme", "2024-03-31", 1250, "INV-1"};
  // The amount stays a whole number of cents.
  EXPECT_EQ(
      util::toJSON(model::toJson(r)),
      R"({"ID":"R1","Customer":"Acme","Date":"2024-03-31","AmountCents":1250,"Reference":"INV-1"})");
}
