/*
 * Applies customer receipts to open invoices and reports the applications, the receipts left over
 * and the balances still open. Ledger groups the invoices by canonical customer and keeps one
 * balance per invoice ID. Apply takes the receipts by date and ID, gathers the customer's invoices
 * with a positive balance and tries reference, split, exact amount and tolerance in turn. Each
 * application changes the ledger at once, so a receipt sees what earlier ones left and the
 * processing order affects the result.
 */
#include "cashapp/cashapp.h"

#include <algorithm>
#include <unordered_map>

#include "model/money.h"
#include "norm/norm.h"
#include "util/intern.h"
#include "util/json.h"

namespace qv::cashapp {

namespace {

using model::addCents;
using model::subCents;

// Invoices grouped by canonical customer, each group in date order (list
// order among equal dates), with balances held per invoice ID. Balance slots
// are numbered group by group so that a group's balances lie together.
class Ledger {
 public:
  // Works in passes whose order matters. All starting balances must be known before slots copy
  // them, since a later row may replace an earlier one: amounts 100 and 300 under one ID start it
  // at 300. Groups must be sorted before slots are numbered, so that balances lie in the order
  // they are read.
  explicit Ledger(const std::vector<model::ARInvoice>& inv, size_t receipts)
      : inv_(inv), texts_(inv.size() / 4 + receipts / 4) {
    std::vector<uint32_t> idOf(inv.size());
    util::Interner ids(inv.size());
    std::vector<int64_t> start;
    for (size_t i = 0; i < inv.size(); ++i) {
      const auto [id, fresh] = ids.id(inv[i].ID);
      // The indexing relies on fresh ids being handed out as 0, 1, 2 and so on: one new entry then
      // makes start[id] valid.
      if (fresh) start.push_back(0);
      start[id] = inv[i].AmountCents;  // the last invoice of an ID sets the start
      idOf[i] = id;
      // Slot and hash are placeholders here and are filled in by the later passes.
      groups_[group(inv[i].Customer, true)].push_back({uint32_t(i), 0, 0});
    }
    // UINT32_MAX marks an ID without a slot. Rows that share an ID get the same slot even when
    // they belong to different customers.
    std::vector<uint32_t> slotOfId(start.size(), UINT32_MAX);
    for (auto& g : groups_) {
      std::stable_sort(g.begin(), g.end(), [&](const Member& a, const Member& b) {
        return inv_[a.inv].Date < inv_[b.inv].Date;
      });
      for (Member& m : g) {
        uint32_t& slot = slotOfId[idOf[m.inv]];
        if (slot == UINT32_MAX) {
          slot = uint32_t(balance_.size());
          balance_.push_back(start[idOf[m.inv]]);
        }
        m.slot = slot;
      }
    }
    slot_.resize(inv.size());
    for (const auto& g : groups_) {
      for (const Member& m : g) slot_[m.inv] = m.slot;
    }
    normNo_.resize(inv.size());
    for (size_t i = 0; i < inv.size(); ++i) normNo_[i] = norm::NormInv(inv[i].InvoiceNo);
    for (auto& g : groups_) {
      for (Member& m : g) m.noHash = std::hash<std::string>()(normNo_[m.inv]);
    }
  }

  // An invoice of a group: its position, its balance slot and the hash of
  // its normalised number, so that reference look-ups stay inside the group.
  struct Member {
    uint32_t inv, slot;
    uint64_t noHash;
  };

  // The customer's invoices, or nullptr when no invoice has that customer.
  const std::vector<Member>* members(const std::string& customer) {
    // A look-up adds no group, so groups_ does not grow and the returned pointer stays valid
    // between receipts.
    const uint32_t g = group(customer, false);
    return g == kNone ? nullptr : &groups_[g];
  }

