#include "recon/recon.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "norm/norm.h"

namespace qv::recon {

namespace {

// Sums wrap around like the rest of the system's 64-bit money arithmetic
// instead of being undefined on overflow.
int64_t add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

// Register keys of many records share few vendors: canonicalise each
// distinct vendor text once.
class KeyMaker {
 public:
  std::string key(const std::string& vendor, const std::string& invoiceNo) {
    auto it = canon_.find(vendor);
    if (it == canon_.end()) it = canon_.emplace(vendor, norm::CanonVendor(vendor)).first;
    std::string k = it->second;
    k.push_back('\0');
    k += norm::NormInv(invoiceNo);
    return k;
  }

 private:
  std::unordered_map<std::string, std::string> canon_;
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
// (bank line, payment) list order. Payments are bucketed by amount and day,
// so no candidate list is built: for each gap, each still-unmatched bank line
// takes the earliest unmatched payment at exactly that gap. Within a bucket
// payments are taken front to back, so a cursor per bucket suffices.
void matchBank(const std::vector<model::BankLine>& bank, const std::vector<int64_t>& bankDay,
               const std::vector<model::Payment>& payments, const std::vector<int64_t>& payDay,
               std::vector<char>& bankMatched, std::vector<char>& payMatched) {
  struct Key {
    int64_t amount, day;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<int64_t>()(k.amount * 0x9E3779B97F4A7C15ULL ^ uint64_t(k.day));
    }
  };
  struct Bucket {
    std::vector<uint32_t> pays;  // payment positions, ascending
    size_t next = 0;             // first position not yet matched
  };
  std::unordered_map<Key, Bucket, KeyHash> buckets;
  buckets.reserve(payments.size());
  for (size_t pi = 0; pi < payments.size(); ++pi) {
    if (payments[pi].AmountCents < 0) continue;  // never equals an absolute value
    buckets[{payments[pi].AmountCents, payDay[pi]}].pays.push_back(uint32_t(pi));
  }
  if (buckets.empty()) return;

  // Bank lines resolved to their two buckets per gap would cost a lookup per
  // gap; look each one up once per side instead.
  std::vector<std::optional<int64_t>> amount(bank.size());
  for (size_t bi = 0; bi < bank.size(); ++bi) amount[bi] = bankAmount(bank[bi].AmountCents);

