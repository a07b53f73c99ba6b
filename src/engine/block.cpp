#include "engine/block.h"

#include <algorithm>

#include "norm/norm.h"
#include "util/flat_table.h"

namespace qv::engine {

namespace {

// Buckets larger than this are too common to mean anything and are skipped
// (a findings rule: changing it changes the findings).
constexpr size_t kMaxBucket = 400;
// The fewest records of a recurring series (a findings rule too).
constexpr size_t kMinSeries = 3;
// How many records ahead their register slots are fetched. The big corpus's
// audit on one core, best of 15 runs: 34.0 ms a record ahead, 33.6 ms with
// 4, 33.0 ms with 16 and with 64.
constexpr uint32_t kAhead = 16;

// Set of position pairs, as 64-bit (first << 32 | second), at most half full.
class pairSet {
 public:
  // Room for expected pairs without growing.
  pairSet(size_t expected, std::pmr::memory_resource& mem)
      : slots_(expected, kMinSlots, kEmpty, mem) {}
  // True when the pair was not in the set yet.
  bool insert(uint32_t a, uint32_t b) {
    if (slots_.full()) slots_.grow([](uint64_t k) { return mix64(k); });
    const uint64_t key = uint64_t(a) << 32 | b;
    const size_t i = slots_.find(mix64(key), [&](uint64_t k) { return k == key; });
    if (!slots_.isFree(i)) return false;
    slots_.place(i, key);
    return true;
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  static constexpr size_t kMinSlots = 1024;  // 8 KB: a small audit's pairs never grow it
  struct isFree {
    bool operator()(uint64_t k) const { return k == kEmpty; }
  };
  util::FlatTable<uint64_t, isFree, bigAlloc<uint64_t>> slots_;
};

}  // namespace

__int128 tolerance(int64_t registerAmount) {
  return __int128(registerAmount) + registerAmount / 200;
}

blocker::blocker(size_t expected, size_t expectedRegister, bool withRegister,
                 std::pmr::memory_resource& mem)
    : mem_(&mem),
      byVendorInv_(mem),
      byOther_([&]<size_t... P>(std::index_sequence<P...>) {
        return std::array<grouper<>, kOtherPasses>{(void(P), grouper<>(mem))...};
      }(std::make_index_sequence<kOtherPasses>())),
      register_(expectedRegister, mem),
      others_(mem),
      partOut_(mem),
      withRegister_(withRegister) {
  byVendorInv_.reserve(expected);
  for (grouper<>& g : byOther_) g.reserve(expected);
}

// Hash of a normalised number or prefix: its exact code where it has one.
uint64_t textKeyHash(std::string_view s) {
  const uint64_t code = invCode(s);
  return code != kLongCode ? mix64(code) : hashText(s);
}

void blocker::add(const rec& r) { add(r, prefixOf(r.inv), r.vendorKey()); }

void blocker::add(const rec& r, const invPrefix& prefix, uint32_t vendorKey) {
  ++n_;
  const invNumber& inv = r.inv;
  keyParts k{vendorKey, uint64_t(r.amount), numberHash(inv), 0};
  k.prefixHash = k.invHash;
  if (prefix.len < inv.len)
    k.prefixHash =
        inv.hasCode() ? mix64(prefix.code) : textKeyHash(inv.text().view().substr(0, prefix.len));
  const uint64_t vh = kPasses[0].hash(k);
  byVendorInv_.add(vh, {packedKey(vendorKey, inv.code(), vh)});
  [&]<size_t... P>(std::index_sequence<P...>) { (byOther_[P].add(kPasses[P + 1].hash(k)), ...); }
  (std::make_index_sequence<kOtherPasses>());
}

void blocker::addInvoice(recBuilder& b, std::string_view vendor, std::string_view invoiceNo,
                         int64_t amount) {
  const uint32_t vk = b.vendor(vendor).key;
  invPrefix prefix;
  addInvoice(vk, b.invoice(invoiceNo, prefix), amount);
}

void blocker::addInvoice(uint32_t vendorKey, const invNumber& inv, int64_t amount) {
  register_.add(registerKeyFor(vendorKey, inv), amount);
}

void blocker::addRegister(const blocker& made, std::span<const rec> recs) {
  const grouper<vendorInvKey>& from = made.byVendorInv_;
  for (uint32_t j = 0; j < recs.size(); ++j) {
    const uint64_t packed = from.keyAt(j).packed;
    register_.add(registerKey{packed, from.hashAt(j),
                              (packed & kUnpacked) ? invoiceKey{recs[j].vendorKey(), recs[j].inv}
                                                   : invoiceKey{}},
                  recs[j].amount);
  }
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

// The key tables of a run with a register: a record alone in its key is the
// key, with no register amount until the register says.
void keyTables(blocks& out, uint32_t n) {
  out.keyOf.resize(n);
  for (uint32_t i = 0; i < n; ++i) out.keyOf[i] = i;
  out.keyState.assign(n, 0);
}

}  // namespace

bool blocker::sameVendorInv(std::span<const rec> recs, uint32_t a, uint32_t b) const {
  const uint64_t ka = byVendorInv_.keyAt(a).packed;
  if (ka != byVendorInv_.keyAt(b).packed) return false;
  return !(ka & kUnpacked) || kPasses[0].same(recs[a], recs[b]);
}

void blocker::otherPass(std::span<const rec> recs, unsigned other) {
  sortSpace space(*mem_);
  [&]<size_t... P>(std::index_sequence<P...>) {
    ((other == P ? runPass<P + 1>(recs, space) : void()), ...);
  }
  (std::make_index_sequence<kOtherPasses>());
}

template <size_t Pass>
void blocker::runPass(std::span<const rec> recs, sortSpace& space) {
  constexpr blockingPass pass = kPasses[Pass];
  pairList& pairs = others_.pairs[Pass - 1];
  const auto same = [&](const auto& a, const auto& b) {
    return pass.same(recs[a.index()], recs[b.index()]);
  };
  if constexpr (pass.use == groupUse::pairs) {
    byOther_[Pass - 1].forEach(same, expandInto(pairs), space);
  } else {
    static_assert(pass.use == groupUse::series);
    // The series are the groups of kMinSeries or more. The series prefix is
    // the text before the final number, or the whole number when it does not
    // end in digits; only members with a final number are paired.
    bigVector<int32_t>& series = others_.series;
    series.assign(n_, -1);
    const auto expand = expandInto(pairs);
    int32_t next = 0;
    std::vector<grouper<>::entry> withSeq;
    byOther_[Pass - 1].forEach(
        same,
        [&](const auto* m, size_t cnt) {
          if (cnt >= kMinSeries) {
            for (size_t k = 0; k < cnt; ++k) series[m[k].index()] = next;
            ++next;
          }
          if (cnt < 2) return;
          withSeq.clear();
          for (size_t k = 0; k < cnt; ++k)
            if (const invNumber& inv = recs[m[k].index()].inv; prefixLen(inv) < inv.len)
              withSeq.push_back(m[k]);
          expand(withSeq.data(), withSeq.size());
        },
        space);
  }
}

namespace {

// A key's state from the register's largest amount and its records' total.
uint8_t stateOf(int64_t best, __int128 total) {
  if (best <= 0) return 0;
  return blocks::kRegistered | (total > tolerance(best) ? blocks::kOverpaid : 0);
}

}  // namespace

registerKey blocker::registerKeyOf(std::span<const rec> recs, uint32_t x) const {
  // With the register's keys those of the records, the key is the one the
  // records are grouped by.
  if (toRegister_.empty()) {
    const uint64_t packed = byVendorInv_.keyAt(x).packed;
    return {packed, byVendorInv_.hashAt(x),
            (packed & kUnpacked) ? invoiceKey{recs[x].vendorKey(), recs[x].inv} : invoiceKey{}};
  }
  const uint32_t vk = recs[x].vendorKey();
  const uint32_t rk = vk < toRegister_.size() ? toRegister_[vk] : kNoVendor;
  if (rk == kNoVendor) return {kNoKey, 0, {}};
  return registerKeyFor(rk, recs[x].inv);
}

void blocker::registerStates(std::span<const rec> recs, bigVector<uint8_t>& keyState, uint32_t from,
                             uint32_t to) {
  if (register_.size() == 0) return;
  // The keys are worked out a few records ahead and their slots fetched, so
  // that the fetches overlap.
  std::array<registerKey, kAhead> ahead;
  const auto fetch = [&](uint32_t i) {
    registerKey& k = ahead[i % kAhead];
    k = registerKeyOf(recs, i);
    register_.prefetch(k.hash);
  };
  for (uint32_t i = from; i < std::min(to, from + kAhead); ++i) fetch(i);
  for (uint32_t i = from; i < to; ++i) {
    const registerKey k = ahead[i % kAhead];
    if (i + kAhead < to) fetch(i + kAhead);
    keyState[i] = stateOf(register_.best(k), recs[i].amount);
  }
}

void blocker::sharedKeys(std::span<const rec> recs, bigVector<uint32_t>& keyOf, pairList& pairs,
                         keyStates& states, sortSpace& space) {
  const auto expand = expandInto(pairs);
  byVendorInv_.forEach(
      [&](const auto& a, const auto& b) { return sameVendorInv(recs, a.index(), b.index()); },
      [&](const auto* m, size_t cnt) {
        expand(m, cnt);
        if (!withRegister_) return;
        const uint32_t key = m[0].index();
        __int128 total = 0;
        for (size_t k = 0; k < cnt; ++k) {
          keyOf[m[k].index()] = key;
          total += recs[m[k].index()].amount;
        }
        states.emplace_back(key, stateOf(register_.best(registerKeyOf(recs, key)), total));
      },
      space);
}

void blocker::registerDone(std::vector<uint32_t> toRegister) {
  toRegister_ = std::move(toRegister);
  register_.flush();
  if (withRegister_) keyTables(partOut_, n_);
  registerIn_ = true;
}

void blocker::vendorInvPart(std::span<const rec> recs, unsigned part) {
  static_assert(kVendorInvParts == 3);
  if (part < 2) {
    if (withRegister_)
      registerStates(recs, partOut_.keyState, part == 0 ? 0 : n_ / 2, part == 0 ? n_ / 2 : n_);
    return;
  }
  sortSpace space(*mem_);
  sharedKeys(recs, partOut_.keyOf, partPairs_, partStates_, space);
}

std::vector<taskGraph::id> blocker::addTasks(taskGraph& g, const bigVector<rec>& recs,
                                             taskGraph::id recordsIn, taskGraph::id registerIn) {
  std::vector<taskGraph::id> tasks;
  for (unsigned p = 0; p < kOtherPasses; ++p)
    tasks.push_back(g.add([this, &recs, p] { otherPass(recs, p); }, {recordsIn}));
  for (unsigned p = 0; p < kVendorInvParts; ++p)
    tasks.push_back(g.add([this, &recs, p] { vendorInvPart(recs, p); }, {recordsIn, registerIn}));
  return tasks;
}

blocks blocker::run(std::span<const rec> recs, unsigned workers) {
  if (!registerIn_) registerDone();
  taskGraph g;
  for (unsigned p = 0; p < kOtherPasses; ++p) g.add([&, p] { otherPass(recs, p); });
  for (unsigned p = 0; p < kVendorInvParts; ++p) g.add([&, p] { vendorInvPart(recs, p); });
  g.run(workers);
  return collect();
}

blocks blocker::collect() {
  blocks out = std::move(partOut_);
  for (const auto& [key, state] : partStates_) out.keyState[key] = state;
  out.series = std::move(others_.series);
  // The lists are joined in pass order, each pair at its first sight.
  std::array<const pairList*, kPasses.size()> lists{&partPairs_};
  for (unsigned p = 0; p < kOtherPasses; ++p) lists[p + 1] = &others_.pairs[p];
  size_t listed = 0;
  for (const pairList* list : lists) listed += list->size();
  pairSet seen(listed, *mem_);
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
