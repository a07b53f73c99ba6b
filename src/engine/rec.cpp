#include <algorithm>
#include <cstring>

#include "engine/rec.h"
#include "norm/norm.h"
#include "util/date.h"
#include "util/error.h"

namespace qv::engine {

int64_t dayNum(std::string_view s) { return util::dayNumber(s); }

char* recBuilder::room(size_t bytes) {
  if (blocks_.empty() || bytes > capacity_ - used_) {
    const size_t next = blocks_.empty() ? kFirstBlock : std::min(capacity_ * 2, kBigBlock);
    capacity_ = std::max(bytes, next);
    blocks_.emplace_back(capacity_, *mem_);
    used_ = 0;
  }
  return blocks_.back().data() + used_;
}

namespace {

// What each byte is in a normalised number of ASCII text: its code digit
// (1 to 10 for a digit, 11 to 36 for a letter), 0 for a byte dropped, and
// kNotAscii for a byte that starts a longer character.
constexpr uint8_t kNotAscii = 0xFF;
constexpr std::array<uint8_t, 256> kInvDigit = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 0x80)
      t[c] = kNotAscii;
    else if (c >= '0' && c <= '9')
      t[c] = uint8_t(c - '0' + 1);
    else if (c >= 'A' && c <= 'Z')
      t[c] = uint8_t(c - 'A' + 11);
    else if (c >= 'a' && c <= 'z')
      t[c] = uint8_t(c - 'a' + 11);
  }
  return t;
}();

// The code, length and series prefix of an ASCII number whose normal form
// has at most 12 characters before the final number's leading zeros go, in
// one pass over it; false for any other, which takes the full rules.
bool shortInvoice(std::string_view s, uint64_t& code, uint32_t& len, invPrefix& prefix) {
  uint64_t head = 0, run = 0;  // codes of the text before the last digit run, and of that run
  uint32_t headLen = 0, runLen = 0, zeros = 0;
  for (const char ch : s) {
    const uint8_t d = kInvDigit[static_cast<unsigned char>(ch)];
    if (d == 0) continue;
    if (d == kNotAscii || headLen + runLen == 12) return false;
    if (d <= 10) {
      zeros += d == 1 && zeros == runLen;
      run = run * 37 + d;
      ++runLen;
      continue;
    }
    head = (head * kPow37[runLen] + run) * 37 + d;
    headLen += runLen + 1;
    run = runLen = zeros = 0;
  }
  prefix = invPrefix{headLen, head};
  if (runLen == 0) {
    code = head;
    len = headLen;
    return true;
  }
  // The final number without its leading zeros, keeping its last digit.
  const uint32_t kept = runLen - std::min(zeros, runLen - 1);
  if (kept < runLen) run %= kPow37[kept];
  code = head * kPow37[kept] + run;
  len = headLen + kept;
  return true;
}

}  // namespace

invNumber recBuilder::invoice(std::string_view invoiceNo, invPrefix& prefix) {
  uint64_t code;
  uint32_t len;
  if (shortInvoice(invoiceNo, code, len, prefix)) return invNumber::ofCode(code, len);
  // The normalised number is never longer than the number: a short one is
  // made on the stack, and only one too long for a code is kept.
  char small[64];
  char* at = invoiceNo.size() <= sizeof small ? small : room(invoiceNo.size());
  const size_t n = norm::NormInvTo(invoiceNo, at);
  if (n > UINT32_MAX) throw util::Error("field of 4 GiB or more");
  invNumber number;
  if (n <= 12) {
    number = invNumber::ofCode(invCode({at, n}), uint32_t(n));
  } else {
    if (at == small) at = static_cast<char*>(std::memcpy(room(n), small, n));
    used_ += n;
    number = invNumber::ofText(at, uint32_t(n));
  }
  prefix = prefixOf(number);
  return number;
}

uint32_t prefixLen(const invNumber& n) {
  if (!n.hasCode()) return uint32_t(norm::TrailingSeq(n.text().view()).Prefix.size());
  // Digits are the values 1 to 10 of the code; twelve never overflow.
  uint64_t c = n.code();
  uint32_t k = n.len;
  while (k > 0 && c % 37 <= 10) {
    c /= 37;
    --k;
  }
  return k;
}