  for (int64_t gap = 0; gap <= kBankWindowDays; ++gap) {
    for (size_t bi = 0; bi < bank.size(); ++bi) {
      if (bankMatched[bi] || !amount[bi]) continue;
      Bucket* sides[2] = {nullptr, nullptr};
      const int64_t days[2] = {bankDay[bi] - gap, bankDay[bi] + gap};
      for (int s = 0; s < (gap == 0 ? 1 : 2); ++s) {
        auto it = buckets.find({*amount[bi], days[s]});
        if (it != buckets.end() && it->second.next < it->second.pays.size()) sides[s] = &it->second;
      }
      Bucket* best = nullptr;
      for (Bucket* b : sides) {
        if (b && (!best || b->pays[b->next] < best->pays[best->next])) best = b;
      }
      if (!best) continue;
      const uint32_t pi = best->pays[best->next++];
      bankMatched[bi] = 1;
      payMatched[pi] = 1;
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

int64_t dayNum(std::string_view date) { return util::parseDate(date).value_or(0); }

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
    for (size_t i = 0; i < list.size(); ++i) d[i] = dayNum(list[i].Date);
    return d;
  };
  const std::vector<int64_t> invDay = days(invoices), payDay = days(payments),
                             bankDay = days(bank), glDay = days(gl);
  int64_t asOf = 0;
  for (const auto* v : {&invDay, &payDay, &bankDay, &glDay}) {
    for (int64_t d : *v) asOf = std::max(asOf, d);
  }
  r.AsOf = util::formatDate(asOf);

  for (const auto& x : invoices) r.InvoicesTotal = add(r.InvoicesTotal, x.AmountCents);
  for (const auto& x : payments) r.PaymentsTotal = add(r.PaymentsTotal, x.AmountCents);
  for (const auto& x : gl) r.GLTotal = add(r.GLTotal, x.AmountCents);
  r.SubledgerBalance = sub(r.InvoicesTotal, r.PaymentsTotal);
  r.GLDifference = sub(r.GLTotal, r.SubledgerBalance);

  KeyMaker keys;
  std::unordered_map<std::string, int64_t> paid;
  std::vector<std::string> payKey(payments.size());
  paid.reserve(payments.size());
  for (size_t i = 0; i < payments.size(); ++i) {
    payKey[i] = keys.key(payments[i].Vendor, payments[i].InvoiceNo);
    int64_t& sum = paid[payKey[i]];
    sum = add(sum, payments[i].AmountCents);
  }
  std::vector<std::string> invKey(invoices.size());
  std::unordered_set<std::string> reg;
  reg.reserve(invoices.size());
  for (size_t i = 0; i < invoices.size(); ++i) {
    invKey[i] = keys.key(invoices[i].Vendor, invoices[i].InvoiceNo);
    reg.insert(invKey[i]);
  }

  std::vector<Exception> ex;
  for (size_t i = 0; i < payments.size(); ++i) {
    if (reg.contains(payKey[i])) continue;
    const auto& p = payments[i];
    ex.push_back(make(kPaymentWithoutInvoice, p.ID, p.Vendor, p.InvoiceNo, p.Date, p.AmountCents,
                      asOf - payDay[i], kDetailPaymentWithoutInvoice));
  }
  for (size_t i = 0; i < invoices.size(); ++i) {
    const auto& inv = invoices[i];
    auto it = paid.find(invKey[i]);
    const int64_t p = it == paid.end() ? 0 : it->second;
    if (inv.AmountCents <= p) continue;
    ++r.UnpaidInvoices;
    const int64_t age = asOf - invDay[i];
    if (age > kAgedAfterDays) {
      ex.push_back(make(kUnpaidInvoiceAged, inv.ID, inv.Vendor, inv.InvoiceNo, inv.Date,
                        sub(inv.AmountCents, p), age, kDetailUnpaidInvoiceAged));
    }
  }

  std::vector<char> bankMatched(bank.size()), payMatched(payments.size());
  matchBank(bank, bankDay, payments, payDay, bankMatched, payMatched);
  r.BankMatched = std::count(bankMatched.begin(), bankMatched.end(), 1);
  r.BankUnmatched = int64_t(bank.size()) - r.BankMatched;
  r.PaymentsNotOnBank =
      int64_t(payments.size()) - std::count(payMatched.begin(), payMatched.end(), 1);

  for (size_t i = 0; i < bank.size(); ++i) {
    if (bankMatched[i]) continue;
    const auto& b = bank[i];
    ex.push_back(make(kBankLineUnmatched, b.ID, b.Description, b.Reference, b.Date, b.AmountCents,
                      asOf - bankDay[i], kDetailBankLineUnmatched));
  }
  for (size_t i = 0; i < payments.size(); ++i) {
    if (payMatched[i]) continue;
    const auto& p = payments[i];
    ex.push_back(make(kPaymentNotOnBank, p.ID, p.Vendor, p.InvoiceNo, p.Date, p.AmountCents,
                      asOf - payDay[i], kDetailPaymentNotOnBank));
  }

  for (const auto& e : ex) ++r.CountsByCategory[e.Category];
  std::stable_sort(ex.begin(), ex.end(), [](const Exception& a, const Exception& b) {
    if (a.Category != b.Category) return a.Category < b.Category;
    return a.AgeDays > b.AgeDays;
  });
  if (!ex.empty()) r.Exceptions = std::move(ex);
  return r;
}

}  // namespace qv::recon
