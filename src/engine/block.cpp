#include "engine/block.h"

#include <algorithm>
#include <bit>

#include "norm/norm.h"

namespace qv::engine {

namespace {

// Buckets larger than this are too common to mean anything and are skipped.
constexpr size_t kMaxBucket = 400;
constexpr size_t kMinSeries = 3;

enum keyTag : uint64_t { tagVendorInv = 1, tagVendorAmt, tagInvAmt, tagSeries };

// Set of position pairs, open addressing over 64-bit (first << 32 | second).
class pairSet {
 public:
  // Room for expected pairs without growing.
  explicit pairSet(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(expected * 2, 1024)), kEmpty) {}
  // True when the pair was not in the set yet.
  bool insert(uint32_t a, uint32_t b) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    return put(uint64_t(a) << 32 | b);
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  bool put(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = mix64(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        ++used_;
        return true;
      }
    }
  }
  void grow() {
    bigVector<uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    used_ = 0;
    for (uint64_t k : old)
      if (k != kEmpty) put(k);
  }
  bigVector<uint64_t> slots_;
  size_t used_ = 0;
};

// A vendor-and-invoice key in 64 bits: exact for the usual vendor counts and
// numbers up to 10 characters; otherwise a flagged hash, and the real keys
// are compared.
constexpr uint64_t kUnpacked = uint64_t(1) << 63;

uint64_t packedKey(uint32_t vendorKey, uint64_t code, uint64_t hash) {
  if (vendorKey < (1u << 11) && code < (uint64_t(1) << 52)) return uint64_t(vendorKey) << 52 | code;
  return kUnpacked | hash;
}

}  // namespace

__int128 tolerance(int64_t registerAmount) { return __int128(registerAmount) + registerAmount / 200; }

blocker::blocker(size_t expected, size_t expectedRegister, bool withRegister)
    : expectedRegister_(expectedRegister), withRegister_(withRegister) {
  byVendorInv_.reserve(expected);
  byVendorAmt_.reserve(expected);
  byInvAmt_.reserve(expected);
  bySeries_.reserve(expected);
}

// Hash of a normalised number or prefix: its exact code where it has one.
uint64_t textKeyHash(std::string_view s) {
  const uint64_t code = invCode(s);
  return code != kLongCode ? mix64(code) : hashText(s);
}

void blocker::add(const rec& r) { add(r, prefixOf(r.inv), r.vendorKey()); }

void blocker::add(const rec& r, const invPrefix& prefix, uint32_t vendorKey) {
  ++n_;
  const uint64_t amt = uint64_t(r.amount);
  const invNumber& inv = r.inv;
  const uint32_t vk = vendorKey;
  const uint64_t code = inv.code();
  // Hashes of the number and of its series prefix (the whole number when it
  // has no final digits).
  const uint64_t invHash = code != kLongCode ? mix64(code) : hashText(inv.text().view());
  uint64_t prefixHash = invHash;
  if (prefix.len < inv.len)
    prefixHash = inv.hasCode() ? mix64(prefix.code) : textKeyHash(inv.text().view().substr(0, prefix.len));
  const uint64_t vh = hashKey(tagVendorInv, vk, invHash, 0);
  byVendorInv_.add(vh, {packedKey(vk, code, vh)});
  byVendorAmt_.add(hashKey(tagVendorAmt, vk, 0, amt));
  byInvAmt_.add(hashKey(tagInvAmt, 0, invHash, amt));
  bySeries_.add(hashKey(tagSeries, vk, prefixHash, amt));
}

// The register's invoices follow the records in the vendor-and-invoice table
// (positions n and up), so a group there lists its records first.
void blocker::addInvoice(recBuilder& b, std::string_view vendor, std::string_view invoiceNo, int64_t amount) {
  const uint32_t vk = b.vendor(vendor).key;
  invPrefix prefix;
  addInvoice(vk, b.invoice(invoiceNo, prefix), amount);
}

