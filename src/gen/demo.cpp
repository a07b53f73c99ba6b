// The demonstration company's books: small enough to read on one screen per
// view, and holding a few cases of everything the workbench looks for.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "gen/gen.h"
#include "gen/internal.h"
#include "util/date.h"

namespace qv::gen {

namespace {

constexpr const char* kVendors[] = {
    "Harbor Freight Lines", "Cedar Office Supply", "Summit Print Works", "Northgate Logistics",
    "Bluepeak Energy",      "Granite Facilities",  "Metro Courier",      "Orion Tech Services",
    "Lakeside Catering",    "Vertex Security",     "Pinnacle Packaging", "Falcon Rentals",
    "Quartz Media Group",   "Ridgeline Parts",     "Trident Cleaning",   "Westbrook Consulting",
    "Zenith Wholesale",     "Prairie Fuel Co",     "Union Staffing",     "Sterling Legal"};
constexpr const char* kCustomers[] = {
    "Bluewater Hotels",  "Copperfield Retail", "Driftwood Clinics", "Evergreen Schools",
    "Foxglove Theatres", "Greystone Property", "Hollowbrook Farms", "Ironwood Fitness",
    "Juniper Dental",    "Kestrel Airlines"};
constexpr const char* kStyles[] = {"INV-", "", "PO-", "BILL-"};
constexpr const char* kMethods[] = {"ACH", "Check", "Wire", "Card"};

constexpr int kRecurring = 3;   // vendors billing the same amount every month
constexpr int kOrdinary = 240;  // invoices paid once, on time
constexpr int kPlantsEach = 3;  // planted duplicates of each class
constexpr int kSpan = 190;      // days from the first invoice to the statement date
constexpr int kARInvoices = 64;

std::string recordID(char letter, int64_t n) {
  std::string digits = std::to_string(n);
  return std::string(1, letter) + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') +
         digits;
}

struct demoVendor {
  std::array<std::string, 5> variants;  // name, Ltd, Limited, Inc, upper case
  int style = 0;
  int64_t next = 0;
  int64_t recurAmt = 0;
};

struct paid {
  size_t v, inv, pay;
  int64_t day;
};

class books {
 public:
  Books run() {
    vendors();
    recurring();
    ordinary();
    instalments();
    plant();
    unpaid();
    orphans();
    bank();
    ledger();
    receivables();
    return std::move(b_);
  }

 private:
  // Amounts from 50.00 to about 20,050.00, mostly small.
  int64_t amount() { return 5000 + int64_t(2000000 * std::pow(r_.real(), 2.2)); }
  std::string date(int64_t day) const { return util::formatDate(day); }
  const std::string& variant(const demoVendor& v) { return v.variants[size_t(r_.below(5))]; }

  std::string invoiceNo(demoVendor& v) {
    v.next += 1 + r_.below(7);
    return kStyles[v.style] + std::to_string(v.next);
  }

  size_t invoice(const std::string& vendor, const std::string& no, int64_t day, int64_t amt) {
    b_.AP.Invoices.push_back(
        {recordID('I', int64_t(b_.AP.Invoices.size()) + 1), vendor, no, date(day), amt});
    return b_.AP.Invoices.size() - 1;
  }

  size_t payment(const std::string& vendor, const std::string& no, int64_t day, int64_t amt,
                 const char* method) {
    b_.AP.Payments.push_back(
        {recordID('P', int64_t(b_.AP.Payments.size()) + 1), vendor, no, date(day), amt, method});
    return b_.AP.Payments.size() - 1;
  }

  const char* method() { return kMethods[r_.below(4)]; }

  void vendors() {
    for (const char* name : kVendors) {
      demoVendor v;
      std::string upper = name;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      v.variants = {name, std::string(name) + " Ltd", std::string(name) + " Limited",
                    std::string(name) + " Inc", upper};
      v.style = int(r_.below(4));
      v.next = 1000 + r_.below(60000);
      v_.push_back(std::move(v));
    }
  }

