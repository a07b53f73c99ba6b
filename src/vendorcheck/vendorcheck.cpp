/*
 * Turns vendors, bank changes and payments into one sorted list of findings. Check first
 * normalises the vendors into a Master, groups records that share a key, then gives each canonical
 * payee a small number through which payments meet vendors. Each step appends to the same list,
 * whose order means nothing until the last sort. Many string views point into the caller's
 * vectors, the Master's strings and the payee list, so none of these may change or go away while
 * Check runs.
 */
#include "vendorcheck/vendorcheck.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "norm/norm.h"
#include "util/date.h"

namespace qv::vendorcheck {

namespace {

using Bucket = std::vector<uint32_t>;  // vendor positions, ascending

// Positions whose key (non-empty) is shared, one bucket per key: sorted by the
// key's hash rather than hashed into a table, so a master of thousands costs
// one sort and no allocation per record.
std::vector<std::pair<std::string_view, Bucket>> sharedKeys(const std::vector<std::string>& keys) {
  // The position refers back into keys, so sorting moves small records and never the strings.
  struct Keyed {
    size_t hash;
    uint32_t at;
  };
  std::vector<Keyed> order;
  order.reserve(keys.size());
  const std::hash<std::string_view> hash;
  for (uint32_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].empty()) order.push_back({hash(keys[i]), i});
  }
  // Hashes settle most comparisons cheaply. Comparing the text on equal hashes keeps two different
  // keys that collide from mixing, so equal keys end up side by side, and the position comes last
  // so that each bucket is ascending.
  std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (const int c = keys[a.at].compare(keys[b.at]); c != 0) return c < 0;
    return a.at < b.at;
  });
  std::vector<std::pair<std::string_view, Bucket>> out;
  // Each pass takes one run of equal keys. For sorted keys x, x, y the first run is 0 to 2 and
  // becomes a bucket; the second is 2 to 3, a single record, and is dropped.
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && order[j].hash == order[i].hash &&
           keys[order[j].at] == keys[order[i].at])
      ++j;
    if (j - i > 1) {
      Bucket b;
      for (size_t k = i; k < j; ++k) b.push_back(order[k].at);
      // The view points into keys, so that vector must outlive the result.
      out.emplace_back(keys[order[i].at], std::move(b));
    }
    i = j;
  }
  return out;
}

// The vendor master normalised once: canonical names and the keys it is compared by.
struct Master {
  // Held by reference: the caller's vector must outlive the Master. The position of a vendor in it
  // is also its index in canon, account and tax.
  const std::vector<model::Vendor>& vendors;
  std::vector<std::string> canon, account, tax;
  // These are views into canon, so canon must not change once they are built, and a copy of a
  // Master would still look into the first one's strings.
  std::vector<std::string_view> names;  // distinct canonical names, sorted
  std::vector<Finding> invalid;

