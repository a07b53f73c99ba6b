// The engine's working copy of a payment or invoice and the builder that
// normalises records into it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/containers.h"
#include "util/flat_table.h"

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

// The text of an invoice number, held here when it is short enough to have
// a code.
class invText {
 public:
  std::string_view view() const {
    return at_ != nullptr ? std::string_view(at_, len_) : std::string_view(buf_, len_);
  }

 private:
  friend struct invNumber;
  const char* at_ = nullptr;
  uint32_t len_ = 0;
  char buf_[12] = {};
};

// A normalised invoice number (NormInv). Up to 12 characters it is its
// exact code, from which its text is read again when a rule asks; longer,
// it views text kept by the builder that made it. Twelve bytes, so that a
// record takes 32.
struct invNumber {
  uint32_t word[2];  // the code, or the address of the text
  uint32_t len;

  static invNumber ofCode(uint64_t code, uint32_t len) { return ofBits(code, len); }
  static invNumber ofText(const char* text, uint32_t len) {
    return ofBits(reinterpret_cast<uintptr_t>(text), len);
  }
  bool hasCode() const { return len <= 12; }
  // invCode of the text: kLongCode for a long one.
  uint64_t code() const { return hasCode() ? bits() : kLongCode; }
  invText text() const {
    invText t;
    t.len_ = len;
    if (!hasCode()) {
      t.at_ = reinterpret_cast<const char*>(uintptr_t(bits()));
      return t;
    }
    uint64_t c = bits();
    for (uint32_t i = len; i-- > 0; c /= 37) {
      const unsigned d = unsigned(c % 37);
      t.buf_[i] = char(d <= 10 ? '0' + d - 1 : 'A' + d - 11);
    }
    return t;
  }
  bool operator==(const invNumber& o) const {
    return len == o.len && (hasCode() ? bits() == o.bits() : text().view() == o.text().view());
  }
  bool operator!=(const invNumber& o) const { return !(*this == o); }

 private:
  // Both words in one store and one load: halves written apart and read
  // whole would stall the read.
  static invNumber ofBits(uint64_t bits, uint32_t len) {
    invNumber n;
    std::memcpy(n.word, &bits, sizeof bits);
    n.len = len;
    return n;
  }
  uint64_t bits() const {
    uint64_t b;
    std::memcpy(&b, word, sizeof b);
    return b;
  }
};

// 37 to the powers 0 to 12: a short number's code without its last k
// characters is its code divided by the k-th.
inline constexpr auto kPow37 = [] {
  std::array<uint64_t, 13> p{};
  p[0] = 1;
  for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 37;
  return p;
}();

// A number's series prefix (see invSeq): its length, and its code where the
// number has one (kLongCode otherwise).
struct invPrefix {
  uint32_t len = 0;
  uint64_t code = kLongCode;
};

// The length of a number's series prefix, read from its code where it has
// one; the whole prefix; and whether two numbers have the same one.
uint32_t prefixLen(const invNumber& n);
invPrefix prefixOf(const invNumber& n);
bool samePrefix(const invNumber& a, const invNumber& b);

// TrailingSeq of a number: its series prefix (the text before the final
// number, or all of it) and its final number, if any.
struct invSeq {
  invText text;
  uint32_t prefixLen = 0;
  bool found = false;
  int64_t num = 0;
  std::string_view prefix() const { return text.view().substr(0, prefixLen); }
};
invSeq seqOf(const invNumber& n);

// A vendor text as stored, with its canonical name (CanonVendor) and that
// name's key, shared by the records of one builder: one per distinct text,
// so records of equal texts point at the same one.
struct vendorName {
  uint32_t key;  // of the canonical name, in order of first sight
  uint32_t raw;  // of the text, in order of first sight
  std::string_view canon;
};

// Working copy of one payment or invoice, made once per record per audit;
// its position in the audited list says which record it is.
struct rec {
  invNumber inv;
  int32_t days;              // dayNum(Date)
  const vendorName* vendor;  // one per vendor text
  int64_t amount;

