// Import: source tables, column mapping, value parsing and record conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/model.h"
#include "util/csvlines.h"
#include "util/error.h"
#include "util/json_fwd.h"
#include "xlsx/xlsx.h"

namespace qv::imp {

// Bounds of reading one CSV file or upload, beside the workbook's in
// xlsx/xlsx.h, so that a small hostile file cannot take the machine's
// memory: past any of them the file is refused while it is read, with
// "file too large: more than ...", and nothing is stored.
// Bytes of a file's text, as read and once converted to UTF-8: it is held whole.
inline constexpr size_t kMaxFileBytes = size_t{256} << 20;
// Bytes of one field: far beyond the 32,767 characters a spreadsheet cell holds.
inline constexpr size_t kMaxFieldBytes = size_t{1} << 20;
// Bytes of one record, every line it spans: the head of a file holds 21 at once.
inline constexpr size_t kMaxRecordBytes = size_t{16} << 20;
// Fields of one record: as many as a worksheet has columns.
inline constexpr size_t kMaxFields = size_t(xlsx::kMaxColumns);
// Cells of a table held whole (a vendor master, a preview, a header row below
// the head), blanks inside rows counted.
inline constexpr size_t kMaxTableCells = 16000000;
// Cells of one part of a file read a part at a time, so that a wide file's
// parts stay as small as a narrow one's.
inline constexpr size_t kMaxPartCells = size_t{1} << 20;
// Rejected rows kept with their reasons; past these they are only counted.
inline constexpr size_t kMaxRejectsKept = 1000;

// The bounds reading and conversion go by: the constants above, unless a
// test has lowered them (ScopedBounds) to reach them with small files.
struct Bounds {
  size_t FileBytes = kMaxFileBytes;
  size_t FieldBytes = kMaxFieldBytes;
  size_t RecordBytes = kMaxRecordBytes;
  size_t Fields = kMaxFields;
  size_t TableCells = kMaxTableCells;
  size_t PartCells = kMaxPartCells;
  size_t RejectsKept = kMaxRejectsKept;
};
const Bounds& CurrentBounds();
// For tests: b is in force until the object goes. Not for use while another
// thread reads.
class ScopedBounds {
 public:
  explicit ScopedBounds(const Bounds& b);
  ~ScopedBounds();
  ScopedBounds(const ScopedBounds&) = delete;
  ScopedBounds& operator=(const ScopedBounds&) = delete;

 private:
  Bounds saved_;
};

class Table;

// One row of a Table: views of its cells, valid while the table is unchanged.
class Row {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t k) const;
  // Copies of the cells.
  std::vector<std::string> texts() const;

  class iterator {  // NOLINT(readability-identifier-naming): the standard name of a range's
                    // iterator
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Row* row, size_t k) : row_(row), k_(k) {}
    std::string_view operator*() const { return (*row_)[k_]; }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++k_;
      return was;
    }
    bool operator==(const iterator& o) const { return k_ == o.k_; }

   private:
    const Row* row_ = nullptr;
    size_t k_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count_}; }

 private:
  friend class Table;
  Row(const Table* t, size_t first, size_t count) : table_(t), first_(first), count_(count) {}
  const Table* table_;
  size_t first_, count_;  // the row's cells in the table's list of cells
};

// A source table: the header row, then the data rows' cells held in one
// buffer with their ends, so a cell costs its text and four bytes.
class Table {
 public:
  std::vector<std::string> Headers;
  // Row numbers as an editor or spreadsheet shows them: the header's, and
  // each row's when they do not simply follow it (empty Lines).
  int HeaderLine = 1;
  std::vector<int> Lines;
  std::string Encoding;             // what a CSV file was converted from; "" for UTF-8
  char Delimiter = ',';             // a CSV file's field separator; 0 for a workbook
  std::vector<std::string> Sheets;  // a workbook's tabs in order
  std::string Sheet;                // the tab read
  std::string Sha256;               // of the file's bytes as read
  int64_t Bytes = 0;                // the file's size
  int lineOf(size_t row) const { return Lines.empty() ? HeaderLine + 1 + int(row) : Lines[row]; }

