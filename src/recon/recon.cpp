#include "recon/recon.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>

#include "model/money.h"
#include "norm/norm.h"
#include "util/date.h"
#include "util/intern.h"
#include "util/json.h"

namespace qv::recon {

namespace {

using model::addCents;
using model::subCents;

// Register keys as dense ids. Many records share few vendors, so each
// distinct vendor text is canonicalised once; a key holds its canonical
// vendor's id instead of the text, short enough to need no allocation.
class RegisterKeys {
 public:
  explicit RegisterKeys(size_t expected)
      : vendors_(expected / 8), canons_(expected / 8), keys_(expected) {}

  uint32_t id(const std::string& vendor, const std::string& invoiceNo) {
    const auto [v, fresh] = vendors_.id(vendor);
    if (fresh) canonOf_.push_back(canons_.id(norm::CanonVendor(vendor)).first);
    constexpr size_t kPrefix = sizeof(uint32_t);
    key_.resize(kPrefix + invoiceNo.size());
    std::memcpy(key_.data(), &canonOf_[v], kPrefix);
    key_.resize(kPrefix + norm::NormInvTo(invoiceNo, key_.data() + kPrefix));
    return keys_.id(key_).first;
  }
  size_t size() const { return keys_.size(); }

 private:
  util::Interner vendors_;
  std::vector<uint32_t> canonOf_;  // per vendor text: its canonical form's id
  util::Interner canons_;
  util::Interner keys_;
  std::string key_;
};

Exception make(std::string_view category, const std::string& id, const std::string& party,
               const std::string& ref, const std::string& date, int64_t amount, int64_t age,
               std::string_view detail) {
  return Exception{std::string(category), id, party, ref, date, amount, age, std::string(detail)};
}

// A bank line's amount as a payment amount: its absolute value. The most
// negative amount has none and matches nothing.
std::optional<int64_t> bankAmount(int64_t a) {
  if (a == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return a < 0 ? -a : a;
}

// Greedy matching of bank lines to payments, smallest day gap first, ties in
// (bank line, payment) list order, without building the candidate list:
// payments are sorted by (amount, day, position), so those of one amount and
// day form a run; for each gap, each still-unmatched bank line takes the
// earliest unmatched payment at exactly that gap. Within a run payments are
// taken front to back, so a cursor per run suffices.
void matchBank(const std::vector<model::BankLine>& bank, const std::vector<int64_t>& bankDay,
               const std::vector<model::Payment>& payments, const std::vector<int64_t>& payDay,
               std::vector<char>& bankMatched, std::vector<char>& payMatched) {
  struct Entry {
    int64_t amount, day;
    uint32_t pi;
    auto operator<=>(const Entry&) const = default;
  };
  std::vector<Entry> e;
  e.reserve(payments.size());
  for (size_t pi = 0; pi < payments.size(); ++pi) {
    // A negative payment never equals an absolute value.
    if (payments[pi].AmountCents >= 0)
      e.push_back({payments[pi].AmountCents, payDay[pi], uint32_t(pi)});
  }
  if (e.empty()) return;
  std::sort(e.begin(), e.end());
  // next[s] is the cursor of the run starting at s, end[s] the run's end.
  std::vector<uint32_t> next(e.size()), end(e.size());
  for (size_t s = 0; s < e.size();) {
    size_t t = s + 1;
    while (t < e.size() && e[t].amount == e[s].amount && e[t].day == e[s].day) ++t;
    next[s] = uint32_t(s);
    end[s] = uint32_t(t);
    s = t;
  }

  // Bank lines with at least one payment of their amount within the window,
  // with the slice of entries that can match them.
  struct Line {
    uint32_t bi, lo, hi;
  };
  std::vector<Line> lines;
  for (size_t bi = 0; bi < bank.size(); ++bi) {
    const auto amount = bankAmount(bank[bi].AmountCents);
    if (!amount) continue;
    const int64_t d = bankDay[bi];
    auto lo = std::lower_bound(e.begin(), e.end(), Entry{*amount, d - kBankWindowDays, 0});
    auto hi = std::lower_bound(lo, e.end(), Entry{*amount, d + kBankWindowDays + 1, 0});
    if (lo != hi)
      lines.push_back({uint32_t(bi), uint32_t(lo - e.begin()), uint32_t(hi - e.begin())});
  }

  // The first unmatched payment of the run of day `day` inside a line's slice.
  const auto front = [&](const Line& l, int64_t day) -> int64_t {
    auto it = std::partition_point(e.begin() + l.lo, e.begin() + l.hi,
                                   [&](const Entry& x) { return x.day < day; });
    if (it == e.begin() + l.hi || it->day != day) return -1;
    const size_t s = size_t(it - e.begin());  // runs never straddle a slice edge
    return next[s] < end[s] ? int64_t(s) : -1;
  };
  for (int64_t gap = 0; gap <= kBankWindowDays; ++gap) {
    for (const Line& l : lines) {
      if (bankMatched[l.bi]) continue;
      const int64_t d = bankDay[l.bi];
      int64_t best = front(l, d - gap);
      if (gap > 0) {
        const int64_t other = front(l, d + gap);
        if (other >= 0 && (best < 0 || e[next[other]].pi < e[next[best]].pi)) best = other;
      }
      if (best < 0) continue;
      bankMatched[l.bi] = 1;
      payMatched[e[next[best]++].pi] = 1;
    }
  }
}

}  // namespace

void to_json(util::Json& j, const Exception& e) {
  j = util::Json{{"category", e.Category}, {"recordId", e.RecordID}, {"party", e.Party},
                 {"ref", e.Ref},           {"date", e.Date},         {"amountCents", e.Amount},
                 {"ageDays", e.AgeDays},   {"detail", e.Detail}};
}

util::Json toJson(const Exception& e) {
  util::Json j;
  to_json(j, e);
  return j;
}

std::string registerKey(std::string_view vendor, std::string_view invoiceNo) {
  std::string k = norm::CanonVendor(vendor);
  k.push_back('\0');
  k += norm::NormInv(invoiceNo);
  return k;
}

Report Reconcile(const std::vector<model::Invoice>& invoices,
                 const std::vector<model::Payment>& payments,
                 const std::vector<model::BankLine>& bank, const std::vector<model::GLLine>& gl) {
  Report r;
  r.GLNote = std::string(kGLNote);

  // Day numbers once per record; the reconciliation day is the latest of them.
  const auto days = [](const auto& list) {
    std::vector<int64_t> d(list.size());
    for (size_t i = 0; i < list.size(); ++i) d[i] = util::dayNumber(list[i].Date);
    return d;
  };
  const std::vector<int64_t> invDay = days(invoices), payDay = days(payments), bankDay = days(bank),
                             glDay = days(gl);
  int64_t asOf = 0;
  for (const auto* v : {&invDay, &payDay, &bankDay, &glDay}) {
    for (int64_t d : *v) asOf = std::max(asOf, d);
  }
  r.AsOf = util::formatDate(asOf);

  for (const auto& x : invoices) r.InvoicesTotal = addCents(r.InvoicesTotal, x.AmountCents);
  for (const auto& x : payments) r.PaymentsTotal = addCents(r.PaymentsTotal, x.AmountCents);
  for (const auto& x : gl) r.GLTotal = addCents(r.GLTotal, x.AmountCents);
  r.SubledgerBalance = subCents(r.InvoicesTotal, r.PaymentsTotal);
  r.GLDifference = subCents(r.GLTotal, r.SubledgerBalance);

  // The bank side reads only the payments and the statement, so on a large
  // ledger it runs beside the register side; either way the result is the same.
  const bool haveBank = !bank.empty();
  std::vector<char> bankMatched(bank.size()), payMatched(payments.size(), haveBank ? 0 : 1);
  constexpr size_t kBesideFrom = 20000;
  auto bankSide =
      std::async(haveBank && payments.size() + bank.size() >= kBesideFrom ? std::launch::async
                                                                          : std::launch::deferred,
                 [&] {
                   if (haveBank)
                     matchBank(bank, bankDay, payments, payDay, bankMatched, payMatched);
                 });

  // Per register key: what was paid under it and whether the register has an
  // invoice with it.
  RegisterKeys keys(payments.size() + invoices.size());
  std::vector<uint32_t> payKey(payments.size()), invKey(invoices.size());
  for (size_t i = 0; i < payments.size(); ++i)
    payKey[i] = keys.id(payments[i].Vendor, payments[i].InvoiceNo);
  for (size_t i = 0; i < invoices.size(); ++i)
    invKey[i] = keys.id(invoices[i].Vendor, invoices[i].InvoiceNo);
  std::vector<int64_t> paid(keys.size());
  std::vector<char> registered(keys.size());
  for (size_t i = 0; i < payments.size(); ++i)
    paid[payKey[i]] = addCents(paid[payKey[i]], payments[i].AmountCents);
  for (uint32_t k : invKey) registered[k] = 1;

  // Exceptions are collected per category; each list is then ordered by age,
  // oldest first, keeping list order among equal ages.
  std::vector<Exception> withoutInvoice, aged, bankUnmatched, notOnBank;
  for (size_t i = 0; i < payments.size(); ++i) {
    if (registered[payKey[i]]) continue;
    const auto& p = payments[i];
    withoutInvoice.push_back(make(kPaymentWithoutInvoice, p.ID, p.Vendor, p.InvoiceNo, p.Date,
                                  p.AmountCents, asOf - payDay[i], kDetailPaymentWithoutInvoice));
  }
  for (size_t i = 0; i < invoices.size(); ++i) {
    const auto& inv = invoices[i];
    const int64_t p = paid[invKey[i]];
    if (inv.AmountCents <= p) continue;
    ++r.UnpaidInvoices;
    const int64_t age = asOf - invDay[i];
    if (age > kAgedAfterDays) {
      aged.push_back(make(kUnpaidInvoiceAged, inv.ID, inv.Vendor, inv.InvoiceNo, inv.Date,
                          subCents(inv.AmountCents, p), age, kDetailUnpaidInvoiceAged));
    }
  }

  // Without any statement every payment would be "not on the bank statement",
  // burying the real exceptions: the bank side is reported as missing instead.
  if (!haveBank) r.BankNote = std::string(kNoBankStatement);
  bankSide.get();
  r.BankMatched = std::count(bankMatched.begin(), bankMatched.end(), 1);
  r.BankUnmatched = int64_t(bank.size()) - r.BankMatched;
  r.PaymentsNotOnBank =
      int64_t(payments.size()) - std::count(payMatched.begin(), payMatched.end(), 1);

  for (size_t i = 0; i < bank.size(); ++i) {
    if (bankMatched[i]) continue;
    const auto& b = bank[i];
    bankUnmatched.push_back(make(kBankLineUnmatched, b.ID, b.Description, b.Reference, b.Date,
                                 b.AmountCents, asOf - bankDay[i], kDetailBankLineUnmatched));
  }
  for (size_t i = 0; i < payments.size(); ++i) {
    if (payMatched[i]) continue;
    const auto& p = payments[i];
    notOnBank.push_back(make(kPaymentNotOnBank, p.ID, p.Vendor, p.InvoiceNo, p.Date, p.AmountCents,
                             asOf - payDay[i], kDetailPaymentNotOnBank));
  }

  // Categories in byte order of their names.
  static_assert(kBankLineUnmatched < kPaymentNotOnBank &&
                kPaymentNotOnBank < kPaymentWithoutInvoice &&
                kPaymentWithoutInvoice < kUnpaidInvoiceAged);
  std::vector<Exception>* byCategory[] = {&bankUnmatched, &notOnBank, &withoutInvoice, &aged};
  size_t total = 0;
  for (auto* list : byCategory) {
    if (list->empty()) continue;
    r.CountsByCategory[list->front().Category] = int64_t(list->size());
    total += list->size();
  }
  if (total > 0) {
    std::vector<Exception> ex;
    ex.reserve(total);
    std::vector<uint32_t> idx;
    for (auto* list : byCategory) {
      idx.resize(list->size());
      for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint32_t(i);
      std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        return (*list)[a].AgeDays > (*list)[b].AgeDays;
      });
      for (uint32_t i : idx) ex.push_back(std::move((*list)[i]));
    }
    r.Exceptions = std::move(ex);
  }
  return r;
}

}  // namespace qv::recon