  // The vectors get their full size at once, so entries skipped below stay as empty strings. Empty
  // means there is nothing to compare, and sharedKeys passes over it.
  explicit Master(const std::vector<model::Vendor>& v)
      : vendors(v), canon(v.size()), account(v.size()), tax(v.size()) {
    for (uint32_t i = 0; i < v.size(); ++i) {
      const model::Vendor& r = v[i];
      canon[i] = norm::CanonVendor(r.Name);
      tax[i] = norm::NormCode(r.TaxID);
      std::string a = norm::NormCode(r.BankAccount);
      if (a.empty()) continue;
      if (norm::IBANShaped(a)) {
        // An IBAN that fails its check digits names no account to compare.
        if (!norm::IBANValid(a)) {
          invalid.push_back({std::string(kInvalidIBAN),
                             {r.ID},
                             {},
                             r.Name,
                             "IBAN " + r.BankAccount + " fails its check digits",
                             0});
          // Leaves account[i] empty, so two vendors with the same bad IBAN get a finding each but
          // none for sharing it.
          continue;
        }
      } else if (std::string routing = norm::NormCode(r.Routing); !routing.empty()) {
        // A domestic account number is one account only together with its bank's code.
        a = routing + "/" + a;
      }
      // The key is routing/account when there is a routing code and the bare account otherwise, so
      // the two forms do not match each other. For an IBAN the routing field is ignored.
      account[i] = std::move(a);
    }
    names.reserve(v.size());
    for (const auto& c : canon) {
      if (!c.empty()) names.push_back(c);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }

  // Needs names sorted. Empty names are left out of it, so a payee whose canonical name is empty
  // counts as unknown.
  bool knows(std::string_view name) const {
    return std::binary_search(names.begin(), names.end(), name);
  }

  // "V1 Acme Ltd, V2 Bolt" for the first few members, then how many more.
  std::string holders(const Bucket& b) const {
    std::string s;
    // With seven members, five are written out and the text ends in "and 2 more".
    for (size_t k = 0; k < b.size() && k < kEvidenceNames; ++k) {
      if (k) s += ", ";
      s += vendors[b[k]].ID + " " + vendors[b[k]].Name;
    }
    if (b.size() > kEvidenceNames)
      s += " and " + std::to_string(b.size() - kEvidenceNames) + " more";
    return s;
  }

  // The bucket must not be empty. The name shown is that of the first record in the master's
  // order, while the ids are sorted as text, so V10 comes before V2 and the name need not belong
  // to the first id.
  Finding about(std::string_view rule, const Bucket& b, std::string evidence) const {
    Finding f{std::string(rule), {}, {}, vendors[b.front()].Name, std::move(evidence), 0};
    for (uint32_t i : b) f.Vendors.push_back(vendors[i].ID);
    std::sort(f.Vendors.begin(), f.Vendors.end());
    return f;
  }

  size_t distinctNames(const Bucket& b) const {
    std::set<std::string_view> seen;
    for (uint32_t i : b) seen.insert(canon[i]);
    return seen.size();
  }
};

// Records sharing a key under at least two canonical names.
void shared(const Master& m, const std::vector<std::string>& keys, std::string_view rule,
            const char* what, std::vector<Finding>& out) {
  for (const auto& [key, bucket] : sharedKeys(keys)) {
    // Records that share a key under one canonical name are left to the look-alike pass in Check,
    // so duplicates of one vendor are not reported as different holders.
    if (m.distinctNames(bucket) < 2) continue;
    out.push_back(
        m.about(rule, bucket,
                std::string(what) + " " + std::string(key) + " held by " + m.holders(bucket)));
  }
}

// A bank detail change of one vendor on a day.
struct Change {
  // The vendor is a position in the master and the day is the parsed form of the date. The date
  // and accounts are kept as written, for the evidence text. When oldKnown is false the old
  // account is empty because the source does not give it.
  uint32_t vendor;
  int64_t day;
  std::string date, oldAccount, newAccount;
  bool oldKnown;
};

std::vector<Change> changesOf(const Master& m, const std::vector<model::BankChange>& history) {
  // Vendor positions by id, for the history's few rows.
  std::vector<std::pair<std::string_view, uint32_t>> byID;
  if (!history.empty()) {
    byID.reserve(m.vendors.size());
    for (uint32_t i = 0; i < m.vendors.size(); ++i) byID.emplace_back(m.vendors[i].ID, i);
    // Sorted by id and then position, so the search below, which asks for position 0, lands on the
    // first record when an id occurs twice.
    std::sort(byID.begin(), byID.end());
  }
  std::vector<Change> out;
  const auto add = [&](uint32_t vendor, const std::string& date, std::string oldAccount,
                       const std::string& newAccount, bool oldKnown) {
    // A change whose date cannot be parsed is dropped, since it has no window to look in.
    if (const auto day = util::parseDate(date))
      out.push_back({vendor, *day, date, std::move(oldAccount), newAccount, oldKnown});
  };
  for (const auto& h : history) {
    auto it = std::lower_bound(byID.begin(), byID.end(),
                               std::pair<std::string_view, uint32_t>(h.VendorID, 0));
    // A history row for an id that is not in the master is skipped.
    if (it == byID.end() || it->first != h.VendorID) continue;
    add(it->second, h.ChangedAt, h.OldAccount, h.NewAccount, true);
  }
  // The export's own changed-at date, unless the history already has that change.
  for (uint32_t i = 0; i < m.vendors.size(); ++i) {
    if (!m.vendors[i].ChangedAt.empty())
      add(i, m.vendors[i].ChangedAt, "", m.vendors[i].BankAccount, false);
  }
  // One change per vendor and day, the history's (which knows the old account) first.
  std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) {
    return std::tie(a.vendor, a.day) < std::tie(b.vendor, b.day);
  });
  // Only the first change of each vendor and day survives. The stable sort kept the order of
  // insertion, so a history row wins over the export's date because it was added earlier. The two
  // loops above must therefore stay in this order.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Change& a, const Change& b) {
                          return a.vendor == b.vendor && a.day == b.day;
                        }),
            out.end());
  return out;
}