  size_t rowCount() const { return rowStarts_.size(); }
  Row row(size_t i) const {
    const size_t first = rowStarts_[i];
    const size_t end = i + 1 < rowStarts_.size() ? rowStarts_[i + 1] : ends_.size();
    return Row(this, first, end - first);
  }
  // Appends a row of the cells; throws util::Error past 4 GiB of text.
  template <class Cells>
  void addRow(const Cells& cells) {
    beginRow();
    for (const auto& c : cells) addCell(c);
  }
  // A row, then its cells one at a time; throws as addRow.
  void beginRow() { rowStarts_.push_back(uint32_t(ends_.size())); }
  void addCell(std::string_view c);
  // Replaces the rows with copies of rows.
  void setRows(const std::vector<std::vector<std::string>>& rows);
  // Copies of at most n rows from first (a sample; tests).
  std::vector<std::vector<std::string>> copyRows(size_t first = 0, size_t n = SIZE_MAX) const;
  // Drops the first n rows.
  void dropRows(size_t n);
  // Drops every row, keeping the room they took for the next ones.
  void clearRows();
  // Drops every row and gives their room back.
  void releaseRows();
  // Room for this many bytes of cell text.
  void reserveText(size_t bytes) { text_.reserve(bytes); }
  // Room for this many cells.
  void reserveCells(size_t n) { ends_.reserve(n); }
  // Bytes of memory the rows and headers hold, for budgets of tables kept.
  size_t heldBytes() const;

 private:
  friend class Row;
  std::string text_;                 // every cell's text, one after another
  std::vector<uint32_t> ends_;       // where each cell ends in text_
  std::vector<uint32_t> rowStarts_;  // each row's first cell in ends_
};

inline std::string_view Row::operator[](size_t k) const {
  const size_t c = first_ + k;
  const size_t from = c == 0 ? 0 : table_->ends_[c - 1];
  return std::string_view(table_->text_).substr(from, table_->ends_[c] - from);
}

struct ReadOptions {
  char Delimiter = 0;  // 0: found from the first lines
  std::string Sheet;   // tab name or position from 1; empty: the first tab
};
// Reads a CSV or XLSX file (chosen by the name's ending) into a Table: the
// first row heads it. CSV text that is not UTF-8 is read as Windows-1252
// (or UTF-16 with its mark) and converted; a byte-order mark is dropped.
Table ReadTable(const std::string& path, const ReadOptions& opts = {});
// The path names a workbook (.xlsx, any case) rather than CSV text.
bool IsWorkbookName(const std::string& path);
std::vector<std::string> normRow(const std::vector<std::string>& row);
std::vector<std::string> normRow(const Row& row);

// ",", ";", "tab", "|" or their names; 0 for ""; nullopt for anything else.
std::optional<char> delimiterFromWord(const std::string& w);
std::string delimiterName(char d);
// Makes the row numbered line the header; rows above it are dropped.
void UseHeaderRow(Table& t, int line);
// The number of the first of the table's first 20 rows that auto-maps every
// role the kind requires, or that known accepts; nullopt when none does.
std::optional<int> FindHeaderRow(const Table& t, const std::string& kind, const std::string& preset,
                                 const std::function<bool(const std::vector<std::string>&)>& known);

// What a source column can stand for, in the order of the JSON form.
// The vendor master's roles come after the six that bills and lines use.
enum class Role {
  ID,
  Vendor,
  InvoiceNo,
  Date,
  Amount,
  Method,
  BankAccount,
  Routing,
  TaxID,
  Address,
  Email
};
inline constexpr size_t kRoleCount = 11;
// The role's word in mappings and rejects: "id", "vendor", "invoice_no", ...
std::string_view RoleWord(Role r);

// Column index of each role, or -1 when unmapped.
struct Mapping {
  int ID = -1, Vendor = -1, InvoiceNo = -1, Date = -1, Amount = -1, Method = -1;
  int BankAccount = -1, Routing = -1, TaxID = -1, Address = -1, Email = -1;
  bool operator==(const Mapping&) const = default;

  int Column(Role r) const;
  int& Column(Role r);

  // "vendor=col2 invoice_no=col3 date=col1 amount=col4 id=col- method=col-", then
  // " bank_account=col5" and so on for each vendor master role that is mapped.
  std::string String() const;
  bool Complete() const;
  bool CompleteFor(const std::string& kind) const;
};

// The member holding each role's column, in Role order.
inline constexpr std::array<int Mapping::*, kRoleCount> kRoleColumns = {
    &Mapping::ID,     &Mapping::Vendor,  &Mapping::InvoiceNo,   &Mapping::Date,
    &Mapping::Amount, &Mapping::Method,  &Mapping::BankAccount, &Mapping::Routing,
    &Mapping::TaxID,  &Mapping::Address, &Mapping::Email};
// Roles every mapping carries; the others are left out of the JSON form and the
// text while unmapped.
inline constexpr size_t kBaseRoleCount = 6;
inline int Mapping::Column(Role r) const { return this->*kRoleColumns[size_t(r)]; }
inline int& Mapping::Column(Role r) { return this->*kRoleColumns[size_t(r)]; }

