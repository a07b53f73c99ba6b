/*
 * Stores import batches and saved column mappings in the SQLite database. An import is one
 * transaction: the row in imports is added first because its id marks every record, old bank
 * details are compared while they still stand in the vendors table, and then each record is
 * written over the one with the same id, after a copy of the older row is kept for undo. Records
 * come either as one whole result or in chunks pulled from a callback. The profile look-ups by
 * headers or by name both search the list read for one company and kind.
 */
#include "db/db.h"
#include "db/replaced.h"
#include "db/sqlite.h"
#include "db/stored.h"
#include "imp/kinds.h"
#include "norm/norm.h"
#include "util/error.h"
#include "util/json.h"
#include "util/text.h"

namespace qv::db {

using detail::Conn;
using detail::Stmt;
using detail::Tx;

namespace {

// Stores records of kind under one batch, replacing rows with the same
// (company, id); a row of another batch is first kept as it stood, so undoing
// this batch can put it back.
template <class R, size_t N>
class BatchWriter {
 public:
  // The check for existing rows is made once, before anything is written. Rows this writer adds
  // later need no second check, since they carry this batch's id and the copy leaves such rows
  // out.
  BatchWriter(Conn& c, const imp::RecordKind<R, N>& kind, int64_t company, int64_t importID)
      : kind_(kind), company_(company), importID_(importID), insert_(c, insertSQL(kind)) {
    // A company without rows of the kind has nothing to replace: its first
    // import is spared a look-up per row.
    Stmt any(c,
             "SELECT EXISTS (SELECT 1 FROM " + std::string(kind.Table) + " WHERE company_id = ?)");
    any.bindAll(company);
    if (any.step() && any.i64(0))
      keep_.emplace(c, "INSERT INTO " + detail::replacedTable(kind.Table) + " (replaced_by, " +
                           detail::storedColumns(kind) + ") SELECT ?, " +
                           detail::storedColumns(kind) + " FROM " + std::string(kind.Table) +
                           " WHERE company_id = ? AND id = ? AND import_id <> ?");
  }

  void write(const std::vector<R>& records) {
    // The records outlive each step, so their text is bound where it lies.
    for (const R& r : records) {
      // The copy has to run before the insert, which overwrites the old row in place. If one batch
      // brings an id twice, the second copy finds a row of this same batch and keeps nothing: with
      // P2 at 200 in the store and then 999 and 222 in the batch, only 200 is kept.
      if (keep_) {
        keep_->reset();
        keep_->bind(1, importID_).bind(2, company_).bindKept(3, r.ID).bind(4, importID_);
        keep_->run();
      }
      insert_.reset();
      // Id, company and batch take parameters 1 to 3, so field f binds at f + 3. Field 0 is the
      // id, which is why the loop starts at 1.
      insert_.bindKept(1, r.ID).bind(2, company_).bind(3, importID_);
      for (size_t f = 1; f < N; ++f) {
        const imp::Field<R>& field = kind_.Fields[f];
        if (field.Cents)
          insert_.bind(int(f) + 3, r.*field.Cents);
        else
          insert_.bindKept(int(f) + 3, r.*field.Text);
      }
      insert_.run();
    }
  }

 private:
  // A replaced row is updated where it lies, which costs less than taking it
  // out and putting the new one in.
  static std::string insertSQL(const imp::RecordKind<R, N>& kind) {
    // A kind with six fields gets three parameters plus five. On a conflict import_id changes too,
    // so the row then belongs to the new batch and no longer to the one that first stored it.
    std::string sql = "INSERT INTO " + std::string(kind.Table) + " (" +
                      detail::storedColumns(kind) + ") VALUES (?, ?, ?";
    for (size_t f = 1; f < N; ++f) sql += ", ?";
    sql += ") ON CONFLICT (company_id, id) DO UPDATE SET import_id = excluded.import_id";
    for (size_t f = 1; f < N; ++f)
      sql += std::string(", ") + kind.Fields[f].Column + " = excluded." + kind.Fields[f].Column;
    return sql;
  }

