/*
 * Saves audit runs with their findings in SQLite and reads them back as pages, id lists, counts
 * and single rows. SaveRun works in one transaction: it inserts the run, loads the earlier groups
 * and passes each finding through findingWriter, which copies the newest decision of its group key
 * and links it to earlier findings sharing members. The readers build their SQL from common column
 * lists, whose order readFinding and readRun rely on. Paging, id lists and a company's status
 * counts first ask LatestRun which run to read.
 */
#include <string_view>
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

// readFinding takes these columns by position, 0 to 13. Adding or moving one means changing the
// indexes there and kQueueColumns as well.
constexpr const char* kFindingColumns =
    "id, run_id, kind, group_key, members_json, pairs_json, max_score, amount_at_risk_cents, "
    "vendor, invoice_nos, status, note, updated_at, evidence";

// kFindingColumns with no pairs to decode.
constexpr const char* kQueueColumns =
    "id, run_id, kind, group_key, members_json, '[]', max_score, amount_at_risk_cents, "
    "vendor, invoice_nos, status, note, updated_at, evidence";

// Reads a row selected with kFindingColumns; JSON that does not decode fails, naming the row.
FindingRow readFinding(const Stmt& q) {
  // ID is read before the JSON columns because the row name used in decoding errors needs it.
  FindingRow f;
  f.ID = q.i64(0);
  f.RunID = q.i64(1);
  f.Kind = q.text(2);
  f.GroupKey = q.text(3);
  const detail::RowName row{"findings", f.ID, {}};
  f.Members = detail::decodeTexts(row, "members_json", q.text(4));
  f.Pairs = detail::decodePairs(row, "pairs_json", q.text(5));
  f.MaxScore = q.i64(6);
  f.AmountAtRisk = q.i64(7);
  f.Vendor = q.text(8);
  f.InvoiceNos = q.text(9);
  f.Status = q.text(10);
  f.Note = q.text(11);
  f.UpdatedAt = q.text(12);
  f.Evidence = q.text(13);
  return f;
}

// A missing key gives T's zero value, such as 0 cents or an empty text, so the tables need not
// cover every group.
template <class T>
T lookup(const std::map<std::string, T>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? T{} : it->second;
}

// The newest trail decision of a group key, or pending with no note.
std::pair<std::string, std::string> lastDecision(Stmt& last, int64_t company,
                                                 const std::string& key) {
  std::pair<std::string, std::string> d{"pending", ""};
  last.reset();
  last.bindAll(company, key);
  // A trail row with an empty status counts as no decision and leaves the default of pending.
  if (last.step() && !last.text(0).empty()) d = {last.text(0), last.text(1)};
  // Resetting after the read as well ends the query, so the statement does not stay open on its
  // row while other statements write.
  last.reset();
  return d;
}