void blocker::addInvoice(uint32_t vendorKey, const invNumber& inv, int64_t amount) {
  const uint64_t code = inv.code();
  const uint64_t invHash = code != kLongCode ? mix64(code) : hashText(inv.text().view());
  const uint64_t vh = hashKey(tagVendorInv, vendorKey, invHash, 0);
  const uint64_t packed = packedKey(vendorKey, code, vh);
  // Room for the register is taken once the records are in: by then the
  // memory of tables that are done with can serve.
  if (invAmounts_.capacity() == 0) {
    byVendorInv_.reserve(n_ + expectedRegister_);
    invAmounts_.reserve(expectedRegister_);
  }
  const uint32_t j = uint32_t(invAmounts_.size());
  if (packed & kUnpacked) unpacked_.emplace(j, invoiceKey{vendorKey, inv});
  byVendorInv_.add(vh, {packed});  // at n_ + j
  invAmounts_.push_back(amount);
}

blocks block(const std::vector<rec>& recs) {
  blocker b(recs.size(), 0, false);
  for (const rec& r : recs) b.add(r);
  return b.run(recs);
}

namespace {

// Every pair of the members of a bucket of a pass, into a list. A record is
// in one bucket of a pass, so a pass lists a pair at most once.
auto expandInto(std::vector<std::pair<uint32_t, uint32_t>>& into) {
  return [&into](const auto* m, size_t cnt) {
    if (cnt < 2 || cnt > kMaxBucket) return;
    for (size_t i = 0; i < cnt; ++i)
      for (size_t j = i + 1; j < cnt; ++j) into.emplace_back(m[i].index(), m[j].index());
  };
}

}  // namespace

void blocker::takeOthers(std::span<const rec> recs) {
  sortSpace own;
  for (unsigned pass; (pass = nextOther_.fetch_add(1)) < kOtherPasses;) {
    otherPass(recs, pass, own);
    if (doneOthers_.fetch_add(1) + 1 == kOtherPasses) doneOthers_.notify_all();
  }
}

void blocker::otherPass(std::span<const rec> recs, unsigned pass, sortSpace& space) {
  if (pass == 0) {
    byVendorAmt_.forEach(
        [&](const auto& a, const auto& b) {
          const rec &x = recs[a.index()], &y = recs[b.index()];
          return x.vendorKey() == y.vendorKey() && x.amount == y.amount;
        },
        expandInto(others_.byVendorAmt), space);
  } else if (pass == 1) {
    byInvAmt_.forEach(
        [&](const auto& a, const auto& b) {
          const rec &x = recs[a.index()], &y = recs[b.index()];
          return x.amount == y.amount && x.inv == y.inv;
        },
        expandInto(others_.byInvAmt), space);
  } else {
    // Series key: vendor, series prefix and amount. The series prefix is the
    // text before the final number, or the whole number when it does not end
    // in digits; for records with a final number it is the prefix key, so the
    // prefix buckets are the series groups' members that have one.
    bigVector<int32_t>& series = others_.series;
    series.assign(n_, -1);
    const auto expand = expandInto(others_.bySeries);
    int32_t next = 0;
    std::vector<grouper<>::entry> withSeq;
    bySeries_.forEach(
        [&](const auto& ea, const auto& eb) {
          const rec &a = recs[ea.index()], &b = recs[eb.index()];
          return a.vendorKey() == b.vendorKey() && a.amount == b.amount && samePrefix(a.inv, b.inv);
        },
        [&](const auto* m, size_t cnt) {
          if (cnt >= kMinSeries) {
            for (size_t k = 0; k < cnt; ++k) series[m[k].index()] = next;
            ++next;
          }
          if (cnt < 2) return;
          withSeq.clear();
          for (size_t k = 0; k < cnt; ++k)
            if (const invNumber& inv = recs[m[k].index()].inv; prefixLen(inv) < inv.len) withSeq.push_back(m[k]);
          expand(withSeq.data(), withSeq.size());
        },
        space);
  }
}

