#include <openssl/evp.h>

#include <algorithm>

#include "db/db.h"
#include "db/replaced.h"
#include "db/sqlite.h"
#include "imp/kinds.h"
#include "util/date.h"
#include "util/json.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;

namespace {

// Runs on every open; existing tables are left as they are. One transaction,
// so a new file gets all tables or none, with a single sync. The record kinds'
// tables go between head and tail. Company and import ids are never handed out
// twice (AUTOINCREMENT), so a deleted company's id and batches cannot come back
// as another's: servers keep answers by them.
constexpr const char* kSchemaHead = R"sql(
BEGIN;
CREATE TABLE IF NOT EXISTS companies (
  id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  name TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS profiles (
  id INTEGER PRIMARY KEY NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  headers_json TEXT NOT NULL,
  mapping_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(company_id, kind, name)
);
CREATE TABLE IF NOT EXISTS imports (
  id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  kind TEXT NOT NULL,
  filename TEXT NOT NULL,
  profile_name TEXT NOT NULL DEFAULT '',
  rows_ok INTEGER NOT NULL,
  rows_rejected INTEGER NOT NULL,
  imported_at TEXT NOT NULL
);
)sql";

// The COMMIT at the end closes the BEGIN of the head, so the pieces work only when joined in
// order. A group_key may appear once per run but again in later runs. Dispositions refer to the
// company and group_key rather than to a finding, which lets a decision outlast the run it was
// made in.
constexpr const char* kSchemaTail = R"sql(CREATE TABLE IF NOT EXISTS audit_runs (
  id INTEGER PRIMARY KEY NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  ran_at TEXT NOT NULL,
  pay_groups INTEGER NOT NULL,
  pay_pairs INTEGER NOT NULL,
  inv_groups INTEGER NOT NULL,
  inv_pairs INTEGER NOT NULL,
  orphans INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS findings (
  id INTEGER PRIMARY KEY NOT NULL,
  run_id INTEGER NOT NULL REFERENCES audit_runs(id),
  company_id INTEGER NOT NULL REFERENCES companies(id),
  kind TEXT NOT NULL,
  group_key TEXT NOT NULL,
  members_json TEXT NOT NULL,
  pairs_json TEXT NOT NULL,
  max_score INTEGER NOT NULL,
  amount_at_risk_cents INTEGER NOT NULL,
  vendor TEXT NOT NULL DEFAULT '',
  invoice_nos TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(run_id, group_key)
);
CREATE TABLE IF NOT EXISTS vendor_bank_changes (
  id INTEGER PRIMARY KEY NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  import_id INTEGER NOT NULL REFERENCES imports(id),
  vendor_id TEXT NOT NULL,
  old_account TEXT NOT NULL,
  old_routing TEXT NOT NULL,
  new_account TEXT NOT NULL,
  new_routing TEXT NOT NULL,
  changed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS dispositions (
  id INTEGER PRIMARY KEY NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  group_key TEXT NOT NULL,
  status TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS decision_marks (
  disposition_id INTEGER PRIMARY KEY NOT NULL REFERENCES dispositions(id),
  batch_id INTEGER NOT NULL,
  undoes INTEGER NOT NULL DEFAULT 0,
  finding_id INTEGER NOT NULL REFERENCES findings(id)
);
CREATE TABLE IF NOT EXISTS finding_links (
  finding_id INTEGER NOT NULL REFERENCES findings(id),
  prev_finding_id INTEGER NOT NULL REFERENCES findings(id),
  PRIMARY KEY (finding_id, prev_finding_id)
);
CREATE TABLE IF NOT EXISTS suppressions (
  id INTEGER PRIMARY KEY NOT NULL,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  action TEXT NOT NULL,
  kind TEXT NOT NULL,
  record_kind TEXT NOT NULL DEFAULT '',
  a TEXT NOT NULL,
  b TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  who TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL
);
COMMIT;
)sql";

// A record kind's table, or its table of replaced rows (see replaced.h). A
// text column a row may leave empty defaults to ''.
template <class R, size_t N>
void appendTable(std::string& sql, const imp::RecordKind<R, N>& kind, bool replaced = false) {
  sql += "CREATE TABLE IF NOT EXISTS " +
         (replaced ? detail::replacedTable(kind.Table) : std::string(kind.Table)) + " (\n";
  if (replaced) sql += "  replaced_by INTEGER NOT NULL REFERENCES imports(id),\n";
  for (size_t f = 0; f < N; ++f) {
    const imp::Field<R>& field = kind.Fields[f];
    sql += "  " + std::string(field.Column);
    if (field.Cents)
      sql += " INTEGER NOT NULL,\n";
    else if (f == 0 || kind.Required.Has(field.From))
      sql += " TEXT NOT NULL,\n";
    else
      sql += " TEXT NOT NULL DEFAULT '',\n";
    if (f == 0) {
      sql +=
          "  company_id INTEGER NOT NULL REFERENCES companies(id),\n"
          "  import_id INTEGER NOT NULL REFERENCES imports(id),\n";
    }
  }
  sql += replaced ? "  PRIMARY KEY (replaced_by, id)\n) WITHOUT ROWID;\n"
                  : "  PRIMARY KEY (company_id, id)\n);\n";
}

const std::string& schema() {
  static const std::string sql = [] {
    std::string s = kSchemaHead;
    imp::ForEachKind([&](const auto& k) {
      appendTable(s, k);
      appendTable(s, k, true);
    });
    return s + kSchemaTail;
  }();
  return sql;
}

}  // namespace

// Whole seconds in UTC with a fixed width, so sorting the text sorts by time. Two events within
// one second get equal texts.
std::string now() { return util::nowText(util::Zone::UTC, "%Y-%m-%dT%H:%M:%SZ"); }

// Identifies a group by its kind and members in whatever order they come. The ids are sorted in a
// copy, joined and hashed, and the key is the kind, a dash and 16 hex digits. Repeated ids are not
// merged, so A, A differs from A. Stored decisions are found again by this key, so changing the
// recipe would cut them off from later runs.
std::string GroupKey(const std::string& kind, const std::vector<std::string>& members) {
  std::vector<std::string> ids = members;
  std::sort(ids.begin(), ids.end());
  std::string data = kind;
  // The zero byte keeps neighbouring parts apart: without it, the members AB, C and A, BC would
  // both be hashed as ABC.
  data.push_back('\0');
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) data.push_back('\0');
    data += ids[i];
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest returns 1 on success; anything else must not go on to build a key from an unfilled
  // buffer.
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1)
    throw util::Error("sha1: digest failed");
  static const char* hex = "0123456789abcdef";
  std::string key = kind + "-";
  // Uses the first 8 of the 20 digest bytes, high half first, so a byte 0xA3 becomes the digits
  // a3.
  for (int i = 0; i < 8; ++i) {
    key.push_back(hex[md[i] >> 4]);
    key.push_back(hex[md[i] & 15]);
  }
  return key;
}

