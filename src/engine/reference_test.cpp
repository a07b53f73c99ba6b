// The indexed engine against literal forms of its blocking and audits: text
// keys joined with NUL bytes, ordered maps and plain loops, on random ledgers
// built to hit shared keys, series, oversized buckets and register edges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/block.h"
#include "engine/engine.h"
#include "engine/group.h"
#include "engine/rec.h"
#include "engine/score.h"
#include "norm/norm.h"

namespace qv::engine {
namespace {

using pairSet = std::set<std::pair<uint32_t, uint32_t>>;

// What the literal forms compare of a row, as plain texts; the date is left out because no
// blocking or series key uses it.
struct refRec {
  std::string vendor, inv;  // CanonVendor and NormInv
  int64_t amount;
};

// Works for payments and invoices alike. The result keeps the rows' order, so an index here, in
// the engine's recs and in the rows means the same record.
template <class R>
std::vector<refRec> refRecs(const std::vector<R>& rows) {
  std::vector<refRec> out;
  for (const R& r : rows)
    out.push_back({norm::CanonVendor(r.Vendor), norm::NormInv(r.InvoiceNo), r.AmountCents});
  return out;
}

// The NUL bytes keep the parts' borders: {"V", "ab", "c"} and {"V", "a", "bc"} would both read
// Vabc without them.
std::string key(std::initializer_list<std::string> parts) {
  std::string k;
  for (const std::string& p : parts) {
    if (!k.empty()) k += '\0';
    k += p;
  }
  return k;
}

// Each record enters a bucket per kind of key, the leading letter keeping the kinds apart. Two
// records may share several buckets; the set keeps their pair once.
pairSet refCandidates(const std::vector<refRec>& recs) {
  std::map<std::string, std::vector<uint32_t>> buckets;
  for (uint32_t i = 0; i < recs.size(); ++i) {
    const refRec& r = recs[i];
    const std::string amt = std::to_string(r.amount);
    buckets[key({"V", r.vendor, r.inv})].push_back(i);
    buckets[key({"A", r.vendor, amt})].push_back(i);
    buckets[key({"X", r.inv, amt})].push_back(i);
    const norm::Seq s = norm::TrailingSeq(r.inv);
    if (s.Found) buckets[key({"P", r.vendor, std::string(s.Prefix), amt})].push_back(i);
  }
  pairSet out;
  for (const auto& [k, m] : buckets) {
    // A bucket of 401 gives no pairs at all, one of 400 gives all its 79800. A pair lost here can
    // still come from a smaller bucket.
    if (m.size() > 400) continue;
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = i + 1; j < m.size(); ++j) out.insert({m[i], m[j]});
  }
  return out;
}

// The series key of each record whose vendor, prefix and amount occur three times or more, nullopt
// for the others. A number without a final number stands as its own prefix.
std::vector<std::optional<std::string>> refSeries(const std::vector<refRec>& recs) {
  std::vector<std::string> keys;
  std::map<std::string, int> count;
  for (const refRec& r : recs) {
    const norm::Seq s = norm::TrailingSeq(r.inv);
    keys.push_back(
        key({r.vendor, std::string(s.Found ? s.Prefix : r.inv), std::to_string(r.amount)}));
    ++count[keys.back()];
  }
  // Needs the finished counts: a series' first record is known to belong only after its third has
  // been seen.
  std::vector<std::optional<std::string>> out;
  for (const std::string& k : keys) out.push_back(count[k] >= 3 ? std::optional(k) : std::nullopt);
  return out;
}

// The audit step by step; the overpaid keys are taken in the order of their
// first payment, which is the order the engine walks them in.
template <class R>
model::Findings refAudit(const model::Corpus& c, const std::vector<R>& rows, bool payments) {
  const std::vector<refRec> r = refRecs(rows);
  // Has to live as long as recs, which point at its vendor entries and at its texts of long
  // numbers.
  recBuilder b;
  std::vector<rec> recs;
  for (const R& row : rows)
    recs.push_back(b.make(row.Vendor, row.InvoiceNo, row.Date, row.AmountCents));
  std::map<std::string, int64_t> reg;
  // 128 bits wide, because the ledgers hold amounts of 9223372036854775807 and two of them
  // overflow an int64_t.
  std::map<std::string, __int128> paid;
  std::vector<std::string> regKey;
  if (payments) {
    for (const model::Invoice& inv : c.Invoices) {
      const std::string k = key({norm::CanonVendor(inv.Vendor), norm::NormInv(inv.InvoiceNo)});
      const auto it = reg.find(k);
      // A key not yet there counts as 0, so invoices of 0 or -500 make no entry, and being in reg
      // means having an amount above zero.
      if ((it == reg.end() ? 0 : it->second) < inv.AmountCents) reg[k] = inv.AmountCents;
    }
    for (const refRec& x : r) {
      regKey.push_back(key({x.vendor, x.inv}));
      paid[regKey.back()] += x.amount;
    }
  }
  // Paid more than half a percent over the register: for 10000 the limit is 10050, so 10050 passes
  // and 10051 is over. The key must be in reg, as at() throws otherwise.
  const auto overTolerance = [&](const std::string& k) {
    return paid[k] > __int128(reg.at(k)) * 1005 / 1000;
  };
  model::Findings f;
  f.Kind = payments ? "payments" : "invoices";
  uf u;
  const auto series = refSeries(r);
  for (const auto& [i, j] : refCandidates(r)) {
    // Different numbers of one series are regular billing and no duplicates; equal numbers within
    // a series still go on to be scored.
    if (r[i].inv != r[j].inv && series[i] && series[j] && *series[i] == *series[j]) continue;
    const score s = scorePair(recs[i], recs[j]);
    if (s.points < kMinScore) continue;
    // Part payments: two of 5000 against an invoice of 10000 stay within its amount and are no
    // duplicates. payments is tested first because regKey is empty in an invoice audit, and
    // reg.count before overTolerance, which needs the key.
    if (payments && r[i].vendor == r[j].vendor && r[i].inv == r[j].inv && reg.count(regKey[i]) &&
        !overTolerance(regKey[i]))
      continue;
    u.unite(i, j);
    f.Pairs.push_back({rows[i].ID, rows[j].ID, s.points, s.codes()});
  }
  if (payments) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<uint32_t>> members;
    for (uint32_t i = 0; i < r.size(); ++i) {
      // Also counts payments whose invoices are all of zero or less, since those have no entry in
      // reg.
      if (!reg.count(regKey[i])) {
        ++f.OrphanPayments;
        continue;
      }
      if (members[regKey[i]].empty()) order.push_back(regKey[i]);
      members[regKey[i]].push_back(i);
    }
    for (const std::string& k : order) {
      const std::vector<uint32_t>& m = members[k];
      if (m.size() < 2 || !overTolerance(k)) continue;
      for (size_t j = 0; j < m.size(); ++j)
        for (size_t l = j + 1; l < m.size(); ++l) {
          // Only payments not yet in one group get a pair. With three separate ones, 0-1 and 0-2
          // are added and 1-2 is not, as both are joined to 0 by then.
          if (u.find(m[j]) == u.find(m[l])) continue;
          u.unite(m[j], m[l]);
          f.Pairs.push_back(
              {rows[m[j]].ID, rows[m[l]].ID, kOverpaidScore, {"GROUP_OVERPAID_VS_REGISTER"}});
        }
    }
  }
  std::map<uint32_t, std::vector<std::string>> byRoot;
  for (uint32_t i = 0; i < r.size(); ++i) byRoot[u.find(i)].push_back(rows[i].ID);
  for (auto& [root, g] : byRoot) {
    if (g.size() < 2) continue;
    // Which member is the root depends on the order of the unions, so members and then groups are
    // sorted to make results comparable.
    std::sort(g.begin(), g.end());
    f.Groups.push_back(g);
  }
  std::sort(f.Groups.begin(), f.Groups.end());
  return f;
}