void blocker::vendorInvPass(std::span<const rec> recs, blocks& out, pairList& pairs, sortSpace& space,
                            unsigned partFrom, unsigned partTo) {
  const uint32_t n = n_;
  const auto expand = expandInto(pairs);
  // The real key, for the rare entries whose key is not packed.
  const auto realKey = [&](uint32_t x) -> std::pair<uint32_t, const invNumber&> {
    if (x < n) return {recs[x].vendorKey(), recs[x].inv};
    const invoiceKey& k = unpacked_.at(x - n);
    return {k.vendorKey, k.inv};
  };
  const auto sameKey = [&](uint64_t ka, uint64_t kb, uint32_t a, uint32_t b) {
    if (ka != kb) return false;
    return !(ka & kUnpacked) || realKey(a) == realKey(b);
  };
  if (!withRegister_) {
    byVendorInv_.forEach(
        [&](const auto& a, const auto& b) {
          return sameKey(byVendorInv_.keyOf(a).packed, byVendorInv_.keyOf(b).packed, a.index(), b.index());
        },
        [&](const auto* m, size_t cnt) { expand(m, cnt); }, space);
    return;
  }
  // Nearly every payment shares its key with its invoice, so the entries
  // travel with their keys and amounts. Groups touch only their own
  // records' places in out, so parts apart can be walked side by side.
  byVendorInv_.forEachDense(
      [&](const auto& a, const auto& b) { return sameKey(a.key.packed, b.key.packed, a.index(), b.index()); },
      [&](const auto* m, size_t cnt) {
        size_t nRecs = 0;
        while (nRecs < cnt && m[nRecs].index() < n) ++nRecs;
        expand(m, nRecs);
        if (nRecs == 0) return;
        // A key is known by its first record; its register amount and the
        // total of its records are all in the group, so they are weighed here.
        const uint32_t key = m[0].index();
        for (size_t k = 0; k < nRecs; ++k) out.keyOf[m[k].index()] = key;
        int64_t registered = 0;
        for (size_t k = nRecs; k < cnt; ++k) registered = std::max(registered, m[k].payload);
        if (registered == 0) return;
        __int128 total = 0;
        for (size_t k = 0; k < nRecs; ++k) total += m[k].payload;
        out.keyState[key] = blocks::kRegistered | (total > tolerance(registered) ? blocks::kOverpaid : 0);
      },
      space, [&](uint32_t x) { return x < n ? recs[x].amount : invAmounts_[x - n]; }, partFrom, partTo);
}

blocks blocker::run(std::span<const rec> recs, unsigned threads) {
  const uint32_t n = n_;
  blocks out;
  if (withRegister_) {
    // A record alone in its key is the key, with no register amount; the
    // groups set the others.
    out.keyOf.resize(n);
    for (uint32_t i = 0; i < n; ++i) out.keyOf[i] = i;
    out.keyState.assign(n, 0);
  }
  // The lists are joined in pass order below, each pair at its first sight.
  pairList byVendorInv, byVendorInvHigh;
  constexpr unsigned kAll = ~0u;
  if (nextOther_.load() >= kOtherPasses) {
    // The other passes are taken: two threads share this one's parts, the
    // lower half here, and the lists follow each other in part order.
    for (unsigned d; (d = doneOthers_.load()) < kOtherPasses;) doneOthers_.wait(d);
    const unsigned half = withRegister_ && threads >= 2 ? kDenseParts / 2 : kAll;
    runBoth(
        half == kAll ? 1 : 2,
        [&] {
          if (half == kAll) return;
          sortSpace own;
          vendorInvPass(recs, out, byVendorInvHigh, own, half, kAll);
        },
        [&] { vendorInvPass(recs, out, byVendorInv, space_, 0, half); });
  } else {
    // The passes touch disjoint parts of out; the other passes sort in space
    // of their own.
    runBoth(threads, [&] { takeOthers(recs); }, [&] { vendorInvPass(recs, out, byVendorInv, space_, 0, kAll); });
  }
  out.series = std::move(others_.series);

  const auto lists = {&byVendorInv, &byVendorInvHigh, &others_.byVendorAmt, &others_.byInvAmt, &others_.bySeries};
  size_t listed = 0;
  for (const pairList* list : lists) listed += list->size();
  pairSet seen(listed);
  out.pairs.reserve(listed);
  for (const pairList* list : lists)
    for (const auto& [a, b] : *list)
      if (seen.insert(a, b)) out.pairs.emplace_back(a, b);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> candidates(const std::vector<rec>& recs) {
  const blocks b = block(recs);
  return {b.pairs.begin(), b.pairs.end()};
}

std::vector<int32_t> seriesKeys(const std::vector<rec>& recs) {
  const blocks b = block(recs);
  return {b.series.begin(), b.series.end()};
}

}  // namespace qv::engine
