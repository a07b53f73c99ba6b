// The dashboard summary, running an audit, the findings queue, the finding
// detail and the reviewer's decision.
#include <fmt/format.h>
#include <httplib.h>

#include <set>

#include "audit/audit.h"
#include "engine/engine.h"
#include "norm/norm.h"
#include "report/report.h"
#include "util/json.h"
#include "util/text.h"
#include "web/internal.h"
#include "web/web.h"
#include "xlsx/xlsx.h"

namespace qv::web {

using httplib::Request;
using httplib::Response;
using util::Json;

namespace {

// Serves the review side of the API: handlers read query parameters or a JSON body, resolve the
// company to a numeric id, call the store or the audit code, and write one answer. When the
// company lookup returns false they return without writing, leaving the reply to it. Handlers that
// change decisions or suppressions check the body before they resolve the company, so a malformed
// request never reaches the store's writes. Single and bulk decisions share DecideMany, and the
// queue page and its export share findingQuery, so each pair follows the same rules.
const std::set<std::string>& reviewStatuses() {
  static const std::set<std::string> s = {"pending", "confirmed", "valid", "vendor_contact"};
  return s;
}

// An integer member as a strict decoder reads it: whole numbers in range only.
bool intField(const Json& o, const std::string& key, int64_t& out) {
  // An absent or null member succeeds and leaves out as it was, so the caller's starting value
  // stands. A caller that needs the member must test for it separately.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return true;
  }
  // The parser may hold a non-negative number as unsigned, so the upper bound is tested before the
  // cast: 9223372036854775808 is one past INT64_MAX and is refused instead of turning negative.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return false;
    out = int64_t(u);
    return true;
  }
  // Text, booleans and floating-point numbers end here. The stored JSON type decides, not the
  // value, so a number held as floating point is refused even when it is whole.
  return false;
}

}  // namespace

// Used by both the queue page and the export, so that the same parameters select the same findings
// in both. Only the search text is trimmed; kind, status and sort are passed on exactly as
// received. The caller chooses limit and offset.
db::FindingQuery detail::findingQuery(const Request& req, int64_t limit, int64_t offset) {
  db::FindingQuery q;
  q.Kind = detail::param(req, "kind");
  q.Status = detail::param(req, "status");
  q.Search = util::trimSpace(detail::param(req, "q"));
  q.Sort = detail::param(req, "sort");
  q.Limit = limit;
  q.Offset = offset;
  return q;
}

void Server::summary(const Request& req, Response& res) {
  int64_t id = 0;
  if (!readCompanyID(res, detail::param(req, "company"), id)) return;
  // Unlike the two reads after it, this one is not caught: without the record counts there is no
  // summary to send, and the exception leaves the handler.
  const db::RecordCounts counts = store_.Records().Counts(id);
  // The run and the status counts are decoration: failures show as "no run".
  std::optional<db::RunSummary> last;
  try {
    last = store_.Runs().LatestRun(id);
  } catch (const std::exception&) {
    last.reset();
  }
  db::StatusTable table;
  try {
    table = store_.Runs().StatusCounts(id);
  } catch (const std::exception&) {
    table.clear();
  }
  // A status missing from the table yields a default StatusCount. That also covers the table
  // emptied by a failed read, so the code below needs no test of its own.
  const auto risk = [&](const std::string& status) {
    auto it = table.find(status);
    return it == table.end() ? db::StatusCount{} : it->second;
  };
  Json statuses = Json::array();
  // The fixed list sets the order in the answer and sends a status even when no finding has it. It
  // names the same four values as reviewStatuses, so a new status has to be added in both places.
  for (const char* s : {"pending", "confirmed", "vendor_contact", "valid"}) {
    const db::StatusCount c = risk(s);
    Json st = Json::object();
    st["status"] = s;
    st["count"] = c.Count;
    st["risk"] = money(c.RiskCents);
    statuses.push_back(std::move(st));
  }
  writeJSON(res, 200,
            sortedObject({
                {"imports", counts.Imports},
                {"invoices", counts.Invoices},
                {"lastRun", last ? db::toJson(*last) : Json(nullptr)},
                {"payments", counts.Payments},
                {"riskConfirmed", money(risk("confirmed").RiskCents)},
                {"riskPending", money(risk("pending").RiskCents)},
                {"statuses", std::move(statuses)},
                {"vendors", counts.Vendors},
            }));
}