// Writes the findings of a run: each starts with the newest trail decision of
// its key, and a group that changed since it was decided points at the earlier
// decision (its own status stays as it is until someone decides it).
class findingWriter {
 public:
  // The statements are prepared once and reused for each finding of the run. The connection and
  // the earlier groups are held by reference and must outlive the writer.
  findingWriter(Conn& c, int64_t company, int64_t runID, const detail::EarlierGroups& earlier)
      : c_(c),
        company_(company),
        runID_(runID),
        earlier_(earlier),
        last_(c,
              "SELECT status, note FROM dispositions WHERE company_id = ? AND group_key = ? "
              "ORDER BY id DESC LIMIT 1"),
        link_(c, "INSERT OR IGNORE INTO finding_links (finding_id, prev_finding_id) VALUES (?, ?)"),
        rulesOf_(c, std::string("SELECT ") + kFindingColumns + " FROM findings WHERE id = ?"),
        ins_(c,
             "INSERT INTO findings (run_id, company_id, kind, group_key, members_json, pairs_json, "
             "max_score, amount_at_risk_cents, vendor, invoice_nos, status, note, created_at, "
             "updated_at, evidence) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

  // f's id, status and note are not read. With sameRule, only earlier findings
  // whose first pair names f's first rule count as its earlier form.
  void write(const FindingRow& f, const std::string& pairsJSON, bool sameRule) {
    util::Json members = util::Json::array();
    for (const auto& id : f.Members) members.push_back(id);
    const auto [status, note] = lastDecision(last_, company_, f.GroupKey);
    const std::string stamp = now();
    // A reused statement has to be reset before new values can be bound.
    ins_.reset();
    ins_.bindAll(runID_, company_, f.Kind, f.GroupKey, util::toJSON(members), pairsJSON, f.MaxScore,
                 f.AmountAtRisk, f.Vendor, f.InvoiceNos, status, note, stamp, stamp, f.Evidence);
    ins_.run();
    // Taken before the link inserts below, which could change the connection's last insert id.
    const int64_t findingID = c_.lastInsertId();
    // sharing() returns positions in earlier_.groups, not finding ids, so each one is translated
    // before it is linked.
    for (size_t g : earlier_.sharing(f.Kind, f.GroupKey, f.Members)) {
      const int64_t prev = earlier_.groups[g].finding;
      // Two findings without any rule both yield an empty text and so count as the same rule.
      if (sameRule && firstRule(prev) != firstRule(f)) continue;
      link_.reset();
      link_.bindAll(findingID, prev);
      link_.run();
    }
  }

 private:
  static std::string firstRule(const FindingRow& f) {
    return f.Pairs.empty() || f.Pairs[0].Rules.empty() ? "" : f.Pairs[0].Rules[0];
  }
  std::string firstRule(int64_t finding) {
    // Reads the whole stored row to get at its pairs, so JSON in it that does not decode fails the
    // save. An unknown id yields an empty rule.
    rulesOf_.reset();
    rulesOf_.bind(1, finding);
    const std::string rule = rulesOf_.step() ? firstRule(readFinding(rulesOf_)) : "";
    rulesOf_.reset();
    return rule;
  }

  Conn& c_;
  int64_t company_, runID_;
  const detail::EarlierGroups& earlier_;
  Stmt last_, link_, rulesOf_, ins_;
};

// Tables keyed by group key that saveFindings looks values up in; held by reference, so the
// caller's tables must outlive it.
struct Inputs {
  const RiskTable& atRisk;
  const TextTable& vendors;
  const TextTable& invoiceNos;
};

// Inserts one finding per group of f, each with the pairs lying inside it.
void saveFindings(findingWriter& w, const std::string& kind, const model::Findings& f,
                  const Inputs& in) {
  // inside[g] belongs to f.Groups[g]; both lists are walked with the same index.
  const auto inside = GroupPairs(f);
  for (size_t g = 0; g < f.Groups.size(); ++g) {
    FindingRow row;
    row.Kind = kind;
    row.Members = f.Groups[g];
    row.GroupKey = GroupKey(kind, row.Members);
    util::Json pairs = util::Json::array();
    for (const auto& p : inside[g]) {
      pairs.push_back(model::toJson(p));
      // The group gets the score of its strongest pair: with pairs of 70 and 95 it becomes 95.
      row.MaxScore = std::max<int64_t>(row.MaxScore, p.Score);
    }
    row.AmountAtRisk = lookup(in.atRisk, row.GroupKey);
    row.Vendor = lookup(in.vendors, row.GroupKey);
    row.InvoiceNos = lookup(in.invoiceNos, row.GroupKey);
    w.write(row, util::toJSON(pairs), false);
  }
}

// Stores findings built whole by their checks, such as the vendor master's;
// one is the earlier form of another only under the same rule.
void saveRows(findingWriter& w, const std::vector<FindingRow>& rows) {
  for (const FindingRow& f : rows) {
    util::Json pairs = util::Json::array();
    for (const auto& p : f.Pairs) pairs.push_back(model::toJson(p));
    // The rows already carry their key, score and amounts, so only the pairs are turned into JSON
    // here.
    w.write(f, util::toJSON(pairs), true);
  }
}

}  // namespace

