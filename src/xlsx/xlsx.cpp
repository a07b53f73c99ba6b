/*
 * Writes and reads xlsx workbooks, which are zip archives of XML parts. For writing, WriteWorkbook
 * renders each part as a string and Zip packs them in memory, then blanks the header times. For
 * reading, ReadSheet loads the shared strings, picks a tab through the workbook part and its
 * relationships, and streams that worksheet through a handler fed by scanXml. The shared strings
 * must come first because cells refer to them by index. Both steps draw on one text budget, and
 * further limits on part size, rows, columns and cells stop an oversized workbook with an Input
 * error.
 */
#include "xlsx/xlsx.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "util/date.h"
#include "util/error.h"
#include "util/text.h"
#include "xlsx/refs.h"
#include "xlsx/xmlscan.h"

namespace qv::xlsx {

namespace {

constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr const char* kNsContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kNsPkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kNsDocRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kRelOfficeDoc =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// Fonts, fills and borders are the minimum a spreadsheet program expects.
// Cells name their format by its place in cellXfs: s="1" bold, s="2" money,
// s="3" date; no s is the plain format 0.
constexpr const char* kStyles =
    R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="&quot;$&quot;#,##0.00"/>)"
    R"(<numFmt numFmtId="165" formatCode="yyyy-mm-dd"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)";

// Day 0 of the spreadsheet's day numbers is 1899-12-30; before 1900-03-01 its
// calendar has a day that never was, so earlier dates stay text.
constexpr int64_t kSerialOfUnixDay0 = 25569;
// The first serial written is therefore -25508 + 25569 = 61; 60 is the calendar's nonexistent 29
// February 1900.
constexpr int64_t kFirstSafeDay = -25508;  // 1900-03-01

// Must return true whenever worksheet would write an s attribute, since those numbers point into
// the styles part. A header row counts because its text cells are bold.
bool styled(const std::vector<Sheet>& sheets) {
  for (const auto& sh : sheets) {
    if (sh.HeaderRow) return true;
    for (const auto& row : sh.Rows) {
      for (const auto& c : row) {
        if (c.Fmt != Look::Plain) return true;
      }
    }
  }
  return false;
}

std::string fixed(double v, int decimals) {
  // The largest double has 309 digits before the point, so 400 bytes also hold a sign, the point
  // and the one or two decimals asked for here. to_chars ignores the locale, so the separator is a
  // point, as XML numbers need.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Text as it may appear in a part: control characters that XML 1.0 forbids are
// dropped and invalid UTF-8 becomes U+FFFD, so every part stays well-formed.
std::string xmlText(std::string_view s) {
  std::string clean;
  clean.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto r = util::decodeRune(s, i);
    if (r.r < 0x20 && r.r != '\t' && r.r != '\n' && r.r != '\r') {
      // dropped
    } else if (r.r == 0xFFFD && r.size == 1) {
      util::appendRune(clean, 0xFFFD);
    } else {
      clean.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return xmlEsc(clean);
}

// The sheet part names, sheet1.xml to sheetN.xml, must agree with the targets in workbookRels and
// the entry names in WriteWorkbook.
std::string contentTypes(size_t n, bool withStyles) {
  std::string s = kDecl;
  s += std::string("<Types xmlns=\"") + kNsContentTypes + "\">";
  s +=
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)";
  s += R"(<Default Extension="xml" ContentType="application/xml"/>)";
  s +=
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
  for (size_t i = 1; i <= n; ++i) {
    s += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
         ".xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  if (withStyles) {
    s +=
        R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  }
  return s + "</Types>";
}

std::string packageRels() {
  return std::string(kDecl) + "<Relationships xmlns=\"" + kNsPkgRels +
         "\"><Relationship Id=\"rId1\" Type=\"" + kRelOfficeDoc +
         "\" Target=\"xl/workbook.xml\"/></Relationships>";
}

// Columns a sheet's filter spans: those of its header row, at least one.
int filterColumns(const Sheet& sh) {
  // An empty header row still spans column A, because colRef(0) is empty and would leave the range
  // without an end column. Call it after hasFilter has said yes, as it uses HeaderRow and the row
  // unchecked.
  return std::max(1, static_cast<int>(sh.Rows[*sh.HeaderRow].size()));
}

// HeaderRow counts from 0. One that lies past the last row gives neither a filter nor a frozen
// pane.
bool hasFilter(const Sheet& sh) { return sh.HeaderRow && *sh.HeaderRow < sh.Rows.size(); }

// The filtered range, such as A1:G12.
std::string filterRange(const Sheet& sh, bool absolute) {
  // With HeaderRow 0, seven header cells and 12 rows the result is A1:G12, or $A$1:$G$12 when
  // absolute. The range runs to the last row of the sheet.
  const std::string d = absolute ? "$" : "";
  return d + "A" + d + std::to_string(*sh.HeaderRow + 1) + ":" + d + colRef(filterColumns(sh)) + d +
         std::to_string(sh.Rows.size());
}

std::string workbook(const std::vector<Sheet>& sheets) {
  std::string s = kDecl;
  s += std::string("<workbook xmlns=\"") + kNsMain + "\" xmlns:r=\"" + kNsDocRels + "\"><sheets>";
  std::string names;
  for (size_t i = 0; i < sheets.size(); ++i) {
    // The same number serves as sheetId and in rId, and workbookRels numbers its worksheets the
    // same way. localSheetId further down counts from 0 instead.
    const std::string n = std::to_string(i + 1);
    s += "<sheet name=\"" + xmlText(sheets[i].Name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
         "\"/>";
    if (!hasFilter(sheets[i])) continue;
    // Spreadsheet programs keep a filter's range under this hidden name.
    std::string quoted;
    // Inside a quoted sheet name an apostrophe is doubled: Bob's becomes 'Bob''s'. XML escaping
    // follows on the finished reference, so the two kinds of quoting do not mix.
    for (char c : sheets[i].Name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
             "\" hidden=\"1\">" + xmlText("'" + quoted + "'!" + filterRange(sheets[i], true)) +
             "</definedName>";
  }
  s += "</sheets>";
  if (!names.empty()) s += "<definedNames>" + names + "</definedNames>";
  return s + "</workbook>";
}

std::string stylesPart() {
  return std::string(kDecl) + "<styleSheet xmlns=\"" + kNsMain + "\">" + kStyles + "</styleSheet>";
}

std::string workbookRels(size_t count, bool withStyles) {
  std::string s = kDecl;
  s += std::string("<Relationships xmlns=\"") + kNsPkgRels + "\">";
  for (size_t i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    s += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelWorksheet +
         "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  // The styles take the id after the last worksheet, rId4 for three sheets, which leaves the sheet
  // ids in step with the workbook part.
  if (withStyles) {
    s += "<Relationship Id=\"rId" + std::to_string(count + 1) + "\" Type=\"" + kRelStyles +
         "\" Target=\"styles.xml\"/>";
  }
  return s + "</Relationships>";
}

// The elements must come out in the order the format prescribes: sheetViews, cols, sheetData,
// autoFilter. Moving one makes spreadsheet programs report a damaged file.
std::string worksheet(const Sheet& sh) {
  std::string s = kDecl;
  s += std::string("<worksheet xmlns=\"") + kNsMain + "\">";
  const bool filter = hasFilter(sh);
  if (filter) {
    // Everything above and including the header row stays in view.
    const std::string below = std::to_string(*sh.HeaderRow + 2);
    // ySplit is the number of frozen rows and topLeftCell the first row that scrolls. HeaderRow 2
    // gives ySplit 3 and A4.
    s += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"" +
         std::to_string(*sh.HeaderRow + 1) + "\" topLeftCell=\"A" + below +
         "\" activePane=\"bottomLeft\" state=\"frozen\"/>"
         "<selection pane=\"bottomLeft\" activeCell=\"A" +
         below + "\" sqref=\"A" + below + "\"/></sheetView></sheetViews>";
  }
  if (!sh.ColWidths.empty()) {
    s += "<cols>";
    for (size_t i = 0; i < sh.ColWidths.size(); ++i) {
      const double w = sh.ColWidths[i];
      // Written as a negation so that NaN is skipped along with zero and negative widths; such a
      // column keeps the default width.
      if (!(w > 0)) continue;
      const std::string c = std::to_string(i + 1);
      s += "<col min=\"" + c + "\" max=\"" + c + "\" width=\"" + fixed(w, 1) +
           "\" customWidth=\"1\"/>";
    }
    s += "</cols>";
  }
  s += "<sheetData>";
  for (size_t r = 0; r < sh.Rows.size(); ++r) {
    const std::string rowNo = std::to_string(r + 1);
    s += "<row r=\"" + rowNo + "\">";
    const auto& row = sh.Rows[r];
    // An unset HeaderRow compares unequal to each row number, so no row counts as the header then.
    const bool header = sh.HeaderRow == r;
    for (size_t i = 0; i < row.size(); ++i) {
      const Cell& c = row[i];
      const std::string ref = colRef(static_cast<int>(i + 1)) + rowNo;
      if (c.IsNum) {
        // The text closes the r attribute and opens s, and the common tail supplies the last
        // quote: A1 as money becomes r="A1" s="2". A number in the header row is not made bold.
        const char* look = c.Fmt == Look::Money ? "\" s=\"2" : "";
        s += "<c r=\"" + ref + look + "\"><v>" + fixed(c.Num, 2) + "</v></c>";
        continue;
      }
      // Blank cells can be left out because each written cell carries its own reference, so those
      // after the gap keep their columns.
      if (c.Text.empty()) continue;
      if (c.Fmt == Look::Date) {
        // Day 10957, 2000-01-01, is stored as 36526. Text that does not parse, or lies before the
        // first usable day, falls through and is written as an ordinary string.
        const auto day = util::parseDate(c.Text);
        if (day && *day >= kFirstSafeDay) {
          s += "<c r=\"" + ref + "\" s=\"3\"><v>" + std::to_string(*day + kSerialOfUnixDay0) +
               "</v></c>";
          continue;
        }
      }
      // The strings sit in the cell itself, so no shared strings part is written.
      // xml:space="preserve" keeps leading and trailing blanks.
      const char* look = header || c.Fmt == Look::Bold ? "\" s=\"1" : "";
      s += "<c r=\"" + ref + look + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
           xmlText(c.Text) + "</t></is></c>";
    }
    s += "</row>";
  }
  s += "</sheetData>";
  if (filter) s += "<autoFilter ref=\"" + filterRange(sh, false) + "\"/>";
  return s + "</worksheet>";
}

// Deflate's fastest level: several times quicker than the archive library's
// default (the maximum) on large reports and record files, for a quarter more bytes.
constexpr zip_uint32_t kDeflateLevel = 1;

std::string zipErrorText(zip_error_t* ze) { return zip_error_strerror(ze); }

// Zip fields are little-endian. The casts to unsigned char stop bytes from 0x80 up from being
// sign-extended into the higher bits. Callers check that the bytes exist first.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// The archive library always stores a real date (it cannot express the DOS
// date 0), so the date and time fields of every header are cleared afterwards.
// They are outside the checksums; nothing else changes.
void clearTimes(std::string& b) {
  // The end record is 22 bytes when the archive has no comment, as is the case for those built by
  // Zip, so it is looked for at the very end and nowhere else. A shorter buffer has no such record
  // and is left as it is.
  if (b.size() < 22) return;
  const size_t eocd = b.size() - 22;
  if (le32(b, eocd) != 0x06054b50) throw util::Error("zip: end of central directory not found");
  const uint16_t count = le16(b, eocd + 10);
  size_t p = le32(b, eocd + 16);
  for (uint16_t k = 0; k < count; ++k) {
    // The bounds test stands first so that the signature is read only from bytes that exist; 46 is
    // the fixed part of a directory entry.
    if (p + 46 > b.size() || le32(b, p) != 0x02014b50)
      throw util::Error("zip: bad central directory");
    // Time and date are two bytes each and lie side by side, at 12 in the directory entry and at
    // 10 in the local header. Both copies have to be cleared.
    std::memset(&b[p + 12], 0, 4);
    const size_t local = le32(b, p + 42);
    if (local + 30 > b.size() || le32(b, local) != 0x04034b50)
      throw util::Error("zip: bad local header");
    std::memset(&b[local + 10], 0, 4);
    // The name, extra field and comment follow the fixed part, each with its own length. An entry
    // with a 13-byte name and nothing else moves p on by 59.
    p += 46 + le16(b, p + 28) + le16(b, p + 30) + le16(b, p + 32);
  }
}

}  // namespace

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg);
  }
  // The archive takes over one reference to src and zip_close gives it up. This second one,
  // released by hold, keeps the finished bytes readable after the close.
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> hold(src, zip_source_free);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!z) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg);
  }
  zip_error_fini(&ze);
  // The message is copied before zip_discard, because its text belongs to z. The lambda throws, so
  // nothing after a call to it runs.
  auto fail = [&]() {
    std::string msg = zip_strerror(z);
    zip_discard(z);
    throw util::Error(msg);
  };
  for (const auto& [name, data] : entries) {
    // The last argument 0 means the library neither frees nor copies the data. It reads the
    // caller's strings during zip_close, so entries must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!s) fail();
    const zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // A successful zip_file_add hands s over to the archive; after a failed one it is still ours
      // to free.
      zip_source_free(s);
      fail();
    }
    if (zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, kDeflateLevel) != 0) fail();
  }
  // Compression and writing happen here, so errors in them surface now and not in the loop. After
  // a failure z is still open, which is why fail may discard it.
  if (zip_close(z) != 0) fail();

  if (zip_source_open(src) != 0) throw util::Error(zip_error_strerror(zip_source_error(src)));
  // Seeking to the end and asking for the position gives the archive's size.
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t n = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  // If the position cannot be told, n is -1: out stays empty, got is 0, and the comparison below
  // throws.
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  const zip_int64_t got = n > 0 ? zip_source_read(src, out.data(), n) : 0;
  zip_source_close(src);
  if (got != n) throw util::Error("zip: short read of the archive");
  clearTimes(out);
  return out;
}

