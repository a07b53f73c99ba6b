#include "engine/block.h"

#include <algorithm>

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
  pairSet() : slots_(1024, kEmpty) {}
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

void blocker::add(const rec& r) { add(r, prefixLen(r.inv)); }

void blocker::add(const rec& r, uint32_t prefixLen) {
  ++n_;
  const uint64_t amt = uint64_t(r.amount);
  const invNumber& inv = r.inv;
  const uint32_t vk = r.vendorKey();
  const uint64_t code = inv.code();
  // Hashes of the number and of its series prefix (the whole number when it
  // has no final digits).
  const uint64_t invHash = code != kLongCode ? mix64(code) : hashText(inv.text().view());
  uint64_t prefixHash = invHash;
  if (prefixLen < inv.len)
    prefixHash = inv.hasCode() ? mix64(code / kPow37[inv.len - prefixLen])
                               : textKeyHash(inv.text().view().substr(0, prefixLen));
  const uint64_t vh = hashKey(tagVendorInv, vk, invHash, 0);
  byVendorInv_.add(vh, {packedKey(vk, code, vh)});
  byVendorAmt_.add(hashKey(tagVendorAmt, vk, 0, amt));
  byInvAmt_.add(hashKey(tagInvAmt, 0, invHash, amt));
  bySeries_.add(hashKey(tagSeries, vk, prefixHash, amt));
}

// The register's invoices follow the records in the vendor-and-invoice table
// (positions n and up), so a group there lists its records first.
void blocker::addInvoice(recBuilder& b, std::string_view vendor, std::string_view invoiceNo, int64_t amount) {
  const uint32_t vk = b.vendorKeys(vendor).second;
  uint32_t prefixLen;
  addInvoice(vk, b.invoice(invoiceNo, prefixLen), amount);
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

blocks blocker::run(std::span<const rec> recs, unsigned threads) {
  const uint32_t n = n_;
  blocks out;
  out.series.assign(n, -1);
  // Each pass lists every pair of its buckets' members; a record is in one
  // bucket of a pass, so a pass lists a pair at most once. The lists are
  // joined in pass order below, each pair at its first sight.
  using pairList = std::vector<std::pair<uint32_t, uint32_t>>;
  pairList byVendorInv, byVendorAmt, byInvAmt, bySeries;
  const auto expandInto = [](pairList& into) {
    return [&into](const auto* m, size_t cnt) {
      if (cnt < 2 || cnt > kMaxBucket) return;
      for (size_t i = 0; i < cnt; ++i)
        for (size_t j = i + 1; j < cnt; ++j) into.emplace_back(m[i].index(), m[j].index());
    };
  };

  // Vendor and invoice number, with the register's keys and amounts.
  const auto vendorInvPass = [&](sortSpace& space) {
    const auto expand = expandInto(byVendorInv);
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
    // A record alone in its key is the key, with no register amount; groups
    // below set the others. Nearly every payment shares its key with its
    // invoice, so the entries travel with their keys and amounts.
    out.keyOf.resize(n);
    for (uint32_t i = 0; i < n; ++i) out.keyOf[i] = i;
    out.keyState.assign(n, 0);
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
        space, [&](uint32_t x) { return x < n ? recs[x].amount : invAmounts_[x - n]; });
  };

  // Vendor and amount, number and amount, and the series.
  const auto otherPasses = [&](sortSpace& space) {
    byVendorAmt_.forEach(
        [&](const auto& a, const auto& b) {
          const rec &x = recs[a.index()], &y = recs[b.index()];
          return x.vendorKey() == y.vendorKey() && x.amount == y.amount;
        },
        expandInto(byVendorAmt), space);

    byInvAmt_.forEach(
        [&](const auto& a, const auto& b) {
          const rec &x = recs[a.index()], &y = recs[b.index()];
          return x.amount == y.amount && x.inv == y.inv;
        },
        expandInto(byInvAmt), space);

    // Series key: vendor, series prefix and amount. The series prefix is the
    // text before the final number, or the whole number when it does not end
    // in digits; for records with a final number it is the prefix key, so the
    // prefix buckets are the series groups' members that have one.
    const auto expand = expandInto(bySeries);
    int32_t next = 0;
    std::vector<grouper<>::entry> withSeq;
    bySeries_.forEach(
        [&](const auto& ea, const auto& eb) {
          const rec &a = recs[ea.index()], &b = recs[eb.index()];
          return a.vendorKey() == b.vendorKey() && a.amount == b.amount && samePrefix(a.inv, b.inv);
        },
        [&](const auto* m, size_t cnt) {
          if (cnt >= kMinSeries) {
            for (size_t k = 0; k < cnt; ++k) out.series[m[k].index()] = next;
            ++next;
          }
          if (cnt < 2) return;
          withSeq.clear();
          for (size_t k = 0; k < cnt; ++k)
            if (const invNumber& inv = recs[m[k].index()].inv; prefixLen(inv) < inv.len) withSeq.push_back(m[k]);
          expand(withSeq.data(), withSeq.size());
        },
        space);
  };

  // The passes touch disjoint parts of out; on a second thread the other
  // passes sort in space of their own.
  runBoth(
      threads,
      [&] {
        sortSpace own;
        otherPasses(threads >= 2 ? own : space_);
      },
      [&] { vendorInvPass(space_); });

  pairSet seen;
  for (const pairList* list : {&byVendorInv, &byVendorAmt, &byInvAmt, &bySeries})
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