util::Json toJson(const RunSummary& r) {
  util::Json j = util::Json::object();
  j["RunID"] = r.RunID;
  j["RanAt"] = r.RanAt;
  j["PayGroups"] = r.PayGroups;
  j["PayPairs"] = r.PayPairs;
  j["InvGroups"] = r.InvGroups;
  j["InvPairs"] = r.InvPairs;
  j["Orphans"] = r.Orphans;
  return j;
}

util::Json toJson(const DispositionRow& d) {
  util::Json j = util::Json::object();
  j["Status"] = d.Status;
  j["Note"] = d.Note;
  j["At"] = d.At;
  // Left out when zero, so an ordinary decision has just three keys.
  if (d.Undoes) j["Undoes"] = d.Undoes;
  return j;
}

Store::Store(std::unique_ptr<Pool> p) : sql_(std::move(p)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

namespace {

// Columns added to a table after its first release, each added to a file
// that lacks it (files written before keep their old rows, which read the default).
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"imports", "file_sha256 TEXT NOT NULL DEFAULT ''"},
    {"imports", "file_bytes INTEGER NOT NULL DEFAULT 0"},
    {"imports", "sheet TEXT NOT NULL DEFAULT ''"},
    {"imports", "delimiter TEXT NOT NULL DEFAULT ''"},
    {"imports", "encoding TEXT NOT NULL DEFAULT ''"},
    {"imports", "header_row INTEGER NOT NULL DEFAULT 0"},
    {"imports", "mapping_json TEXT NOT NULL DEFAULT ''"},
    {"imports", "undone_at TEXT NOT NULL DEFAULT ''"},
    // 1: the batch kept the rows it replaced; older batches have none to put back.
    {"imports", "replaced_kept INTEGER NOT NULL DEFAULT 0"},
    {"findings", "evidence TEXT NOT NULL DEFAULT ''"},
};