namespace {

// ---- reading ----

[[noreturn]] void tooLarge(const std::string& what) {
  throw util::Error("workbook too large: more than " + what, util::ErrorKind::Input);
}

// Matches on the local name, so asking for id finds r:id but not sheetId. A missing attribute
// yields the same empty string as an empty one, and callers cannot tell them apart.
const std::string& attrOf(const std::vector<XmlAttr>& attrs, std::string_view local) {
  static const std::string none;
  for (const auto& a : attrs) {
    if (localName(a.name) == local) return a.value;
  }
  return none;
}

// Text kept from one workbook, shared strings and cell values together.
struct TextBudget {
  size_t used = 0;
  void check(size_t more) const {
    // Subtracting from the limit avoids a sum that could wrap round. Were the limit 100 with 90
    // used, 10 more would pass and 11 would throw.
    if (more > kMaxTextBytes - std::min(used, kMaxTextBytes)) {
      tooLarge(std::to_string(kMaxTextBytes) + " bytes of text");
    }
  }
  void add(size_t n) {
    // Checking before adding keeps used from going past the limit.
    check(n);
    used += n;
  }
};

// Collects the character data directly inside one chosen element at a time.
struct Collector {
  // Pieces of text arrive with the depth of the element around them, so text in nested elements
  // has another depth and is left out.
  int depth = 0;  // of the element being collected; 0 when none
  std::string* into = nullptr;
  void begin(int d, std::string* s) {
    depth = d;
    into = s;
  }
  void end(int d) {
    if (d == depth) begin(0, nullptr);
  }
  void text(std::string_view piece, int d, const TextBudget& budget) {
    if (!into || d != depth) return;
    // Tests the text gathered so far without charging it, which stops one endless string early.
    // The handler charges the budget once, when the item or cell is complete.
    budget.check(into->size() + piece.size());
    into->append(piece);
  }
};

// sharedStrings: one text per si item, its t text or else its runs' t texts.
class SharedStrings : public XmlHandler {
 public:
  SharedStrings(std::vector<std::string>& out, TextBudget& budget) : out_(out), budget_(budget) {}

