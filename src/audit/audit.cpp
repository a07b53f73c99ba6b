#include "audit/audit.h"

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
      registerMax.emplace(recon::registerKey(p->Vendor, p->InvoiceNo), 0);
      numbers.insert(norm::NormInv(p->InvoiceNo));
    }
  }
  if (!numbers.empty()) {
    std::string number;
    for (const auto& i : corpus.Invoices) {
      if (i.AmountCents <= 0) continue;
      number.resize(i.InvoiceNo.size());
      number.resize(norm::NormInvTo(i.InvoiceNo, number.data()));
      if (!numbers.count(number)) continue;
      auto it = registerMax.find(recon::registerKey(i.Vendor, i.InvoiceNo));
      if (it != registerMax.end() && i.AmountCents > it->second) it->second = i.AmountCents;
    }
  }

  RiskTables t;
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
        if (auto& v = t.Vendors[key]; v.empty()) v = vendor;
        numbers.insert(number);
      }
      // Everything beyond one legitimate record ...
      int64_t risk = sum - largest;
      // ... or, for payments of a register invoice, everything paid beyond it.
      if (isPayments && !members.empty()) {
        if (const model::Payment* p = payments[members.front()]) {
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

Run RunAudit(db::Store& store, int64_t company, bool save) {
  using clock = std::chrono::steady_clock;
  const auto since = [](clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t);
  };
  Run run;
  auto start = clock::now();
  const model::Corpus corpus = store.LoadCorpus(company, false);
  run.Load = since(start);
  run.Invoices = int64_t(corpus.Invoices.size());
  run.Payments = int64_t(corpus.Payments.size());
  start = clock::now();
  engine::Audits found = engine::AuditAll(corpus);
  run.Pay = std::move(found.Payments);
  run.Inv = std::move(found.Invoices);
  run.Elapsed = since(start);
  start = clock::now();
  run.Risk = AtRisk(corpus, run.Pay, run.Inv);
  if (save)
    run.Saved = store.SaveRun(company, run.Pay, run.Inv, run.Risk.Amounts, run.Risk.Vendors,
                              run.Risk.InvoiceNos);
  run.Save = since(start);
  return run;
}

}  // namespace qv::audit