  uint32_t vendorKey() const { return vendor->key; }
};
static_assert(sizeof(rec) == 32);

// Makes recs, normalising each distinct vendor text once. Canonical names
// and normalised invoice numbers live here, so recs need no destruction but
// must not outlive their builder.
class recBuilder {
 public:
  // The long numbers' blocks come from mem, which must outlive the builder.
  explicit recBuilder(std::pmr::memory_resource& mem = systemPages()) : mem_(&mem) {}
  recBuilder(const recBuilder&) = delete;
  recBuilder& operator=(const recBuilder&) = delete;
  rec make(std::string_view vendorRaw, std::string_view invoiceNo, std::string_view date,
           int64_t amount);
  // The same, made in place, with the number's series prefix (TrailingSeq:
  // the text before the final number, or all of it) and the vendor's
  // canonical key. In place, because a record put together elsewhere and
  // copied is read whole before its parts have all been written.
  void make(rec& into, std::string_view vendorRaw, std::string_view invoiceNo,
            std::string_view date, int64_t amount, invPrefix& prefix, uint32_t& vendorKey) {
    const vendorRef v = vendor(vendorRaw);
    vendorKey = v.key;
    into.inv = invoice(invoiceNo, prefix);
    into.days = days(date);
    into.vendor = v.name;
    into.amount = amount;
  }
  // The entry of a vendor text, and its canonical-name key.
  struct vendorRef {
    const vendorName* name;
    uint32_t key;
  };
  vendorRef vendor(std::string_view raw);
  // Raw-text key and canonical-name key of a vendor text.
  std::pair<uint32_t, uint32_t> vendorKeys(std::string_view raw) {
    const vendorRef v = vendor(raw);
    return {v.name->raw, v.key};
  }
  // The key of a canonical name, given one if it has none yet; and the name of a key.
  uint32_t canonKey(std::string_view canon);
  const std::string& canonName(uint32_t key) const { return canon_.text(key); }
  // How many canonical names have keys; the key of one, if it has one.
  uint32_t canonCount() const { return uint32_t(canon_.size()); }
  std::optional<uint32_t> findCanon(std::string_view canon) const;
  // NormInv of an invoice number, its text kept here when it is long; and
  // its series prefix.
  invNumber invoice(std::string_view invoiceNo, invPrefix& prefix);

 private:
  // dayNum, remembered per date text: a ledger has few distinct dates.
  int32_t days(std::string_view date);
  // Room for bytes more in the last block of long numbers.
  char* room(size_t bytes);

  std::pmr::memory_resource* mem_;
  // Normalised numbers too long for a code, packed into blocks that never
  // move, the first kFirstBlock, each next twice the last up to kBigBlock
  // (256 KB): small audits stay small, and at most that much of the last
  // block is taken and unused.
  static constexpr size_t kFirstBlock = size_t(1) << 16;
  std::vector<bigVector<char>> blocks_;
  size_t used_ = 0, capacity_ = 0;
  // Vendor texts by content. A slot is one cache line and holds what a
  // record takes of its text, so finding a known text touches nothing else.
  struct alignas(64) vendorSlot {
    uint64_t hash = 0;
    const vendorName* name = nullptr;  // none in an empty slot
    uint32_t key = 0;
    uint32_t len = 0;
    char text[40] = {};  // the text where it fits; a longer one is in rawTexts_
  };
  struct vendorFree {
    bool operator()(const vendorSlot& s) const { return s.name == nullptr; }
  };
  // 4 KB: a small ledger's vendors never grow it.
  static constexpr size_t kMinVendorSlots = 64;
  vendorRef addVendor(std::string_view raw, uint64_t hash);
  util::FlatTable<vendorSlot, vendorFree> vendorSlots_{0, kMinVendorSlots, vendorSlot{}};
  std::deque<std::string> rawTexts_;  // by raw key
  std::deque<vendorName> names_;      // by raw key
  textIndex canon_;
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