  void start(std::string_view local, const std::vector<XmlAttr>&, int depth) override {
    // The root element is at depth 1, so an item is at 2, its t or r at 3, and a run's t at 4.
    // Checking depth with the name keeps t elements elsewhere, such as phonetic hints, out of the
    // text.
    if (depth == 2 && local == "si") {
      inItem_ = true;
      tSeen_ = false;
      t_.clear();
      runs_.clear();
    } else if (inItem_ && depth == 3 && local == "t" && !tSeen_) {
      tSeen_ = true;
      collect_.begin(depth, &t_);
    } else if (inItem_ && depth == 3 && local == "r") {
      inRun_ = true;
      runTSeen_ = false;
    } else if (inRun_ && depth == 4 && local == "t" && !runTSeen_) {
      runTSeen_ = true;
      // runs_ is not cleared between runs, so the runs "Ac" and "me" join to "Acme".
      collect_.begin(depth, &runs_);
    }
  }
  void end(int depth) override {
    collect_.end(depth);
    if (depth == 3) inRun_ = false;
    if (depth == 2 && inItem_) {
      inItem_ = false;
      if (out_.size() >= kMaxCells) tooLarge(std::to_string(kMaxCells) + " shared strings");
      // An item without any text still adds an empty string. Skipping it would shift the index of
      // each string after it.
      std::string& s = t_.empty() ? runs_ : t_;
      budget_.add(s.size());
      out_.push_back(std::move(s));
    }
  }
  void text(std::string_view piece, int depth) override { collect_.text(piece, depth, budget_); }