std::vector<std::vector<model::FindingPair>> GroupPairs(const model::Findings& f) {
  // Lists, for each record id, the positions of the pairs naming it. The keys are views into
  // f.Pairs, so f must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, std::vector<size_t>> byID;
  for (size_t i = 0; i < f.Pairs.size(); ++i) {
    byID[f.Pairs[i].A].push_back(i);
    byID[f.Pairs[i].B].push_back(i);
  }
  std::vector<std::vector<model::FindingPair>> out(f.Groups.size());
  for (size_t g = 0; g < f.Groups.size(); ++g) {
    const auto& group = f.Groups[g];
    const std::unordered_set<std::string_view> members(group.begin(), group.end());
    // A pair is reached from both of its ends and must be kept once. For the group P1, P2, P3 with
    // pairs P1-P2 and P2-P3, P1 adds the first, P2 meets it again and adds the second, and P3 adds
    // nothing.
    std::unordered_set<std::string> taken;
    for (const auto& id : group) {
      auto it = byID.find(id);
      if (it == byID.end()) continue;
      for (size_t i : it->second) {
        const model::FindingPair& p = f.Pairs[i];
        // A pair with one end outside the group is left out, even though the other end is a
        // member.
        if (!members.count(p.A) || !members.count(p.B)) continue;
        if (taken.insert(p.A + "|" + p.B).second) out[g].push_back(p);
      }
    }
  }
  return out;
}

RunSummary Runs::SaveRun(int64_t company, const model::Findings& pay, const model::Findings& inv,
                         const RiskTable& atRisk, const TextTable& vendors,
                         const TextTable& invoiceNos, const std::vector<FindingRow>& more) {
  RunSummary s;
  s.PayGroups = int64_t(pay.Groups.size());
  s.PayPairs = int64_t(pay.Pairs.size());
  s.InvGroups = int64_t(inv.Groups.size());
  s.InvPairs = int64_t(inv.Pairs.size());
  s.Orphans = pay.OrphanPayments;

  Conn c(sql_);
  // The run and its findings share this transaction. An exception in any insert skips the commit
  // at the end.
  Tx tx(c);
  Stmt run(c,
           "INSERT INTO audit_runs (company_id, ran_at, pay_groups, pay_pairs, inv_groups, "
           "inv_pairs, orphans) VALUES (?, ?, ?, ?, ?, ?, ?)");
  run.bindAll(company, now(), s.PayGroups, s.PayPairs, s.InvGroups, s.InvPairs, s.Orphans);
  run.run();
  // Findings store the run's id, so the run row has to be inserted before them.
  s.RunID = c.lastInsertId();
  detail::EarlierGroups earlier;
  // Loaded before this run writes any finding, so a group cannot be taken for its own earlier
  // form.
  earlier.load(c, company);
  findingWriter w(c, company, s.RunID, earlier);
  const Inputs in{atRisk, vendors, invoiceNos};
  saveFindings(w, "payments", pay, in);
  saveFindings(w, "invoices", inv, in);
  saveRows(w, more);
  tx.commit();
  s.RanAt = now();
  return s;
}

namespace {

// Read by position in readRun; keep the order of both the same.
constexpr const char* kRunColumns =
    "id, ran_at, pay_groups, pay_pairs, inv_groups, inv_pairs, orphans";

// Reads a row selected with kRunColumns from column `from` on.
RunSummary readRun(const Stmt& q, int from) {
  return RunSummary{q.i64(from),     q.text(from + 1), q.i64(from + 2), q.i64(from + 3),
                    q.i64(from + 4), q.i64(from + 5),  q.i64(from + 6)};
}

// The newest run of every company: the largest id, as LatestRun picks it.
constexpr const char* kNewestRuns = "SELECT MAX(id) FROM audit_runs GROUP BY company_id";

// Per status: findings and the payment findings' money at risk.
constexpr const char* kStatusColumns =
    "status, COUNT(*), "
    "COALESCE(SUM(CASE WHEN kind = 'payments' THEN amount_at_risk_cents ELSE 0 END), 0)";

}  // namespace

