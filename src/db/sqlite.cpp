#include "db/sqlite.h"

#include "util/error.h"

namespace qv::db {

namespace {

// Writers wait this long for another connection's lock before failing.
constexpr int kBusyTimeoutMs = 5000;

// SQLite would read "file:..." as a URI and ":memory:" as a private in-memory
// database; a leading "./" keeps such names plain file paths.
std::string plainPath(const std::string& path) {
  if (path.rfind("file:", 0) == 0 || path.rfind(":memory:", 0) == 0) return "./" + path;
  return path;
}

}  // namespace

Store::Pool::~Pool() {
  for (sqlite3* c : idle) sqlite3_close_v2(c);
  if (watch) sqlite3_close_v2(watch);
}

sqlite3* Store::Pool::acquire() {
  {
    std::lock_guard lock(mu);
    if (!idle.empty()) {
      sqlite3* c = idle.back();
      idle.pop_back();
      return c;
    }
  }
  return open();
}

sqlite3* Store::Pool::open() const {
  sqlite3* c = nullptr;
  // The pool hands a connection to one thread at a time, so SQLite need not
  // lock it on every call.
  const int rc =
      sqlite3_open_v2(plainPath(path).c_str(), &c,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = c ? sqlite3_errmsg(c) : sqlite3_errstr(rc);
    sqlite3_close_v2(c);
    throw util::Error(msg, util::ErrorKind::Store);
  }
  sqlite3_busy_timeout(c, kBusyTimeoutMs);
  return c;
}

int64_t Store::DataVersion() {
  if (!sql_) throw util::Error("sql: database is closed", util::ErrorKind::Store);
  std::lock_guard lock(sql_->watchMu);
  if (!sql_->watch) sql_->watch = sql_->open();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(sql_->watch, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK)
    detail::fail(sql_->watch);
  const int rc = sqlite3_step(st);
  const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) detail::fail(sql_->watch);
  return v;
}

void Store::Pool::release(sqlite3* c) {
  // A connection left inside a transaction would hold the write lock forever.
  if (!sqlite3_get_autocommit(c)) {
    sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(c)) {
      sqlite3_close_v2(c);
      return;
    }
  }
  std::lock_guard lock(mu);
  idle.push_back(c);
}

namespace detail {

void fail(sqlite3* c) { throw util::Error(sqlite3_errmsg(c), util::ErrorKind::Store); }

Conn::Conn(Store::Pool* pool) : pool_(pool), c_(nullptr) {
  if (!pool_) throw util::Error("sql: database is closed", util::ErrorKind::Store);
  c_ = pool_->acquire();
}

Conn::~Conn() { pool_->release(c_); }

void Conn::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(c_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(c_);
    sqlite3_free(err);
    throw util::Error(msg, util::ErrorKind::Store);
  }
}

Stmt::Stmt(Conn& conn, std::string_view sql) : c_(conn.get()) {
  if (sqlite3_prepare_v2(c_, sql.data(), int(sql.size()), &st_, nullptr) != SQLITE_OK) fail(c_);
}

Stmt& Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(c_);
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
  // A non-null pointer even for the empty text, so it binds '' rather than NULL.
  if (sqlite3_bind_text64(st_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(c_);
  return *this;
}

Stmt& Stmt::bindKept(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK)
    fail(c_);
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(c_);
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::string Stmt::text(int col) const {
  QV_DCHECK(col >= 0 && col < columns());
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  if (!p) return {};
  return std::string(p, size_t(sqlite3_column_bytes(st_, col)));
}

Tx::Tx(Conn& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_) sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Tx::commit() {
  QV_DCHECK(!done_);
  conn_.exec("COMMIT");
  done_ = true;
}

}  // namespace detail
}  // namespace qv::db
