// Review work: the decision trail, single decisions and one decision on many
// findings, taking decisions back, earlier decisions of groups that changed,
// suppressions and the member records of a queue view.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/db.h"
#include "db/sqlite.h"
#include "db/stored.h"
#include "util/json.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;
using detail::Tx;

namespace {

// One row of a group's trail with what the marks say about it.
struct trailRow {
  // undoes holds the id of the trail row this one takes back, or 0 for a plain decision.
  int64_t id = 0;
  std::string status, note;
  int64_t undoes = 0;
};

// Rows come oldest first, which undoTarget and its callers rely on. The LEFT JOIN keeps rows
// without a mark, such as those SetDisposition writes, and reads them as plain decisions.
std::vector<trailRow> readTrail(Conn& c, int64_t company, const std::string& key) {
  Stmt q(c,
         "SELECT d.id, d.status, d.note, COALESCE(m.undoes, 0) FROM dispositions d "
         "LEFT JOIN decision_marks m ON m.disposition_id = d.id "
         "WHERE d.company_id = ? AND d.group_key = ? ORDER BY d.id");
  q.bindAll(company, key);
  std::vector<trailRow> out;
  while (q.step()) out.push_back({q.i64(0), q.text(1), q.text(2), q.i64(3)});
  return out;
}

// The position of the newest decision that is neither an undo nor undone, or
// -1; the status and note before it are those of the row before it.
int undoTarget(const std::vector<trailRow>& trail) {
  // The ids must be gathered before the scan, since an undo stands later in the trail than the row
  // it names. With decisions 10 and 11 and row 12 undoing 11, the scan passes over 12 and 11 and
  // returns position 0.
  std::unordered_set<int64_t> undone;
  for (const auto& r : trail)
    if (r.undoes) undone.insert(r.undoes);
  for (int i = int(trail.size()) - 1; i >= 0; --i)
    if (!trail[size_t(i)].undoes && !undone.count(trail[size_t(i)].id)) return i;
  return -1;
}

// Appends trail rows and updates findings inside one transaction.
class decisionWriter {
 public:
  // Statements are prepared once and reused for each write. The writer neither opens nor commits a
  // transaction; the caller holds the Tx and must commit it.
  decisionWriter(Conn& c, int64_t company)
      : company_(company),
        trail_(c,
               "INSERT INTO dispositions (company_id, group_key, status, note, at) VALUES (?, ?, "
               "?, ?, ?)"),
        mark_(c,
              "INSERT INTO decision_marks (disposition_id, batch_id, undoes, finding_id) VALUES "
              "(?, ?, ?, ?)"),
        update_(c, "UPDATE findings SET status = ?, note = ?, updated_at = ? WHERE id = ?"),
        // The latest run's finding of the group follows too, when the decision was
        // taken on an earlier run's finding.
        follow_(c,
                "UPDATE findings SET status = ?, note = ?, updated_at = ? WHERE run_id = ? AND "
                "group_key = ?"),
        conn_(c) {
    Stmt run(c, "SELECT COALESCE(MAX(id), 0) FROM audit_runs WHERE company_id = ?");
    run.bind(1, company);
    if (run.step()) latestRun_ = run.i64(0);
  }

  // Returns the new trail row's id; the first row of a batch names the batch.
  int64_t write(int64_t finding, const std::string& key, const std::string& status,
                const std::string& note, int64_t undoes) {
    // One stamp serves the trail row and the findings, so their times agree.
    const std::string stamp = now();
    trail_.reset();
    trail_.bindAll(company_, key, status, note, stamp);
    trail_.run();
    // This must be read before the mark is inserted, since a later INSERT can change the
    // connection's last id.
    const int64_t row = conn_.lastInsertId();
    // If the first write creates trail row 41, the rows after it, say 42 and 43, also carry batch
    // 41. Until a write happens, batch() is 0.
    if (!batch_) batch_ = row;
    mark_.reset();
    mark_.bindAll(row, batch_, undoes, finding);
    mark_.run();
    update_.reset();
    update_.bindAll(status, note, stamp, finding);
    update_.run();
    // When the finding already belongs to the latest run, this sets the same values on it a second
    // time, which does no harm.
    follow_.reset();
    follow_.bindAll(status, note, stamp, latestRun_, key);
    follow_.run();
    // Counts decisions written, not findings updated: one write may touch two findings.
    ++count_;
    return row;
  }
  int64_t batch() const { return batch_; }
  int64_t count() const { return count_; }