  int64_t& balance(const Member& m) { return balance_[m.slot]; }
  int64_t balanceOf(uint32_t inv) const { return balance_[slot_[inv]]; }
  const std::string& normNo(uint32_t i) const { return normNo_[i]; }
  const model::ARInvoice& invoice(uint32_t i) const { return inv_[i]; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The group of a customer text; each distinct text is canonicalised once.
  uint32_t group(const std::string& customer, bool create) {
    // Works in two steps: the raw text leads to a remembered group number, and only a text without
    // one is canonicalised and looked up by its canonical form. Two spellings of a customer thus
    // get two text ids but one group.
    const auto [t, fresh] = texts_.id(customer);
    if (fresh) textGroup_.push_back(kNone);
    uint32_t& g = textGroup_[t];
    if (g != kNone) return g;
    // This shortcut relies on the constructor creating every group before the first look-up. A
    // group created afterwards under another spelling would be missed for this text.
    if (!fresh && !create) return kNone;  // seen before: no group then, none now
    std::string canon = norm::CanonVendor(customer);
    auto it = groupIndex_.find(canon);
    if (it != groupIndex_.end()) {
      g = it->second;
    } else if (create) {
      g = uint32_t(groups_.size());
      groups_.emplace_back();
      groupIndex_.emplace(std::move(canon), g);
    }
    return g;
  }

  // Held by reference, so the invoice list must outlive the ledger.
  const std::vector<model::ARInvoice>& inv_;
  util::Interner texts_;
  // Indexed by text id and grown by one entry for each fresh text; kNone means that no group was
  // found.
  std::vector<uint32_t> textGroup_;
  std::unordered_map<std::string, uint32_t> groupIndex_;
  std::vector<std::vector<Member>> groups_;
  // Maps a position in the invoice list to an index into balance_, because sorting moves the
  // members away from list order.
  std::vector<uint32_t> slot_;
  std::vector<int64_t> balance_;
  std::vector<std::string> normNo_;
};

// First pair (i, j), i < j, in candidate order whose balances add up to amount,
// found through the candidates sorted by balance instead of trying every pair.
std::optional<std::pair<size_t, size_t>> findSplit(const std::vector<int64_t>& bal, int64_t amount,
                                                   std::vector<std::pair<int64_t, size_t>>& byBal) {
  // The buffer belongs to the caller and is cleared here, so its memory serves one receipt after
  // another.
  byBal.clear();
  for (size_t i = 0; i < bal.size(); ++i) byBal.emplace_back(bal[i], i);
  std::sort(byBal.begin(), byBal.end());
  // Balances 6000, 7000, 4000, 3000 and amount 10000: the first candidate wants 4000 and finds
  // index 2, so the result is (0, 2) although 7000 and 3000 fit as well. Writing the bound as i +
  // 1 keeps an empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < bal.size(); ++i) {
    // The partner must be exact: a sum beyond 64 bits never equals the amount.
    const __int128 want = __int128(amount) - bal[i];
    if (want < INT64_MIN || want > INT64_MAX) continue;
    // Equal balances are sorted by index, so searching from i + 1 gives the earliest partner after
    // i and cannot pair an entry with itself. A partner before i would have been found on its own
    // turn.
    auto it = std::lower_bound(byBal.begin(), byBal.end(),
                               std::pair<int64_t, size_t>(int64_t(want), i + 1));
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
  j = util::Json{{"invoiceId", o.InvoiceID},    {"customer", o.Customer},
                 {"invoiceNo", o.InvoiceNo},    {"date", o.Date},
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
  Ledger ledger(invoices, receipts.size());

  std::vector<const model::Receipt*> order;
  order.reserve(receipts.size());
  for (const auto& rc : receipts) order.push_back(&rc);
  // Dates are compared as text, so an empty date comes first. Receipts with equal date and ID keep
  // their list order.
  std::stable_sort(order.begin(), order.end(),
                   [](const model::Receipt* a, const model::Receipt* b) {
                     if (a->Date != b->Date) return a->Date < b->Date;
                     return a->ID < b->ID;
                   });

  std::vector<Application> apps;
  std::vector<model::Receipt> unapplied;
  // cand and bal run in parallel: bal[k] is the balance of cand[k] when the receipt is reached.
  // Both are refilled for each receipt.
  std::vector<Ledger::Member> cand;
  std::vector<int64_t> bal;
  std::vector<std::pair<int64_t, size_t>> scratch;

  const auto apply = [&](const model::Receipt& rc, std::string_view rule, std::string_view detail,
                         std::initializer_list<Ledger::Member> targets) {
    // The sum of two balances can exceed 64 bits.
    __int128 open = 0;
    for (const auto& t : targets) open += ledger.balance(t);
    Application a{
        rc.ID, rc.Customer, {}, {}, rc.AmountCents, std::string(rule), std::string(detail)};
    if (open < rc.AmountCents) {
      a.Applied = int64_t(open);  // below a positive receipt amount, so it fits
      a.Detail += kOverpaymentSuffix;
    }
    int64_t rest = a.Applied;
    for (const auto& t : targets) {
      int64_t& b = ledger.balance(t);
      // A negative receipt is smaller than any open balance, so the first target takes all of it
      // and its balance rises: -500 on 5000 leaves 5500.
      const int64_t share = std::min(rest, b);
      b = subCents(b, share);
      rest -= share;
      a.InvoiceIDs.push_back(ledger.invoice(t.inv).ID);
      a.InvoiceNos.push_back(ledger.invoice(t.inv).InvoiceNo);
      // Checked after the target is recorded, so even a zero receipt names one invoice, while
      // targets that are not reached are left out.
      if (rest == 0) break;
    }
    r.TotalApplied = addCents(r.TotalApplied, a.Applied);
    ++r.CountsByRule[a.Rule];
    apps.push_back(std::move(a));
  };

  for (const model::Receipt* rp : order) {
    const model::Receipt& rc = *rp;
    const int64_t amt = rc.AmountCents;
    r.TotalReceived = addCents(r.TotalReceived, amt);

    cand.clear();
    bal.clear();
    // An unknown customer leaves the candidates empty; no rule can then match and the receipt ends
    // up unapplied.
    if (const auto* g = ledger.members(rc.Customer)) {
      for (const auto& m : *g) {
        const int64_t b = ledger.balance(m);
        if (b > 0) {
          cand.push_back(m);
          bal.push_back(b);
        }
      }
    }

    if (!rc.Reference.empty() && !cand.empty()) {
      const std::string ref = norm::NormInv(rc.Reference);
      const uint64_t h = std::hash<std::string>()(ref);
      auto hit = std::find_if(cand.begin(), cand.end(), [&](const Ledger::Member& m) {
        // The hash rules out most candidates cheaply; the text comparison is still needed because
        // different numbers can share a hash. Candidates are in date order, so the earliest match
        // wins.
        return m.noHash == h && ledger.normNo(m.inv) == ref;
      });
      if (hit != cand.end()) {
        const bool exact = ledger.balance(*hit) == amt;
        apply(rc, exact ? kRefExact : kRefPartial, exact ? kDetailRefExact : kDetailRefPartial,
              {*hit});
        // A matching reference settles the receipt even when the amount differs; the amount rules
        // are not tried.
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
      // The distance between a balance and a negative amount can exceed 64 bits.
      const __int128 d = bal[k] > amt ? __int128(bal[k]) - amt : __int128(amt) - bal[k];
      if (d == 0) {
        if (exactN++ == 0) exactAt = k;
      } else if (__int128(bal[k]) >= 100 * d) {
        if (tolN++ == 0) tolAt = k;
      }
    }
    // Several exact matches are ambiguous but do not end the search: a single near match can still
    // take the receipt. The remembered positions are used only when their count is one.
    if (exactN == 1) {
      apply(rc, kAmountCustomer, kDetailAmountCustomer, {cand[exactAt]});
    } else if (tolN == 1) {
      apply(rc, kTolerance, kDetailTolerance, {cand[tolAt]});
    } else {
      unapplied.push_back(rc);
    }
  }
  r.TotalUnapplied = subCents(r.TotalReceived, r.TotalApplied);

  std::vector<OpenItem> open;
  // Goes by list row, not by ID, so rows that share an ID are each listed with the same remaining
  // balance.
  for (uint32_t i = 0; i < invoices.size(); ++i) {
    const int64_t b = ledger.balanceOf(i);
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