  // Held by reference, so the kind must outlive the writer.
  const imp::RecordKind<R, N>& kind_;
  int64_t company_, importID_;
  Stmt insert_;
  std::optional<Stmt> keep_;
};

// Keeps the bank details that the batch's vendors replace, when they differ as
// compared (letters and digits, any case), so a change stays visible.
void keepBankHistory(Conn& c, int64_t company, int64_t importID,
                     const std::vector<model::Vendor>& vendors) {
  // Must run before the batch's vendors are written, because it reads the old details from the
  // vendors table itself.
  Stmt old(c, "SELECT bank_account, routing FROM vendors WHERE company_id = ? AND id = ?");
  Stmt ins(c,
           "INSERT INTO vendor_bank_changes (company_id, import_id, vendor_id, old_account, "
           "old_routing, new_account, new_routing, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  const std::string today = now().substr(0, 10);
  for (const model::Vendor& v : vendors) {
    old.reset();
    old.bindAll(company, v.ID);
    if (!old.step()) continue;
    const std::string account = old.text(0), routing = old.text(1);
    // Filling in details where there were none does not count as a change.
    if (account.empty() && routing.empty()) continue;
    // Both must match for the vendor to be skipped, so a new routing code alone is recorded. The
    // history keeps the text as written, not the form used to compare.
    if (norm::NormCode(account) == norm::NormCode(v.BankAccount) &&
        norm::NormCode(routing) == norm::NormCode(v.Routing))
      continue;
    ins.reset();
    ins.bindAll(company, importID, v.ID, account, routing, v.BankAccount, v.Routing,
                v.ChangedAt.empty() ? today : v.ChangedAt);
    ins.run();
  }
}

}  // namespace

// Saving under a name already used for the company and kind rewrites only the headers and the
// mapping; the row's id and created_at stay.
void Imports::SaveProfile(int64_t company, const Profile& p) {
  util::Json headers = util::Json::array();
  for (const auto& h : p.Headers) headers.push_back(h);
  Conn c(sql_);
  Stmt s(c,
         "INSERT INTO profiles (company_id, kind, name, headers_json, mapping_json, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?) "
         "ON CONFLICT(company_id, kind, name) DO UPDATE SET "
         "headers_json = excluded.headers_json, mapping_json = excluded.mapping_json");
  s.bindAll(company, p.Kind, p.Name, util::toJSON(headers), util::toJSON(imp::toJson(p.Mapping)),
            now());
  s.run();
}

std::vector<Profile> Imports::Profiles(int64_t company, const std::string& kind) {
  Conn c(sql_);
  Stmt q(c,
         "SELECT id, name, kind, headers_json, mapping_json FROM profiles "
         "WHERE company_id = ? AND kind = ? ORDER BY name");
  q.bindAll(company, kind);
  std::vector<Profile> out;
  while (q.step()) {
    Profile p;
    p.Name = q.text(1);
    p.Kind = q.text(2);
    const std::string label = "profile " + util::quote(p.Name);
    const detail::RowName row{"profiles", q.i64(0), label};
    p.Headers = detail::decodeTexts(row, "headers_json", q.text(3));
    p.Mapping = detail::decodeMapping(row, "mapping_json", q.text(4));
    out.push_back(std::move(p));
  }
  return out;
}

// The header lists must be equal in number, order and case. When several profiles have the same
// headers, the first by name wins, since Profiles returns them in that order.
std::optional<Profile> Imports::MatchProfile(int64_t company, const std::string& kind,
                                             const std::vector<std::string>& headers) {
  for (auto& p : Profiles(company, kind)) {
    if (p.Headers == headers) return std::move(p);
  }
  return std::nullopt;
}

std::optional<Profile> Imports::FindProfile(int64_t company, const std::string& kind,
                                            const std::string& name) {
  for (auto& p : Profiles(company, kind)) {
    if (p.Name == name) return std::move(p);
  }
  return std::nullopt;
}

Fingerprint FingerprintOf(const imp::Table& table, const imp::Mapping& mapping) {
  return Fingerprint{table.Sha256,
                     table.Bytes,
                     table.Sheet,
                     table.Delimiter ? imp::delimiterName(table.Delimiter) : "",
                     table.Encoding,
                     table.HeaderLine,
                     util::toJSON(imp::toJson(mapping))};
}

namespace {

// The batch's row in imports; its id.
int64_t insertBatch(Conn& c, int64_t company, const std::string& kind, const std::string& filename,
                    const std::string& profileName, int64_t rowsOk, int64_t rowsRejected,
                    const std::optional<Fingerprint>& print) {
  // The closing 1 sets replaced_kept, which marks a batch whose replaced rows were copied and can
  // be put back by an undo.
  Stmt batch(c,
             "INSERT INTO imports (company_id, kind, filename, profile_name, rows_ok, "
             "rows_rejected, imported_at, file_sha256, file_bytes, sheet, delimiter, encoding, "
             "header_row, mapping_json, replaced_kept) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
             "?, ?, 1)");
  // Without a fingerprint the columns get the values of an empty one.
  const Fingerprint f = print.value_or(Fingerprint{});
  batch.bindAll(company, kind, filename, profileName, rowsOk, rowsRejected, now(), f.Sha256,
                f.Bytes, f.Sheet, f.Delimiter, f.Encoding, f.HeaderRow, f.Mapping);
  batch.run();
  // Read at once, before another insert on this connection changes it.
  return c.lastInsertId();
}

// Rows of kind the company holds.
int64_t heldRows(Conn& c, std::string_view table, int64_t company) {
  Stmt n(c, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE company_id = ?");
  n.bindAll(company);
  n.step();
  return n.i64(0);
}

}  // namespace

// The stored rows_ok is the total over all lists of the result, although only the list of the
// given kind is written. counts may be null, which also saves the two row counts.
int64_t Imports::RecordImport(int64_t company, const std::string& kind, const std::string& filename,
                              const std::string& profileName, const imp::Result& result,
                              const std::optional<Fingerprint>& print, ImportCounts* counts) {
  Conn c(sql_);
  Tx tx(c);
  const int64_t id = insertBatch(c, company, kind, filename, profileName, result.Total(),
                                 result.Rejected(), print);

  if (kind == imp::kVendors.Name) keepBankHistory(c, company, id, result.Vendors);
  imp::WithKind(kind, [&](const auto& k) {
    // Replacements do not change the number of rows: the growth is what is new.
    const int64_t before = counts ? heldRows(c, k.Table, company) : 0;
    BatchWriter(c, k, company, id).write(result.*k.Rows);
    if (counts) {
      // With three rows held, a batch of P1, P2, P2 and P4 brings the table to four, so one is new
      // and the other three are replacements, the repeated P2 among them.
      counts->New = heldRows(c, k.Table, company) - before;
      counts->Replaced = result.Total() - counts->New;
    }
  });
  tx.commit();
  return id;
}

int64_t Imports::RecordImportChunks(int64_t company, const std::string& kind,
                                    const std::string& filename, const std::string& profileName,
                                    const std::function<std::optional<imp::Result>()>& next,
                                    const imp::Result& result,
                                    const std::optional<Fingerprint>& print, ImportCounts* counts) {
  // This path never calls keepBankHistory, so vendors stored here would lose their old bank
  // details without a trace.
  if (kind == imp::kVendors.Name) throw util::Error("vendor masters are stored whole");
  Conn c(sql_);
  Tx tx(c);
  // The counts start at zero and are filled in after the last chunk.
  const int64_t id = insertBatch(c, company, kind, filename, profileName, 0, 0, print);
  imp::WithKind(kind, [&](const auto& k) {
    const int64_t before = counts ? heldRows(c, k.Table, company) : 0;
    int64_t stored = 0;
    // One writer serves all chunks, so an id repeated in a later chunk is treated like a repeat
    // within one list.
    BatchWriter writer(c, k, company, id);
    while (std::optional<imp::Result> chunk = next()) {
      writer.write((*chunk).*k.Rows);
      stored += int64_t(((*chunk).*k.Rows).size());
    }
    // The rejects are all known once the last chunk has come.
    Stmt done(c, "UPDATE imports SET rows_ok = ?, rows_rejected = ? WHERE id = ?");
    done.bindAll(stored, result.Rejected(), id);
    done.run();
    if (counts) {
      counts->New = heldRows(c, k.Table, company) - before;
      counts->Replaced = stored - counts->New;
    }
  });
  // The callback runs inside the transaction, so an exception from it leaves before this commit.
  tx.commit();
  return id;
}

}  // namespace qv::db