 private:
  std::vector<std::string>& out_;
  TextBudget& budget_;
  Collector collect_;
  bool inItem_ = false, tSeen_ = false, inRun_ = false, runTSeen_ = false;
  std::string t_, runs_;
};

// sheetXML: rows of the first sheetData, kept sparse (column, text) until the
// whole sheet is known to fit, so a lone far cell costs one entry, not a row.
class SheetCells : public XmlHandler {
 public:
  using SparseRow = std::vector<std::pair<int, std::string>>;

  SheetCells(const std::vector<std::string>& shared, TextBudget& budget)
      : shared_(shared), budget_(budget) {}

  // rows, widths and numbers have one entry per row element, in the same order. A width is added
  // when the row ends, so it is missing while the row is being read.
  std::vector<SparseRow> rows;
  std::vector<int> widths;
  std::vector<int> numbers;  // each row's number as the spreadsheet shows it

  void start(std::string_view local, const std::vector<XmlAttr>& attrs, int depth) override {
    // sheetDataSeen_ is not reset, so a second sheetData element is ignored.
    if (depth == 2 && local == "sheetData" && !sheetDataSeen_) {
      sheetDataSeen_ = inSheetData_ = true;
    } else if (inSheetData_ && depth == 3 && local == "row") {
      if (rows.size() >= kMaxRows) tooLarge(std::to_string(kMaxRows) + " rows");
      inRow_ = true;
      rows.emplace_back();
      rightmost_ = -1;
      // A row without its number follows the one before.
      const auto r = util::parseInt64(attrOf(attrs, "r"));
      const int last = numbers.empty() ? 0 : numbers.back();
      // A stated number is used only if it is above the last one and within the row limit, so
      // numbers keep rising. Rows marked 3, unmarked and 2 become 3, 4 and 5. Gaps add no rows.
      numbers.push_back(r && *r > last && *r <= int64_t(kMaxRows) ? int(*r) : last + 1);
    } else if (inRow_ && depth == 4 && local == "c") {
      inCell_ = true;
      ref_ = attrOf(attrs, "r");
      type_ = attrOf(attrs, "t");
      v_.clear();
      inline_.clear();
      // Reset for each cell, or a cell without a value would take over the one before.
      vSeen_ = isSeen_ = tSeen_ = false;
    } else if (inCell_ && depth == 5 && local == "v" && !vSeen_) {
      vSeen_ = true;
      collect_.begin(depth, &v_);
    } else if (inCell_ && depth == 5 && local == "is" && !isSeen_) {
      isSeen_ = inIs_ = true;
    } else if (inIs_ && depth == 6 && local == "t" && !tSeen_) {
      tSeen_ = true;
      collect_.begin(depth, &inline_);
    }
  }

