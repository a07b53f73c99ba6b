#include "engine/group.h"
#include "engine/internal.h"
#include "norm/norm.h"
#include "util/util.h"

namespace qv::engine {

int64_t dayNum(std::string_view date) { return util::parseDate(date).value_or(0); }

std::pair<uint32_t, uint32_t> recBuilder::vendorKeys(std::string_view raw) {
  if (auto it = byRaw_.find(raw); it != byRaw_.end()) return {it->second.rawKey, it->second.vendorKey};
  std::string canon = norm::CanonVendor(raw);
  uint32_t vk;
  if (auto it = byCanon_.find(canon); it != byCanon_.end()) {
    vk = it->second;
  } else {
    vk = uint32_t(canon_.size());
    canon_.push_back(std::move(canon));
    byCanon_.emplace(canon_.back(), vk);
  }
  const uint32_t rk = uint32_t(rawText_.size());
  rawText_.emplace_back(raw);
  byRaw_.emplace(rawText_.back(), rawEntry{rk, vk});
  return {rk, vk};
}

rec recBuilder::make(std::string_view id, std::string_view vendorRaw, std::string_view invoiceNo,
                     std::string_view date, int64_t amount) {
  rec r;
  r.id = id;
  r.vendorRaw = vendorRaw;
  const auto [rk, vk] = vendorKeys(vendorRaw);
  r.rawKey = rk;
  r.vendorKey = vk;
  r.vendor = canon_[vk];
  r.invNorm = norm::NormInv(invoiceNo);
  r.days = dayNum(date);
  r.amount = amount;
  const norm::Seq s = norm::TrailingSeq(r.invNorm);
  r.hasSeq = s.found;
  r.seqNum = s.num;
  r.prefixLen = uint32_t(s.prefix.size());
  r.invHash = hashText(r.invNorm);
  r.prefixHash = s.found ? hashText(s.prefix) : r.invHash;
  return r;
}

}  // namespace qv::engine
