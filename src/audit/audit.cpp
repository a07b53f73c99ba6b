#include "audit/audit.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/engine.h"
#include "recon/recon.h"

namespace qv::audit {

RiskTables AtRisk(const model::Corpus& corpus, const model::Findings& pay,
                  const model::Findings& inv) {
  std::unordered_map<std::string, const model::Payment*> payments;
  for (const auto& p : corpus.Payments) payments[p.ID] = &p;
  std::unordered_map<std::string, const model::Invoice*> invoices;
  for (const auto& i : corpus.Invoices) invoices[i.ID] = &i;

  // Largest positive invoiced amount per register key.
  std::unordered_map<std::string, int64_t> registerMax;
  for (const auto& i : corpus.Invoices) {
    if (i.AmountCents <= 0) continue;
    auto [it, fresh] = registerMax.try_emplace(recon::registerKey(i.Vendor, i.InvoiceNo), i.AmountCents);
    if (!fresh && i.AmountCents > it->second) it->second = i.AmountCents;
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
          if (auto it = payments.find(id); it != payments.end())
            amount = it->second->AmountCents, vendor = it->second->Vendor,
            number = it->second->InvoiceNo;
        } else if (auto it = invoices.find(id); it != invoices.end()) {
          amount = it->second->AmountCents, vendor = it->second->Vendor,
          number = it->second->InvoiceNo;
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
        if (auto it = payments.find(members.front()); it != payments.end()) {
          auto reg = registerMax.find(recon::registerKey(it->second->Vendor, it->second->InvoiceNo));
          if (reg != registerMax.end() && sum > reg->second) risk = sum - reg->second;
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
  const model::Corpus corpus = store.LoadCorpus(company);
  Run run;
  run.Invoices = int64_t(corpus.Invoices.size());
  run.Payments = int64_t(corpus.Payments.size());
  const auto start = std::chrono::steady_clock::now();
  engine::Audits found = engine::AuditAll(corpus);
  run.Pay = std::move(found.Payments);
  run.Inv = std::move(found.Invoices);
  run.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  run.Risk = AtRisk(corpus, run.Pay, run.Inv);
  if (save)
    run.Saved = store.SaveRun(company, run.Pay, run.Inv, run.Risk.Amounts, run.Risk.Vendors,
                              run.Risk.InvoiceNos);
  return run;
}

}  // namespace qv::audit
