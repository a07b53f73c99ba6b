#include "engine/engine.h"
#include "engine/group.h"
#include "engine/internal.h"
#include "norm/norm.h"

namespace qv::engine {

namespace {

template <class R>
std::vector<rec> makeRecs(recBuilder& b, const std::vector<R>& rows) {
  std::vector<rec> recs;
  recs.reserve(rows.size());
  for (const R& r : rows) recs.push_back(b.make(r.ID, r.Vendor, r.InvoiceNo, r.Date, r.AmountCents));
  return recs;
}

model::FindingPair findingPair(const rec& a, const rec& b, int points, std::vector<std::string> rules) {
  return model::FindingPair{std::string(a.id), std::string(b.id), points, std::move(rules)};
}

// Scores the candidate pairs that are not two members of one recurring
// series, and joins those that reach the threshold and that keep (returns
// true from) the extra filter.
template <class Keep>
void scoreCandidates(const std::vector<rec>& recs, uf& u, std::vector<model::FindingPair>& pairs,
                     Keep keep) {
  const std::vector<int32_t> series = seriesKeys(recs);
  for (const auto& [i, j] : candidates(recs)) {
    const rec &a = recs[i], &b = recs[j];
    if (series[i] >= 0 && series[i] == series[j] && a.invNorm != b.invNorm) continue;
    const score s = scorePair(a, b);
    if (s.points < kMinScore) continue;
    if (!keep(i, j)) continue;
    u.unite(i, j);
    pairs.push_back(findingPair(a, b, s.points, s.codes()));
  }
}

// Payments within this much of the register amount are instalments, not an
// overpayment: amount × 1.005 in exact integer arithmetic.
__int128 tolerance(int64_t registerAmount) { return __int128(registerAmount) * 1005 / 1000; }

}  // namespace

model::Findings AuditPayments(const model::Corpus& corpus) {
  recBuilder b;
  const std::vector<rec> recs = makeRecs(b, corpus.Payments);
  const uint32_t np = uint32_t(recs.size());

  // Register keys (canonical vendor and normalised number) of the invoices,
  // which follow the payments in one key table.
  struct regInv {
    uint32_t vendorKey;
    std::string invNorm;
    uint64_t invHash;
    int64_t amount;
  };
  std::vector<regInv> invs;
  invs.reserve(corpus.Invoices.size());
  for (const model::Invoice& inv : corpus.Invoices) {
    std::string n = norm::NormInv(inv.InvoiceNo);
    const uint64_t h = hashText(n);
    invs.push_back({b.vendorKeys(inv.Vendor).second, std::move(n), h, inv.AmountCents});
  }
  grouper g;
  g.reserve(recs.size() + invs.size());
  for (uint32_t i = 0; i < np; ++i) g.add(hashKey(0, recs[i].vendorKey, recs[i].invHash, 0), i);
  for (uint32_t i = 0; i < invs.size(); ++i) g.add(hashKey(0, invs[i].vendorKey, invs[i].invHash, 0), np + i);
  const auto keyOf = [&](uint32_t x) -> std::pair<uint32_t, std::string_view> {
    if (x < np) return {recs[x].vendorKey, recs[x].invNorm};
    return {invs[x - np].vendorKey, invs[x - np].invNorm};
  };

  // Per payment: the register amount of its key (0 when none) and the total
  // paid on the key. Keys that are overpaid keep their payments' positions.
  std::vector<int64_t> registerAmt(np, 0);
  std::vector<__int128> paid(np, 0);
  std::vector<uint32_t> overpaid, overpaidStart;
  int64_t orphans = 0;
  g.forEach([&](uint32_t x, uint32_t y) { return keyOf(x) == keyOf(y); },
            [&](const uint32_t* m, size_t cnt) {
              if (m[0] >= np) return;  // invoices only: nothing was paid on it
              int64_t reg = 0;
              __int128 total = 0;
              size_t payments = 0;
              for (size_t k = 0; k < cnt; ++k) {
                if (m[k] < np) {
                  total += recs[m[k]].amount;
                  ++payments;
                } else if (invs[m[k] - np].amount > reg) {
                  reg = invs[m[k] - np].amount;
                }
              }
              if (reg == 0) orphans += int64_t(payments);
              for (size_t k = 0; k < payments; ++k) {
                registerAmt[m[k]] = reg;
                paid[m[k]] = total;
              }
              if (reg > 0 && payments >= 2 && total > tolerance(reg)) {
                overpaidStart.push_back(uint32_t(overpaid.size()));
                overpaid.insert(overpaid.end(), m, m + payments);
              }
            });
  overpaidStart.push_back(uint32_t(overpaid.size()));

  model::Findings f;
  f.Kind = "payments";
  uf u = newUF(np);
  scoreCandidates(recs, u, f.Pairs, [&](uint32_t i, uint32_t j) {
    const rec &a = recs[i], &c = recs[j];
    const bool sameKey = a.vendorKey == c.vendorKey && a.invNorm == c.invNorm;
    // Payments of one invoice that stay within it are instalments.
    return !(sameKey && registerAmt[i] > 0 && paid[i] <= tolerance(registerAmt[i]));
  });

  // Join the payments of every overpaid invoice with the fewest extra pairs:
  // each one not yet connected to the key's first payment is joined to it,
  // which is what comparing every two of them in order comes to.
  for (size_t k = 0; k + 1 < overpaidStart.size(); ++k) {
    const uint32_t* m = overpaid.data() + overpaidStart[k];
    const size_t cnt = overpaidStart[k + 1] - overpaidStart[k];
    for (size_t j = 1; j < cnt; ++j) {
      if (u.find(m[0]) == u.find(m[j])) continue;
      u.unite(m[0], m[j]);
      f.Pairs.push_back(findingPair(recs[m[0]], recs[m[j]], kOverpaidScore,
                                    {std::string(RuleTable[size_t(rule::GROUP_OVERPAID_VS_REGISTER)].code)}));
    }
  }

  f.OrphanPayments = orphans;
  f.Groups = groupsFrom(u, recs);
  return f;
}

model::Findings AuditInvoices(const model::Corpus& corpus) {
  recBuilder b;
  const std::vector<rec> recs = makeRecs(b, corpus.Invoices);
  model::Findings f;
  f.Kind = "invoices";
  uf u = newUF(recs.size());
  scoreCandidates(recs, u, f.Pairs, [](uint32_t, uint32_t) { return true; });
  f.Groups = groupsFrom(u, recs);
  return f;
}

}  // namespace qv::engine
