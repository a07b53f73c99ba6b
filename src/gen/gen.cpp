/*
 * Builds a synthetic corpus of invoices and payments and, on request, plants known duplicates and
 * records their IDs as truth. Generate holds a lock while a generator makes vendors, then
 * recurring bills, ordinary paid invoices, instalments and look-alikes, and plants last. The
 * ordinary step fills the pool that the later steps pick from, so the order matters. Most draws
 * come from the caller's seed, but gaps between invoice numbers come from one source shared by the
 * process. Adding, dropping or moving a draw changes the data that follows it.
 */
#include "gen/gen.h"

#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "gen/internal.h"
#include "util/date.h"

namespace qv::gen {

// ---- random source -----------------------------------------------------------

namespace {

// Advances x through the reference, so repeated calls on one variable give successive words.
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie between 1 and 63, since a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// Stretches one seed over the whole state. Even seed 0 gives a usable state, which matters because
// a state of all zeros would yield zeros for good.
rng::rng(uint64_t seed) {
  for (uint64_t& w : s_) w = splitmix64(seed);
}

// One step of xoshiro256**. The result and t are both taken from the old s_[1], so they must be
// computed before the words are mixed.
uint64_t rng::next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Gives a uniform value from 0 to n - 1 for positive n, taken from the high half of a 128-bit
// product. It may use more than one draw.
int64_t rng::below(int64_t n) {
  // Lemire's multiply-and-reject.
  const uint64_t un = uint64_t(n);
  unsigned __int128 m = (unsigned __int128)next() * un;
  uint64_t low = uint64_t(m);
  if (low < un) {
    // This is 2^64 mod n, the size of the uneven remainder: for n = 5 it is 1, so only a low half
    // of 0 is drawn again. The division is reached only when low is below n, which is rare for
    // small n.
    const uint64_t threshold = (0 - un) % un;
    while (low < threshold) {
      m = (unsigned __int128)next() * un;
      low = uint64_t(m);
    }
  }
  return int64_t(m >> 64);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and below
// 1.
double rng::real() { return double(next() >> 11) * 0x1.0p-53; }

// ---- invoice numbers -------------------------------------------------------------

namespace {

std::mutex invNoMu;

// Seeded once, on first use, and then carried on from call to call. It does no locking itself, so
// invNoLock must be held around its use.
rng& invNoSource() {
  static rng shared(99);
  return shared;
}

constexpr const char* kStyles[] = {"INV-", "", "PO-", "BILL-"};

}  // namespace

// Holds the mutex for the object's lifetime. Do not nest two in one thread, because std::mutex is
// not recursive.
invNoLock::invNoLock() { invNoMu.lock(); }
invNoLock::~invNoLock() { invNoMu.unlock(); }

// Uses the current number and then moves seq on by 1 to 7, so a vendor's numbers rise without
// repeats. With invBase 1000 and seq 5000 the result ends in 6000, and the next in 6001 to 6007.
// The caller must hold invNoLock.
std::string invNo(vendor& v) {
  const int64_t n = v.invBase + v.seq;
  v.seq += 1 + invNoSource().below(7);
  return kStyles[v.invStyle] + std::to_string(n);
}

// Alters only the first run of digits and keeps the text on both sides, so a prefix survives.
std::string typoInvNo(rng& r, std::string_view s) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t start = 0;
  while (start < s.size() && !isDigit(s[start])) ++start;
  // Without digits there is nothing to alter, so a 1 is appended and r is not drawn from.
  if (start == s.size()) return std::string(s) + "1";
  size_t end = start;
  while (end < s.size() && isDigit(s[end])) ++end;
  std::string run(s.substr(start, end - start));
  const int64_t len = int64_t(run.size());
  switch (r.below(5)) {
    case 0: {
      const int64_t pos = r.below(len);
      const int64_t shift = r.below(8);
      // The digit moves by 1 to 8 modulo 10, so it cannot land on itself: 7 with shift 4 becomes
      // 12 % 10 = 2.
      run[size_t(pos)] = char('0' + (run[size_t(pos)] - '0' + shift + 1) % 10);
      break;
    }
    case 1:
      // Drops a digit other than the first. Runs of one or two digits are left alone.
      if (len > 2) run.erase(size_t(1 + r.below(len - 1)), 1);
      break;
    // Doubles one digit: 4821 at position 1 becomes 48821.
    case 2: {
      const int64_t pos = r.below(len);
      run.insert(size_t(pos), 1, run[size_t(pos)]);
      break;
    }
    case 3:
      if (len >= 2) {
        // Stops one short of the end so that pos + 1 is still a digit of the run.
        const size_t pos = size_t(r.below(len - 1));
        std::swap(run[pos], run[pos + 1]);
      }
      break;
    // Puts a zero in front: 4821 becomes 04821.
    default: run.insert(run.begin(), '0');
  }
  return std::string(s.substr(0, start)) + run + std::string(s.substr(end));
}

// ---- the generator ----------------------------------------------------------------

namespace {

constexpr const char* kFirstWords[30] = {
    "Acme",     "Northwind", "Globex", "Initech",   "Umbrella", "Stark",  "Wayne",     "Aperture",
    "Hooli",    "Pinnacle",  "Summit", "Vertex",    "Harbor",   "Cedar",  "Falcon",    "Granite",
    "Lakeside", "Metro",     "Nova",   "Orion",     "Prairie",  "Quartz", "Ridgeline", "Sterling",
    "Trident",  "Union",     "Vista",  "Westbrook", "York",     "Zenith"};
constexpr const char* kSecondWords[15] = {
    "Supplies",   "Logistics", "Foods",   "Tech",      "Print",    "Energy",   "Rentals",  "Media",
    "Consulting", "Parts",     "Freight", "Packaging", "Security", "Catering", "Wholesale"};
constexpr const char* kMethods[4] = {"ACH", "Check", "Wire", "Card"};

// "X%06d": the letter, then the number with at least six digits.
std::string recordId(char letter, int64_t n) {
  const std::string digits = std::to_string(n);
  std::string id(1, letter);
  if (digits.size() < 6) id.append(6 - digits.size(), '0');
  return id + digits;
}

// YYYY-MM-DD without going through printf: a corpus has hundreds of
// thousands of dates.
std::string dateText(int64_t day) {
  const util::YMD c = util::civil(day);
  // The fixed layout has room for four year digits only, so other years take the general route.
  if (c.y < 0 || c.y > 9999) return util::formatDate(day);
  char buf[10] = {char('0' + c.y / 1000),
                  char('0' + c.y / 100 % 10),
                  char('0' + c.y / 10 % 10),
                  char('0' + c.y % 10),
                  '-',
                  char('0' + c.m / 10),
                  char('0' + c.m % 10),
                  '-',
                  char('0' + c.d / 10),
                  char('0' + c.d % 10)};
  // buf has no terminating zero, hence the explicit length.
  return std::string(buf, sizeof buf);
}

// An ordinary invoice with its payment, a target for planting.
// One for most invoices of a large corpus, so kept small.
struct paidInv {
  uint32_t v;    // vendor index
  uint32_t inv;  // invoice index in the corpus
  uint32_t pay;  // payment index in the corpus
  // Invoice day, in the same day count as base_; the payment falls 3 to 25 days later.
  int32_t day;
};

// Good for one run, since run() moves the corpus and the truth out of the object.
class generator {
 public:
  generator(int64_t seed, int vendors, int paid, bool plant)
      : r_(uint64_t(seed)), nVendors_(vendors), nPaid_(paid), plant_(plant) {}