 private:
  int64_t company_;
  Stmt trail_, mark_, update_, follow_;
  Conn& conn_;
  int64_t latestRun_ = 0, batch_ = 0, count_ = 0;
};

}  // namespace

TextRows Review::Trail(int64_t company) {
  Conn c(sql_);
  // Every column, so kinds of decision added later travel along too.
  Stmt q(c, "SELECT * FROM dispositions WHERE company_id = ? ORDER BY id");
  q.bind(1, company);
  TextRows t;
  std::vector<int> keep;
  for (int i = 0; i < q.columns(); ++i) {
    // company_id is left out of both the names and the cells. Collecting the kept positions once
    // keeps each cell under its own name.
    if (q.name(i) == "company_id") continue;
    keep.push_back(i);
    t.Columns.push_back(q.name(i));
  }
  while (q.step()) {
    auto& row = t.Rows.emplace_back();
    for (int i : keep) row.push_back(q.text(i));
  }
  return t;
}

// Returns false when the finding does not exist. No decision_marks row is written, so UndoLast can
// take this decision back as a plain one, but UndoBatch finds no batch for it.
bool Review::SetDisposition(int64_t company, int64_t findingID, const std::string& status,
                            const std::string& note) {
  const std::optional<FindingRow> f = Runs(sql_).Finding(findingID);
  if (!f) return false;
  Conn c(sql_);
  // The trail is written first: it alone carries decisions into later runs.
  Stmt trail(c,
             "INSERT INTO dispositions (company_id, group_key, status, note, at) "
             "VALUES (?, ?, ?, ?, ?)");
  trail.bindAll(company, f->GroupKey, status, note, now());
  trail.run();
  Stmt upd(c, "UPDATE findings SET status = ?, note = ?, updated_at = ? WHERE id = ?");
  upd.bindAll(status, note, now(), findingID);
  upd.run();
  return true;
}

std::vector<DispositionRow> Review::History(int64_t company, const std::string& groupKey) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT d.status, d.note, d.at, d.id, COALESCE(m.undoes, 0) FROM dispositions d "
         "LEFT JOIN decision_marks m ON m.disposition_id = d.id "
         "WHERE d.company_id = ? AND d.group_key = ? ORDER BY d.id");
  q.bindAll(company, groupKey);
  std::vector<DispositionRow> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.i64(3), q.i64(4)});
  return out;
}

// Decides all findings or none. The first pass only looks them up and gathers every id that is
// unknown or belongs to another company; a single one of these stops the whole batch, and Refused
// then names them all.
Batch Review::DecideMany(int64_t company, const std::vector<int64_t>& ids,
                         const std::string& status, const std::string& note) {
  Batch b;
  Conn c(sql_);
  Tx tx(c);
  Stmt look(c, "SELECT company_id, group_key FROM findings WHERE id = ?");
  std::vector<std::pair<int64_t, std::string>> targets;
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids) {
    // A repeated id counts once, so it gets one trail row, or one entry in Refused.
    if (!seen.insert(id).second) continue;
    look.reset();
    look.bind(1, id);
    if (!look.step() || look.i64(0) != company) {
      b.Refused.push_back(id);
      continue;
    }
    targets.emplace_back(id, look.text(1));
  }
  if (!b.Refused.empty() || targets.empty()) return b;  // rolled back: nothing was written
  decisionWriter w(c, company);
  for (const auto& [id, key] : targets) w.write(id, key, status, note, 0);
  tx.commit();
  b.ID = w.batch();
  b.Count = w.count();
  return b;
}

