// Close reconciliation of the AP subledger against the GL control account and
// the bank statement: totals, bank matching and the exceptions to clear.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "util/json_fwd.h"

namespace qv::recon {

// Exception categories (stored words) ...
inline constexpr std::string_view kPaymentWithoutInvoice = "payment_without_invoice";
inline constexpr std::string_view kUnpaidInvoiceAged = "unpaid_invoice_aged";
inline constexpr std::string_view kBankLineUnmatched = "bank_line_unmatched";
inline constexpr std::string_view kPaymentNotOnBank = "payment_not_on_bank";

// ... and their fixed explanations.
inline constexpr std::string_view kDetailPaymentWithoutInvoice =
    "Payment has no matching invoice in the AP register";
inline constexpr std::string_view kDetailUnpaidInvoiceAged =
    "Invoice unpaid (or part-paid) and older than 30 days at the reconciliation date";
inline constexpr std::string_view kDetailBankLineUnmatched =
    "Bank statement line has no matching recorded payment (possible unrecorded payment)";
inline constexpr std::string_view kDetailPaymentNotOnBank =
    "Recorded payment does not appear on the bank statement within 5 days (timing difference "
    "or error)";

inline constexpr std::string_view kGLNote =
    "GL comparison assumes the GL extract covers the same period and population as the "
    "subledger data; a difference can also mean a scope mismatch, which the reviewer must rule "
    "out first.";

// What the result says about the bank side when there are no bank lines at
// all: matching is then not attempted and no payment is an exception for it.
inline constexpr std::string_view kNoBankStatement = "no bank statement imported";

// Payments and bank lines further apart than this many days never match.
inline constexpr int64_t kBankWindowDays = 5;
// Unpaid invoices older than this many days are exceptions.
inline constexpr int64_t kAgedAfterDays = 30;

// One item the reviewer has to clear.
struct Exception {
  std::string Category;
  std::string RecordID;
  std::string Party;  // vendor as written, or the bank line's description
  std::string Ref;    // invoice number as written, or the bank line's reference
  std::string Date;   // the record's date as stored
  int64_t Amount = 0;
  int64_t AgeDays = 0;
  std::string Detail;
  bool operator==(const Exception&) const = default;
};

// JSON form: {"category","recordId","party","ref","date","amountCents","ageDays","detail"}.
util::Json toJson(const Exception& e);
void to_json(util::Json& j, const Exception& e);

// The result of one reconciliation. It has no JSON form of its own.
struct Report {
  std::string AsOf;  // latest date among all records, 1970-01-01 at the earliest
  int64_t InvoicesTotal = 0;
  int64_t PaymentsTotal = 0;
  int64_t SubledgerBalance = 0;  // InvoicesTotal - PaymentsTotal
  int64_t GLTotal = 0;
  int64_t GLDifference = 0;  // GLTotal - SubledgerBalance
  std::string GLNote;        // always kGLNote
  std::string BankNote;      // kNoBankStatement without bank lines, otherwise empty
  int64_t BankMatched = 0;
  int64_t BankUnmatched = 0;
  int64_t PaymentsNotOnBank = 0;
  int64_t UnpaidInvoices = 0;  // of any age
  // Sorted by category (byte order), then by age, oldest first; ties keep the
  // order in which they were found. Absent when there are none.
  std::optional<std::vector<Exception>> Exceptions;
  // Only categories that occur; empty when there are no exceptions.
  std::map<std::string, int64_t> CountsByCategory;
  bool operator==(const Report&) const = default;
};

// The register key joining payments to register invoices: canonical vendor,
// a zero byte, normalised invoice number.
std::string registerKey(std::string_view vendor, std::string_view invoiceNo);

// Reconciles one company's records. Pure; the lists are only read. Among
// candidates with equal gaps, and exceptions with equal category and age,
// list order is kept.
Report Reconcile(const std::vector<model::Invoice>& invoices,
                 const std::vector<model::Payment>& payments,
                 const std::vector<model::BankLine>& bank, const std::vector<model::GLLine>& gl);

}  // namespace qv::recon