  void recurring() {
    for (int i = 0; i < kRecurring; ++i) v_[size_t(i)].recurAmt = amount();
    for (int i = 0; i < kRecurring; ++i) {
      demoVendor& v = v_[size_t(i)];
      for (int m = 0; m < 6; ++m) {
        const int64_t day = util::addMonths(base_, m) + r_.below(3);
        const std::string no = invoiceNo(v);
        invoice(v.variants[0], no, day, v.recurAmt);
        payment(v.variants[0], no, day + 10, v.recurAmt, "ACH");
      }
    }
  }

  void ordinary() {
    for (int k = 0; k < kOrdinary; ++k) {
      const size_t vi = size_t(kRecurring + r_.below(int64_t(v_.size()) - kRecurring));
      demoVendor& v = v_[vi];
      const int64_t day = base_ + r_.below(160);
      const std::string no = invoiceNo(v);
      const int64_t amt = amount();
      const size_t inv = invoice(variant(v), no, day, amt);
      const size_t pay = payment(variant(v), no, day + 3 + r_.below(23), amt, method());
      paid_.push_back({vi, inv, pay, day});
    }
  }

  // Invoices paid in parts: not duplicates, though every part names the invoice.
  void instalments() {
    for (int n = 0; n < 2; ++n) {
      demoVendor& v = v_[size_t(kRecurring + n)];
      const int64_t day = base_ + 20 + r_.below(60);
      const int64_t total = 600000 + r_.below(400000);
      const std::string no = invoiceNo(v);
      invoice(v.variants[0], no, day, total);
      const int64_t part = total / 3;
      for (int i = 0; i < 3; ++i)
        payment(v.variants[0], no, day + 14 * i, i < 2 ? part : total - 2 * part, "Wire");
    }
  }

