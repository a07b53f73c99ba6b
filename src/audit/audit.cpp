/*
 * Audits one company's records for duplicates and puts an amount at risk on each group found.
 * RunAudit loads the corpus, lets the engine find pairs and groups, takes out what reviewers have
 * suppressed and only then prices what is left. The order matters because the risk tables are
 * keyed by a group's kind and members, so groups must not change once they are priced. Vendor
 * master findings come from a separate check and are reshaped into rows that are saved with the
 * same run. Suppressions are written through the store's Review, and a later run reads the active
 * ones from there.
 */
#include "audit/audit.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine.h"
#include "norm/norm.h"
#include "recon/recon.h"

namespace qv::audit {

// The lookup maps are seeded with the ids the groups name and then filled in one pass over the
// records. Their keys view strings inside pay and inv, and their values point into corpus, so none
// of these may change meanwhile. An id with no record stays null and counts as amount 0.
RiskTables AtRisk(const model::Corpus& corpus, const model::Findings& pay,
                  const model::Findings& inv) {
  // Only the records the groups name are looked at: a few thousand among
  // hundreds of thousands. A later record with the same id replaces an earlier.
  std::unordered_map<std::string_view, const model::Payment*> payments;
  for (const auto& g : pay.Groups)
    for (const auto& id : g) payments.emplace(id, nullptr);
  for (const auto& p : corpus.Payments)
    if (auto it = payments.find(p.ID); it != payments.end()) it->second = &p;
  std::unordered_map<std::string_view, const model::Invoice*> invoices;
  for (const auto& g : inv.Groups)
    for (const auto& id : g) invoices.emplace(id, nullptr);
  for (const auto& i : corpus.Invoices)
    if (auto it = invoices.find(i.ID); it != invoices.end()) it->second = &i;

  // Largest positive invoiced amount (0: none) of the register keys of the
  // payment groups' first members. The cheap invoice-number form screens the
  // register before any vendor name is canonicalised.
  std::unordered_map<std::string, int64_t> registerMax;
  std::unordered_set<std::string> numbers;
  for (const auto& g : pay.Groups) {
    if (g.empty()) continue;
    if (const model::Payment* p = payments[g.front()]) {
      // Starts at 0, meaning no register amount known; the scan below only ever raises it.
      registerMax.emplace(recon::registerKey(p->Vendor, p->InvoiceNo), 0);
      numbers.insert(norm::NormInv(p->InvoiceNo));
    }
  }
  if (!numbers.empty()) {
    std::string number;
    for (const auto& i : corpus.Invoices) {
      if (i.AmountCents <= 0) continue;
      // The buffer is reused across invoices to avoid an allocation for each. It is first sized to
      // the raw number to give NormInvTo room, then cut to the length returned, which relies on
      // the normal form never being longer than its input.
      number.resize(i.InvoiceNo.size());
      number.resize(norm::NormInvTo(i.InvoiceNo, number.data()));
      if (!numbers.count(number)) continue;
      // An equal number is not yet a match: the same number from another vendor gives a key that
      // is not in the map.
      auto it = registerMax.find(recon::registerKey(i.Vendor, i.InvoiceNo));
      if (it != registerMax.end() && i.AmountCents > it->second) it->second = i.AmountCents;
    }
  }

  RiskTables t;
  // One walk serves both kinds: isPayments picks the record map, and kind goes into the group key.
  const auto walk = [&](const model::Findings& f, const std::string& kind, bool isPayments) {
    for (const auto& members : f.Groups) {
      const std::string key = db::GroupKey(kind, members);
      int64_t sum = 0, largest = 0;
      std::set<std::string> numbers;
      for (const auto& id : members) {
        int64_t amount = 0;
        std::string vendor, number;
        if (isPayments) {
          if (const model::Payment* p = payments[id])
            amount = p->AmountCents, vendor = p->Vendor, number = p->InvoiceNo;
        } else if (const model::Invoice* i = invoices[id]) {
          amount = i->AmountCents, vendor = i->Vendor, number = i->InvoiceNo;
        }
        sum += amount;
        largest = std::max(largest, amount);
        // The group shows the first vendor name that is not empty.
        if (auto& v = t.Vendors[key]; v.empty()) v = vendor;
        numbers.insert(number);
      }
      // Everything beyond one legitimate record ...
      int64_t risk = sum - largest;
      // ... or, for payments of a register invoice, everything paid beyond it.
      if (isPayments && !members.empty()) {
        if (const model::Payment* p = payments[members.front()]) {
          // The first member's register key stands for the whole group. Payments of 500 and 500
          // put 500 at risk; against a register amount of 800 that becomes 1000 - 800 = 200. With
          // a register amount of 1200, or none, the 500 stands.
          const int64_t reg = registerMax[recon::registerKey(p->Vendor, p->InvoiceNo)];
          if (reg > 0 && sum > reg) risk = sum - reg;
        }
      }
      t.Amounts[key] = risk;
      std::string text;
      bool first = true;
      for (const auto& n : numbers) {
        if (!first) text += ", ";
        first = false;
        text += n;
      }
      t.InvoiceNos[key] = text;
    }
  };
  walk(pay, "payments", true);
  walk(inv, "invoices", false);
  return t;
}

namespace {

// Union-find over the members of one group.
struct members {
  // Index of each member's parent; a root is its own parent. It must be filled that way before
  // find is called, or the loop there has no place to stop.
  std::vector<size_t> up;
  // Each step also points the node at its grandparent, which shortens later walks: with 0 to 1 to
  // 2 to 3, find(0) returns 3 and leaves 0 pointing at 2.
  size_t find(size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  }
};

// Drops the pairs a suppression covers and splits each group into what its
// remaining pairs still join; members left alone leave the findings.
void applyTo(model::Findings& f, const std::set<std::pair<std::string, std::string>>& pairs,
             const std::set<std::string>& vendors,
             const std::unordered_map<std::string, std::string>& vendorOf) {
  const auto excluded = [&](const std::string& id) {
    if (vendors.empty()) return false;
    auto it = vendorOf.find(id);
    return it != vendorOf.end() && vendors.count(it->second);
  };
  std::vector<model::FindingPair> kept;
  std::unordered_set<std::string> touched;  // members of a dropped pair
  for (auto& p : f.Pairs) {
    // The smaller id goes first, by string order, so a pair matches whichever way round the engine
    // reports it: P9 and P10 are looked up as P10, P9. Entries in pairs must have the same order.
    const auto key = p.A < p.B ? std::pair(p.A, p.B) : std::pair(p.B, p.A);
    if (pairs.count(key) || excluded(p.A) || excluded(p.B)) {
      touched.insert(p.A);
      touched.insert(p.B);
      continue;
    }
    kept.push_back(std::move(p));
  }
  // The index below views the id strings in this list, so the list must be final before the index
  // is built.
  f.Pairs = std::move(kept);
  if (touched.empty()) return;

  std::unordered_map<std::string_view, std::vector<size_t>> pairsOf;
  for (size_t i = 0; i < f.Pairs.size(); ++i) {
    pairsOf[f.Pairs[i].A].push_back(i);
    pairsOf[f.Pairs[i].B].push_back(i);
  }
  std::vector<std::vector<std::string>> groups;
  for (auto& g : f.Groups) {
    // A group with no member in a dropped pair cannot have come apart, so it passes through whole.
    if (std::none_of(g.begin(), g.end(), [&](const std::string& m) { return touched.count(m); })) {
      groups.push_back(std::move(g));
      continue;
    }
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < g.size(); ++i) at.emplace(g[i], i);
    members u{std::vector<size_t>(g.size())};
    for (size_t i = 0; i < g.size(); ++i) u.up[i] = i;
    for (size_t i = 0; i < g.size(); ++i) {
      auto it = pairsOf.find(g[i]);
      if (it == pairsOf.end()) continue;
      for (size_t p : it->second) {
        // Pairs reaching outside this group are ignored. Each pair inside it is met from both
        // ends, and the second join changes nothing. In a group A, B, C with all three pairs,
        // dropping A-B leaves it whole through C; dropping A-C as well leaves B and C, and A goes.
        auto a = at.find(f.Pairs[p].A), b = at.find(f.Pairs[p].B);
        if (a != at.end() && b != at.end()) u.up[u.find(a->second)] = u.find(b->second);
      }
    }
    // Components in the order of their first member.
    std::vector<std::vector<std::string>> parts;
    std::unordered_map<size_t, size_t> partOf;
    for (size_t i = 0; i < g.size(); ++i) {
      auto [it, fresh] = partOf.try_emplace(u.find(i), parts.size());
      if (fresh) parts.emplace_back();
      parts[it->second].push_back(g[i]);
    }
    for (auto& p : parts)
      if (p.size() > 1) groups.push_back(std::move(p));
  }
  f.Groups = std::move(groups);
}

// Canonical vendor of every record in a pair of f (none when no vendor is excluded).
template <class R>
std::unordered_map<std::string, std::string> vendorsOf(const model::Findings& f,
                                                       const std::vector<R>& records,
                                                       const std::set<std::string>& vendors) {
  // Only ids that occur in a pair are entered, so the canonical form is worked out for those few
  // records and not for the whole corpus.
  std::unordered_map<std::string, std::string> out;
  if (vendors.empty()) return out;
  for (const auto& p : f.Pairs) {
    out.emplace(p.A, "");
    out.emplace(p.B, "");
  }
  for (const R& r : records)
    if (auto it = out.find(r.ID); it != out.end()) it->second = norm::CanonVendor(r.Vendor);
  return out;
}

}  // namespace

