// The engine's working copy of a payment or invoice and the builder that
// normalises records into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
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

// A normalised invoice number (NormInv) with what the rules and the blocking
// keys read of it; the text lives in the builder that made it.
struct invNumber {
  const char* text;
  uint32_t len;
  uint32_t prefixLen;  // TrailingSeq: the text before the final number, or all of it
  uint64_t code;       // invCode of the text

  std::string_view norm() const { return {text, len}; }
  // The series prefix: the text before the final number, or all of it.
  std::string_view prefix() const { return {text, prefixLen}; }
  // TrailingSeq found a final number (its digits follow the prefix).
  bool hasSeq() const { return prefixLen < len; }
  // TrailingSeq: the final number. Read again when asked: only pairs of one
  // series ask, and a record is smaller without it.
  int64_t seqNum() const;
  bool operator==(const invNumber& o) const {
    return code == o.code && (code != kLongCode || norm() == o.norm());
  }
};

// A canonical vendor name (CanonVendor) and its key, shared by the records
// of one builder.
struct vendorName {
  uint32_t key;  // in order of first sight
  std::string_view canon;
};

// Working copy of one payment or invoice, made once per record per audit;
// its position in the audited list says which record it is.
struct rec {
  invNumber inv;
  const vendorName* vendor;
  int64_t amount;
  uint32_t rawKey;  // the vendor text as stored: equal keys, equal texts
  int32_t days;     // dayNum(Date)

  uint32_t vendorKey() const { return vendor->key; }
};

// Makes recs, normalising each distinct vendor text once. Canonical names
// and normalised invoice numbers live here, so recs need no destruction but
// must not outlive their builder.
class recBuilder {
 public:
  recBuilder() = default;
  recBuilder(const recBuilder&) = delete;
  recBuilder& operator=(const recBuilder&) = delete;
  rec make(std::string_view vendorRaw, std::string_view invoiceNo, std::string_view date, int64_t amount);
  // Raw-text key and canonical-name key of a vendor text.
  std::pair<uint32_t, uint32_t> vendorKeys(std::string_view raw);
  // The key of a canonical name, given one if it has none yet; and the name of a key.
  uint32_t canonKey(std::string_view canon);
  const std::string& canonName(uint32_t key) const { return canon_.text(key); }
  // NormInv of an invoice number, kept here.
  invNumber invoice(std::string_view invoiceNo);

 private:
  // dayNum, remembered per date text: a ledger has few distinct dates.
  int32_t days(std::string_view date);
  const vendorName* name(uint32_t key);

  // Normalised numbers, packed into blocks that never move, each twice the
  // last up to 256 KB: small audits stay small, and at most that much of
  // the last block is taken and unused.
  std::vector<bigVector<char>> blocks_;
  size_t used_ = 0, capacity_ = 0;
  textIndex raw_, canon_;
  std::vector<uint32_t> rawVendor_;  // raw key → vendor key
  std::deque<vendorName> names_;     // by vendor key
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