std::string accountText(const std::string& a) { return a.empty() ? "(none)" : a; }

// payeeOf gives for each payment its index in payees, as built by Check. Payments reach a vendor
// by canonical name alone, so vendor records with the same name each get a finding with the same
// payments.
void bankChanges(const Master& m, const std::vector<model::BankChange>& history,
                 const std::vector<model::Payment>& payments, const std::vector<int32_t>& payeeOf,
                 const std::vector<std::string>& payees, std::vector<Finding>& out) {
  const std::vector<Change> changes = changesOf(m, history);
  if (changes.empty()) return;
  // Dated payments by payee, only for the payees whose vendors changed bank
  // details, in date order so each change finds its window by binary search.
  using Dated = std::pair<int64_t, uint32_t>;
  std::unordered_map<int32_t, std::vector<Dated>> paid;
  std::unordered_map<std::string_view, int32_t> payeeID;
  for (int32_t k = 0; k < int32_t(payees.size()); ++k) payeeID.emplace(payees[size_t(k)], k);
  for (const Change& c : changes) {
    // The bare subscript is deliberate: it creates an empty list that marks this payee as wanted.
    // The next loop collects payments only for marked payees.
    if (auto it = payeeID.find(m.canon[c.vendor]); it != payeeID.end()) paid[it->second];
  }
  for (uint32_t p = 0; p < payments.size(); ++p) {
    auto it = paid.find(payeeOf[p]);
    if (it == paid.end()) continue;
    // A payment without a readable date cannot fall in a window and is left out.
    if (const auto day = util::parseDate(payments[p].Date)) it->second.push_back({*day, p});
  }
  for (auto& [payee, list] : paid) std::sort(list.begin(), list.end());
  for (const Change& c : changes) {
    auto it = payeeID.find(m.canon[c.vendor]);
    if (it == payeeID.end()) continue;
    Finding f{std::string(kBankChangedBeforePayment),
              {m.vendors[c.vendor].ID},
              {},
              m.vendors[c.vendor].Name,
              "",
              0};
    const std::vector<Dated>& list = paid[it->second];
    // Position 0 is the lowest for a day, so payments on the day of the change are included. For a
    // change on 2024-03-01 the last day that counts is 2024-03-31, 30 days later; 2024-04-01 is
    // day 31 and ends the loop. A payment inside the windows of two changes is counted in both
    // findings.
    auto from = std::lower_bound(list.begin(), list.end(), Dated{c.day, 0});
    for (; from != list.end() && from->first - c.day <= kBankChangeWindowDays; ++from) {
      f.Payments.push_back(payments[from->second].ID);
      f.AmountCents += payments[from->second].AmountCents;
    }
    if (f.Payments.empty()) continue;
    std::sort(f.Payments.begin(), f.Payments.end());  // few: one payee's month
    f.Evidence = c.oldKnown
                     ? "bank account changed on " + c.date + " from " + accountText(c.oldAccount) +
                           " to " + accountText(c.newAccount)
                     : "bank details changed on " + c.date + ", now " + accountText(c.newAccount);
    f.Evidence += "; " + std::to_string(f.Payments.size()) + " payment(s) within " +
                  std::to_string(kBankChangeWindowDays) + " days after";
    out.push_back(std::move(f));
  }
}

