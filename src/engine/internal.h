// The engine's working pieces, shared by its sources and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/group.h"

namespace qv::engine {

// Working copy of one payment or invoice, made once per record per audit.
// The views point into the audited corpus and the builder's canonical names.
struct rec {
  // Fields compared while grouping come first, close together.
  std::string_view invNorm;  // NormInv(InvoiceNo), kept by the builder
  // Equal keys mean equal texts, so comparisons and blocking keys use them.
  uint32_t vendorKey = 0, rawKey = 0;
  int64_t amount = 0;
  int64_t days = 0;   // dayNum(Date)
  uint64_t code = 0;  // invCode of invNorm
  // TrailingSeq of invNorm: number, prefix length and whether one was found.
  int64_t seqNum = 0;
  uint32_t prefixLen = 0;
  bool hasSeq = false;
  // id, and CanonVendor of the vendor text; the vendor text itself is
  // known by rawKey only.
  std::string_view id, vendor;

  std::string_view prefix() const { return invNorm.substr(0, prefixLen); }
};

// Makes recs, normalising each distinct vendor text once. The record texts
// passed in (id, vendor) must outlive the recs; canonical names and
// normalised invoice numbers live here, so recs need no destruction.
class recBuilder {
 public:
  recBuilder() = default;
  recBuilder(const recBuilder&) = delete;
  recBuilder& operator=(const recBuilder&) = delete;
  rec make(std::string_view id, std::string_view vendorRaw, std::string_view invoiceNo, std::string_view date,
           int64_t amount);
  // Raw-text key and canonical-name key of a vendor text.
  std::pair<uint32_t, uint32_t> vendorKeys(std::string_view raw);

 private:
  // NormInv of an invoice number, kept here.
  std::string_view keepNormInv(std::string_view invoiceNo);

  textIndex raw_, canon_;
  std::vector<uint32_t> rawVendor_;  // raw key → vendor key
  // Normalised numbers, packed into large blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, capacity_ = 0;
};

// Days from 1970-01-01 of a YYYY-MM-DD date; 0 for anything else.
int64_t dayNum(std::string_view date);

enum class rule : uint8_t {
  INV_EXACT,
  INV_EDIT1,
  INV_EDIT2,
  RECURRING_GUARD,
  AMT_EXACT,
  AMT_TAX_RELATION,
  DATE_SAME_DAY,
  DATE_WITHIN_WEEK,
  DATE_WITHIN_45D,
  VENDOR_NAME_VARIANT,
  GROUP_OVERPAID_VS_REGISTER,
};

// A pair's score and the rules that fired, in firing order (at most one rule
// each for invoice number, guard, amount, date and vendor text).
struct score {
  int points = 0;
  rule rules[5]{};
  int n = 0;
  std::vector<std::string> codes() const;
};

// Compares a (the record earlier in the audited list) with b.
score scorePair(const rec& a, const rec& b);

// Position pairs (first < second) of records sharing a blocking key through a
// bucket of at most 400 members, each pair once, in no fixed order.
std::vector<std::pair<uint32_t, uint32_t>> candidates(const std::vector<rec>& recs);

// For every position, a series number shared by the records of one recurring
// series (same vendor, series prefix and amount; at least 3 records), or -1.
std::vector<int32_t> seriesKeys(const std::vector<rec>& recs);

// Candidates and series from one pass over the keys. With a register, also
// each record's vendor-and-invoice key, known by the position of its first
// record, with per key (indexed by that position) the register amount (the
// largest invoice amount above zero, or 0 for none) and the total of its
// records' amounts.
struct blocks {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<int32_t> series;
  std::vector<uint32_t> keyOf;
  std::vector<int64_t> keyRegister;
  std::vector<__int128> keyTotal;
};
blocks block(const std::vector<rec>& recs);

// What block does, fed one record at a time as the records are made, so
// that each record is read for its keys while it is still in cache; and,
// for the payment audit, the register's invoices.
class blocker {
 public:
  // expected records and register invoices; withRegister for the payment audit.
  blocker(size_t expected, size_t expectedRegister, bool withRegister);
  void add(const rec& r);  // in list order
  // After all records: the register's invoices, in order.
  void addInvoice(recBuilder& b, std::string_view vendor, std::string_view invoiceNo, int64_t amount);
  blocks run(const std::vector<rec>& recs);

 private:
  // Vendor and invoice number, packed into 64 bits where it fits, so that the
  // groups of that table, nearly all a payment and its invoice, compare
  // without reaching for the records.
  struct vendorInvKey {
    uint64_t packed;
  };
  // The real key of a register invoice whose key does not pack.
  struct invoiceKey {
    uint32_t vendorKey;
    uint64_t code;
    std::string longInv;  // the number, when too long for an exact code
  };
  grouper<vendorInvKey> byVendorInv_;
  grouper<> byVendorAmt_, byInvAmt_, bySeries_;
  sortSpace space_;
  std::vector<int64_t> amounts_, invAmounts_;
  std::unordered_map<uint32_t, invoiceKey> unpacked_;  // by register position
  uint32_t n_ = 0;
  bool withRegister_;
};

// Union-find over positions with path halving; no ranks.
struct uf {
  std::vector<uint32_t> parent;
  uint32_t find(uint32_t x);
  // The first argument's root goes under the second's. (`union` is reserved.)
  void unite(uint32_t a, uint32_t b);
};
uf newUF(size_t n);

// Groups of two or more ids, ids ascending, groups ordered by their first id.
std::vector<std::vector<std::string>> groupsFrom(uf& u, const std::vector<rec>& recs);

}  // namespace qv::engine