  std::pair<model::Corpus, model::Truth> run() {
    const size_t nRecurring = size_t(nVendors_ / 8);
    // Room for twelve bills per recurring vendor, the ordinary invoices, the instalment bills, two
    // for each of 100 look-alikes, and the planted copies. It only saves reallocation and sets no
    // limit.
    const size_t invoices = nRecurring * 12 + size_t(nPaid_) + size_t(nPaid_ / 80) + 200 + 400;
    c_.Invoices.reserve(invoices);
    c_.Payments.reserve(invoices + size_t(nPaid_ / 80) * 2 + 400);
    makeVendors();
    recurringBills(nRecurring);
    ordinary();
    instalments();
    lookAlikes();
    if (plant_) {
      // Makes the group list present before truth() dereferences it. Without planting it stays
      // unset, which differs from an empty list.
      t_.Groups.emplace();
      plantAll();
    }
    return {std::move(c_), std::move(t_)};
  }

 private:
  // Names are unique pairs of a first and a second word. There are 30 * 15 = 450 of them, so
  // nVendors_ must not be higher or the loop cannot end.
  void makeVendors() {
    std::unordered_set<std::string> made;
    while (int(vendors_.size()) < nVendors_) {
      const int64_t a = r_.below(30), b = r_.below(15);
      std::string name = std::string(kFirstWords[a]) + " " + kSecondWords[b];
      if (!made.insert(name).second) continue;
      vendor v;
      v.canon = name;
      std::string upper = name;
      for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
      v.variants = {name, name + " Ltd", name + " Limited", name + " Inc", upper};
      v.invStyle = int(r_.below(4));
      v.invBase = 1000 + r_.below(60000);
      v.seq = 5000 + r_.below(4000);
      vendors_.push_back(std::move(v));
    }
  }

