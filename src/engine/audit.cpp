#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/block.h"
#include "engine/engine.h"
#include "engine/group.h"
#include "engine/rec.h"
#include "engine/score.h"
#include "engine/tasks.h"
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

// Workers of an audit when the caller leaves it to the machine: the cores,
// up to kMostWorkers. Two lists' records are made side by side, then short
// passes of a millisecond or two follow, where more workers cost more in
// their start and wake-ups than they bring. The big corpus on 15 cores,
// median of 21 runs: 16.4 ms with 3 workers, 16.9 ms with 4, 17.8 ms with
// 6, 19.3 ms with 15.
constexpr unsigned kMostWorkers = 3;
unsigned auditWorkers() { return std::min(usableCores(), kMostWorkers); }

// The payments' records and their blocker, made apart from the rest of the
// payment audit so that they can be made beside the invoice audit. Their
// tables come from mem, which must outlive them.
struct paymentRecs {
  std::pmr::memory_resource& mem;
  recBuilder rb;
  blocker bl;
  bigVector<rec> recs;
  idTable ids;
  template <class C>
  paymentRecs(const C& corpus, std::pmr::memory_resource& mem)
      : mem(mem),
        rb(mem),
        bl(corpus.Payments.size(), corpus.Invoices.size(), true, mem),
        recs(mem),
        ids(mem) {}
  template <class C>
  void make(const C& corpus) {
    recs = makeRecs(rb, bl, corpus, corpus.Payments, ids, mem);
  }
  // Once the records are made and the register is in the blocker: the
  // register's vendor keys for the records' (registerKeyOf(name), given
  // each canonical name of the records).
  template <class RegisterKeyOf>
  void registerDone(RegisterKeyOf registerKeyOf) {
    std::vector<uint32_t> toRegister(rb.canonCount());
    for (uint32_t k = 0; k < toRegister.size(); ++k)
      toRegister[k] = registerKeyOf(rb.canonName(k)).value_or(blocker::kNoVendor);
    bl.registerDone(std::move(toRegister));
  }
};

// The payment audit of the records made, from what their blocking found.
template <class C>
model::Findings auditPayments(const C& corpus, const paymentRecs& made, const blocks& b) {
  const bigVector<rec>& recs = made.recs;
  const uint32_t np = uint32_t(recs.size());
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

// The invoice audit in steps, so that the payment audit can take the
// register from its records instead of normalising every invoice again.
template <class C>
class invoiceAudit {
 public:
  // Its tables come from mem, which must outlive it.
  invoiceAudit(const C& corpus, std::pmr::memory_resource& mem)
      : corpus_(corpus), mem_(mem), b_(mem), recs_(mem), ids_(mem) {}
  // The records; they stay for addRegister until dropRecords.
  void makeRecords() {
    bl_.emplace(corpus_.Invoices.size(), 0, false, mem_);
    recs_ = engine::makeRecs(b_, *bl_, corpus_, corpus_.Invoices, ids_, mem_);
  }
  // The blocking of the records: here, or as tasks of g after recordsIn.
  blocks block(unsigned workers) { return bl_->run(recs_, workers); }
  std::vector<taskGraph::id> addTasks(taskGraph& g, taskGraph::id recordsIn) {
    return bl_->addTasks(g, recs_, recordsIn);
  }
  blocks collect() { return bl_->collect(); }
  // The findings from what the blocking found; after addRegister.
  model::Findings findings(const blocks& b) {
    model::Findings f;
    f.Kind = "invoices";
    uf u;
    const idsOf idOf{corpus_.Invoices, ids_};
    scoreCandidates(idOf, recs_, b, u, f.Pairs, [](uint32_t, uint32_t) { return true; });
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
  std::pmr::memory_resource& mem_;
  recBuilder b_;
  bigVector<rec> recs_;
  idTable ids_;
  std::optional<blocker> bl_;
};

// Both audits; see AuditAll. The invoice records are made once and serve
// both audits: they are the payment audit's register. Nothing either audit
// makes depends on the other's threads, so the findings are those of one.
// The tasks are added in the order they are best taken when several are
// ready: the payments' side is the longer.
template <class C>
Audits auditAll(const C& corpus, unsigned threads) {
  memoryScope scope;
  if (threads == 0) threads = auditWorkers();
  paymentRecs pays(corpus, scope);
  invoiceAudit<C> inv(corpus, scope);
  const auto registerKeyOf = [&](std::string_view canon) { return inv.vendorKeyOf(canon); };
  Audits a;
  taskGraph g;
  const taskGraph::id payRecs = g.add([&] { pays.make(corpus); });
  const taskGraph::id invRecs = g.add([&] { inv.makeRecords(); });
  const taskGraph::id reg = g.add([&] { inv.addRegister(pays.bl); }, {invRecs});
  const taskGraph::id keys = g.add([&] { pays.registerDone(registerKeyOf); }, {payRecs, reg});
  pays.bl.addTasks(g, pays.recs, payRecs, keys);  // all done once g has run
  std::vector<taskGraph::id> invBlocking = inv.addTasks(g, invRecs);
  invBlocking.push_back(reg);  // the findings free the blocker the register is read from
  const taskGraph::id invDone =
      g.add([&] { a.Invoices = inv.findings(inv.collect()); }, invBlocking);
  g.add([&] { inv.dropRecords(); }, {invDone});
  g.run(threads);
  a.Payments = auditPayments(corpus, pays, pays.bl.collect());
  return a;
}

template <class C>
model::Findings auditPaymentsAlone(const C& corpus) {
  memoryScope scope;
  paymentRecs pays(corpus, scope);
  pays.make(corpus);
  // The register: invoices under the payments' vendor-and-invoice key.
  const auto& rows = corpus.Invoices;
  textRelease release(corpus, rows);
  for (size_t k = 0; k < rows.size(); ++k) {
    release.at(k);
    const recordTexts t = textsOf(rows[k]);
    pays.bl.addInvoice(pays.rb, t.vendor, t.invoiceNo, rows[k].AmountCents);
  }
  release.done();
  return auditPayments(corpus, pays, pays.bl.run(pays.recs, auditWorkers()));
}

}  // namespace

model::Findings AuditPayments(const model::Corpus& corpus) { return auditPaymentsAlone(corpus); }

model::Findings AuditPayments(const model::CorpusText& corpus) {
  return auditPaymentsAlone(corpus);
}

model::Findings AuditInvoices(const model::Corpus& corpus) {
  memoryScope scope;
  invoiceAudit<model::Corpus> audit(corpus, scope);
  audit.makeRecords();
  return audit.findings(audit.block(auditWorkers()));
}

Audits AuditAll(const model::Corpus& corpus, unsigned threads) { return auditAll(corpus, threads); }

Audits AuditAll(const model::CorpusText& corpus, unsigned threads) {
  return auditAll(corpus, threads);
}

}  // namespace qv::engine
