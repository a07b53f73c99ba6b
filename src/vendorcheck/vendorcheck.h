// Vendor master checks: one bank account or tax id behind several vendors,
// look-alike vendor records, invalid IBANs, bank details changed shortly
// before a payment, and payees missing from the master. Pure: no I/O, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace qv::vendorcheck {

// Rule codes, in the order findings are listed.
inline constexpr std::string_view kInvalidIBAN = "INVALID_IBAN";
inline constexpr std::string_view kSharedBankAccount = "SHARED_BANK_ACCOUNT";
inline constexpr std::string_view kSharedTaxID = "SHARED_TAX_ID";
inline constexpr std::string_view kLookalikeVendor = "LOOKALIKE_VENDOR";
inline constexpr std::string_view kBankChangedBeforePayment = "BANK_CHANGED_BEFORE_PAYMENT";
inline constexpr std::string_view kPayeeNotInMaster = "PAYEE_NOT_IN_MASTER";
inline constexpr std::string_view kRules[] = {
    kInvalidIBAN,     kSharedBankAccount,        kSharedTaxID,
    kLookalikeVendor, kBankChangedBeforePayment, kPayeeNotInMaster};
// What each rule of kRules means, in the same order: the sentence the
// workbench and the reports show.
inline constexpr std::string_view kRuleSentences[] = {
    "The IBAN fails its check digits — mistyped or made up, so it was not compared",
    "One bank account is held by vendor records with different names",
    "One tax id is held by vendor records with different names",
    "Vendor records under different ids whose names are the same once normalised",
    "A payment went out within 30 days after the vendor’s bank details changed",
    "Payments to a payee that matches no vendor record"};
static_assert(std::size(kRuleSentences) == std::size(kRules), "one sentence for every rule");

// A payment dated this many days or fewer after its vendor's bank details
// changed is reported (a change on the payment's own day counts).
inline constexpr int64_t kBankChangeWindowDays = 30;
// Records sharing an account, tax id or canonical name are one finding; the
// ids listed in its evidence stop at this many.
inline constexpr size_t kEvidenceNames = 5;

// One finding: the rule that fired, the records it concerns and why.
struct Finding {
  std::string Rule;
  std::vector<std::string> Vendors;  // vendor record ids, ascending
  // Payment ids: ascending for a bank change; in the payments' list order for
  // a payee missing from the master (the store loads payments by id).
  std::vector<std::string> Payments;
  std::string Name;         // the vendor or payee name to show
  std::string Evidence;     // one line naming what was shared or changed
  int64_t AmountCents = 0;  // the payments concerned, summed
  bool operator==(const Finding&) const = default;
};

// Every finding over the master, its bank history and the payments; ordered by
// rule (kRules order), then by first vendor id, then first payment id. An
// empty master gives no findings (there is nothing to compare payments with).
std::vector<Finding> Check(const std::vector<model::Vendor>& vendors,
                           const std::vector<model::BankChange>& changes,
                           const std::vector<model::Payment>& payments);

// The finding's vendor ids then its payment ids.
std::vector<std::string> Members(const Finding& f);

}  // namespace qv::vendorcheck