// Pairs come in no fixed order.
model::Findings sorted(model::Findings f) {
  // Compares all four fields, so pairs that tie are identical and their order cannot matter.
  std::sort(f.Pairs.begin(), f.Pairs.end(), [](const auto& x, const auto& y) {
    return std::tie(x.A, x.B, x.Score, x.Rules) < std::tie(y.A, y.B, y.Score, y.Rules);
  });
  return f;
}

// A ledger from small pools, so that records share keys often: vendor
// spellings of one name, numbers in series, with typos, too long to pack or
// missing, amounts a tax rate apart, unreadable dates.
// With few, one vendor spelling and two amounts, so that buckets outgrow the cap.
model::Corpus randomCorpus(uint64_t seed, size_t n, int vendorCount, int amountCount,
                           bool few = false) {
  std::mt19937_64 rng(seed);
  // A number from 0 to k - 1; k must not be 0.
  const auto pick = [&](size_t k) { return size_t(rng() % k); };
  const std::vector<std::string> spellings = {"{} Ltd", "{}", "{} LIMITED", "{} Widgets",
                                              "the {} co"};
  // The vendor's letter is counted up from A, so vendorCount should stay within 26.
  const auto vendor = [&] {
    std::string s = few ? spellings[1] : spellings[pick(spellings.size())];
    return s.replace(s.find("{}"), 2,
                     "Vendor" + std::string(1, char('A' + pick(size_t(vendorCount)))));
  };
  // Six kinds, equally likely. Case 4 gives nine texts such as AXB that have no final number and
  // often differ by one character; the default gives an empty number a third of the time.
  const auto number = [&]() -> std::string {
    switch (pick(6)) {
      case 0: return "INV-" + std::to_string(1000 + pick(40));
      case 1: return "inv 0" + std::to_string(1000 + pick(40));
      case 2: return "HOST-" + std::to_string(100 + pick(8));
      case 3: return "LONGNUMBER-000000" + std::to_string(123456789 + pick(5));
      case 4:
        return std::string(1, char('A' + pick(3))) + "X" + std::string(1, char('A' + pick(3)));
      default: return pick(3) == 0 ? "" : "PO" + std::to_string(pick(30));
    }
  };
  // 11000, 10500 and 12000 are 10000 plus 10, 5 and 20 percent. Two payments of 25125 make 50250,
  // exactly the tolerance limit of an invoice of 50000.
  const auto amount = [&]() -> int64_t {
    static const int64_t base[] = {
        10000, 11000, 10500, 12000, 25125, 50000, 0, -500, 9223372036854775807};
    if (few) return base[pick(2)];
    return pick(4) == 0 ? int64_t(pick(size_t(amountCount))) * 100 : base[pick(std::size(base))];
  };
  // Days stop at 28 so that every month has them, and months at 9 so that the fixed 0 before them
  // gives two digits.
  const auto date = [&]() -> std::string {
    if (pick(20) == 0) return "n/a";
    const int day = 1 + int(pick(28));
    return "2024-0" + std::to_string(1 + pick(9)) + (day < 10 ? "-0" : "-") + std::to_string(day);
  };
  model::Corpus c;
  for (size_t i = 0; i < n; ++i)
    c.Invoices.push_back({"I" + std::to_string(i), vendor(), number(), date(), amount()});
  for (size_t i = 0; i < n; ++i) {
    model::Payment p{"P" + std::to_string(i), vendor(), number(), date(), amount(), "ACH"};
    if (pick(3) == 0) {  // a payment of a known invoice
      const model::Invoice& inv = c.Invoices[pick(c.Invoices.size())];
      p.Vendor = inv.Vendor;
      p.InvoiceNo = inv.InvoiceNo;
      // Full amounts paid more than once overpay the invoice, while two halves of an even amount
      // settle it exactly.
      p.AmountCents = pick(2) == 0 ? inv.AmountCents : inv.AmountCents / 2;
    }
    c.Payments.push_back(std::move(p));
  }
  return c;
}

