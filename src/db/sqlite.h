// Thin RAII layer over the SQLite C API used by the store: a pool of
// connections, borrowed connections, prepared statements and transactions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/db.h"
#include "util/check.h"

namespace qv::db {

// Idle connections to one database file. Connections are opened on demand,
// so the pool grows to the number of operations running at once.
struct Store::Pool {
  std::string path;
  std::mutex mu;
  std::vector<sqlite3*> idle;
  // A connection that only reads the data version: other connections' commits
  // change it, and it never commits itself.
  std::mutex watchMu;
  sqlite3* watch = nullptr;

  explicit Pool(std::string p) : path(std::move(p)) {}
  ~Pool();
  sqlite3* acquire();
  sqlite3* open() const;
  void release(sqlite3* c);
};

namespace detail {

// The error of the last call on c, as util::Error.
[[noreturn]] void fail(sqlite3* c);

// A connection borrowed from the pool for the lifetime of this object.
class Conn {
 public:
  explicit Conn(Store::Pool* pool);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  sqlite3* get() const { return c_; }
  // Runs one or more statements without results.
  void exec(const char* sql);
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(c_); }
  // Rows changed by the last statement.
  int64_t changes() const { return sqlite3_changes(c_); }

 private:
  Store::Pool* pool_;
  sqlite3* c_;
};

// A prepared statement with positional parameters (1-based bind, 0-based
// columns: a column read must be one of the statement's).
class Stmt {
 public:
  Stmt(Conn& conn, std::string_view sql);
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, int64_t(v)); }
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  // Binds text without copying it: the caller keeps it unchanged until the
  // statement is reset or finalised.
  Stmt& bindKept(int i, std::string_view v);
  // Binds every argument in order, starting at parameter 1.
  template <class... A>
  Stmt& bindAll(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // Advances to the next row; false when done. Throws on error.
  bool step();
  // Executes a statement that returns no rows.
  void run();
  // Makes the statement ready for new parameters.
  void reset();

  int64_t i64(int col) const {
    QV_DCHECK(col >= 0 && col < columns());
    return sqlite3_column_int64(st_, col);
  }
  int columns() const { return sqlite3_column_count(st_); }
  std::string name(int col) const { return sqlite3_column_name(st_, col); }
  std::string text(int col) const;

 private:
  sqlite3* c_;
  sqlite3_stmt* st_ = nullptr;
};

// A write transaction (BEGIN IMMEDIATE, so concurrent writers queue on the
// busy timeout instead of deadlocking). Rolls back unless commit() succeeded;
// commit() is called at most once.
class Tx {
 public:
  explicit Tx(Conn& conn);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 private:
  Conn& conn_;
  bool done_ = false;
};

// The groups decided in earlier runs, read once per SaveRun so each new group
// can be matched to those it shares members with.
struct EarlierGroups {
  struct group {
    int64_t finding = 0;  // the group's newest finding
    std::string kind, key;
    std::vector<std::string> members;
  };
  std::vector<group> groups;
  std::unordered_map<std::string, std::vector<size_t>> byMember;  // kind \0 member id -> groups
  std::unordered_set<std::string> trailKeys;                      // every key with a trail

  void load(Conn& c, int64_t company);
  // The decided groups sharing a member with this new group, unless its key has a trail of its own.
  std::vector<size_t> sharing(const std::string& kind, const std::string& key,
                              const std::vector<std::string>& members) const;
};

}  // namespace detail
}  // namespace qv::db