// A vendor suppression covers payments and invoices alike, while a pair counts only for its own
// record kind. Vendor entries are compared with canonical names, so they must be stored in that
// form. With nothing active the findings are left as they are.
void ApplySuppressions(const model::Corpus& corpus, const std::vector<db::Suppression>& active,
                       model::Findings& pay, model::Findings& inv) {
  std::set<std::pair<std::string, std::string>> payPairs, invPairs;
  std::set<std::string> vendors;
  for (const auto& s : active) {
    if (s.Kind == "vendor")
      vendors.insert(s.A);
    else if (s.RecordKind == "payments")
      payPairs.emplace(s.A, s.B);
    else if (s.RecordKind == "invoices")
      invPairs.emplace(s.A, s.B);
  }
  if (payPairs.empty() && invPairs.empty() && vendors.empty()) return;
  applyTo(pay, payPairs, vendors, vendorsOf(pay, corpus.Payments, vendors));
  applyTo(inv, invPairs, vendors, vendorsOf(inv, corpus.Invoices, vendors));
}

// The name is copied out at once because getpwuid returns storage that a later call may overwrite.
// A user with no passwd entry is named by number, such as "uid 1000".
std::string Reviewer() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

// The kind has to be "payments" or "invoices": ApplySuppressions passes over a pair of any other
// record kind.
int64_t SuppressPair(db::Store& store, int64_t company, const std::string& kind,
                     const std::string& a, const std::string& b, const std::string& note) {
  db::Suppression s;
  s.Kind = "pair";
  s.RecordKind = kind;
  s.A = a;
  s.B = b;
  s.Label = a + " ↔ " + b;
  s.Note = note;
  s.Who = Reviewer();
  return store.Review().Suppress(company, std::move(s));
}