  // Amounts from 50.00 to about 40050.00, mostly small.
  int64_t amount() { return 5000 + int64_t(4000000 * std::pow(r_.real(), 2.2)); }

  // Writes the vendor under one of its five spellings, drawn at random, and returns the index in
  // the corpus. The append may move the list, so references into it do not survive the call.
  size_t addInvoice(const vendor& v, const std::string& no, int64_t day, int64_t amt) {
    model::Invoice inv;
    inv.ID = recordId('I', ++invoiceSeq_);
    inv.Vendor = v.variants[size_t(r_.below(5))];
    inv.InvoiceNo = no;
    inv.Date = dateText(day);
    inv.AmountCents = amt;
    c_.Invoices.push_back(std::move(inv));
    return c_.Invoices.size() - 1;
  }

  // Here day is the invoice's day; the payment is dated 3 to 25 days after it.
  size_t addPayment(const vendor& v, const std::string& no, int64_t day, int64_t amt) {
    const int64_t delay = 3 + r_.below(23);
    model::Payment p;
    p.ID = recordId('P', ++paymentSeq_);
    p.Vendor = v.variants[size_t(r_.below(5))];
    p.InvoiceNo = no;
    p.Date = dateText(day + delay);
    p.AmountCents = amt;
    p.Method = kMethods[r_.below(4)];
    c_.Payments.push_back(std::move(p));
    return c_.Payments.size() - 1;
  }

  // A payment made outside addPayment: no delay, a fixed method.
  size_t directPayment(const vendor& v, const std::string& no, int64_t dayOffsetLo,
                       int64_t dayOffsetSpan, int64_t baseDay, int64_t amt, const char* method) {
    model::Payment p;
    p.ID = recordId('P', ++paymentSeq_);
    p.Vendor = v.variants[size_t(r_.below(5))];
    p.InvoiceNo = no;
    // The offset runs from dayOffsetLo to dayOffsetLo + dayOffsetSpan - 1, so 3 and 40 mean 3 to
    // 42 days.
    p.Date = dateText(baseDay + dayOffsetLo + r_.below(dayOffsetSpan));
    p.AmountCents = amt;
    p.Method = method;
    c_.Payments.push_back(std::move(p));
    return c_.Payments.size() - 1;
  }

  // Marks the first vendors as recurring and bills each the same amount every month for a year.
  // This must come before ordinary(), which avoids the marked vendors.
  void recurringBills(size_t nRecurring) {
    for (size_t i = 0; i < nRecurring; ++i) {
      vendors_[i].recurring = true;
      vendors_[i].recurAmt = amount();
    }
    for (size_t i = 0; i < nRecurring; ++i) {
      vendor& v = vendors_[i];
      for (int m = 0; m < 12; ++m) {
        const int64_t day = util::addMonths(base_, m) + r_.below(3);
        const std::string no = invNo(v);
        addInvoice(v, no, day, v.recurAmt);
        addPayment(v, no, day, v.recurAmt);
      }
    }
  }