// Returns nullopt when the finding is missing or belongs to another company, and an empty Batch
// when the group has no decision left to undo. The undo is itself a new trail row; the old rows
// stay.
std::optional<Batch> Review::UndoLast(int64_t company, int64_t findingID) {
  Conn c(sql_);
  Tx tx(c);
  Stmt look(c, "SELECT company_id, group_key FROM findings WHERE id = ?");
  look.bind(1, findingID);
  if (!look.step() || look.i64(0) != company) return std::nullopt;
  const std::string key = look.text(1);
  const auto trail = readTrail(c, company, key);
  Batch b;
  const int at = undoTarget(trail);
  if (at < 0) return b;
  // The row just before the target holds the state that was in force then, even if it is an undo,
  // because an undo row stores the status it restored. Before the first row the state is pending
  // with no note.
  const trailRow before = at > 0 ? trail[size_t(at) - 1] : trailRow{0, "pending", "", 0};
  decisionWriter w(c, company);
  // Passing the target's id as undoes lets repeated calls step further back. With decisions 1 and
  // 2, the first call writes row 3, which restores the state of 1 and names 2; the second passes
  // over 3 and 2, takes back 1 and restores pending.
  w.write(findingID, key, before.status.empty() ? "pending" : before.status, before.note,
          trail[size_t(at)].id);
  tx.commit();
  b.ID = w.batch();
  b.Count = 1;
  return b;
}

// Unlike DecideMany, this goes ahead with the members it can undo and lists the others in Refused.
// Returns nullopt if the batch has no plain decisions of this company, so a batch made of undos
// cannot be undone here. A second call for the same batch refuses every member and returns ID 0
// and Count 0.
std::optional<Batch> Review::UndoBatch(int64_t company, int64_t batch) {
  Conn c(sql_);
  Tx tx(c);
  Stmt rows(c,
            "SELECT m.disposition_id, m.finding_id, d.group_key FROM decision_marks m "
            "JOIN dispositions d ON d.id = m.disposition_id "
            "WHERE m.batch_id = ? AND m.undoes = 0 AND d.company_id = ? ORDER BY m.disposition_id");
  rows.bindAll(batch, company);
  struct member {
    int64_t row, finding;
    std::string key;
  };
  // The members are read out completely before the first write, because the writes insert into the
  // tables this query reads.
  std::vector<member> members;
  while (rows.step()) members.push_back({rows.i64(0), rows.i64(1), rows.text(2)});
  if (members.empty()) return std::nullopt;
  Batch b;
  decisionWriter w(c, company);
  for (const auto& m : members) {
    // The trail is read anew for each member, as an earlier pass of this loop may have added a row
    // to the same group.
    const auto trail = readTrail(c, company, m.key);
    const int at = undoTarget(trail);
    // A later decision on the group stands: the batch no longer speaks for it.
    if (at < 0 || trail[size_t(at)].id != m.row) {
      b.Refused.push_back(m.finding);
      continue;
    }
    const trailRow before = at > 0 ? trail[size_t(at) - 1] : trailRow{0, "pending", "", 0};
    w.write(m.finding, m.key, before.status.empty() ? "pending" : before.status, before.note,
            m.row);
  }
  tx.commit();
  b.ID = w.batch();
  b.Count = w.count();
  return b;
}

// ---- earlier decisions of changed groups ------------------------------------------------

namespace {

std::vector<std::string> membersOf(int64_t finding, const std::string& json) {
  return detail::decodeTexts({"findings", finding, {}}, "members_json", json);
}

}  // namespace