  void end(int depth) override {
    // Closes the collector before endCell uses the gathered text.
    collect_.end(depth);
    if (depth == 5) inIs_ = false;
    if (depth == 4 && inCell_) {
      inCell_ = false;
      endCell();
    } else if (depth == 3 && inRow_) {
      inRow_ = false;
      // Counts the row as it will be once filled out: a single cell in column Z adds 26. The limit
      // is thus enforced before ReadSheet allocates any full row.
      cells_ += static_cast<size_t>(rightmost_ + 1);
      if (cells_ > kMaxCells) tooLarge(std::to_string(kMaxCells) + " cells");
      widths.push_back(rightmost_ + 1);
    } else if (depth == 2) {
      inSheetData_ = false;
    }
  }

  void text(std::string_view piece, int depth) override { collect_.text(piece, depth, budget_); }

 private:
  const std::vector<std::string>& shared_;
  TextBudget& budget_;
  Collector collect_;
  size_t cells_ = 0;  // of the finished rows, blanks inside them included
  int rightmost_ = -1;
  bool sheetDataSeen_ = false, inSheetData_ = false, inRow_ = false, inCell_ = false;
  bool vSeen_ = false, isSeen_ = false, inIs_ = false, tSeen_ = false;
  std::string ref_, type_, v_, inline_;