  void ordinary() {
    paid_.reserve(size_t(nPaid_));
    for (int k = 0; k < nPaid_; ++k) {
      size_t vi;
      // At most one vendor in eight is recurring, so with any vendors at all this finds an
      // ordinary one.
      do vi = size_t(r_.below(nVendors_));
      while (vendors_[vi].recurring);
      vendor& v = vendors_[vi];
      const int64_t day = base_ + r_.below(365);
      const std::string no = invNo(v);
      const int64_t amt = amount();
      const size_t inv = addInvoice(v, no, day, amt);
      const size_t pay = addPayment(v, no, day, amt);
      paid_.push_back({uint32_t(vi), uint32_t(inv), uint32_t(pay), int32_t(day)});
    }
  }

  // Requires a non-empty paid_. Vendors with more ordinary invoices are picked more often.
  const paidInv& pick() { return paid_[size_t(r_.below(int64_t(paid_.size())))]; }

  void instalments() {
    const size_t times = std::min(size_t(nPaid_ / 80), paid_.size());
    for (size_t n = 0; n < times; ++n) {
      vendor& v = vendors_[pick().v];
      const int64_t day = base_ + r_.below(365);
      const int64_t total = amount();
      const std::string no = invNo(v);
      addInvoice(v, no, day, total);
      // k is 0 or 1, which makes two or three payments, 14 days apart before each one's own delay.
      const int64_t k = r_.below(2);
      int64_t remaining = total;
      for (int64_t i = 0; i <= k; ++i) {
        // Divides what is left by the number of payments still to come. For 10001 and k = 1 that
        // is 10001 / 3 = 3333, then 6668 / 2 = 3334.
        const int64_t part = remaining / (k - i + 2);
        addPayment(v, no, day + 14 * i, part);
        remaining -= part;
      }
      // The last payment takes the rest, 3334 in that example, so the parts add up to the total to
      // the cent.
      addPayment(v, no, day + 14 * (k + 1), remaining);
    }
  }

  // Adds pairs of separate bills from one vendor with equal amounts, dated 1 to 5 days apart. They
  // are not entered in the truth, so reporting them counts as a false alarm.
  void lookAlikes() {
    for (int n = 0; n < 100; ++n) {
      vendor& v = vendors_[pick().v];
      const int64_t t = amount();
      const int64_t day = base_ + r_.below(360);
      const std::string no = invNo(v);
      addInvoice(v, no, day, t);
      addPayment(v, no, day, t);
      const int64_t day2 = day + 1 + r_.below(5);
      const std::string no2 = "PO-" + std::to_string(90000 + r_.below(9000));
      addInvoice(v, no2, day2, t);
      addPayment(v, no2, day2, t);
    }
  }

  // Turns corpus indexes into record IDs, so the records must have been added before this is
  // called.
  void truth(const char* cls, std::vector<size_t> invs, std::vector<size_t> pays) {
    model::TruthGroup g;
    g.Class = cls;
    for (size_t i : invs) g.Invoices.push_back(c_.Invoices[i].ID);
    for (size_t i : pays) g.Payments.push_back(c_.Payments[i].ID);
    t_.Groups->push_back(std::move(g));
  }

  // Tries `tries` picks; a pick this class already used is wasted.
  template <class Fn>
  void plantClass(int tries, Fn plantOne) {
    // Fresh for each class: a class hits an invoice at most once, but two classes may hit the same
    // one.
    std::vector<bool> used(paid_.size(), false);
    for (int n = 0; n < tries; ++n) {
      const size_t at = size_t(r_.below(int64_t(paid_.size())));
      if (used[at]) continue;
      used[at] = true;
      plantOne(paid_[at]);
    }
  }

