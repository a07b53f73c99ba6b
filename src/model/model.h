// Plain record types every package exchanges, with their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/file.h"
#include "util/json_fwd.h"

namespace qv::model {

struct Invoice {
  std::string ID, Vendor, InvoiceNo, Date;
  int64_t AmountCents = 0;
  bool operator==(const Invoice&) const = default;
};

struct Payment {
  std::string ID, Vendor, InvoiceNo, Date;
  int64_t AmountCents = 0;
  std::string Method;
  bool operator==(const Payment&) const = default;
};

struct BankLine {
  std::string ID, Date;
  int64_t AmountCents = 0;
  std::string Reference, Description;
  bool operator==(const BankLine&) const = default;
};

using GLLine = BankLine;

struct Receipt {
  std::string ID, Customer, Date;
  int64_t AmountCents = 0;
  std::string Reference;
  bool operator==(const Receipt&) const = default;
};

struct ARInvoice {
  std::string ID, Customer, InvoiceNo, Date;
  int64_t AmountCents = 0;
  bool operator==(const ARInvoice&) const = default;
};

// One vendor master record. Bank account and tax id hold the text as read;
// comparisons normalise them (norm::NormAccount, norm::NormTaxID).
struct Vendor {
  std::string ID, Name, BankAccount, Routing, TaxID, Address, Email;
  std::string ChangedAt;  // when the bank details last changed, when the export says so
  bool operator==(const Vendor&) const = default;
};

// Bank details a vendor re-import replaced, kept so changes can be seen.
struct BankChange {
  std::string VendorID;
  std::string OldAccount, OldRouting, NewAccount, NewRouting;
  std::string ChangedAt;  // the new record's changed-at date, else the import's date
  bool operator==(const BankChange&) const = default;
};

struct FindingPair {
  std::string A, B;
  int Score = 0;
  std::vector<std::string> Rules;
  bool operator==(const FindingPair&) const = default;
};

struct Findings {
  std::string Kind;
  std::vector<std::vector<std::string>> Groups;
  std::vector<FindingPair> Pairs;
  int64_t OrphanPayments = 0;
  bool operator==(const Findings&) const = default;
};

struct TruthGroup {
  std::string Class;
  std::vector<std::string> Invoices;
  std::vector<std::string> Payments;
  std::vector<std::string> Vendors;  // vendor records of a planted vendor master case
  bool operator==(const TruthGroup&) const = default;
};

struct Truth {
  // Absent (nullopt) when nothing was planted: written as JSON null.
  std::optional<std::vector<TruthGroup>> Groups;
  bool operator==(const Truth&) const = default;
};

struct Corpus {
  std::vector<Invoice> Invoices;
  std::vector<Payment> Payments;
};

// A corpus as the audits read it, its fields viewing text the corpus keeps
// (the files read whole), so that reading takes no memory per field. A
// record's id, vendor, invoice number and date lie in that order, one byte
// apart, as a plain corpus file holds them: a pointer and four lengths
// place them all.
struct RecordText {
  const char* At = nullptr;
  uint32_t Len[4] = {};
  int64_t AmountCents = 0;

  std::string_view ID() const { return {At, Len[0]}; }
  std::string_view Vendor() const { return {At + Len[0] + 1, Len[1]}; }
  std::string_view InvoiceNo() const { return {At + Len[0] + Len[1] + 2, Len[2]}; }
  std::string_view Date() const { return {At + Len[0] + Len[1] + Len[2] + 3, Len[3]}; }
};
using InvoiceText = RecordText;
using PaymentText = RecordText;
struct CorpusText {
  std::vector<InvoiceText> Invoices;
  std::vector<PaymentText> Payments;
  std::vector<util::FileBytes> Files;         // what the fields of records read in place view
  std::vector<std::unique_ptr<char[]>> Text;  // what the fields of other records view

  // Gives back the memory of the file text from from (a record's text) up to
  // to, done with: reading it again later still works, at the cost of
  // fetching it.
  void Release(const char* from, const char* to) const {
    for (const util::FileBytes& f : Files)
      if (f.holds(from)) f.release(from, to);
  }
};
// The record of four texts that already lie one byte apart (the first at
// fields[0]); throws util::Error when a text is 4 GiB or longer.
RecordText RecordTextAt(const std::array<std::string_view, 4>& fields, int64_t amountCents);
// The record of four texts copied into a new block of corpus.Text.
RecordText KeepRecordText(CorpusText& corpus, const std::array<std::string_view, 4>& fields,
                          int64_t amountCents);

// JSON forms (keys in the order of the fields).
util::Json toJson(const FindingPair& p);
util::Json toJson(const Findings& f);
util::Json toJson(const TruthGroup& g);
util::Json toJson(const Truth& t);
// Receipts travel under their field names (ID, Customer, Date, AmountCents, Reference).
util::Json toJson(const Receipt& r);

// Readers; throw util::Error when the JSON does not fit the type.
FindingPair pairFromJson(const util::Json& j);
Findings findingsFromJson(const util::Json& j);
Truth truthFromJson(const util::Json& j);

}  // namespace qv::model