// {"id":..,"vendor":..,"invoice_no":..,"date":..,"amount":..,"method":..}, then
// "bank_account" and the other vendor master roles where mapped.
util::Json toJson(const Mapping& m);
// Absent keys of the six base roles leave them at 0 (null is all zeros), absent
// vendor master roles stay unmapped; keys match
// case-insensitively when no exact key is present. A value that is not an
// integer column index throws util::Error, or, when err is given, leaves that
// role at 0, sets *err and returns what could be read.
Mapping mappingFromJson(const util::Json& j, std::string* err = nullptr);

// The record kinds' names (see imp/kinds.h).
const std::vector<std::string>& Kinds();
std::string normHeader(const std::string& h);
// The mapping and the missing roles (vendor, invoice_no, date, amount order; for
// the vendor master its required roles). Vendor master roles are mapped only for
// a kind that stores them.
std::pair<Mapping, std::vector<std::string>> AutoMap(const std::vector<std::string>& headers,
                                                     const std::string& preset,
                                                     const std::string& kind = "");
// The normalised header texts AutoMap looks for in the column of the role
// named `role` ("invoice_no"), in the order it tries them with preset and kind;
// empty for an unknown role.
std::vector<std::string> TriedHeaders(std::string_view role, const std::string& preset,
                                      const std::string& kind = "");
Mapping ParseMappingSpec(const std::string& spec);

// A saved mapping found for a header row.
struct SavedMapping {
  std::string Name;
  imp::Mapping Mapping;
};
// The mapping an import takes when none is named.
struct MappingChoice {
  imp::Mapping Mapping;
  std::optional<std::string> Profile;  // the saved mapping's name; none when auto-mapped
  std::vector<std::string> Missing;    // roles the automatic mapping left open
};
// The saved mapping that lookUp finds for the headers, otherwise AutoMap with
// preset. A failing lookUp counts as finding none.
MappingChoice ChooseMapping(const std::vector<std::string>& headers, const std::string& preset,
                            const std::function<std::optional<SavedMapping>()>& lookUp,
                            const std::string& kind = "");

struct Reject {
  int Row = 0;
  std::string Field, Value, Reason;
  bool operator==(const Reject&) const = default;
};
// {"Row":..,"Field":..,"Value":..,"Reason":..}
util::Json toJson(const Reject& r);

// How the slash dates of a file read: Auto takes each date the way it can be
// read, month first when both ways can (the historical reading).
enum class DateOrder { Auto, MonthFirst, DayFirst };
// "dmy", "mdy" or "" (automatic); nullopt for any other word.
std::optional<DateOrder> dateOrderFromWord(const std::string& w);

// The order a file's date column is read in, and why, in words.
struct DateOrderChoice {
  DateOrder Order = DateOrder::Auto;
  std::string Reason;  // empty when the column holds no slash date and nothing was forced
};
// Day first when some slash date of the column can only be day first and none
// can only be month first; forced decides when it is not Auto.
DateOrderChoice ChooseDateOrder(const Table& table, int dateColumn, DateOrder forced);
// What ChooseDateOrder weighs, gathered from a column's cells in row order.
class DateOrderScan {
 public:
  void add(std::string_view cell, int line);
  // Both ways have their first date: later cells change nothing.
  bool settled() const { return !dayFirst_.empty() && !monthFirst_.empty(); }
  DateOrderChoice choice(DateOrder forced) const;

 private:
  std::string dayFirst_, monthFirst_;  // the first date that settles each way, with its row
  bool slash_ = false;
};

// A CSV file read for an import too large to hold as a table of text: its
// head (the first records, read as ReadTable reads them) at once, and the
// data rows after the header later, counted or in parts, one at a time.
class CsvSource {
 public:
  // Reads the file and its first headRecords records; throws util::Error as
  // ReadTable does.
  CsvSource(const std::string& path, const ReadOptions& opts, size_t headRecords);
  ~CsvSource();
  CsvSource(const CsvSource&) = delete;
  CsvSource& operator=(const CsvSource&) = delete;

  // The head as ReadTable would give it, with the data rows it holds.
  Table& head() { return head_; }
  // UseHeaderRow on the head; false, with nothing changed, when no record
  // of the head starts on the line.
  bool useHeaderRow(int line);
  // Reads every data row once and returns how many there are; throws
  // util::Error as ReadTable does for a malformed file.
  size_t count();
  // ChooseDateOrder of a column, from the rows count() read.
  DateOrderChoice dateOrder(int column, DateOrder forced) const;