void Server::audit(Response& res, const std::string& body) {
  // Decoding errors are ignored: an unreadable body names no company.
  const std::string company = detail::stringField(detail::decodeBody(body), "company", nullptr);
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  const audit::Run run = audit::RunAudit(store_, id, true);
  if (DebugLog) {
    // Converting through a double keeps the fraction: 1,500,000 ns comes out as 1.5 ms, where a
    // whole-millisecond cast would give 1.
    const auto ms = [](std::chrono::nanoseconds d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    DebugLog(fmt::format(
        "audit of company {} ({} invoices, {} payments): load {:.1f} ms, audit {:.1f} ms, "
        "save {:.1f} ms",
        id, run.Invoices, run.Payments, ms(run.Load), ms(run.Elapsed), ms(run.Save)));
  }
  writeJSON(res, 200, db::toJson(*run.Saved));
}

void Server::findings(const Request& req, Response& res) {
  int64_t id = 0;
  if (!readCompanyID(res, detail::param(req, "company"), id)) return;
  // A limit outside 1 to 500 falls back to 100 and is not clamped to the nearest bound: both 0 and
  // 501 give a page of 100.
  int64_t limit = detail::intParam(req, "limit").value_or(100);
  if (limit < 1 || limit > 500) limit = 100;
  const db::FindingQuery q =
      detail::findingQuery(req, limit, detail::intParam(req, "offset").value_or(0));
  const db::FindingsPage page = store_.Runs().QueuePage(id, q);
  Json items = Json::array();
  for (const auto& f : page.Rows) {
    Json it = Json::object();
    it["id"] = f.ID;
    it["kind"] = f.Kind;
    // The queue row carries only the number of members; the records themselves are looked up when
    // a single finding is opened.
    it["members"] = int64_t(f.Members.size());
    it["maxScore"] = f.MaxScore;
    it["risk"] = money(f.AmountAtRisk);
    it["riskCents"] = f.AmountAtRisk;
    it["vendor"] = f.Vendor;
    it["invoiceNos"] = f.InvoiceNos;
    it["evidence"] = f.Evidence;
    it["status"] = f.Status;
    items.push_back(std::move(it));
  }
  std::vector<std::pair<std::string, Json>> out = {{"items", std::move(items)},
                                                   {"total", page.Total}};
  // Callers of the queue's newer parameters also learn whether there is a run
  // at all, so an empty page can say why; older callers get the answer as it was.
  if (req.has_param("q") || req.has_param("sort") || req.has_param("ids"))
    out.emplace_back("runId", page.RunID ? Json(page.RunID) : Json(nullptr));
  // "Select all matching": every id of the view, not just this page.
  if (detail::param(req, "ids") == "all") out.emplace_back("ids", store_.Runs().FindingIDs(id, q));
  writeJSON(res, 200, sortedObject(std::move(out)));
}

void Server::finding(const Request& req, Response& res) {
  const int64_t fid = detail::intParam(req, "id").value_or(0);
  // The finding is looked up by its id alone, so at this point it may belong to any company.
  // Ownership is settled further down, by asking whether its run is one of the requested
  // company's.
  const std::optional<db::FindingRow> found = store_.Runs().Finding(fid);
  if (!found) {
    errJSON(res, 404, "finding not found");
    return;
  }
  const db::FindingRow& f = *found;
  int64_t id = 0;
  if (!readCompanyID(res, detail::param(req, "company"), id)) return;
  // Another company's finding is not shown under this one's name.
  if (!store_.Runs().FindRun(id, f.RunID)) {
    // The same status and text as for an id that does not exist, so the caller cannot tell the two
    // cases apart.
    errJSON(res, 404, "finding not found");
    return;
  }
  Json members = Json::array();
  // Generic because payments and invoices are separate types that share these fields. An empty
  // method leaves the key out altogether, which is how invoices, passed with "", come to have no
  // "method".
  const auto rec = [](const auto& r, const std::string& method) {
    Json o = Json::object();
    o["id"] = r.ID;
    o["vendor"] = r.Vendor;
    o["invoiceNo"] = r.InvoiceNo;
    o["date"] = r.Date;
    o["amount"] = money(r.AmountCents);
    if (!method.empty()) o["method"] = method;
    return o;
  };
  // The kind decides which records the member ids are looked up in. A "vendors" finding can name
  // both vendors and payments in one list, so that list is searched twice. Whatever is neither
  // "vendors" nor "payments" is treated as invoices.
  if (f.Kind == "vendors") {
    // Vendor records first, then the payments the finding names.
    for (const auto& v : store_.Records().FindRecords(id, "vendors", f.Members).Vendors) {
      Json o = Json::object();
      o["id"] = v.ID;
      o["vendor"] = v.Name;
      o["bankAccount"] = v.BankAccount;
      o["routing"] = v.Routing;
      o["taxId"] = v.TaxID;
      o["changedAt"] = v.ChangedAt;
      members.push_back(std::move(o));
    }
    // The loop reads a data member of the returned value, and binding that member keeps the whole
    // value alive until the loop ends. An element reached through operator[], as with the earlier
    // decisions below, would not do so.
    for (const auto& p : store_.Records().FindRecords(id, "payments", f.Members).Payments)
      members.push_back(rec(p, p.Method));
  } else if (f.Kind == "payments") {
    for (const auto& p : store_.Records().FindRecords(id, "payments", f.Members).Payments)
      members.push_back(rec(p, p.Method));
  } else {
    for (const auto& i : store_.Records().FindRecords(id, "invoices", f.Members).Invoices)
      members.push_back(rec(i, ""));
  }

  // The answer distinguishes two cases: an empty array means no decisions were recorded, null
  // means they could not be read. An exception midway also drops the entries already added, so a
  // partial history is never shown as complete.
  Json history = nullptr;
  try {
    history = Json::array();
    for (const auto& d : store_.Review().History(id, f.GroupKey)) history.push_back(db::toJson(d));
  } catch (const std::exception&) {
    history = nullptr;  // an unreadable trail is left out, not reported
  }
  Json pairs = Json::array();
  for (const auto& p : f.Pairs) pairs.push_back(model::toJson(p));
  Json earlier = Json::array();
  // The map is kept: a range over an element of a temporary outlives it.
  auto earlierOf = store_.Review().EarlierDecisions(0, f.ID);
  // Indexing the map adds an empty entry when the finding has no earlier decisions, so "earlier"
  // is then an empty array and not null.
  for (const auto& e : earlierOf[f.ID])
    earlier.push_back(sortedObject({{"added", e.Added},
                                    {"at", e.At},
                                    {"findingId", e.FindingID},
                                    {"members", e.Members},
                                    {"note", e.Note},
                                    {"removed", e.Removed},
                                    {"status", e.Status}}));

  writeJSON(res, 200,
            sortedObject({
                {"earlier", std::move(earlier)},
                {"evidence", f.Evidence},
                {"history", std::move(history)},
                {"id", f.ID},
                {"invoiceNos", f.InvoiceNos},
                {"kind", f.Kind},
                {"maxScore", f.MaxScore},
                {"members", std::move(members)},
                {"note", f.Note},
                {"pairs", std::move(pairs)},
                {"risk", money(f.AmountAtRisk)},
                {"status", f.Status},
                {"vendor", f.Vendor},
            }));
}

void Server::disposition(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  // The flag gathers every decoding problem, so the fields are read in a row and a single "bad
  // body" answers for all of them.
  bool bad = !j;
  const std::string company = detail::stringField(j, "company", &bad);
  const std::string status = detail::stringField(j, "status", &bad);
  const std::string note = detail::stringField(j, "note", &bad);
  int64_t fid = 0;
  if (j && j->is_object() && !intField(*j, "id", fid)) bad = true;
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  // intField accepts a missing or null id and leaves fid at 0, so presence is tested here.
  // contains comes first, so that operator[] is not asked for an absent key.
  if (!j->contains("id") || (*j)["id"].is_null()) {
    errJSON(res, 400, "finding id is required");
    return;
  }
  // The comparison is exact: "Pending" or "pending " is refused.
  if (!reviewStatuses().count(status)) {
    errJSON(res, 400, "invalid status");
    return;
  }
  int64_t id = 0;
  if (!readCompanyID(res, company, id)) return;
  // The bulk decision's check, in its one transaction: a finding of another
  // company is as unknown as one that does not exist, and nothing is written.
  if (!id || !store_.Review().DecideMany(id, {fid}, status, note).Refused.empty()) {
    // An id of 0 means no company was resolved, and the test stops before DecideMany is called.
    // Otherwise the list held just this one finding, so any refusal is about it.
    errJSON(res, 404, "finding not found");
    return;
  }
  writeJSON(res, 200, sortedObject({{"ok", true}}));
}

namespace {

// A list of finding ids: integers only.
bool idList(const Json& o, const std::string& key, std::vector<int64_t>& out) {
  // Absent or null counts as an empty list and succeeds; the caller decides whether empty is
  // acceptable.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    // Ids read before a wrong element stay in out: [3, 7, "x"] returns false with 3 and 7 already
    // added. The list may be used only after a true result.
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return false;
    out.push_back(v.get<int64_t>());
  }
  return true;
}

// "12, 13, 14 and 5 more": the first few ids of a refusal.
std::string idsText(const std::vector<int64_t>& ids) {
  std::string s;
  // At most ten ids are written out: thirteen ids give the first ten followed by " and 3 more",
  // while ten give no such ending. An empty list gives an empty text.
  const size_t shown = std::min<size_t>(ids.size(), 10);
  for (size_t i = 0; i < shown; ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  if (ids.size() > shown) s += " and " + std::to_string(ids.size() - shown) + " more";
  return s;
}

// Active suppressions and trail entries both pass through here, so the two lists in the answer
// have the same keys.
Json suppressionJson(const db::Suppression& s) {
  return sortedObject({{"a", s.A},
                       {"action", s.Action},
                       {"at", s.At},
                       {"b", s.B},
                       {"id", s.ID},
                       {"kind", s.Kind},
                       {"label", s.Label},
                       {"note", s.Note},
                       {"recordKind", s.RecordKind},
                       {"who", s.Who}});
}

}  // namespace

void Server::decideMany(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  bool bad = !j || !j->is_object();
  const std::string company = detail::stringField(j, "company", &bad);
  const std::string status = detail::stringField(j, "status", &bad);
  const std::string note = detail::stringField(j, "note", &bad);
  std::vector<int64_t> ids;
  // Testing bad first matters: idList dereferences j, which is only known to hold an object while
  // bad is still false.
  if (!bad && !idList(*j, "ids", ids)) bad = true;
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  if (ids.empty()) {
    errJSON(res, 400, "finding ids are required");
    return;
  }
  if (!reviewStatuses().count(status)) {
    errJSON(res, 400, "invalid status");
    return;
  }
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  const db::Batch b = store_.Review().DecideMany(id, ids, status, note);
  // One foreign or unknown id fails the whole request, and the message names the refused ids so
  // that the caller can drop them and send the rest again.
  if (!b.Refused.empty()) {
    errJSON(res, 400, "not findings of this company: " + idsText(b.Refused));
    return;
  }
  // The batch number is what undo accepts as "batch" to take these decisions back together.
  writeJSON(res, 200, sortedObject({{"batch", b.ID}, {"count", b.Count}, {"ok", true}}));
}

void Server::undo(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  bool bad = !j || !j->is_object();
  const std::string company = detail::stringField(j, "company", &bad);
  int64_t fid = 0, batch = 0;
  if (!bad && (!intField(*j, "id", fid) || !intField(*j, "batch", batch))) bad = true;
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  // Zero stands for "not given" in both fields, so an explicit 0 is treated like an absent one.
  if (!fid && !batch) {
    errJSON(res, 400, "finding id or batch is required");
    return;
  }
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  // The batch wins when both are given: {"id": 5, "batch": 9} undoes batch 9 and ignores the
  // finding id.
  const std::optional<db::Batch> b =
      batch ? store_.Review().UndoBatch(id, batch) : store_.Review().UndoLast(id, fid);
  if (!b) {
    errJSON(res, 404, batch ? "batch not found" : "finding not found");
    return;
  }
  // No result at all means the batch or finding is unknown and was answered above. A count of 0 is
  // an error only when nothing was skipped either: 0 undone with 2 skipped still gets a 200 that
  // reports both numbers.
  if (!b->Count && b->Refused.empty()) {
    errJSON(res, 400, "nothing to undo");
    return;
  }
  writeJSON(
      res, 200,
      sortedObject({{"count", b->Count}, {"ok", true}, {"skipped", int64_t(b->Refused.size())}}));
}

void Server::suppressions(const Request& req, Response& res, const std::string& body) {
  // Every method other than POST is handled as a read, taking the company from the query and not
  // from the body.
  if (req.method != "POST") {
    int64_t id = 0;
    if (!readCompanyID(res, detail::param(req, "company"), id)) return;
    Json active = Json::array(), trail = Json::array();
    for (const auto& s : store_.Review().Suppressions(id)) active.push_back(suppressionJson(s));
    for (const auto& s : store_.Review().SuppressionTrail(id)) trail.push_back(suppressionJson(s));
    writeJSON(res, 200, sortedObject({{"active", std::move(active)}, {"trail", std::move(trail)}}));
    return;
  }
  const auto j = detail::decodeBody(body);
  bool bad = !j || !j->is_object();
  const std::string company = detail::stringField(j, "company", &bad);
  const std::string kind = detail::stringField(j, "kind", &bad);
  const std::string recordKind = detail::stringField(j, "recordKind", &bad);
  const std::string a = detail::stringField(j, "a", &bad);
  const std::string b = detail::stringField(j, "b", &bad);
  const std::string vendor = detail::stringField(j, "vendor", &bad);
  const std::string note = util::trimSpace(detail::stringField(j, "note", &bad));
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  // The two ids are compared as received, without trimming, and must differ, since a pair is made
  // of two records. A kind that is neither "pair" nor "vendor" passes this test and the next and
  // is refused by the third.
  if (kind == "pair" && ((recordKind != "payments" && recordKind != "invoices") || a.empty() ||
                         b.empty() || a == b)) {
    errJSON(res, 400, "a pair needs two record ids of payments or invoices");
    return;
  }
  // Trimming serves only this test; SuppressVendor receives the vendor text as it was sent.
  if (kind == "vendor" && util::trimSpace(vendor).empty()) {
    errJSON(res, 400, "vendor is required");
    return;
  }
  if (kind != "pair" && kind != "vendor") {
    errJSON(res, 400, "kind must be pair or vendor");
    return;
  }
  // The note was trimmed when it was read, so one made only of blanks counts as missing.
  if (note.empty()) {
    errJSON(res, 400, "a note is required");
    return;
  }
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  const int64_t made = kind == "pair" ? audit::SuppressPair(store_, id, recordKind, a, b, note)
                                      : audit::SuppressVendor(store_, id, vendor, note);
  writeJSON(res, 200, sortedObject({{"id", made}, {"ok", true}}));
}

void Server::liftSuppression(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  bool bad = !j || !j->is_object();
  const std::string company = detail::stringField(j, "company", &bad);
  const std::string note = detail::stringField(j, "note", &bad);
  int64_t sid = 0;
  if (!bad && !intField(*j, "id", sid)) bad = true;
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  // A missing id leaves sid at 0, which is looked up like any other. The note is passed on even
  // when empty; only making a suppression insists on one.
  if (!audit::LiftSuppression(store_, id, sid, note)) {
    errJSON(res, 404, "suppression not found");
    return;
  }
  writeJSON(res, 200, sortedObject({{"ok", true}}));
}

void Server::queueExport(const Request& req, Response& res) {
  // The name is kept as well as the id because it becomes part of the download's file name.
  const std::string company = detail::param(req, "company");
  int64_t id = 0;
  if (!readCompanyID(res, company, id)) return;
  const std::string format = detail::param(req, "format");
  if (format != "csv" && format != "xlsx") {
    errJSON(res, 400, "format must be csv or xlsx");
    return;
  }
  // The filters are those of the queue page, with -1 in place of a page size and no offset.
  const auto rows = store_.Review().FindingMembers(id, detail::findingQuery(req, -1, 0));
  // The download header is set only after the rows are read, so a query that throws does not leave
  // it on the response. A company called "Acme Ltd" appears as "Acme-Ltd" in the file name.
  res.status = 200;
  res.set_header("Content-Disposition",
                 contentDisposition(attachmentName("queue", company, format)));
  if (format == "csv")
    res.set_content(report::MembersCSV(rows), "text/csv; charset=utf-8");
  else
    res.set_content(xlsx::WriteWorkbook({report::MembersSheet(rows)}),
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

}  // namespace qv::web
