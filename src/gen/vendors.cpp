// The vendor master of a generated corpus, with planted vendor master cases.
#include <algorithm>
#include <map>
#include <set>

#include "gen/gen.h"
#include "gen/internal.h"
#include "norm/norm.h"
#include "util/date.h"

namespace qv::gen {

namespace {

// Planted cases per rule.
constexpr int kPerRule = 4;

// A German IBAN around an 18-digit account, with its check digits.
std::string iban(int64_t n) {
  std::string bban = std::to_string(37040044) + std::to_string(1000000000 + n);
  int rem = 0;
  for (char c : bban + "131400") rem = (rem * 10 + (c - '0')) % 97;  // D=13, E=14, then 00
  const int check = 98 - rem;
  return std::string("DE") + char('0' + check / 10) + char('0' + check % 10) + bban;
}

// The same IBAN as a person might type it: lower case, in blocks of four.
std::string retyped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += (s[i] >= 'A' && s[i] <= 'Z') ? char(s[i] - 'A' + 'a') : s[i];
  }
  return out;
}

struct builder {
  rng r;
  std::vector<model::Vendor> vendors;
  std::vector<model::TruthGroup> truth;
  std::set<std::string> canon;  // every canonical name in the master
  int64_t next = 1;

  explicit builder(int64_t seed) : r(uint64_t(seed) * 7919u + 20u) {}

  model::Vendor& add(const std::string& name) {
    const int64_t n = next++;
    model::Vendor v;
    v.ID = "V" + std::string(n < 10000 ? 5 - std::to_string(n).size() : 0, '0') + std::to_string(n);
    v.Name = name;
    v.BankAccount = iban(n);
    v.TaxID = "TX-" + std::to_string(500000 + n);
    v.Address = std::to_string(1 + r.below(200)) + " Market Street";
    v.Email = "ap" + std::to_string(n) + "@vendor.example";
    canon.insert(norm::CanonVendor(name));
    vendors.push_back(std::move(v));
    return vendors.back();
  }

  // A name whose canonical form is new to the master.
  std::string freshName() {
    static const char* const kWords[] = {"Harbor",  "Summit", "Ridge",    "Cobalt",
                                         "Juniper", "Falcon", "Meridian", "Alder"};
    for (;;) {
      const std::string name = std::string(kWords[r.below(8)]) + " " + kWords[r.below(8)] +
                               " Services " + std::to_string(100 + r.below(900));
      if (!canon.count(norm::CanonVendor(name))) return name;
    }
  }
};

}  // namespace

VendorMaster GenerateVendors(int64_t seed, const model::Corpus& corpus, bool plant) {
  builder b(seed);
  // Payees in order of first payment, one per canonical name, with their payments.
  std::vector<std::string> names;
  std::map<std::string, std::vector<size_t>> paid;
  for (size_t p = 0; p < corpus.Payments.size(); ++p) {
    auto& list = paid[norm::CanonVendor(corpus.Payments[p].Vendor)];
    if (list.empty()) names.push_back(corpus.Payments[p].Vendor);
    list.push_back(p);
  }
  // Planted cases take distinct payees, so no two cases share a record.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[size_t(b.r.below(int64_t(i)))]);
  // Three missing payees, three payees per round of the record rules, one per bank change.
  const size_t cases = plant ? std::min<size_t>(order.size(), 3 + 4 * kPerRule) : 0;
  std::set<size_t> missing;
  for (size_t k = 0; k < cases && k < 3; ++k) missing.insert(order[k]);

  std::vector<size_t> at(names.size(), SIZE_MAX);  // payee → master position
  for (size_t i = 0; i < names.size(); ++i) {
    if (missing.count(i)) continue;
    at[i] = b.vendors.size();
    b.add(names[i]);
  }
  if (plant) {
    for (size_t i : missing) {
      model::TruthGroup g{"PAYEE_NOT_IN_MASTER", {}, {}, {}};
      for (size_t p : paid[norm::CanonVendor(names[i])])
        g.Payments.push_back(corpus.Payments[p].ID);
      b.truth.push_back(std::move(g));
    }
    size_t k = 3;
    const auto nextPayee = [&]() -> size_t { return k < cases ? at[order[k++]] : SIZE_MAX; };
    for (int i = 0; i < kPerRule; ++i) {
      const size_t a = nextPayee(), t = nextPayee(), l = nextPayee();
      if (a == SIZE_MAX || t == SIZE_MAX || l == SIZE_MAX) break;
      const std::string aID = b.vendors[a].ID, tID = b.vendors[t].ID, lID = b.vendors[l].ID;
      const std::string account = b.vendors[a].BankAccount, tax = b.vendors[t].TaxID;
      const std::string lName = b.vendors[l].Name;

      model::Vendor& shared = b.add(b.freshName());
      shared.BankAccount = retyped(account);
      b.truth.push_back({"SHARED_BANK_ACCOUNT", {}, {}, {aID, shared.ID}});

      model::Vendor& taxed = b.add(b.freshName());
      taxed.TaxID = "tx " + tax.substr(3, 3) + "." + tax.substr(6);
      b.truth.push_back({"SHARED_TAX_ID", {}, {}, {tID, taxed.ID}});

      model::Vendor& alike = b.add(lName + " Limited");
      b.truth.push_back({"LOOKALIKE_VENDOR", {}, {}, {lID, alike.ID}});

      model::Vendor& bad = b.add(b.freshName());
      bad.BankAccount.back() =
          bad.BankAccount.back() == '9' ? '0' : char(bad.BankAccount.back() + 1);
      b.truth.push_back({"INVALID_IBAN", {}, {}, {bad.ID}});
    }
    // Bank details changed a few days before one of the payee's payments.
    for (int i = 0; i < kPerRule && k < cases; ++i) {
      const size_t payee = order[k++];
      model::Vendor& v = b.vendors[at[payee]];
      const auto& list = paid[norm::CanonVendor(names[payee])];
      const auto day =
          util::parseDate(corpus.Payments[list[size_t(b.r.below(int64_t(list.size())))]].Date);
      if (!day) continue;
      const int64_t changed = *day - b.r.below(31);
      v.ChangedAt = util::formatDate(changed);
      model::TruthGroup g{"BANK_CHANGED_BEFORE_PAYMENT", {}, {}, {v.ID}};
      for (size_t p : list) {
        const auto d = util::parseDate(corpus.Payments[p].Date);
        if (d && *d >= changed && *d - changed <= 30) g.Payments.push_back(corpus.Payments[p].ID);
      }
      std::sort(g.Payments.begin(), g.Payments.end());
      b.truth.push_back(std::move(g));
    }
  }
  VendorMaster m;
  m.Vendors = std::move(b.vendors);
  if (plant) m.Truth.Groups = std::move(b.truth);
  return m;
}

}  // namespace qv::gen