// Decided groups of the company's trail (newest trail row not pending), each
// with the members of its newest finding, indexed by kind and member id.
// Called inside SaveRun before the run's findings are written.
void detail::EarlierGroups::load(Conn& c, int64_t company) {
  // Clearing first lets the same object be loaded again without keeping groups of an earlier call.
  groups.clear();
  byMember.clear();
  trailKeys.clear();
  Stmt decided(c,
               "SELECT group_key, status FROM dispositions WHERE id IN "
               "(SELECT MAX(id) FROM dispositions WHERE company_id = ? GROUP BY group_key)");
  decided.bind(1, company);
  std::unordered_set<std::string> keys;
  while (decided.step()) {
    // trailKeys takes every key with a trail, also those whose newest row is pending, while keys
    // takes only the decided ones. sharing() needs the wider set to recognise groups that have a
    // trail of their own.
    trailKeys.insert(decided.text(0));
    const std::string status = decided.text(1);
    if (!status.empty() && status != "pending") keys.insert(decided.text(0));
  }
  if (keys.empty()) return;
  // Oldest first, so that a later finding of the same key overwrites the earlier one in its slot.
  // A decided key without any finding gets no group.
  Stmt found(c,
             "SELECT id, kind, group_key, members_json FROM findings WHERE company_id = ? AND "
             "group_key IN "
             "(SELECT group_key FROM dispositions WHERE company_id = ?) ORDER BY id");
  found.bindAll(company, company);
  std::unordered_map<std::string, size_t> slot;
  while (found.step()) {
    const std::string key = found.text(2);
    if (!keys.count(key)) continue;
    // groups.size() is taken before the new element is added, so with two groups present a fresh
    // key gets slot 2, and emplace_back then creates groups[2].
    auto [it, fresh] = slot.try_emplace(key, groups.size());
    if (fresh) groups.emplace_back();
    group& g = groups[it->second];  // the newest finding of the key wins
    g.finding = found.i64(0);
    g.kind = found.text(1);
    g.key = key;
    g.members = membersOf(g.finding, found.text(3));
  }
  // Indexing waits until all findings are read; done earlier, it would keep members that a newer
  // finding of the group no longer has. The zero character keeps kind and id apart, so "ab" with
  // "c" and "a" with "bc" give different keys.
  for (size_t i = 0; i < groups.size(); ++i)
    for (const auto& m : groups[i].members) byMember[groups[i].kind + '\0' + m].push_back(i);
}

// Returns positions in groups, each once, in the order the members reach them. If group 0 holds P1
// and P2 and group 1 holds P3, then members P1, P2, P3 of the same kind give 0 and 1.
std::vector<size_t> detail::EarlierGroups::sharing(const std::string& kind, const std::string& key,
                                                   const std::vector<std::string>& members) const {
  std::vector<size_t> out;
  if (groups.empty() || trailKeys.count(key)) return out;  // its own trail carries over instead
  for (const auto& m : members) {
    auto it = byMember.find(kind + '\0' + m);
    if (it == byMember.end()) continue;
    for (size_t g : it->second)
      if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
  }
  return out;
}

// A zero argument switches its filter off: run 7 with finding 0 covers all links of run 7, and run
// 0 with finding 42 only those of finding 42. Within a finding, the newest earlier finding comes
// first.
std::map<int64_t, std::vector<EarlierDecision>> Review::EarlierDecisions(int64_t runID,
                                                                         int64_t findingID) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT l.finding_id, f.company_id, f.members_json, p.id, p.group_key, p.members_json "
         "FROM finding_links l JOIN findings f ON f.id = l.finding_id JOIN findings p ON p.id = "
         "l.prev_finding_id "
         "WHERE (? = 0 OR f.run_id = ?) AND (? = 0 OR l.finding_id = ?) ORDER BY l.finding_id, "
         "p.id DESC");
  q.bindAll(runID, runID, findingID, findingID);
  Stmt last(c,
            "SELECT status, note, at FROM dispositions WHERE company_id = ? AND group_key = ? "
            "ORDER BY id DESC LIMIT 1");
  std::map<int64_t, std::vector<EarlierDecision>> out;
  while (q.step()) {
    EarlierDecision e;
    e.FindingID = q.i64(3);
    e.GroupKey = q.text(4);
    e.Members = membersOf(e.FindingID, q.text(5));
    const std::vector<std::string> current = membersOf(q.i64(0), q.text(2));
    // The sets serve only for lookup; walking the vectors keeps the members' own order. With P1
    // and P2 before and P2 and P3 now, Added is P3 and Removed is P1.
    const std::set<std::string> before(e.Members.begin(), e.Members.end()),
        after(current.begin(), current.end());
    for (const auto& m : current)
      if (!before.count(m)) e.Added.push_back(m);
    for (const auto& m : e.Members)
      if (!after.count(m)) e.Removed.push_back(m);
    // This reads the newest trail row as it stands now, so a decision undone since the link was
    // made shows the restored status. Without a trail, Status, Note and At stay empty.
    last.reset();
    last.bindAll(q.i64(1), e.GroupKey);
    if (last.step()) {
      e.Status = last.text(0);
      e.Note = last.text(1);
      e.At = last.text(2);
    }
    out[q.i64(0)].push_back(std::move(e));
  }
  return out;
}

