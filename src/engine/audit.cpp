#include <sched.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

#include "engine/block.h"
#include "engine/engine.h"
#include "engine/group.h"
#include "engine/rec.h"
#include "engine/score.h"
#include "norm/norm.h"
#include "util/error.h"

namespace qv::engine {

namespace {

// The texts the audit reads of a record as stored (members) or as read in
// place (accessors).
struct recordTexts {
  std::string_view id, vendor, invoiceNo, date;
};
template <class R>
recordTexts textsOf(const R& r) {
  if constexpr (requires { r.ID(); })
    return {r.ID(), r.Vendor(), r.InvoiceNo(), r.Date()};
  else
    return {r.ID, r.Vendor, r.InvoiceNo, r.Date};
}

// The ids of records whose file text goes back while the audit runs, kept
// apart: reading the ids of the records found from the file would fetch
// much of it again, a page and its neighbours for every id.
class idTable {
 public:
  explicit idTable(std::pmr::memory_resource& mem = systemPages()) : text_(mem), ends_(mem) {}
  void reserve(size_t records) {
    ends_.reserve(records);
    text_.reserve(records * 8);
  }
  void add(std::string_view id) {
    text_.insert(text_.end(), id.begin(), id.end());
    if (text_.size() > UINT32_MAX) throw util::Error("ids of 4 GiB or more");
    ends_.push_back(uint32_t(text_.size()));
  }
  std::string_view operator[](uint32_t i) const {
    const size_t from = i == 0 ? 0 : ends_[i - 1];
    return {text_.data() + from, ends_[i] - from};
  }

 private:
  bigVector<char> text_;
  bigVector<uint32_t> ends_;
};

// Each record's id by its position: from the rows, or from the id table
// where the rows' file text goes back.
template <class R>
struct idsOf {
  const std::vector<R>& rows;
  const idTable& ids;
  std::string_view operator()(uint32_t i) const {
    if constexpr (requires { rows[i].At; })
      return ids[i];
    else
      return std::string_view(rows[i].ID);
  }
};
template <class R>
idsOf(const std::vector<R>&, const idTable&) -> idsOf<R>;

// Gives back the file text of rows behind the reading of them, a part at a
// time; rows of a corpus read in place are in the order of its files.
template <class C, class R>
class textRelease {
 public:
  textRelease(const C& corpus, const std::vector<R>& rows) : corpus_(corpus), rows_(rows) {}
  // Before row k is read.
  void at(size_t k) {
    if constexpr (requires { corpus_.Release(rows_[k].At, rows_[k].At); })
      if (k % kPart == 0 && k > 0) corpus_.Release(rows_[k - kPart].At, rows_[k].At);
  }
  // After the last row.
  void done() {
    if constexpr (requires { corpus_.Release(rows_[0].At, rows_[0].At); })
      if (!rows_.empty())
        corpus_.Release(rows_[(rows_.size() - 1) / kPart * kPart].At, rows_.back().At);
  }

