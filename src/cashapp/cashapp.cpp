#include "cashapp/cashapp.h"

#include <algorithm>
#include <unordered_map>

#include "norm/norm.h"

namespace qv::cashapp {

namespace {

int64_t add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

// Invoices grouped by canonical customer, each group in date order (list
// order among equal dates), with balances held per invoice ID.
class Ledger {
 public:
  explicit Ledger(const std::vector<model::ARInvoice>& inv) : inv_(inv) {
    slot_.resize(inv.size());
    normNo_.resize(inv.size());
    std::unordered_map<std::string, uint32_t> slotOf;
    std::unordered_map<std::string, uint32_t> canonCache;
    for (size_t i = 0; i < inv.size(); ++i) {
      auto [it, fresh] = slotOf.try_emplace(inv[i].ID, uint32_t(balance_.size()));
      if (fresh) balance_.push_back(0);
      slot_[i] = it->second;
      balance_[slot_[i]] = inv[i].AmountCents;  // the last invoice of an ID sets the start
      normNo_[i] = norm::NormInv(inv[i].InvoiceNo);
      const uint32_t g = groupOf(inv[i].Customer, canonCache, true);
      groups_[g].push_back(uint32_t(i));
    }
    for (auto& g : groups_) {
      std::stable_sort(g.begin(), g.end(),
                       [&](uint32_t a, uint32_t b) { return inv_[a].Date < inv_[b].Date; });
    }
  }

  // The customer's group, or nullptr when no invoice has that customer.
  const std::vector<uint32_t>* group(const std::string& customer) {
    const uint32_t g = groupOf(customer, receiptCanon_, false);
    return g == kNone ? nullptr : &groups_[g];
  }