  // The data rows in order, a part at a time; each part's Lines are set.
  class Parts {
   public:
    // The next at most rows rows, and at most about kMaxPartCells cells,
    // into part; false when none is left.
    bool next(Table& part, size_t rows);

   private:
    friend class CsvSource;
    explicit Parts(const CsvSource& s);
    util::CsvLineReader reader_;
  };
  Parts rows() const { return Parts(*this); }

 private:
  std::string data_;
  char delimiter_ = ',';
  Table head_;
  std::vector<util::CsvLineReader::mark> marks_;  // before each head record, and after the last
  std::vector<int> headLines_;                    // each head record's line
  util::CsvLineReader::mark dataStart_;
  std::vector<DateOrderScan> scans_;  // by column, from count()
};

struct Result {
  std::vector<model::Invoice> Invoices;
  std::vector<model::Payment> Payments;
  std::vector<model::BankLine> BankLines;
  std::vector<model::GLLine> GLLines;
  std::vector<model::Receipt> Receipts;
  std::vector<model::ARInvoice> ARInvoices;
  std::vector<model::Vendor> Vendors;
  std::vector<Reject> Rejects;  // the first kMaxRejectsKept
  int64_t MoreRejects = 0;      // rejected rows past those, counted only
  int64_t AmbiguousDates = 0;
  int64_t SkippedEmptyRows = 0;
  int64_t SkippedTotalRows = 0;  // totals lines: no id, no reference, a word such as "total"
  DateOrderChoice Dates;         // how slash dates were read
  // Records of every kind.
  int64_t Total() const;
  // Rejected rows, kept or not.
  int64_t Rejected() const { return int64_t(Rejects.size()) + MoreRejects; }
};

// Takes the records of one chunk of rows: a Result holding the kind's list alone.
using RecordSink = std::function<void(Result&&)>;

// Converts a file's data rows, which come in file order: in one table, or in
// parts (CsvSource) given one after another. res keeps the rejects and the
// counters of every row converted, and its Dates are set to dates; rows
// without an id are numbered over the whole file, so a file converted in
// parts gives the records it gives whole. res must outlive the converter;
// one thread at a time.
class Converter {
 public:
  Converter(const Mapping& mapping, const std::string& kind, const std::string& unit,
            const std::string& idPrefix, const DateOrderChoice& dates, Result& res);
  // The records of rows go to res's list of the kind.
  void convertAll(const Table& rows);
  // The records of the rows, chunkRows rows at a time (the last chunk may be
  // shorter), go to sink as soon as they are made; a chunk without records is
  // not handed on.
  void convert(const Table& rows, size_t chunkRows, const RecordSink& sink);

 private:
  Mapping mapping_;
  std::string kind_;
  bool unitIsCents_;
  std::string idPrefix_;
  Result& res_;
  std::unordered_map<uint64_t, int> seen_;  // rows without an id so far, by content
};

// The records of the table in one Result, the date order chosen from its rows
// (ChooseDateOrder with order).
Result Convert(const Table& table, const Mapping& mapping, const std::string& kind,
               const std::string& unit, const std::string& idPrefix,
               DateOrder order = DateOrder::Auto);
// Convert for a caller done with the rows, which are dropped.
Result ConvertTaking(Table& table, const Mapping& mapping, const std::string& kind,
                     const std::string& unit, const std::string& idPrefix,
                     DateOrder order = DateOrder::Auto);

// The amount unit the mapped amount column's header names ("cents" for
// "amount_cents", "Amount (cents)"); empty when it names none.
std::string unitFromHeader(const Table& table, const Mapping& mapping);
// The id a row without one gets: prefix and a digest of its party, reference,
// date and amount cells as written (trimmed), then "-n" for the n-th identical
// row of a file (n from 2). The same row gives the same id in every file and
// whatever unit or date order it is read with, so importing a file again
// replaces its records.
std::string RowID(const std::string& prefix, std::string_view party, std::string_view ref,
                  std::string_view date, std::string_view amount, int occurrence = 1);
// The prefix of the ids an import gives rows without one. Stored ids carry it,
// so it never changes.
inline constexpr const char* kRowIDPrefix = "IMP";
// Cents of an amount text; throws util::Error with the exact reason text.
int64_t ParseAmount(const std::string& s, const std::string& unit);
struct ParsedDate {
  std::string Date;
  bool Ambiguous = false;
};
ParsedDate ParseDate(const std::string& s);
std::string cell(const std::vector<std::string>& row, int index);
std::string cell(const Row& row, int index);

}  // namespace qv::imp