// A holds the canonical name, which is what a run compares; Label keeps the name as it was given.
int64_t SuppressVendor(db::Store& store, int64_t company, const std::string& vendor,
                       const std::string& note) {
  db::Suppression s;
  s.Kind = "vendor";
  s.A = norm::CanonVendor(vendor);
  s.Label = vendor;
  s.Note = note;
  s.Who = Reviewer();
  return store.Review().Suppress(company, std::move(s));
}

bool LiftSuppression(db::Store& store, int64_t company, int64_t id, const std::string& note) {
  return store.Review().Lift(company, id, note, Reviewer());
}

std::vector<db::FindingRow> VendorRows(const std::vector<vendorcheck::Finding>& found) {
  // The whole rule fired: vendor findings carry no graded score.
  constexpr int kVendorScore = 100;
  std::vector<db::FindingRow> rows;
  rows.reserve(found.size());
  for (const auto& f : found) {
    db::FindingRow r;
    r.Kind = "vendors";
    r.Members = vendorcheck::Members(f);
    // The rule joins the key but not the row's members, so the key tells apart two rules that fire
    // on the same vendors.
    std::vector<std::string> keyed = r.Members;
    keyed.push_back(f.Rule);
    r.GroupKey = db::GroupKey(r.Kind, keyed);
    // A pair has two places, so a finding with fewer members leaves the rest empty: V7 alone gives
    // V7 and an empty id.
    r.Pairs.push_back({r.Members.empty() ? "" : r.Members[0],
                       r.Members.size() > 1 ? r.Members[1] : "",
                       kVendorScore,
                       {f.Rule}});
    r.MaxScore = kVendorScore;
    r.AmountAtRisk = f.AmountCents;
    r.Vendor = f.Name;
    r.Evidence = f.Evidence;
    rows.push_back(std::move(r));
  }
  return rows;
}

Run RunAudit(db::Store& store, int64_t company, bool save) {
  using clock = std::chrono::steady_clock;
  const auto since = [](clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t);
  };
  Run run;
  auto start = clock::now();
  const model::Corpus corpus = store.Records().LoadCorpus(company, false);
  run.Load = since(start);
  run.Invoices = int64_t(corpus.Invoices.size());
  run.Payments = int64_t(corpus.Payments.size());
  start = clock::now();
  engine::Audits found = engine::AuditAll(corpus);
  run.Pay = std::move(found.Payments);
  run.Inv = std::move(found.Invoices);
  run.Elapsed = since(start);
  start = clock::now();
  // Must come before AtRisk, or amounts would be worked out for groups that are then split or
  // dropped. Vendor findings are not touched by suppressions here.
  ApplySuppressions(corpus, store.Review().Suppressions(company), run.Pay, run.Inv);
  run.Risk = AtRisk(corpus, run.Pay, run.Inv);
  const std::vector<model::Vendor> vendors = store.Records().LoadVendors(company);
  run.Vendors = int64_t(vendors.size());
  if (!vendors.empty())
    run.VendorFindings =
        vendorcheck::Check(vendors, store.Records().LoadBankChanges(company), corpus.Payments);
  if (save)
    run.Saved = store.Runs().SaveRun(company, run.Pay, run.Inv, run.Risk.Amounts, run.Risk.Vendors,
                                     run.Risk.InvoiceNos, VendorRows(run.VendorFindings));
  // Covers everything since the engine finished: suppressions, pricing and the vendor check as
  // well as the write, so it is not zero when nothing is saved.
  run.Save = since(start);
  return run;
}

}  // namespace qv::audit