  // Each block copies a paid invoice, adds the duplicate records, and names the original together
  // with the copies in one truth group. Classes that only add payments leave the invoice list of
  // the group empty.
  void plantAll() {
    // Copies: adding records may move the corpus's storage.
    const auto invOf = [&](const paidInv& p) { return c_.Invoices[p.inv]; };

    plantClass(120, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      const size_t np =
          directPayment(vendors_[p.v], inv.InvoiceNo, 3, 40, p.day, inv.AmountCents, "ACH");
      truth("exact_dup_payment", {}, {p.pay, np});
    });
    plantClass(80, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      const size_t ni = addInvoice(vendors_[p.v], inv.InvoiceNo, p.day, inv.AmountCents);
      const size_t np = addPayment(vendors_[p.v], inv.InvoiceNo, p.day, inv.AmountCents);
      truth("exact_dup_entry", {p.inv, ni}, {p.pay, np});
    });
    plantClass(120, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      const std::string t = typoInvNo(r_, inv.InvoiceNo);
      const int64_t day = p.day + r_.below(10);
      const size_t ni = addInvoice(vendors_[p.v], t, day, inv.AmountCents);
      const size_t np = addPayment(vendors_[p.v], t, p.day, inv.AmountCents);
      truth("near_dup_invoiceno", {p.inv, ni}, {p.pay, np});
    });
    plantClass(80, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      const vendor& v = vendors_[p.v];
      std::string text;
      // Draws again until the spelling differs from the one on the original invoice. The five
      // spellings are distinct, so this ends.
      do text = v.variants[size_t(r_.below(5))];
      while (text == inv.Vendor);
      // Built by hand because addInvoice would draw a spelling of its own and might repeat the
      // original's.
      model::Invoice dup;
      dup.ID = recordId('I', ++invoiceSeq_);
      dup.Vendor = text;
      dup.InvoiceNo = inv.InvoiceNo;
      dup.Date = dateText(p.day + r_.below(14));
      dup.AmountCents = inv.AmountCents;
      c_.Invoices.push_back(std::move(dup));
      const size_t ni = c_.Invoices.size() - 1;
      const size_t np = addPayment(v, inv.InvoiceNo, p.day, inv.AmountCents);
      truth("vendor_variant_dup", {p.inv, ni}, {p.pay, np});
    });
    plantClass(80, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      static constexpr double rates[] = {0.05, 0.10, 0.20};
      const double rate = rates[r_.below(3)];
      // Treats the amount as including tax and cuts fractions of a cent: 12000 at 0.20 gives
      // 10000.
      const int64_t net = int64_t(double(inv.AmountCents) / (1 + rate));
      const int64_t day = p.day + r_.below(10);
      const size_t ni = addInvoice(vendors_[p.v], inv.InvoiceNo, day, net);
      const size_t np = addPayment(vendors_[p.v], inv.InvoiceNo, p.day, net);
      truth("tax_variance_dup", {p.inv, ni}, {p.pay, np});
    });
    plantClass(70, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      const int64_t half = inv.AmountCents / 2;
      const size_t a = addPayment(vendors_[p.v], inv.InvoiceNo, p.day, half);
      // Subtracting keeps the odd cent: 10001 splits into 5000 and 5001, and the two match the
      // full payment exactly.
      const size_t b = addPayment(vendors_[p.v], inv.InvoiceNo, p.day, inv.AmountCents - half);
      truth("split_plus_full", {}, {p.pay, a, b});
    });
    plantClass(60, [&](const paidInv& p) {
      const model::Invoice inv = invOf(p);
      // The repeat comes 90 to 199 days after the invoice day, well past the 3 to 42 days of the
      // first class.
      const size_t np =
          directPayment(vendors_[p.v], inv.InvoiceNo, 90, 110, p.day, inv.AmountCents, "Check");
      truth("cross_period_double", {}, {p.pay, np});
    });
  }

  rng r_;
  int nVendors_, nPaid_;
  bool plant_;
  const int64_t base_ = util::daysFromCivil(2026, 1, 1);
  int64_t invoiceSeq_ = 0, paymentSeq_ = 0;
  std::vector<vendor> vendors_;
  // Filled by ordinary() and unchanged afterwards, so references handed out by pick() and
  // plantClass stay valid.
  std::vector<paidInv> paid_;
  model::Corpus c_;
  model::Truth t_;
};

}  // namespace

// Needs at least one paid invoice and from 1 to 450 vendors. The invoice numbers also depend on
// how many were drawn earlier in the process, not on the seed alone.
std::pair<model::Corpus, model::Truth> Generate(int64_t seed, int vendors, int paidInvoices,
                                                bool plant) {
  // Held until the whole corpus is built, so concurrent calls cannot interleave their draws from
  // the shared source.
  invNoLock hold;
  return generator(seed, vendors, paidInvoices, plant).run();
}

}  // namespace qv::gen
