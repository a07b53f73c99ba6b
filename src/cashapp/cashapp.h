// Cash application: customer receipts applied to open AR invoices by a fixed
// ladder of matching rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "util/json_fwd.h"

namespace qv::cashapp {

// Rule codes, in the order the ladder tries them ...
inline constexpr std::string_view kRefExact = "REF_EXACT";
inline constexpr std::string_view kRefPartial = "REF_PARTIAL";
inline constexpr std::string_view kSplit = "SPLIT";
inline constexpr std::string_view kAmountCustomer = "AMOUNT_CUSTOMER";
inline constexpr std::string_view kTolerance = "TOLERANCE";

// ... their fixed explanations ...
inline constexpr std::string_view kDetailRefExact =
    "Reference matches the invoice and the amount is exact";
inline constexpr std::string_view kDetailRefPartial =
    "Reference matches the invoice but the amount differs — applied as received; the balance "
    "stays open (or is overpaid)";
inline constexpr std::string_view kDetailSplit =
    "Receipt exactly equals the sum of two open invoices for this customer";
inline constexpr std::string_view kDetailAmountCustomer =
    "No usable reference; exactly one open invoice for this customer has this amount";
inline constexpr std::string_view kDetailTolerance =
    "No exact match; unique open invoice within 1% of the receipt amount — applied as received, "
    "difference flagged";

// ... and the suffix for a receipt larger than the open balance it is applied to.
inline constexpr std::string_view kOverpaymentSuffix =
    " (receipt exceeds the open balance — the excess is overpayment, not applied)";

// One receipt applied to one or two invoices.
struct Application {
  std::string ReceiptID;
  std::string Customer;                 // the receipt's customer as written
  std::vector<std::string> InvoiceIDs;  // in application order; never empty
  std::vector<std::string> InvoiceNos;  // invoice numbers as written, same order
  int64_t Applied = 0;
  std::string Rule;
  std::string Detail;
  bool operator==(const Application&) const = default;
};

// JSON form: {"receiptId","customer","invoiceIds","invoiceNos","appliedCents","rule","detail"}.
util::Json toJson(const Application& a);
void to_json(util::Json& j, const Application& a);

// An invoice that keeps an open balance after all receipts.
struct OpenItem {
  std::string InvoiceID;
  std::string Customer;
  std::string InvoiceNo;
  std::string Date;
  int64_t Original = 0;
  int64_t Remaining = 0;
  bool operator==(const OpenItem&) const = default;
};

// JSON form: {"invoiceId","customer","invoiceNo","date","originalCents","remainingCents"}.
util::Json toJson(const OpenItem& o);
void to_json(util::Json& j, const OpenItem& o);

// The result of one cash application. It has no JSON form of its own.
struct Report {
  // One per applied receipt, in processing order; absent when none.
  std::optional<std::vector<Application>> Applications;
  // Receipts no rule applied, unchanged, in processing order; absent when none.
  // (Their JSON form is model::toJson(Receipt), under the field names.)
  std::optional<std::vector<model::Receipt>> Unapplied;
  // Invoices with an open balance left, by date (list order among equal dates); absent when none.
  std::optional<std::vector<OpenItem>> OpenInvoices;
  int64_t TotalReceived = 0;
  int64_t TotalApplied = 0;
  int64_t TotalUnapplied = 0;  // TotalReceived - TotalApplied, overpaid excess included
  // Applications per rule; only rules that were used; empty when nothing was applied.
  std::map<std::string, int64_t> CountsByRule;
  bool operator==(const Report&) const = default;
};

// Applies the receipts, sorted by date and ID, to the invoices. Pure; the lists are
// only read. Among candidates and open items of one date, list order is kept.
Report Apply(const std::vector<model::ARInvoice>& invoices,
             const std::vector<model::Receipt>& receipts);

}  // namespace qv::cashapp