TEST(Reference, CandidatesAndSeriesOnRandomLists) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    // The last lists are large enough for buckets beyond the cap.
    const model::Corpus c =
        seed <= 4 ? randomCorpus(seed, 300, 8, 5) : randomCorpus(seed, 1000, 1, 5, true);
    recBuilder b;
    std::vector<rec> recs;
    for (const auto& p : c.Payments)
      recs.push_back(b.make(p.Vendor, p.InvoiceNo, p.Date, p.AmountCents));
    const std::vector<refRec> r = refRecs(c.Payments);
    const auto got = candidates(recs);
    EXPECT_EQ(pairSet(got.begin(), got.end()), refCandidates(r)) << seed;
    // The set hides repeats, so equal sizes show that the engine gives no pair twice.
    EXPECT_EQ(pairSet(got.begin(), got.end()).size(), got.size()) << seed;
    // Equal series numbers where the literal series keys are equal.
    const auto s = seriesKeys(recs);
    const auto want = refSeries(r);
    ASSERT_EQ(s.size(), want.size());
    for (size_t i = 0; i < s.size(); ++i) {
      ASSERT_EQ(s[i] >= 0, want[i].has_value()) << seed << " " << i;
      // The engine numbers its series and the reference names them by text, so only whether two
      // records share one can be compared. With j below i each pair is checked once.
      for (size_t j = 0; j < i; ++j) {
        if (want[i] && want[j]) {
          ASSERT_EQ(s[i] == s[j], *want[i] == *want[j]) << seed;
        }
      }
    }
  }
}

TEST(Reference, AuditsOnRandomLedgersAlsoTwoAtOnce) {
  for (uint64_t seed = 11; seed <= 16; ++seed) {
    const model::Corpus c =
        seed <= 14 ? randomCorpus(seed, 400, 6, 8) : randomCorpus(seed, 1000, 1, 8, true);
    const model::Findings wantPays = sorted(refAudit(c, c.Payments, true));
    const model::Findings wantInvs = sorted(refAudit(c, c.Invoices, false));
    // Without pairs the comparisons below would show little.
    ASSERT_FALSE(wantPays.Pairs.empty());
    EXPECT_EQ(sorted(AuditPayments(c)), wantPays) << seed;
    EXPECT_EQ(sorted(AuditInvoices(c)), wantInvs) << seed;
    // Audits share nothing between calls: two at once give the same, one
    // of them itself on two threads.
    Audits both[2];
    // Each thread writes its own element of both, and the join comes before either is read.
    std::thread t([&] { both[1] = AuditAll(c, 2); });
    both[0] = AuditAll(c, 1);
    t.join();
    for (const Audits& a : both) {
      EXPECT_EQ(sorted(a.Payments), wantPays) << seed;
      EXPECT_EQ(sorted(a.Invoices), wantInvs) << seed;
    }
  }
}

}  // namespace
}  // namespace qv::engine