// For members P1 and P2, P3 added, P1 removed, the label "Approved" and an At starting with
// 2024-03-05, the text is "previously decided: Approved on 2024-03-05 for members P1, P2, group
// changed: +P3, -P1".
std::string EarlierText(const EarlierDecision& e, const std::string& statusLabel) {
  const auto join = [](const std::vector<std::string>& v, const char* sign) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + std::string(sign) + x;
    return s;
  };
  std::string changes = join(e.Added, "+");
  const std::string removed = join(e.Removed, "-");
  if (!removed.empty()) changes += (changes.empty() ? "" : ", ") + removed;
  return "previously decided: " + statusLabel + " on " + e.At.substr(0, 10) + " for members " +
         join(e.Members, "") + ", group changed: " + changes;
}

// ---- suppressions ---------------------------------------------------------------------------

namespace {

// readSuppression fills the struct by position, so this order and the order there must change
// together.
constexpr const char* kSuppressionColumns =
    "id, action, kind, record_kind, a, b, label, note, who, at";

Suppression readSuppression(const Stmt& q) {
  return Suppression{q.i64(0),  q.text(1), q.text(2), q.text(3), q.text(4),
                     q.text(5), q.text(6), q.text(7), q.text(8), q.text(9)};
}

// The time is taken here, so s.At and s.ID are ignored. Suppressing and lifting both add a row,
// and the newest row for a kind, record kind, a and b decides.
void appendSuppression(Conn& c, int64_t company, const Suppression& s) {
  Stmt ins(c,
           "INSERT INTO suppressions (company_id, action, kind, record_kind, a, b, label, note, "
           "who, at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ins.bindAll(company, s.Action, s.Kind, s.RecordKind, s.A, s.B, s.Label, s.Note, s.Who, now());
  ins.run();
}

}  // namespace

// The action is tested outside the subquery on purpose. With suppress row 5 and lift row 8 for the
// same thing, MAX gives 8, which is a lift, so nothing is listed; a test inside would bring row 5
// back.
std::vector<Suppression> Review::Suppressions(int64_t company) {
  Conn c(sql_);
  // The newest row of each suppressed thing says whether it is in force.
  Stmt q(
      c,
      std::string("SELECT ") + kSuppressionColumns +
          " FROM suppressions WHERE id IN (SELECT MAX(id) FROM suppressions WHERE company_id = ? "
          "GROUP BY kind, record_kind, a, b) AND action = 'suppress' ORDER BY id DESC");
  q.bind(1, company);
  std::vector<Suppression> out;
  while (q.step()) out.push_back(readSuppression(q));
  return out;
}

std::vector<Suppression> Review::SuppressionTrail(int64_t company) {
  Conn c(sql_);
  Stmt q(c, std::string("SELECT ") + kSuppressionColumns +
                " FROM suppressions WHERE company_id = ? ORDER BY id DESC");
  q.bind(1, company);
  std::vector<Suppression> out;
  while (q.step()) out.push_back(readSuppression(q));
  return out;
}

// Returns the id of the suppression already in force if there is one; the new note and name are
// then not stored.
int64_t Review::Suppress(int64_t company, Suppression s) {
  // A pair has no direction, so its ids are put in string order before the comparison and the
  // insert. P2 with P1 is then the same thing as P1 with P2.
  if (s.Kind == "pair" && s.B < s.A) std::swap(s.A, s.B);
  for (const auto& active : Suppressions(company))
    if (active.Kind == s.Kind && active.RecordKind == s.RecordKind && active.A == s.A &&
        active.B == s.B)
      return active.ID;
  s.Action = "suppress";
  Conn c(sql_);
  appendSuppression(c, company, s);
  return c.lastInsertId();
}

// Searches only suppressions in force, so an id that is unknown, already lifted or of another
// company returns false.
bool Review::Lift(int64_t company, int64_t id, const std::string& note, const std::string& who) {
  for (auto s : Suppressions(company)) {
    if (s.ID != id) continue;
    // s is a copy of the active row, so the lift keeps its kind, record kind, a and b and falls
    // into the same group, where it becomes the newest row.
    s.Action = "lift";
    s.Note = note;
    s.Who = who;
    Conn c(sql_);
    appendSuppression(c, company, s);
    return true;
  }
  return false;
}

// ---- the member records of a queue view -----------------------------------------------------

std::vector<MemberRow> Review::FindingMembers(int64_t company, FindingQuery q) {
  // The members of the whole view are wanted, not those of one page. q is a copy, so the caller's
  // page stays as it was.
  q.Limit = -1;
  q.Offset = 0;
  const FindingsPage page = Runs(sql_).Findings(company, q);
  std::vector<MemberRow> out;
  if (page.Rows.empty()) return out;
  // The newest trail row of each group, read once for the company instead of once per finding.
  std::unordered_map<std::string, std::pair<std::string, std::string>> last;
  {
    // The braces end this Conn before the loop below, where Records opens its own.
    Conn c(sql_);
    Stmt t(c,
           "SELECT group_key, status, note FROM dispositions WHERE id IN "
           "(SELECT MAX(id) FROM dispositions WHERE company_id = ? GROUP BY group_key)");
    t.bind(1, company);
    while (t.step()) last[t.text(0)] = {t.text(1), t.text(2)};
  }
  for (const FindingRow& f : page.Rows) {
    // The distinct rules of all pairs in the order first met; each member row of the finding gets
    // the full list.
    std::vector<std::string> rules;
    for (const auto& p : f.Pairs)
      for (const auto& r : p.Rules)
        if (std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(r);
    const auto decided = last.find(f.GroupKey);
    // Members by their keys; a record no longer stored keeps its id and nothing else.
    std::unordered_map<std::string, MemberRow> found;
    // Generic because payments and invoices are separate types that share the members read here.
    const auto keep = [&](const auto& records) {
      for (const auto& rec : records) {
        MemberRow& r = found[rec.ID];
        r.Vendor = rec.Vendor;
        r.InvoiceNo = rec.InvoiceNo;
        r.Date = rec.Date;
        r.AmountCents = rec.AmountCents;
        r.Found = true;
      }
    };
    if (f.Kind == "payments")
      keep(Records(sql_).FindRecords(company, "payments", f.Members).Payments);
    else if (f.Kind == "invoices")
      keep(Records(sql_).FindRecords(company, "invoices", f.Members).Invoices);
    else if (f.Kind == "vendors") {
      // Vendor records by name (they carry no amount), then the payments the finding names.
      for (const auto& v : Records(sql_).FindRecords(company, "vendors", f.Members).Vendors)
        found[v.ID].Vendor = v.Name;
      // Both lookups get the full member list, vendor and payment ids together, and each skips the
      // ids it does not find.
      keep(Records(sql_).FindRecords(company, "payments", f.Members).Payments);
    }
    // Walking the members, not the records found, gives one row per member in the finding's order,
    // including those without a stored record.
    for (const auto& m : f.Members) {
      MemberRow r;
      // This copy replaces the whole row, so it must come before the finding's own values are set.
      if (auto it = found.find(m); it != found.end()) r = it->second;
      r.FindingID = f.ID;
      r.Kind = f.Kind;
      r.Status = f.Status;
      r.Score = f.MaxScore;
      r.Rules = rules;
      r.MemberID = m;
      // Status comes from the finding's row, while these two come from the group's trail; they
      // stay empty for a group without one.
      if (decided != last.end()) {
        r.LastDecision = decided->second.first;
        r.LastNote = decided->second.second;
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace qv::db