invPrefix prefixOf(const invNumber& n) {
  const uint32_t len = prefixLen(n);
  return {len, n.hasCode() ? n.code() / kPow37[n.len - len] : kLongCode};
}

bool samePrefix(const invNumber& a, const invNumber& b) {
  const invPrefix pa = prefixOf(a), pb = prefixOf(b);
  if (pa.len != pb.len) return false;
  if (a.hasCode() && b.hasCode()) return pa.code == pb.code;
  return a.text().view().substr(0, pa.len) == b.text().view().substr(0, pb.len);
}

invSeq seqOf(const invNumber& n) {
  invSeq s;
  s.text = n.text();
  const norm::Seq t = norm::TrailingSeq(s.text.view());
  s.prefixLen = uint32_t(t.Prefix.size());
  s.found = t.Found;
  s.num = t.Num;
  return s;
}

recBuilder::vendorRef recBuilder::vendor(std::string_view raw) {
  const uint64_t h = quickHash(raw);
  const size_t i = vendorSlots_.find(h, [&](const vendorSlot& s) {
    return s.hash == h && s.len == raw.size() &&
           (raw.size() <= sizeof s.text ? sameBytes(s.text, raw.data(), raw.size())
                                        : rawTexts_[s.name->raw] == raw);
  });
  if (vendorSlots_.isFree(i)) return addVendor(raw, h);
  return {vendorSlots_[i].name, vendorSlots_[i].key};
}

recBuilder::vendorRef recBuilder::addVendor(std::string_view raw, uint64_t hash) {
  const uint32_t vk = canonKey(norm::CanonVendor(raw));
  if (raw.size() > UINT32_MAX) throw util::Error("field of 4 GiB or more");
  const uint32_t rk = uint32_t(names_.size());
  rawTexts_.emplace_back(raw);
  const vendorName& name = names_.emplace_back(vendorName{vk, rk, canon_.text(vk)});
  if (vendorSlots_.full()) vendorSlots_.grow([](const vendorSlot& s) { return s.hash; });
  vendorSlot slot;
  slot.hash = hash;
  slot.name = &name;
  slot.key = vk;
  slot.len = uint32_t(raw.size());
  std::memcpy(slot.text, raw.data(), std::min(raw.size(), sizeof slot.text));
  // The first free slot from the hash's: the text is new.
  vendorSlots_.place(vendorSlots_.find(hash, [](const vendorSlot&) { return false; }), slot);
  return {&name, vk};
}

std::optional<uint32_t> recBuilder::findCanon(std::string_view canon) const {
  const uint32_t k = canon_.find(canon, quickHash(canon));
  if (k == textIndex::kNone) return std::nullopt;
  return k;
}

uint32_t recBuilder::canonKey(std::string_view canon) {
  const uint64_t h = quickHash(canon);
  const uint32_t k = canon_.find(canon, h);
  return k != textIndex::kNone ? k : canon_.add(std::string(canon), h);
}

int32_t recBuilder::days(std::string_view date) {
  if (date.size() != 10) return int32_t(dayNum(date));
  uint64_t head;
  uint16_t tail;
  std::memcpy(&head, date.data(), 8);
  std::memcpy(&tail, date.data() + 8, 2);
  // Year's last digit, month and day place every date of a decade in its own slot.
  const auto digit = [&](size_t i) { return unsigned(static_cast<unsigned char>(date[i]) - '0'); };
  const unsigned slot = digit(3) * 372 + (digit(5) * 10 + digit(6)) * 31 + digit(8) * 10 + digit(9);
  dateSlot& s = dates_[slot & (kDateSlots - 1)];
  if (!s.used || s.head != head || s.tail != tail) s = {head, tail, true, int32_t(dayNum(date))};
  return s.days;
}

rec recBuilder::make(std::string_view vendorRaw, std::string_view invoiceNo, std::string_view date,
                     int64_t amount) {
  invPrefix prefix;
  uint32_t vendorKey;
  rec r;
  make(r, vendorRaw, invoiceNo, date, amount, prefix, vendorKey);
  return r;
}

}  // namespace qv::engine
