// The engine's working pieces, shared by its sources and tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace qv::engine {

// Working copy of one payment or invoice, made once per record per audit.
// The texts view the audited corpus and the builder's canonical names.
struct rec {
  std::string_view id, vendorRaw, vendor;  // vendor: CanonVendor(vendorRaw)
  std::string invNorm;                     // NormInv(InvoiceNo)
  int64_t days = 0;                        // dayNum(Date)
  int64_t amount = 0;
  // Equal keys mean equal texts, so comparisons and blocking keys use them.
  uint32_t vendorKey = 0, rawKey = 0;
  // TrailingSeq of invNorm: prefix length, number and whether one was found.
  uint32_t prefixLen = 0;
  int64_t seqNum = 0;
  bool hasSeq = false;
  // Hashes of invNorm and of its prefix, for the blocking tables.
  uint64_t invHash = 0, prefixHash = 0;

  std::string_view prefix() const { return std::string_view(invNorm).substr(0, prefixLen); }
};

// Makes recs, normalising each distinct vendor text once. The record texts
// passed in (id, vendor) must outlive the recs; canonical names live here.
class recBuilder {
 public:
  rec make(std::string_view id, std::string_view vendorRaw, std::string_view invoiceNo,
           std::string_view date, int64_t amount);
  // Raw-text key and canonical-name key of a vendor text.
  std::pair<uint32_t, uint32_t> vendorKeys(std::string_view raw);
  std::string_view canonical(uint32_t vendorKey) const { return canon_[vendorKey]; }

 private:
  struct rawEntry {
    uint32_t rawKey, vendorKey;
  };
  std::deque<std::string> rawText_;
  std::unordered_map<std::string_view, rawEntry> byRaw_;
  std::deque<std::string> canon_;
  std::unordered_map<std::string_view, uint32_t> byCanon_;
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