 private:
  // Rows given back at a time: about a megabyte of the big corpus's text, so
  // few calls, each of which stops the other threads too (the mapping
  // changes under them).
  static constexpr size_t kPart = 16384;
  const C& corpus_;
  const std::vector<R>& rows_;
};

// The records of rows, in order, each handed to the blocker as it is made,
// their table from mem. The file text behind rows already made goes back as
// the work moves on; their ids are kept in ids.
template <class C, class R>
bigVector<rec> makeRecs(recBuilder& b, blocker& bl, const C& corpus, const std::vector<R>& rows,
                        idTable& ids, std::pmr::memory_resource& mem) {
  constexpr bool kFileText = requires { rows[0].At; };
  bigVector<rec> recs(mem);
  recs.reserve(rows.size());
  if constexpr (kFileText) ids.reserve(rows.size());
  textRelease release(corpus, rows);
  for (size_t k = 0; k < rows.size(); ++k) {
    const R& r = rows[k];
    release.at(k);
    const recordTexts t = textsOf(r);
    if constexpr (kFileText) ids.add(t.id);
    invPrefix prefix;
    uint32_t vendorKey;
    rec& made = recs.emplace_back();
    b.make(made, t.vendor, t.invoiceNo, t.date, r.AmountCents, prefix, vendorKey);
    bl.add(made, prefix, vendorKey);
  }
  release.done();
  return recs;
}

template <class IdOf>
model::FindingPair findingPair(const IdOf& idOf, uint32_t a, uint32_t b, int points,
                               std::vector<std::string> rules) {
  return model::FindingPair{std::string(idOf(a)), std::string(idOf(b)), points, std::move(rules)};
}

// Scores the candidate pairs that are not two members of one recurring
// series, and joins those that reach the threshold and that keep (returns
// true from) the extra filter.
template <class IdOf, class Keep>
void scoreCandidates(const IdOf& idOf, const bigVector<rec>& recs, const blocks& b, uf& u,
                     std::vector<model::FindingPair>& pairs, Keep keep) {
  // The pairs' records lie anywhere in the table: they are fetched a few
  // pairs ahead, so that the fetches overlap. On the big corpus (one core,
  // best of 15 runs) no distance from 1 to 32 pairs differs by more than
  // 0.5 ms of 33; larger ledgers, whose tables lie beyond the caches, gain.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < b.pairs.size(); ++k) {
    if (k + kAhead < b.pairs.size()) {
      const auto [ai, aj] = b.pairs[k + kAhead];
      __builtin_prefetch(&recs[ai]);
      __builtin_prefetch(&recs[aj]);
      __builtin_prefetch(&b.series[ai]);
      __builtin_prefetch(&b.series[aj]);
    }
    const auto [i, j] = b.pairs[k];
    const rec &x = recs[i], &y = recs[j];
    if (b.series[i] >= 0 && b.series[i] == b.series[j] && !(x.inv == y.inv)) continue;
    const score s = scorePair(x, y);
    if (s.points < kMinScore) continue;
    if (!keep(i, j)) continue;
    u.unite(i, j);
    pairs.push_back(findingPair(idOf, i, j, s.points, s.codes()));
  }
}

// The cores this process may run on.
unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return unsigned(CPU_COUNT(&set));
}

// The payments' records and their blocker, made apart from the rest of the
// payment audit so that they can be made beside the invoice audit.
// Their tables come from mem, which must outlive them.
struct paymentRecs {
  std::pmr::memory_resource& mem;
  recBuilder rb;
  blocker bl;
  bigVector<rec> recs;
  idTable ids;
  unsigned threads;
  template <class C>
  paymentRecs(const C& corpus, unsigned threads, std::pmr::memory_resource& mem)
      : mem(mem),
        rb(mem),
        bl(corpus.Payments.size(), corpus.Invoices.size(), true, mem),
        recs(mem),
        ids(mem),
        threads(threads) {}
  template <class C>
  void make(const C& corpus) {
    try {
      recs = makeRecs(rb, bl, corpus, corpus.Payments, ids, mem);
    } catch (...) {
      settle(kFailed);
      throw;
    }
    settle(kMade);
  }
  // Waits for the records: true once they are in, false when making them
  // failed (the thread that made them reports it).
  bool waitMade() {
    state_.wait(kMaking);
    return state_ == kMade;
  }
  bool made() const { return state_.load() == kMade; }
  // The blocking passes that need no register, once the records are in;
  // threads may share them.
  void takeOthers() {
    if (waitMade()) bl.takeOthers(recs);
  }
  // Once the register is in the blocker (registerAdded) and the records are
  // made, from the first thread to see both: the register's vendor keys for
  // the records' (registerKeyOf(name), given each canonical name of the
  // records).
  template <class RegisterKeyOf>
  void registerAdded(RegisterKeyOf registerKeyOf) {
    registerIn_ = true;
    registerDone(registerKeyOf);
  }
  template <class RegisterKeyOf>
  void registerDone(RegisterKeyOf registerKeyOf) {
    if (!registerIn_.load() || !made() || registerDoneTaken_.exchange(true)) return;
    try {
      std::vector<uint32_t> toRegister(rb.canonCount());
      for (uint32_t k = 0; k < toRegister.size(); ++k)
        toRegister[k] = registerKeyOf(rb.canonName(k)).value_or(blocker::kNoVendor);
      bl.registerDone(std::move(toRegister));
    } catch (...) {
      bl.registerFailed();  // the other thread waits for it no more
      throw;
    }
  }