// A rule missing from kRules would get the length of the list and sort last.
int rank(std::string_view rule) {
  return int(std::find(std::begin(kRules), std::end(kRules), rule) - std::begin(kRules));
}

}  // namespace

std::vector<Finding> Check(const std::vector<model::Vendor>& vendors,
                           const std::vector<model::BankChange>& changes,
                           const std::vector<model::Payment>& payments) {
  std::vector<Finding> out;
  // Without this return, every payee would be reported as missing from the master.
  if (vendors.empty()) return out;
  Master m(vendors);
  // The list is moved out of the Master, which does not need it again.
  out = std::move(m.invalid);
  shared(m, m.account, kSharedBankAccount, "bank account", out);
  shared(m, m.tax, kSharedTaxID, "tax id", out);
  // There is no test for distinct names here: sharing the canonical name is itself the finding.
  for (const auto& [name, bucket] : sharedKeys(m.canon)) {
    std::string names;
    for (size_t k = 0; k < bucket.size() && k < kEvidenceNames; ++k) {
      if (k) names += ", ";
      names += vendors[bucket[k]].Name + " (" + vendors[bucket[k]].ID + ")";
    }
    if (bucket.size() > kEvidenceNames)
      names += " and " + std::to_string(bucket.size() - kEvidenceNames) + " more";
    out.push_back(m.about(kLookalikeVendor, bucket,
                          names + " share the canonical name " + std::string(name)));
  }

  // Each distinct payee text is made canonical once: ledgers repeat few names.
  std::unordered_map<std::string_view, int32_t> byText;
  byText.reserve(1024);
  std::unordered_map<std::string, int32_t> byCanon;
  std::vector<std::string> payees;
  std::vector<int32_t> payeeOf(payments.size());
  for (size_t p = 0; p < payments.size(); ++p) {
    // For the texts Acme Ltd, ACME, Acme Ltd, the first is made canonical and gets number 0, the
    // second is a new text with a known canonical name and also gets 0, and the third is found by
    // its text alone. The 0 placed here is only a placeholder until the number is known.
    auto [it, fresh] = byText.try_emplace(payments[p].Vendor, 0);
    if (fresh) {
      auto [c, added] =
          byCanon.try_emplace(norm::CanonVendor(payments[p].Vendor), int32_t(payees.size()));
      // Added only together with a new entry in byCanon, so a payee's number is always its index
      // in payees.
      if (added) payees.push_back(c->first);
      it->second = c->second;
    }
    payeeOf[p] = it->second;
  }
  bankChanges(m, changes, payments, payeeOf, payees, out);

  // Payees the master does not know, totalled per canonical payee.
  std::vector<Finding> missing(payees.size());
  for (size_t p = 0; p < payments.size(); ++p) {
    const int32_t k = payeeOf[p];
    if (m.knows(payees[size_t(k)])) continue;
    Finding& f = missing[size_t(k)];
    // The first payment's spelling stands for all the spellings that share the canonical name.
    if (f.Payments.empty()) f.Name = payments[p].Vendor;
    f.Payments.push_back(payments[p].ID);
    f.AmountCents += payments[p].AmountCents;
  }
  for (Finding& f : missing) {
    // Payees the master knows left their slot empty.
    if (f.Payments.empty()) continue;
    f.Rule = kPayeeNotInMaster;
    f.Evidence =
        std::to_string(f.Payments.size()) + " payment(s) to a payee that matches no vendor record";
    out.push_back(std::move(f));
  }

  // Findings for unknown payees have no vendor ids, so among themselves they are ordered by their
  // payment ids.
  std::sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    const int ra = rank(a.Rule), rb = rank(b.Rule);
    if (ra != rb) return ra < rb;
    if (a.Vendors != b.Vendors) return a.Vendors < b.Vendors;
    return a.Payments < b.Payments;
  });
  return out;
}

std::vector<std::string> Members(const Finding& f) {
  std::vector<std::string> m = f.Vendors;
  m.insert(m.end(), f.Payments.begin(), f.Payments.end());
  return m;
}

}  // namespace qv::vendorcheck
