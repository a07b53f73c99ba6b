// Import: source tables, column mapping, value parsing and record conversion.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace qv::imp {

struct Table {
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;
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
};

struct ReadOptions {
  char delimiter = 0;  // 0: found from the first lines
  std::string sheet;   // tab name or position from 1; empty: the first tab
};
// Reads a CSV or XLSX file (chosen by the name's ending) into a Table: the
// first row heads it. CSV text that is not UTF-8 is read as Windows-1252
// (or UTF-16 with its mark) and converted; a byte-order mark is dropped.
Table ReadTable(const std::string& path, const ReadOptions& opts = {});
std::vector<std::string> normRow(const std::vector<std::string>& row);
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
enum class Role { ID, Vendor, InvoiceNo, Date, Amount, Method, BankAccount, Routing, TaxID, Address, Email };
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
    &Mapping::ID,          &Mapping::Vendor,  &Mapping::InvoiceNo, &Mapping::Date,
    &Mapping::Amount,      &Mapping::Method,  &Mapping::BankAccount, &Mapping::Routing,
    &Mapping::TaxID,       &Mapping::Address, &Mapping::Email};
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

struct Result {
  std::vector<model::Invoice> Invoices;
  std::vector<model::Payment> Payments;
  std::vector<model::BankLine> BankLines;
  std::vector<model::GLLine> GLLines;
  std::vector<model::Receipt> Receipts;
  std::vector<model::ARInvoice> ARInvoices;
  std::vector<model::Vendor> Vendors;
  std::vector<Reject> Rejects;
  int64_t AmbiguousDates = 0;
  int64_t SkippedEmptyRows = 0;
  int64_t SkippedTotalRows = 0;  // totals lines: no id, no reference, a word such as "total"
  DateOrderChoice Dates;  // how slash dates were read
  // Records of every kind.
  int64_t Total() const;
};

Result Convert(const Table& table, const Mapping& mapping, const std::string& kind,
               const std::string& unit, const std::string& idPrefix,
               DateOrder order = DateOrder::Auto);
// Convert for a caller done with the rows: cells stored as they stand are
// moved into the records, leaving them empty in the table.
Result ConvertTaking(Table& table, const Mapping& mapping, const std::string& kind,
                     const std::string& unit, const std::string& idPrefix,
                     DateOrder order = DateOrder::Auto);
// ConvertTaking with the date order already chosen (ChooseDateOrder) and the
// records handed to emit, a Result holding one list, for every chunkRows rows
// as soon as they are made; res gets the rest.
void ConvertInChunks(Table& table, const Mapping& mapping, const std::string& kind,
                     const std::string& unit, const std::string& idPrefix,
                     const DateOrderChoice& dates, size_t chunkRows, Result& res,
                     const std::function<void(Result&&)>& emit);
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
// Cents of an amount text; throws util::Error with the exact reason text.
int64_t ParseAmount(const std::string& s, const std::string& unit);
struct ParsedDate {
  std::string date;
  bool ambiguous = false;
};
ParsedDate ParseDate(const std::string& s);
std::string cell(const std::vector<std::string>& row, int index);

}  // namespace qv::imp