 private:
  std::atomic<bool> registerIn_{false}, registerDoneTaken_{false};
  enum : int { kMaking, kMade, kFailed };
  void settle(int to) {
    state_ = to;
    state_.notify_all();
  }
  std::atomic<int> state_{kMaking};
};

// The payment audit of the records made; addRegister(builder, blocker)
// hands the blocker the register's invoices.
template <class C, class AddRegister>
model::Findings auditPayments(const C& corpus, paymentRecs& made, AddRegister addRegister) {
  recBuilder& rb = made.rb;
  blocker& bl = made.bl;
  const bigVector<rec>& recs = made.recs;
  const uint32_t np = uint32_t(recs.size());
  addRegister(rb, bl);
  const blocks b = bl.run(recs, made.threads);
  const auto registered = [&](uint32_t key) {
    return (b.keyState[key] & blocks::kRegistered) != 0;
  };
  const auto overpaid = [&](uint32_t key) { return (b.keyState[key] & blocks::kOverpaid) != 0; };

  const idsOf idOf{corpus.Payments, made.ids};
  model::Findings f;
  f.Kind = "payments";
  uf u;
  scoreCandidates(idOf, recs, b, u, f.Pairs, [&](uint32_t i, uint32_t j) {
    // Payments of one invoice that stay within it are instalments.
    const uint32_t key = b.keyOf[i];
    return key != b.keyOf[j] || !registered(key) || overpaid(key);
  });

  // The payments of each overpaid invoice, in list order; and the orphans.
  std::unordered_map<uint32_t, uint32_t> slotOf;  // key → its place in overpaidKeys
  std::vector<std::vector<uint32_t>> overpaidKeys;
  int64_t orphans = 0;
  for (uint32_t i = 0; i < np; ++i) {
    const uint32_t key = b.keyOf[i];
    if (!registered(key)) {
      ++orphans;
    } else if (overpaid(key)) {
      const auto [at, added] = slotOf.try_emplace(key, uint32_t(overpaidKeys.size()));
      if (added) overpaidKeys.emplace_back();
      overpaidKeys[at->second].push_back(i);
    }
  }
  // Join them with the fewest extra pairs: each one not yet connected to the
  // key's first payment is joined to it, which is what comparing every two
  // of them in order comes to.
  const std::vector<std::string> overpaidRule = {
      std::string(RuleTable[size_t(rule::GROUP_OVERPAID_VS_REGISTER)].Code)};
  for (const std::vector<uint32_t>& m : overpaidKeys) {
    for (size_t j = 1; j < m.size(); ++j) {
      if (u.find(m[0]) == u.find(m[j])) continue;
      u.unite(m[0], m[j]);
      f.Pairs.push_back(findingPair(idOf, m[0], m[j], kOverpaidScore, overpaidRule));
    }
  }

  f.OrphanPayments = orphans;
  f.Groups = groupsFrom(u, idOf);
  return f;
}

// The invoice audit in two steps, so that the payment audit can take the
// register from its records instead of normalising every invoice again.
template <class C>
class invoiceAudit {
 public:
  // Its tables come from mem, which must outlive it.
  invoiceAudit(const C& corpus, unsigned threads, std::pmr::memory_resource& mem)
      : corpus_(corpus), threads_(threads), mem_(mem), b_(mem), recs_(mem), ids_(mem) {}
  // The records, then the findings; the records stay for addRegister.
  void makeRecords() {
    bl_.emplace(corpus_.Invoices.size(), 0, false, mem_);
    recs_ = engine::makeRecs(b_, *bl_, corpus_, corpus_.Invoices, ids_, mem_);
  }
  model::Findings run() {
    model::Findings f;
    f.Kind = "invoices";
    uf u;
    const idsOf idOf{corpus_.Invoices, ids_};
    scoreCandidates(idOf, recs_, bl_->run(recs_, threads_), u, f.Pairs,
                    [](uint32_t, uint32_t) { return true; });
    // Its tables go back to the memory scope for the payment audit to reuse.
    bl_.reset();
    f.Groups = groupsFrom(u, idOf);
    ids_ = idTable(mem_);
    return f;
  }
  // The register from the records made, under their vendor keys.
  void addRegister(blocker& bl) { bl.addRegister(*bl_, recs_); }
  // The key of a canonical vendor name among the records', if any.
  std::optional<uint32_t> vendorKeyOf(std::string_view canon) const { return b_.findCanon(canon); }
  // Once the register and the findings are in: the records' memory goes to
  // the payment audit's tables; the numbers they held stay with the builder.
  void dropRecords() { bigVector<rec>(mem_).swap(recs_); }