  void endCell() {
    int pos = colIndex(ref_);
    // A cell without a usable reference goes right after the rightmost one so far.
    if (pos < 0) pos = rightmost_ + 1;
    // Valid positions end at kMaxColumns - 1. colIndex returns kMaxColumns for anything further
    // out, and it is caught here.
    if (pos >= kMaxColumns) {
      throw util::Error("sheet: cell " + util::quote(ref_) + " lies beyond the last column XFD",
                        util::ErrorKind::Input);
    }
    SparseRow& row = rows.back();
    // Many cells may name the same column, which uses memory without widening the row, so stored
    // entries are counted as well.
    if (cells_ + row.size() >= kMaxCells) tooLarge(std::to_string(kMaxCells) + " cells");
    std::string value;
    if (type_ == "b") {
      value = v_ == "1" ? "TRUE" : "FALSE";
    } else if (type_ == "s") {
      const auto k = util::parseInt64(util::trimSpace(v_));
      // A shared string number that does not parse or is out of range leaves the raw v text as the
      // value.
      value = k && *k >= 0 && static_cast<uint64_t>(*k) < shared_.size() ? shared_[*k] : v_;
    } else if (type_ == "inlineStr") {
      value = inline_;
    } else {
      value = v_;
    }
    // Charged per cell, even for a shared string, since each cell gets its own copy; a long string
    // used many times would otherwise escape the limit.
    budget_.add(value.size());
    row.emplace_back(pos, std::move(value));
    if (pos > rightmost_) rightmost_ = pos;
  }
};

// The worksheets the workbook part lists, in tab order: name and relationship id.
class WorkbookTabs : public XmlHandler {
 public:
  std::vector<std::pair<std::string, std::string>> tabs;
  void start(std::string_view local, const std::vector<XmlAttr>& attrs, int depth) override {
    // Each element at depth 2 sets the flag anew, so sheet elements count only inside sheets.
    if (depth == 2)
      inSheets_ = local == "sheets";
    else if (depth == 3 && inSheets_ && local == "sheet")
      tabs.emplace_back(attrOf(attrs, "name"), attrOf(attrs, "id"));
  }
  void end(int) override {}
  void text(std::string_view, int) override {}

