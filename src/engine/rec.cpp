#include <algorithm>
#include <cstring>

#include "engine/rec.h"
#include "norm/norm.h"

namespace qv::engine {

// Runs once per record, so it reads the fixed layout directly.
int64_t dayNum(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return 0;
  const auto digit = [&](size_t i) { return unsigned(static_cast<unsigned char>(s[i])) - unsigned('0'); };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d5 = digit(5), d6 = digit(6),
                 d8 = digit(8), d9 = digit(9);
  if (d0 > 9 || d1 > 9 || d2 > 9 || d3 > 9 || d5 > 9 || d6 > 9 || d8 > 9 || d9 > 9) return 0;
  int64_t y = d0 * 1000 + d1 * 100 + d2 * 10 + d3;
  const int m = int(d5 * 10 + d6), d = int(d8 * 10 + d9);
  if (m < 1 || m > 12 || d < 1) return 0;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[m - 1] && !(m == 2 && d == 29 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return 0;
  // Days from the civil date (proleptic Gregorian; years 0 to 9999).
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

invNumber recBuilder::invoice(std::string_view invoiceNo) {
  // The normalised number is never longer than the number.
  if (blocks_.empty() || invoiceNo.size() > capacity_ - used_) {
    const size_t next = blocks_.empty() ? size_t(1) << 16 : std::min(capacity_ * 2, kBigBlock);
    capacity_ = std::max(invoiceNo.size(), next);
    blocks_.emplace_back(capacity_);
    used_ = 0;
  }
  char* at = blocks_.back().data() + used_;
  const size_t n = norm::NormInvTo(invoiceNo, at);
  used_ += n;
  const norm::Seq s = norm::TrailingSeq({at, n});
  return invNumber{at, uint32_t(n), uint32_t(s.prefix.size()), invCode({at, n})};
}

int64_t invNumber::seqNum() const { return norm::TrailingSeq(norm()).num; }

std::pair<uint32_t, uint32_t> recBuilder::vendorKeys(std::string_view raw) {
  const uint64_t h = quickHash(raw);
  uint32_t rk = raw_.find(raw, h);
  if (rk != textIndex::kNone) return {rk, rawVendor_[rk]};
  const uint32_t vk = canonKey(norm::CanonVendor(raw));
  rk = raw_.add(std::string(raw), h);
  rawVendor_.push_back(vk);
  return {rk, vk};
}

uint32_t recBuilder::canonKey(std::string_view canon) {
  const uint64_t h = quickHash(canon);
  const uint32_t k = canon_.find(canon, h);
  return k != textIndex::kNone ? k : canon_.add(std::string(canon), h);
}

const vendorName* recBuilder::name(uint32_t key) {
  while (names_.size() <= key) {
    const uint32_t k = uint32_t(names_.size());
    names_.push_back(vendorName{k, canon_.text(k)});
  }
  return &names_[key];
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
  const auto [rk, vk] = vendorKeys(vendorRaw);
  return rec{invoice(invoiceNo), name(vk), amount, rk, days(date)};
}

}  // namespace qv::engine