 private:
  const C& corpus_;
  unsigned threads_;
  std::pmr::memory_resource& mem_;
  recBuilder b_;
  bigVector<rec> recs_;
  idTable ids_;
  std::optional<blocker> bl_;
};

// Both audits; see AuditAll. The invoice records are made once and serve
// both audits. With two threads the payments' records are made on the
// second while the first runs the invoice audit; nothing either makes
// depends on the other, so the findings are those of one thread.
template <class C>
Audits auditAll(const C& corpus, unsigned threads) {
  memoryScope scope;
  if (threads == 0) threads = usableCores();
  paymentRecs pays(corpus, threads, scope);
  // The second core, if any, makes the payments' records meanwhile. The
  // first puts the invoices' records into the payments' blocker as the
  // register, under the invoices' vendor keys, then runs the invoice audit.
  // Once both lists are in, whichever thread sees it first gives the
  // blocker the payments' vendor keys in the register; both then take the
  // payments' blocking passes, those that need the register once it is in.
  invoiceAudit<C> inv(corpus, 1, scope);
  const auto registerKeyOf = [&](std::string_view canon) { return inv.vendorKeyOf(canon); };
  const bool share = threads >= 2;
  Audits a;
  runBoth(
      threads,
      [&] {
        pays.make(corpus);
        pays.registerDone(registerKeyOf);
        pays.takeOthers();
        // On one thread the register comes after this.
        if (share) pays.bl.takeVendorInv(pays.recs);
      },
      [&] {
        try {
          inv.makeRecords();
          inv.addRegister(pays.bl);
          pays.registerAdded(registerKeyOf);
          a.Invoices = inv.run();
          if (!pays.waitMade()) {
            pays.bl.registerFailed();
            return;
          }
          pays.registerDone(registerKeyOf);
        } catch (...) {
          pays.bl.registerFailed();  // the other thread waits for it no more
          throw;
        }
        pays.takeOthers();
        if (!pays.bl.waitRegister()) return;
        inv.dropRecords();
        pays.bl.takeVendorInv(pays.recs);
      });
  a.Payments = auditPayments(corpus, pays, [](recBuilder&, blocker&) {});
  return a;
}

template <class C>
model::Findings auditPaymentsAlone(const C& corpus) {
  memoryScope scope;
  paymentRecs pays(corpus, usableCores(), scope);
  pays.make(corpus);
  return auditPayments(corpus, pays, [&](recBuilder& b, blocker& bl) {
    // The register: invoices under the payments' vendor-and-invoice key.
    const auto& rows = corpus.Invoices;
    textRelease release(corpus, rows);
    for (size_t k = 0; k < rows.size(); ++k) {
      release.at(k);
      const recordTexts t = textsOf(rows[k]);
      bl.addInvoice(b, t.vendor, t.invoiceNo, rows[k].AmountCents);
    }
    release.done();
  });
}

}  // namespace

model::Findings AuditPayments(const model::Corpus& corpus) { return auditPaymentsAlone(corpus); }

model::Findings AuditPayments(const model::CorpusText& corpus) {
  return auditPaymentsAlone(corpus);
}

model::Findings AuditInvoices(const model::Corpus& corpus) {
  memoryScope scope;
  invoiceAudit<model::Corpus> audit(corpus, usableCores(), scope);
  audit.makeRecords();
  return audit.run();
}

Audits AuditAll(const model::Corpus& corpus, unsigned threads) { return auditAll(corpus, threads); }

Audits AuditAll(const model::CorpusText& corpus, unsigned threads) {
  return auditAll(corpus, threads);
}

}  // namespace qv::engine
