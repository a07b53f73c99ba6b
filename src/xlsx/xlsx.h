// Spreadsheet workbooks: a minimal writer of report workbooks and a reader of
// the first worksheet of an imported workbook, as rows of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::xlsx {

// How a spreadsheet program shows a cell; the cell's value stays as it is.
// Date applies to a text cell holding YYYY-MM-DD: it is written as the
// spreadsheet's day number in a date format (other texts stay text).
enum class Look : uint8_t { Plain, Bold, Money, Date };

// One cell; blank when it is not numeric and its text is empty.
struct Cell {
  std::string Text;
  double Num = 0;
  bool IsNum = false;
  Look Fmt = Look::Plain;
};

// One worksheet. ColWidths are in character units, first column first;
// a width of 0 or less means the default width. A header row is shown in
// bold, stays in view while scrolling and carries a filter over the rows
// below it.
struct Sheet {
  std::string Name;
  std::vector<double> ColWidths;
  std::vector<std::vector<Cell>> Rows;
  std::optional<size_t> HeaderRow = std::nullopt;
};

// Convenience constructors for report code.
inline Cell textCell(std::string s) { return Cell{std::move(s), 0, false}; }
inline Cell numCell(double v) { return Cell{{}, v, true}; }
inline Cell moneyCell(double dollars) { return Cell{{}, dollars, true, Look::Money}; }
inline Cell dateCell(std::string ymd) { return Cell{std::move(ymd), 0, false, Look::Date}; }
inline Cell boldCell(std::string s) { return Cell{std::move(s), 0, false, Look::Bold}; }

// The bytes of a complete .xlsx file holding the sheets in order. A workbook
// with a header row or a cell look other than Plain also carries a styles
// part; one without is written with the five plain parts only.
// Throws util::Error "no sheets" for an empty list.
std::string WriteWorkbook(const std::vector<Sheet>& sheets);

// The bytes of a ZIP archive holding the entries (name, bytes) in order,
// Deflate-compressed, with every time stamp cleared: the same entries always
// give the same bytes.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries);

// The first worksheet of the .xlsx file at path, one text per column from A.
// Throws util::Error with the archive's or the decoder's error, for a cell
// reference beyond the last worksheet column, and past the bounds below.
std::vector<std::vector<std::string>> ReadFirstSheet(const std::string& path);

// One worksheet of a workbook as rows of text, and where it stands.
struct SheetRows {
  std::vector<std::string> Names;  // every tab, in the workbook's order
  size_t Index = 0;                // position of the tab read in Names
  std::vector<std::vector<std::string>> Rows;
  std::vector<int> RowNumbers;  // each row's number as the spreadsheet shows it
};
// The worksheet named sheet, or at position sheet counted from 1 when no tab
// has that name; the first tab when sheet is empty. Tabs are taken in the
// workbook's order, not by their part names.
SheetRows ReadSheet(const std::string& path, const std::string& sheet);

// Largest column and row counts of a worksheet.
inline constexpr int kMaxColumns = 16384;
inline constexpr size_t kMaxRows = 1048576;

// Bounds of reading one workbook, so that a small hostile file cannot exhaust
// memory: ReadFirstSheet refuses a file past any of them with
// "workbook too large: more than ...".
// Bytes any part read may inflate to, whatever its header declares.
inline constexpr uint64_t kMaxPartBytes = uint64_t{256} << 20;
// Cells of the result, blanks inside rows counted; also shared strings.
inline constexpr size_t kMaxCells = 4000000;
// Bytes of text kept: shared strings and cell values together.
inline constexpr size_t kMaxTextBytes = size_t{128} << 20;

}  // namespace qv::xlsx