// Runs on each open, for new files too, because the CREATE statements above do not contain these
// columns. An entry must name a table the schema creates.
void addMissingColumns(Conn& c) {
  for (const auto& [table, column] : kAddedColumns) {
    // The name is the text before the first space: file_bytes from the entry that goes on with
    // INTEGER NOT NULL DEFAULT 0. The query built from it reads no rows and succeeds only if the
    // column exists.
    const std::string name(column, std::string_view(column).find(' '));
    if (sqlite3_exec(c.get(), ("SELECT " + name + " FROM " + table + " LIMIT 0").c_str(), nullptr,
                     nullptr, nullptr) == SQLITE_OK)
      continue;
    // SQLite accepts a NOT NULL column on an existing table only with a non-null default, so each
    // entry in the list carries one.
    const std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column;
    // Another process opening the file at the same moment may have added it first.
    if (sqlite3_exec(c.get(), alter.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK &&
        sqlite3_exec(c.get(), ("SELECT " + name + " FROM " + table + " LIMIT 0").c_str(), nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      detail::fail(c.get());
  }
}

// Tables whose ids must never be handed out again once deleted.
constexpr const char* kNeverReused[] = {"companies", "imports"};
constexpr std::string_view kPlainKey = "id INTEGER PRIMARY KEY NOT NULL";
constexpr std::string_view kAutoKey = "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";

// The stored definition of table; "" when there is no such table.
std::string tableSQL(Conn& c, const char* table) {
  Stmt q(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, table);
  return q.step() ? q.text(0) : "";
}

// Files made before ids were kept unique get their tables rebuilt with
// AUTOINCREMENT (a table cannot be altered to it): same columns and rows,
// copied under a new name that then takes the old one's place. Foreign keys
// are never enforced by the store, so the other tables' references stay valid.
void neverReuseIds(Conn& c) {
  for (const char* table : kNeverReused) {
    if (tableSQL(c, table).find(kPlainKey) == std::string::npos) continue;
    detail::Tx tx(c);
    // Another process opening the file at the same moment may have done it first.
    std::string sql = tableSQL(c, table);
    const size_t key = sql.find(kPlainKey);
    const std::string head = std::string("CREATE TABLE ") + table + " ";
    if (key == std::string::npos || sql.rfind(head, 0) != 0) continue;
    sql.replace(key, kPlainKey.size(), kAutoKey);
    const std::string fresh = std::string("qv_rebuilt_") + table;
    c.exec(("CREATE TABLE " + fresh + " " + sql.substr(head.size())).c_str());
    c.exec(("INSERT INTO " + fresh + " SELECT * FROM " + table).c_str());
    c.exec(("DROP TABLE " + std::string(table)).c_str());
    c.exec(("ALTER TABLE " + fresh + " RENAME TO " + table).c_str());
    tx.commit();
  }
}

}  // namespace

Store Store::Open(const std::string& path) {
  auto pool = std::make_unique<Pool>(path);
  {
    Conn c(pool.get());
    c.exec(schema().c_str());
    addMissingColumns(c);
    neverReuseIds(c);
  }
  return Store(std::move(pool));
}

void Store::Close() { sql_.reset(); }

std::optional<int64_t> Companies::FindCompany(const std::string& name) {
  Conn c(sql_);
  Stmt q(c, "SELECT id FROM companies WHERE name = ?");
  q.bind(1, name);
  if (q.step()) return q.i64(0);
  return std::nullopt;
}

int64_t Companies::CompanyID(const std::string& name) {
  try {
    if (const auto id = FindCompany(name)) return *id;
  } catch (const util::Error&) {
    // A failed look-up falls through to the insert, whose error is reported.
  }
  Conn c(sql_);
  // One statement, so callers creating the same name at once all get its one
  // id; the no-op update is what lets RETURNING give the row another made.
  Stmt ins(c,
           "INSERT INTO companies (name, created_at) VALUES (?, ?) "
           "ON CONFLICT(name) DO UPDATE SET name = excluded.name RETURNING id");
  ins.bindAll(name, now());
  if (!ins.step())
    throw util::Error("sql: no company id returned for " + name, util::ErrorKind::Store);
  const int64_t id = ins.i64(0);
  ins.run();  // the statement's end commits it
  return id;
}

std::vector<std::string> Companies::Names() {
  Conn c(sql_);
  Stmt q(c, "SELECT name FROM companies ORDER BY name");
  std::vector<std::string> names;
  while (q.step()) names.push_back(q.text(0));
  return names;
}

std::vector<CompanyRow> Companies::CompanyRows() {
  Conn c(sql_);
  Stmt q(c, "SELECT id, name FROM companies ORDER BY name");
  std::vector<CompanyRow> rows;
  while (q.step()) rows.push_back({q.i64(0), q.text(1)});
  return rows;
}

}  // namespace qv::db