 private:
  bool inSheets_ = false;
};

// Relationship id to the part it names, as a path inside the archive.
class WorkbookRels : public XmlHandler {
 public:
  std::map<std::string, std::string> targets;
  void start(std::string_view local, const std::vector<XmlAttr>& attrs, int depth) override {
    if (depth != 2 || local != "Relationship") return;
    const std::string& t = attrOf(attrs, "Target");
    targets[attrOf(attrs, "Id")] = t.starts_with("/") ? t.substr(1) : "xl/" + t;
  }
  void end(int) override {}
  void text(std::string_view, int) override {}
};

// Reads one part through h, refusing it once it inflates past kMaxPartBytes,
// whatever size its header declares.
void readPart(zip_t* z, zip_uint64_t idx, XmlHandler& h, const char* what) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, idx, 0, &st) != 0)
    throw util::Error(zip_strerror(z), util::ErrorKind::Input);
  const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : what;
  const auto tooBig = [&] { tooLarge(std::to_string(kMaxPartBytes) + " bytes in " + name); };
  // Turns away a part that admits to being too big before any of it is inflated. The count in src
  // covers a size that is absent or understated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) tooBig();
  zip_file_t* f = zip_fopen_index(z, idx, 0);
  if (!f) throw util::Error(zip_strerror(z), util::ErrorKind::Input);
  // Closes the part even when the scan or the size limit throws.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> hold(f, zip_fclose);
  uint64_t inflated = 0;
  const XmlSource src = [&](char* buf, size_t cap) -> size_t {
    const zip_int64_t n = zip_fread(f, buf, cap);
    if (n < 0) throw util::Error(zip_file_strerror(f), util::ErrorKind::Input);
    inflated += static_cast<uint64_t>(n);
    if (inflated > kMaxPartBytes) tooBig();
    return static_cast<size_t>(n);
  };
  scanXml(src, h, what);
}

// Discarding closes the archive without writing, also when reading ends in an exception.
struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
};

}  // namespace

std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The apostrophe passes unchanged, so attribute values built with this must stand in double
  // quotes.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string colRef(int n) {
  std::string out;
  while (n > 0) {
    // Letters run from 1 to 26 with no zero, hence the n - 1 in both steps. For 28, 27 % 26 gives
    // B and 27 / 26 leaves 1, which gives A: AB.
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

int colIndex(std::string_view ref) {
  if (ref.empty() || ref[0] < 'A' || ref[0] > 'Z') return -1;
  int d = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    // For AB12, A gives 1, B gives 1 * 26 + 2 = 28, and the digit ends the loop, so the result is
    // 27. The test in each round stops d long before int could overflow.
    d = d * 26 + (c - 'A' + 1);
    if (d > kMaxColumns) return kMaxColumns;
  }
  return d - 1;
}

std::string WriteWorkbook(const std::vector<Sheet>& sheets) {
  if (sheets.empty()) throw util::Error("no sheets");
  std::vector<std::pair<std::string, std::string>> entries;
  // One answer is passed to the content types, the relationships and the styles entry, which must
  // agree on whether the styles part exists.
  const bool withStyles = styled(sheets);
  // Five covers the four fixed parts and the styles.
  entries.reserve(sheets.size() + 5);
  entries.emplace_back("[Content_Types].xml", contentTypes(sheets.size(), withStyles));
  entries.emplace_back("_rels/.rels", packageRels());
  entries.emplace_back("xl/workbook.xml", workbook(sheets));
  entries.emplace_back("xl/_rels/workbook.xml.rels", workbookRels(sheets.size(), withStyles));
  for (size_t i = 0; i < sheets.size(); ++i) {
    entries.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                         worksheet(sheets[i]));
  }
  if (withStyles) entries.emplace_back("xl/styles.xml", stylesPart());
  return Zip(entries);
}