  int64_t& balance(uint32_t i) { return balance_[slot_[i]]; }
  const std::string& normNo(uint32_t i) const { return normNo_[i]; }
  const model::ARInvoice& invoice(uint32_t i) const { return inv_[i]; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Canonicalises each distinct customer text once; cache maps the text as
  // written to its group.
  uint32_t groupOf(const std::string& customer, std::unordered_map<std::string, uint32_t>& cache,
                   bool create) {
    auto hit = cache.find(customer);
    if (hit != cache.end()) return hit->second;
    std::string canon = norm::CanonVendor(customer);
    uint32_t g = kNone;
    auto it = groupIndex_.find(canon);
    if (it != groupIndex_.end()) {
      g = it->second;
    } else if (create) {
      g = uint32_t(groups_.size());
      groups_.emplace_back();
      groupIndex_.emplace(std::move(canon), g);
    }
    cache.emplace(customer, g);
    return g;
  }

  const std::vector<model::ARInvoice>& inv_;
  std::vector<uint32_t> slot_;
  std::vector<int64_t> balance_;
  std::vector<std::string> normNo_;
  std::unordered_map<std::string, uint32_t> groupIndex_;
  std::vector<std::vector<uint32_t>> groups_;
  std::unordered_map<std::string, uint32_t> receiptCanon_;
};

// First pair (i, j), i < j, in candidate order whose balances add up to amount,
// found through the candidates sorted by balance instead of trying every pair.
std::optional<std::pair<size_t, size_t>> findSplit(const std::vector<int64_t>& bal, int64_t amount,
                                                   std::vector<std::pair<int64_t, size_t>>& byBal) {
  byBal.clear();
  for (size_t i = 0; i < bal.size(); ++i) byBal.emplace_back(bal[i], i);
  std::sort(byBal.begin(), byBal.end());
  for (size_t i = 0; i + 1 < bal.size(); ++i) {
    // The partner must be exact: a sum beyond 64 bits never equals the amount.
    const __int128 want = __int128(amount) - bal[i];
    if (want < INT64_MIN || want > INT64_MAX) continue;
    auto it = std::lower_bound(byBal.begin(), byBal.end(), std::pair<int64_t, size_t>(int64_t(want), i + 1));
    if (it != byBal.end() && it->first == int64_t(want)) return std::pair(i, it->second);
  }
  return std::nullopt;
}

}  // namespace

void to_json(util::Json& j, const Application& a) {
  j = util::Json{{"receiptId", a.ReceiptID},   {"customer", a.Customer},
                 {"invoiceIds", a.InvoiceIDs}, {"invoiceNos", a.InvoiceNos},
                 {"appliedCents", a.Applied},  {"rule", a.Rule},
                 {"detail", a.Detail}};
}

util::Json toJson(const Application& a) {
  util::Json j;
  to_json(j, a);
  return j;
}

void to_json(util::Json& j, const OpenItem& o) {
  j = util::Json{{"invoiceId", o.InvoiceID},   {"customer", o.Customer},
                 {"invoiceNo", o.InvoiceNo},   {"date", o.Date},
                 {"originalCents", o.Original}, {"remainingCents", o.Remaining}};
}

util::Json toJson(const OpenItem& o) {
  util::Json j;
  to_json(j, o);
  return j;
}

Report Apply(const std::vector<model::ARInvoice>& invoices,
             const std::vector<model::Receipt>& receipts) {
  Report r;
  Ledger ledger(invoices);

  std::vector<const model::Receipt*> order;
  order.reserve(receipts.size());
  for (const auto& rc : receipts) order.push_back(&rc);
  std::stable_sort(order.begin(), order.end(), [](const model::Receipt* a, const model::Receipt* b) {
    if (a->Date != b->Date) return a->Date < b->Date;
    return a->ID < b->ID;
  });

  std::vector<Application> apps;
  std::vector<model::Receipt> unapplied;
  std::vector<uint32_t> cand;
  std::vector<int64_t> bal;
  std::vector<std::pair<int64_t, size_t>> scratch;

  const auto apply = [&](const model::Receipt& rc, std::string_view rule, std::string_view detail,
                         std::initializer_list<uint32_t> targets) {
    __int128 open = 0;
    for (uint32_t t : targets) open += ledger.balance(t);
    Application a{rc.ID, rc.Customer, {}, {}, rc.AmountCents, std::string(rule), std::string(detail)};
    if (open < rc.AmountCents) {
      a.Applied = int64_t(open);  // below a positive receipt amount, so it fits
      a.Detail += kOverpaymentSuffix;
    }
    int64_t rest = a.Applied;
    for (uint32_t t : targets) {
      int64_t& b = ledger.balance(t);
      const int64_t share = std::min(rest, b);
      b = sub(b, share);
      rest -= share;
      a.InvoiceIDs.push_back(ledger.invoice(t).ID);
      a.InvoiceNos.push_back(ledger.invoice(t).InvoiceNo);
      if (rest == 0) break;
    }
    r.TotalApplied = add(r.TotalApplied, a.Applied);
    ++r.CountsByRule[a.Rule];
    apps.push_back(std::move(a));
  };

  for (const model::Receipt* rp : order) {
    const model::Receipt& rc = *rp;
    const int64_t amt = rc.AmountCents;
    r.TotalReceived = add(r.TotalReceived, amt);

    cand.clear();
    bal.clear();
    if (const auto* g = ledger.group(rc.Customer)) {
      for (uint32_t i : *g) {
        const int64_t b = ledger.balance(i);
        if (b > 0) {
          cand.push_back(i);
          bal.push_back(b);
        }
      }
    }

    if (!rc.Reference.empty() && !cand.empty()) {
      const std::string ref = norm::NormInv(rc.Reference);
      auto hit = std::find_if(cand.begin(), cand.end(),
                              [&](uint32_t i) { return ledger.normNo(i) == ref; });
      if (hit != cand.end()) {
        const bool exact = ledger.balance(*hit) == amt;
        apply(rc, exact ? kRefExact : kRefPartial, exact ? kDetailRefExact : kDetailRefPartial,
              {*hit});
        continue;
      }
    }

    if (auto pair = findSplit(bal, amt, scratch)) {
      apply(rc, kSplit, kDetailSplit, {cand[pair->first], cand[pair->second]});
      continue;
    }

    // One pass counts both the exact and the within-1% candidates.
    size_t exactN = 0, tolN = 0, exactAt = 0, tolAt = 0;
    for (size_t k = 0; k < cand.size(); ++k) {
      const __int128 d = bal[k] > amt ? __int128(bal[k]) - amt : __int128(amt) - bal[k];
      if (d == 0) {
        if (exactN++ == 0) exactAt = k;
      } else if (__int128(bal[k]) >= 100 * d) {
        if (tolN++ == 0) tolAt = k;
      }
    }
    if (exactN == 1) {
      apply(rc, kAmountCustomer, kDetailAmountCustomer, {cand[exactAt]});
    } else if (tolN == 1) {
      apply(rc, kTolerance, kDetailTolerance, {cand[tolAt]});
    } else {
      unapplied.push_back(rc);
    }
  }
  r.TotalUnapplied = sub(r.TotalReceived, r.TotalApplied);

  std::vector<OpenItem> open;
  for (uint32_t i = 0; i < invoices.size(); ++i) {
    const int64_t b = ledger.balance(i);
    if (b <= 0) continue;
    const auto& inv = invoices[i];
    open.push_back(OpenItem{inv.ID, inv.Customer, inv.InvoiceNo, inv.Date, inv.AmountCents, b});
  }
  std::stable_sort(open.begin(), open.end(),
                   [](const OpenItem& a, const OpenItem& b) { return a.Date < b.Date; });

  if (!apps.empty()) r.Applications = std::move(apps);
  if (!unapplied.empty()) r.Unapplied = std::move(unapplied);
  if (!open.empty()) r.OpenInvoices = std::move(open);
  return r;
}

}  // namespace qv::cashapp