// A read that throws also returns nullopt, so callers see it as a company without runs and give
// back empty results.
std::optional<RunSummary> Runs::LatestRun(int64_t company) {
  try {
    Conn c(sql_);
    Stmt q(c, std::string("SELECT ") + kRunColumns +
                  " FROM audit_runs WHERE company_id = ? ORDER BY id DESC LIMIT 1");
    q.bind(1, company);
    if (!q.step()) return std::nullopt;
    return readRun(q, 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Asks for the company too, so a run of another company is not found. Unlike LatestRun, it lets
// errors through.
std::optional<RunSummary> Runs::FindRun(int64_t company, int64_t runID) {
  Conn c(sql_);
  Stmt q(c,
         std::string("SELECT ") + kRunColumns + " FROM audit_runs WHERE company_id = ? AND id = ?");
  q.bindAll(company, runID);
  if (!q.step()) return std::nullopt;
  return readRun(q, 0);
}

// Works for older runs as well, returns rows in id order with their pairs, and gives an empty list
// for an unknown run.
std::vector<FindingRow> Runs::RunFindings(int64_t runID) {
  Conn c(sql_);
  Stmt q(c,
         std::string("SELECT ") + kFindingColumns + " FROM findings WHERE run_id = ? ORDER BY id");
  q.bind(1, runID);
  std::vector<FindingRow> out;
  while (q.step()) out.push_back(readFinding(q));
  return out;
}

namespace {

// LIKE pattern for a part of a text: % and _ in the search are literal.
std::string likePattern(const std::string& search) {
  std::string p = "%";
  for (char ch : search) {
    // The backslash is the escape character named in querySQL, so it must be escaped itself: a
    // search for 50%_a becomes %50\%\_a%.
    if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
    p += ch;
  }
  return p + "%";
}

// The WHERE and ORDER BY of a query over one run's findings; its parameters
// are bound by bindQuery.
std::string querySQL(const char* columns, const FindingQuery& q, bool ordered) {
  // An empty filter text matches every row.
  std::string sql =
      std::string("SELECT ") + columns +
      " FROM findings WHERE run_id = ? AND (? = '' OR kind = ?) AND (? = '' OR status = ?)"
      " AND (? = '' OR vendor LIKE ? ESCAPE '\\' OR invoice_nos LIKE ? ESCAPE '\\')";
  // A count needs no order, so findingsPage leaves it off for its total.
  if (!ordered) return sql;
  // Any other sort value falls through to money at risk. Each order ends with id, which settles
  // ties, so rows with equal values keep the same place from page to page.
  if (q.Sort == "score")
    sql += " ORDER BY max_score DESC, amount_at_risk_cents DESC, id";
  else if (q.Sort == "vendor")
    sql += " ORDER BY vendor COLLATE NOCASE, vendor, amount_at_risk_cents DESC, max_score DESC, id";
  else
    sql += " ORDER BY amount_at_risk_cents DESC, max_score DESC, id";
  return sql;
}

// Fills the eight parameters of querySQL in order: run, kind twice, status twice, the search text,
// then its pattern for vendor and for invoice numbers. A new filter shifts the LIMIT and OFFSET
// positions in findingsPage.
void bindQuery(Stmt& st, int64_t run, const FindingQuery& q) {
  const std::string like = likePattern(q.Search);
  st.bindAll(run, q.Kind, q.Kind, q.Status, q.Status, q.Search, like, like);
}

}  // namespace

// A company without runs has no entry in the map.
std::map<int64_t, RunSummary> EveryCompany::LatestRuns() {
  Conn c(sql_);
  Stmt q(c, std::string("SELECT company_id, ") + kRunColumns + " FROM audit_runs WHERE id IN (" +
                kNewestRuns + ")");
  std::map<int64_t, RunSummary> out;
  while (q.step()) out[q.i64(0)] = readRun(q, 1);
  return out;
}

// Same figures as StatusCounts, but for all companies in one query. Column 0 is the company, so
// the status columns start at 1.
std::map<int64_t, StatusTable> EveryCompany::LatestStatusCounts() {
  Conn c(sql_);
  Stmt q(c, std::string("SELECT company_id, ") + kStatusColumns +
                " FROM findings WHERE run_id IN (" + kNewestRuns + ") GROUP BY company_id, status");
  std::map<int64_t, StatusTable> out;
  while (q.step()) out[q.i64(0)][q.text(1)] = {q.i64(2), q.i64(3)};
  return out;
}

FindingsPage Runs::Findings(int64_t company, const std::string& kind, const std::string& status,
                            int64_t limit, int64_t offset) {
  return Findings(company, FindingQuery{kind, status, "", "", limit, offset});
}

FindingsPage Runs::Findings(int64_t company, const FindingQuery& fq) {
  return findingsPage(company, fq, true);
}

// Rows come back with empty Pairs; the rest is the same as in Findings.
FindingsPage Runs::QueuePage(int64_t company, const FindingQuery& fq) {
  return findingsPage(company, fq, false);
}

FindingsPage Runs::findingsPage(int64_t company, const FindingQuery& fq, bool withPairs) {
  FindingsPage page;
  const auto run = LatestRun(company);
  if (!run) return page;
  page.RunID = run->RunID;
  Conn c(sql_);
  {
    Stmt q(c, querySQL("COUNT(*)", fq, false));
    bindQuery(q, run->RunID, fq);
    // Total counts all rows that match the filters, not just those on this page.
    if (q.step()) page.Total = q.i64(0);
  }
  // Decoding every pair of a page costs more than the rest of it together.
  Stmt q(c, querySQL(withPairs ? kFindingColumns : kQueueColumns, fq, true) + " LIMIT ? OFFSET ?");
  bindQuery(q, run->RunID, fq);
  // Parameters 9 and 10 follow the eight set by bindQuery.
  q.bind(9, fq.Limit).bind(10, fq.Offset);
  while (q.step()) page.Rows.push_back(readFinding(q));
  return page;
}

// Takes the filters and sort of a page but ignores Limit and Offset, so the ids cover all pages in
// the order the pages show them.
std::vector<int64_t> Runs::FindingIDs(int64_t company, const FindingQuery& fq) {
  std::vector<int64_t> ids;
  const auto run = LatestRun(company);
  if (!run) return ids;
  Conn c(sql_);
  Stmt q(c, querySQL("id", fq, true));
  bindQuery(q, run->RunID, fq);
  while (q.step()) ids.push_back(q.i64(0));
  return ids;
}

// Looks in all runs, not just the newest, and decodes the pairs. An unknown id gives nullopt.
std::optional<FindingRow> Runs::Finding(int64_t id) {
  Conn c(sql_);
  Stmt q(c, std::string("SELECT ") + kFindingColumns + " FROM findings WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return readFinding(q);
}

// A status that no finding of the newest run has is missing from the table instead of being listed
// with zero.
StatusTable Runs::StatusCounts(int64_t company) {
  StatusTable out;
  const auto run = LatestRun(company);
  if (!run) return out;
  Conn c(sql_);
  Stmt q(c, std::string("SELECT ") + kStatusColumns +
                " FROM findings WHERE run_id = ? GROUP BY status");
  q.bind(1, run->RunID);
  while (q.step()) out[q.text(0)] = {q.i64(1), q.i64(2)};
  return out;
}

}  // namespace qv::db