  // A few duplicates of every class the engine knows, each on its own
  // ordinary invoice from the first three months.
  void plant() {
    std::vector<size_t> picks;
    for (size_t i = 0; i < paid_.size(); ++i) {
      if (paid_[i].day < base_ + 100) picks.push_back(i);
    }
    for (size_t i = picks.size(); i > 1; --i)
      std::swap(picks[i - 1], picks[size_t(r_.below(int64_t(i)))]);
    size_t next = 0;
    auto each = [&](auto plantOne) {
      for (int n = 0; n < kPlantsEach; ++n) {
        const paid p = paid_[picks[next++]];
        // Copies: adding records may move the lists.
        const model::Invoice inv = b_.AP.Invoices[p.inv];
        plantOne(p, inv, v_[p.v]);
      }
    };
    // The same invoice paid twice.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      payment(variant(v), inv.InvoiceNo, p.day + 30 + r_.below(10), inv.AmountCents, "ACH");
    });
    // The same bill entered and paid twice.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      invoice(variant(v), inv.InvoiceNo, p.day, inv.AmountCents);
      payment(variant(v), inv.InvoiceNo, p.day + 5 + r_.below(10), inv.AmountCents, method());
    });
    // Entered again with a typo in the invoice number.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      const std::string typo = typoInvNo(r_, inv.InvoiceNo);
      invoice(variant(v), typo, p.day + r_.below(10), inv.AmountCents);
      payment(variant(v), typo, p.day + 8 + r_.below(10), inv.AmountCents, method());
    });
    // Entered again under another spelling of the vendor.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      std::string other;
      do other = variant(v);
      while (other == inv.Vendor);
      invoice(other, inv.InvoiceNo, p.day + r_.below(14), inv.AmountCents);
      payment(other, inv.InvoiceNo, p.day + 9 + r_.below(10), inv.AmountCents, method());
    });
    // Entered again net of tax.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      static constexpr double rates[] = {0.05, 0.10, 0.20};
      const int64_t net = int64_t(double(inv.AmountCents) / (1 + rates[r_.below(3)]));
      invoice(variant(v), inv.InvoiceNo, p.day + r_.below(10), net);
      payment(variant(v), inv.InvoiceNo, p.day + 7 + r_.below(10), net, method());
    });
    // Paid in full and again in two halves.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      const int64_t half = inv.AmountCents / 2;
      payment(variant(v), inv.InvoiceNo, p.day + 20, half, method());
      payment(variant(v), inv.InvoiceNo, p.day + 27, inv.AmountCents - half, method());
    });
    // Paid again in a later quarter.
    each([&](const paid& p, const model::Invoice& inv, demoVendor& v) {
      payment(variant(v), inv.InvoiceNo, p.day + 80 + r_.below(10), inv.AmountCents, "Check");
    });
  }

  // Bills not yet paid: some long overdue, one part-paid, some recent.
  void unpaid() {
    for (int n = 0; n < 6; ++n) {
      demoVendor& v = v_[size_t(kRecurring + r_.below(int64_t(v_.size()) - kRecurring))];
      const bool recent = n >= 4;
      const int64_t day = recent ? end_ - 5 - r_.below(20) : base_ + 40 + r_.below(80);
      const std::string no = invoiceNo(v);
      const int64_t amt = amount();
      invoice(v.variants[0], no, day, amt);
      if (n == 0) payment(v.variants[0], no, day + 12, amt / 2, "Wire");
    }
  }

  // Payments with nothing in the register behind them.
  void orphans() {
    payment("Metro Courier", "EXP-" + std::to_string(2026000 + r_.below(1000)), base_ + 75, 48750,
            "Card");
    payment("Brightline Events", "DEP-" + std::to_string(400 + r_.below(100)), base_ + 131, 1250000,
            "Wire");
  }

  // The statement shows every payment within a day, except the last three,
  // which have not cleared yet; three lines have no payment behind them.
  void bank() {
    std::vector<size_t> byDate(b_.AP.Payments.size());
    for (size_t i = 0; i < byDate.size(); ++i) byDate[i] = i;
    std::stable_sort(byDate.begin(), byDate.end(), [&](size_t a, size_t b) {
      return b_.AP.Payments[a].Date > b_.AP.Payments[b].Date;
    });
    std::set<size_t> uncleared(byDate.begin(), byDate.begin() + 3);
    int64_t seq = 0;
    for (size_t i = 0; i < b_.AP.Payments.size(); ++i) {
      if (uncleared.count(i)) continue;
      const model::Payment& p = b_.AP.Payments[i];
      const int64_t day = *util::parseDate(p.Date) + r_.below(2);
      const std::string ref =
          p.Method == "Check" ? "CHK " + std::to_string(10400 + i) : p.InvoiceNo;
      b_.Bank.push_back(
          {recordID('B', ++seq), date(day), -p.AmountCents, ref, p.Method + " " + p.Vendor});
    }
    b_.Bank.push_back({recordID('B', ++seq), date(base_ + 140), -187520, "TRF 88213",
                       "Transfer to Cedar Freight"});
    b_.Bank.push_back({recordID('B', ++seq), date(end_ - 14), 1240, "INT", "Interest credit"});
    b_.Bank.push_back({recordID('B', ++seq), date(end_), -3500, "FEE", "Monthly service charge"});
  }

  // Month-end postings to the AP control account, and one manual journal
  // that the subledger does not know.
  void ledger() {
    std::map<std::string, std::pair<int64_t, int64_t>> months;  // YYYY-MM → invoices, payments
    for (const auto& i : b_.AP.Invoices) months[i.Date.substr(0, 7)].first += i.AmountCents;
    for (const auto& p : b_.AP.Payments) months[p.Date.substr(0, 7)].second += p.AmountCents;
    int64_t seq = 0;
    for (const auto& [month, sums] : months) {
      const int64_t first = *util::parseDate(month + "-01");
      const int64_t last = std::min(util::addMonths(first, 1) - 1, end_);
      b_.GL.push_back({recordID('G', ++seq), date(last), sums.first, "AP-" + month,
                       "AP invoices posted " + month});
      b_.GL.push_back({recordID('G', ++seq), date(last), -sums.second, "AP-" + month,
                       "AP payments posted " + month});
    }
    b_.GL.push_back({recordID('G', ++seq), date(end_ - 10), -125000, "JE-0417",
                     "Manual journal: accrual reversal"});
  }

  // Customer invoices and the receipts against them: most quote the invoice,
  // some only match by amount, a few need a person.
  void receivables() {
    std::vector<model::ARInvoice>& ar = b_.ARInvoices;
    for (int k = 0; k < kARInvoices; ++k) {
      const char* customer = kCustomers[r_.below(10)];
      const int64_t day = base_ + r_.below(150);
      ar.push_back({recordID('A', k + 1), customer, "SI-" + std::to_string(10001 + k), date(day),
                    20000 + r_.below(1480000)});
    }
    std::vector<size_t> order(ar.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = order.size(); i > 1; --i)
      std::swap(order[i - 1], order[size_t(r_.below(int64_t(i)))]);
    std::vector<bool> used(ar.size(), false);
    size_t at = 0;
    auto take = [&] {
      while (used[order[at]]) ++at;
      used[order[at]] = true;
      return order[at];
    };
    // A second open invoice of the same customer, for a receipt covering two.
    auto partner = [&](size_t first) -> std::optional<size_t> {
      for (size_t i : order) {
        if (!used[i] && ar[i].Customer == ar[first].Customer) {
          used[i] = true;
          return i;
        }
      }
      return std::nullopt;
    };
    int64_t seq = 0;
    auto receipt = [&](const std::string& customer, int64_t day, int64_t amt, std::string ref) {
      b_.Receipts.push_back(
          {recordID('R', ++seq), customer, date(std::min(day, end_)), amt, std::move(ref)});
    };
    auto dayOf = [&](size_t i) { return *util::parseDate(ar[i].Date); };

    for (int n = 0; n < 36; ++n) {  // remittance quotes the invoice, amount exact
      const size_t i = take();
      std::string ref = ar[i].InvoiceNo;
      if (n % 4 == 1) ref = "si " + ref.substr(3);  // written loosely, still the same number
      receipt(ar[i].Customer, dayOf(i) + 10 + r_.below(30), ar[i].AmountCents, ref);
    }
    for (int n = 0; n < 3; ++n) {  // quotes the invoice, pays part of it or too much
      const size_t i = take();
      const int64_t amt = n < 2 ? ar[i].AmountCents * 6 / 10 : ar[i].AmountCents + 2500;
      receipt(ar[i].Customer, dayOf(i) + 20, amt, ar[i].InvoiceNo);
    }
    for (int n = 0; n < 2; ++n) {  // one payment for two invoices, no reference
      const size_t i = take();
      if (const auto j = partner(i)) {
        receipt(ar[i].Customer, std::max(dayOf(i), dayOf(*j)) + 12,
                ar[i].AmountCents + ar[*j].AmountCents, "");
      }
    }
    for (int n = 0; n < 3; ++n) {  // no usable reference, amount exact
      const size_t i = take();
      receipt(ar[i].Customer, dayOf(i) + 25, ar[i].AmountCents, "REMITTANCE");
    }
    for (int n = 0; n < 2; ++n) {  // bank charges taken off the payment
      const size_t i = take();
      receipt(ar[i].Customer, dayOf(i) + 18, ar[i].AmountCents - ar[i].AmountCents / 200, "");
    }
    receipt("Lakeview Partners", base_ + 120, 436000, "ORDER 7781");  // not a customer on file
    receipt(kCustomers[2], base_ + 160, 99, "");                      // matches nothing
  }

  rng r_{20260105};
  const int64_t base_ = util::daysFromCivil(2026, 1, 5);
  const int64_t end_ = base_ + kSpan;
  std::vector<demoVendor> v_;
  std::vector<paid> paid_;
  Books b_;
};

}  // namespace

Books DemoBooks() { return books().run(); }

}  // namespace qv::gen