namespace {

struct Tab {
  std::string name;
  zip_int64_t entry = -1;
};

// The worksheets in tab order, from the workbook part and its relationships;
// empty when the workbook part is missing or names no worksheet that exists.
std::vector<Tab> tabsInOrder(zip_t* z) {
  std::vector<Tab> tabs;
  const zip_int64_t wb = zip_name_locate(z, "xl/workbook.xml", 0);
  const zip_int64_t rels = zip_name_locate(z, "xl/_rels/workbook.xml.rels", 0);
  // Names are in one part and paths in the other, so neither is of use alone.
  if (wb < 0 || rels < 0) return tabs;
  WorkbookRels r;
  readPart(z, static_cast<zip_uint64_t>(rels), r, "workbook relationships");
  WorkbookTabs w;
  readPart(z, static_cast<zip_uint64_t>(wb), w, "workbook");
  for (const auto& [name, id] : w.tabs) {
    const auto it = r.targets.find(id);
    if (it == r.targets.end()) continue;
    const zip_int64_t idx = zip_name_locate(z, it->second.c_str(), 0);
    // A tab whose part is not in the archive is left out, so positions in chooseTab count just the
    // tabs that can be read.
    if (idx >= 0) tabs.push_back({name, idx});
  }
  return tabs;
}

// A workbook without a usable workbook part: sheet1.xml, or any worksheet part.
zip_int64_t anyWorksheet(zip_t* z) {
  zip_int64_t wsIdx = zip_name_locate(z, "xl/worksheets/sheet1.xml", 0);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // Stops at the first match in archive order, which need not be tab order; wsIdx stays -1 if
  // there is none.
  for (zip_int64_t i = 0; i < n && wsIdx < 0; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    const std::string_view s(name);
    if (s.starts_with("xl/worksheets/") && s.ends_with(".xml")) wsIdx = i;
  }
  return wsIdx;
}

// The part of the tab named sheet, or at position sheet from 1; the first tab when empty.
zip_int64_t chooseTab(zip_t* z, const std::string& sheet, SheetRows& out) {
  const std::vector<Tab> tabs = tabsInOrder(z);
  for (const auto& t : tabs) out.Names.push_back(t.name);
  if (tabs.empty()) {
    // Without a tab list no name can be matched, so only an empty choice or position 1 can be
    // served.
    if (!sheet.empty() && sheet != "1")
      throw util::Error("the workbook has no sheet " + util::quote(sheet), util::ErrorKind::Input);
    return anyWorksheet(z);
  }
  if (sheet.empty()) return tabs[0].entry;
  // Names are tried before positions, so a tab called "2" wins over the second tab.
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].name == sheet) {
      out.Index = i;
      return tabs[i].entry;
    }
  }
  const auto n = util::parseInt64(sheet);
  if (n && *n >= 1 && uint64_t(*n) <= tabs.size()) {
    // The position counts from 1 and Index from 0.
    out.Index = size_t(*n - 1);
    return tabs[out.Index].entry;
  }
  std::string names;
  for (const auto& t : tabs) names += (names.empty() ? "" : ", ") + util::quote(t.name);
  throw util::Error(
      "the workbook has no sheet " + util::quote(sheet) + " (its sheets: " + names + ")",
      util::ErrorKind::Input);
}

}  // namespace

SheetRows ReadSheet(const std::string& path, const std::string& sheetName) {
  Archive ar;
  int code = 0;
  ar.z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!ar.z) {
    zip_error_t ze;
    // A failed zip_open leaves just a code, and an error object is needed to turn it into text.
    // The text is copied before the object is released.
    zip_error_init_with_code(&ze, code);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg, util::ErrorKind::Input);
  }

  // Shared by both handlers below, so the limit holds for their text together.
  TextBudget budget;
  std::vector<std::string> shared;
  const zip_int64_t ssIdx = zip_name_locate(ar.z, "xl/sharedStrings.xml", 0);
  if (ssIdx >= 0) {
    SharedStrings h(shared, budget);
    readPart(ar.z, static_cast<zip_uint64_t>(ssIdx), h, "sharedStrings");
  }

  SheetRows out;
  const zip_int64_t wsIdx = chooseTab(ar.z, sheetName, out);
  if (wsIdx < 0) throw util::Error("no worksheet found in " + path, util::ErrorKind::Input);

  SheetCells sheet(shared, budget);
  readPart(ar.z, static_cast<zip_uint64_t>(wsIdx), sheet, "sheet");

  out.Rows.reserve(sheet.rows.size());
  for (size_t r = 0; r < sheet.rows.size(); ++r) {
    std::vector<std::string> row(static_cast<size_t>(sheet.widths[r]));
    // Cells are placed in file order, so if two name the same column the later one wins. Columns
    // without a cell stay empty strings.
    for (auto& [pos, text] : sheet.rows[r]) row[static_cast<size_t>(pos)] = std::move(text);
    // Swapping with an empty row frees the memory at once, where clear would keep the capacity.
    // The sheet is then not held in full in both forms.
    SheetCells::SparseRow().swap(sheet.rows[r]);
    out.Rows.push_back(std::move(row));
  }
  out.RowNumbers = std::move(sheet.numbers);
  return out;
}

std::vector<std::vector<std::string>> ReadFirstSheet(const std::string& path) {
  // The empty name selects the first tab; tab names and row numbers are dropped.
  return ReadSheet(path, "").Rows;
}

}  // namespace qv::xlsx
