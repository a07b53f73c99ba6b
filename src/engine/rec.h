// The engine's working copy of a payment or invoice and the builder that
// normalises records into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/containers.h"

namespace qv::engine {

// Exact 64-bit code of a normalised invoice number (A-Z and 0-9 only) of up
// to 12 characters, so that equal codes mean equal texts; kLongCode for
// longer ones, which must be compared as texts.
inline constexpr uint64_t kLongCode = ~uint64_t(0);
inline uint64_t invCode(std::string_view s) {
  if (s.size() > 12) return kLongCode;
  uint64_t c = 0;
  for (char ch : s) c = c * 37 + uint64_t(ch <= '9' ? ch - '0' + 1 : ch - 'A' + 11);
  return c;
}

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
  // The key of a canonical name, given one if it has none yet; and the name of a key.
  uint32_t canonKey(std::string_view canon);
  const std::string& canonName(uint32_t key) const { return canon_.text(key); }

 private:
  // NormInv of an invoice number, kept here.
  std::string_view keepNormInv(std::string_view invoiceNo);
  // dayNum, remembered per date text: a ledger has few distinct dates.
  int64_t days(std::string_view date);

  textIndex raw_, canon_;
  std::vector<uint32_t> rawVendor_;  // raw key → vendor key
  // Normalised numbers, packed into large blocks that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, capacity_ = 0;
  struct dateSlot {
    uint64_t head = 0;  // the first 8 bytes; the last 2 below
    uint16_t tail = 0;
    bool used = false;
    int32_t days = 0;
  };
  static constexpr size_t kDateSlots = 4096;
  std::unique_ptr<dateSlot[]> dates_{new dateSlot[kDateSlots]};
};

// Days from 1970-01-01 of a YYYY-MM-DD date; 0 for anything else.
int64_t dayNum(std::string_view date);

}  // namespace qv::engine
