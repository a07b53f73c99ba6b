// Reading an export file into a table of text: the encoding, the field
// separator, the worksheet and the header row are found here.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "imp/imp.h"
#include "util/csv.h"
#include "util/csvlines.h"
#include "util/digest.h"
#include "util/file.h"
#include "util/text.h"
#include "xlsx/xlsx.h"

namespace qv::imp {

// Compares the last five characters, lowering ASCII letters by hand so that the locale has no say:
// "A.XLSX" matches. Only the name is looked at, not the content.
bool IsWorkbookName(const std::string& path) {
  static const char kExt[] = ".xlsx";
  const size_t n = sizeof kExt - 1;
  // Without this check the subtraction below would wrap for a short name and index far outside it.
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

namespace {

[[noreturn]] void tooLarge(size_t bound, const char* what) {
  throw util::Error("file too large: more than " + util::groupedDigits(bound) + " " + what,
                    util::ErrorKind::Input);
}

// Line numbers are kept only where rows do not simply follow each other.
void keepLines(Table& t, std::vector<int>&& lines) {
  bool gaps = false;
  for (size_t i = 0; i < lines.size() && !gaps; ++i) gaps = lines[i] != t.HeaderLine + 1 + int(i);
  if (gaps) t.Lines = std::move(lines);
}

// A table headed by the first of recs; lines holds each record's line.
Table fromRecords(std::vector<std::vector<std::string>>&& recs, std::vector<int>&& lines) {
  Table t;
  t.Headers = normRow(recs.front());
  t.HeaderLine = lines.empty() ? 1 : lines.front();
  for (size_t i = 1; i < recs.size(); ++i) {
    t.addRow(recs[i]);
    std::vector<std::string>().swap(recs[i]);
  }
  if (!lines.empty()) lines.erase(lines.begin());
  keepLines(t, std::move(lines));
  return t;
}

// Bytes 0x80-0x9F of Windows-1252; the five it leaves undefined keep their code.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Text converted to UTF-8 may be longer than the file: it is held to the same bound.
void checkConverted(const std::string& out, size_t limit) {
  if (out.size() > limit) tooLarge(limit, "bytes of text");
}

// The first byte of s that is not part of a valid UTF-8 sequence; npos when none is.
size_t firstInvalidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const util::Rune r = util::decodeRune(s, i);
    if (r.r == 0xFFFD && r.size == 1) return i;
    i += size_t(r.size);
  }
  return std::string_view::npos;
}

// s from the byte at bad on, where its UTF-8 first fails: valid sequences
// stay, every other byte is read as Windows-1252. A file whose rows came
// from two systems keeps its UTF-8 rows as they are.
std::string fromMixed(std::string_view s, size_t bad) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  out.append(s.substr(0, bad));
  const size_t limit = CurrentBounds().FileBytes;
  for (size_t i = bad; i < s.size();) {
    checkConverted(out, limit);
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    const util::Rune r = util::decodeRune(s, i);
    if (r.r == 0xFFFD && r.size == 1) {
      util::appendRune(out, b < 0xA0 ? kCp1252High[b - 0x80] : char32_t(b));
    } else {
      out.append(s.substr(i, size_t(r.size)));
    }
    i += size_t(r.size);
  }
  checkConverted(out, limit);
  return out;
}

// Text of code units of width bytes (2 or 4), in either byte order.
std::string fromUnits(std::string_view s, size_t width, bool bigEndian) {
  std::string out;
  out.reserve(s.size());
  const size_t limit = CurrentBounds().FileBytes;
  const auto unit = [&](size_t i) -> char32_t {
    char32_t u = 0;
    for (size_t k = 0; k < width; ++k) {
      const auto b = static_cast<unsigned char>(s[bigEndian ? i + k : i + width - 1 - k]);
      u = u << 8 | b;
    }
    return u;
  };
  for (size_t i = 0; i + width <= s.size(); i += width) {
    checkConverted(out, limit);
    char32_t u = unit(i);
    if (width == 2 && u >= 0xD800 && u <= 0xDBFF && i + 2 * width <= s.size()) {
      const char32_t lo = unit(i + width);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += width;
      }
    }
    util::appendRune(out, u);
  }
  checkConverted(out, limit);
  return out;
}

// Bytes looked at for UTF-16 without its mark.
constexpr size_t kUnmarkedSample = 512;

// UTF-16 without a mark shows as a NUL every other byte, at odd offsets for
// little-endian text and at even ones for big-endian, among the first bytes:
// nearly all of one side NUL and few of the other. Text files hold no NULs.
std::optional<bool> unmarkedUTF16(std::string_view s) {
  const size_t pairs = std::min(s.size(), kUnmarkedSample) / 2;
  if (pairs < 2) return std::nullopt;
  size_t evenNul = 0, oddNul = 0;
  for (size_t i = 0; i < pairs; ++i) {
    evenNul += s[2 * i] == '\0';
    oddNul += s[2 * i + 1] == '\0';
  }
  const auto most = [&](size_t n) { return n * 4 >= pairs * 3; };
  const auto few = [&](size_t n) { return n * 4 <= pairs; };
  if (most(oddNul) && few(evenNul)) return false;
  if (most(evenNul) && few(oddNul)) return true;
  return std::nullopt;
}

// Makes data UTF-8 without a byte-order mark; returns the encoding it was
// converted from, or "" when it already was UTF-8.
std::string toUTF8(std::string& data) {
  using namespace std::string_view_literals;
  const std::string_view v(data);
  if (v.starts_with("\xFF\xFE\0\0"sv) || v.starts_with("\0\0\xFE\xFF"sv)) {
    const bool be = v[0] == '\0';
    data = fromUnits(v.substr(4), 4, be);
    return be ? "UTF-32BE" : "UTF-32LE";
  }
  if (v.starts_with("\xFF\xFE") || v.starts_with("\xFE\xFF")) {
    const bool be = v.starts_with("\xFE\xFF");
    data = fromUnits(v.substr(2), 2, be);
    return be ? "UTF-16BE" : "UTF-16LE";
  }
  if (const auto be = unmarkedUTF16(v)) {
    data = fromUnits(v, 2, *be);
    return *be ? "UTF-16BE" : "UTF-16LE";
  }
  if (v.starts_with("\xEF\xBB\xBF")) data.erase(0, 3);
  const size_t bad = firstInvalidUTF8(data);
  if (bad == std::string::npos) return "";
  data = fromMixed(data, bad);
  return "Windows-1252";
}

// Fields per record of the first records, splitting at delim and keeping
// quoted fields whole; lenient, as it only weighs the candidates.
std::vector<int> fieldCounts(std::string_view s, char delim) {
  std::vector<int> counts;
  int fields = 1;
  bool quoted = false, atStart = true, content = false;
  for (size_t i = 0; i < s.size() && counts.size() < 20; ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"')
          ++i;
        else
          quoted = false;
      }
      continue;
    }
    if (c == '"' && atStart) {
      quoted = true;
      atStart = false;
      content = true;
    } else if (c == delim) {
      ++fields;
      atStart = true;
      content = true;
    } else if (c == '\n') {
      if (content) counts.push_back(fields);
      fields = 1;
      atStart = true;
      content = false;
    } else if (c != '\r' && c != ' ') {
      atStart = false;
      content = true;
    }
  }
  if (content && counts.size() < 20) counts.push_back(fields);
  return counts;
}

// The separator most of the first records agree on: the one whose commonest
// field count (at least two) is shared by the most records, then splits into
// more fields; comma when none qualifies or on a tie.
char detectDelimiter(std::string_view data) {
  // 64 KiB is enough to weigh the candidates and bounds the work on large files.
  const std::string_view sample = data.substr(0, 1 << 16);
  char best = ',';
  int bestAgree = 0, bestFields = 0;
  for (const char d : {',', ';', '\t', '|'}) {
    std::map<int, int> freq;
    for (const int n : fieldCounts(sample, d)) ++freq[n];
    int fields = 0, agree = 0;
    for (const auto& [n, k] : freq) {
      // The map runs in ascending order, so >= lets the larger field count win a tie: counts 1, 1,
      // 3, 3 give 3 fields with an agreement of 2.
      if (k >= agree) {
        fields = n;
        agree = k;
      }
    }
    if (fields < 2) continue;
    // Strict comparisons keep the earlier candidate on a full tie, so the order of the list above
    // matters.
    if (agree > bestAgree || (agree == bestAgree && fields > bestFields)) {
      best = d;
      bestAgree = agree;
      bestFields = fields;
    }
  }
  return best;
}

// The import dialect, with the bounds in force.
util::CsvOptions tableCsv() {
  const Bounds& b = CurrentBounds();
  return {.trimLeadingSpace = true,
          .sameFieldCount = false,
          .maxFields = b.Fields,
          .maxFieldBytes = b.FieldBytes,
          .maxRecordBytes = b.RecordBytes};
}

// The file's bytes, refused past the bound before they are read.
std::string readBounded(const std::string& path) {
  auto bytes = util::readFileUpTo(path, CurrentBounds().FileBytes);
  if (!bytes) tooLarge(CurrentBounds().FileBytes, "bytes");
  return std::move(*bytes);
}

// A CSV file's text as the readers take it (UTF-8, no byte-order mark) and
// what a table read from it records of the file itself.
struct csvFile {
  std::string text, sha256, encoding;
  int64_t bytes = 0;
  char delimiter = ',';
  void describe(Table& t) const {
    t.Encoding = encoding;
    t.Delimiter = delimiter;
    t.Sha256 = sha256;
    t.Bytes = bytes;
  }
};

// delimiter 0: found from the first lines.
csvFile readCsvFile(const std::string& path, char delimiter) {
  csvFile f;
  f.text = readBounded(path);
  f.sha256 = util::sha256Hex(f.text);
  f.bytes = int64_t(f.text.size());
  f.encoding = toUTF8(f.text);
  f.delimiter = delimiter ? delimiter : detectDelimiter(f.text);
  return f;
}

}  // namespace

void Table::addCell(std::string_view c) {
  if (c.size() > UINT32_MAX - text_.size()) tooLarge(UINT32_MAX, "bytes of text");
  text_.append(c);
  ends_.push_back(uint32_t(text_.size()));
}

void Table::setRows(const std::vector<std::vector<std::string>>& rows) {
  clearRows();
  for (const auto& r : rows) addRow(r);
}

std::vector<std::vector<std::string>> Table::copyRows(size_t first, size_t n) const {
  std::vector<std::vector<std::string>> out;
  for (size_t i = first; i < rowCount() && out.size() < n; ++i) out.push_back(row(i).texts());
  return out;
}

void Table::dropRows(size_t n) {
  if (n >= rowCount()) {
    clearRows();
    return;
  }
  const uint32_t cells = rowStarts_[n];
  const uint32_t bytes = cells == 0 ? 0 : ends_[cells - 1];
  text_.erase(0, bytes);
  ends_.erase(ends_.begin(), ends_.begin() + cells);
  for (uint32_t& e : ends_) e -= bytes;
  rowStarts_.erase(rowStarts_.begin(), rowStarts_.begin() + std::ptrdiff_t(n));
  for (uint32_t& r : rowStarts_) r -= cells;
}

void Table::clearRows() {
  text_.clear();
  ends_.clear();
  rowStarts_.clear();
}

void Table::releaseRows() {
  std::string().swap(text_);
  std::vector<uint32_t>().swap(ends_);
  std::vector<uint32_t>().swap(rowStarts_);
  std::vector<int>().swap(Lines);
}

size_t Table::heldBytes() const {
  size_t n = sizeof *this + text_.capacity() +
             (ends_.capacity() + rowStarts_.capacity()) * sizeof(uint32_t) +
             Lines.capacity() * sizeof(int);
  for (const auto& h : Headers) n += sizeof h + h.capacity();
  return n;
}

std::vector<std::string> Row::texts() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (const std::string_view c : *this) out.emplace_back(c);
  return out;
}

// Blank cells are kept, so a position in the result is still the column number.
std::vector<std::string> normRow(const std::vector<std::string>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const auto& c : row) out.push_back(util::trimSpace(c));
  return out;
}

std::vector<std::string> normRow(const Row& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const std::string_view c : row) out.push_back(util::trimSpace(c));
  return out;
}

std::optional<char> delimiterFromWord(const std::string& w) {
  // Zero is a valid answer meaning "detect it"; an unknown word gives nullopt instead.
  if (w.empty()) return char(0);
  if (w == "," || w == "comma") return ',';
  if (w == ";" || w == "semicolon") return ';';
  if (w == "\t" || w == "tab") return '\t';
  if (w == "|" || w == "pipe") return '|';
  return std::nullopt;
}

std::string delimiterName(char d) {
  switch (d) {
    case ',': return "comma";
    case ';': return "semicolon";
    case '\t': return "tab";
    case '|': return "pipe";
    default: return std::string(1, d);
  }
}

Table ReadTable(const std::string& path, const ReadOptions& opts) {
  if (IsWorkbookName(path)) {
    // The archive is hashed first, so a file past the bound is refused unopened.
    std::string bytes = readBounded(path);
    const std::string sha = util::sha256Hex(bytes);
    const auto size = int64_t(bytes.size());
    std::string().swap(bytes);
    xlsx::SheetRows sh = xlsx::ReadSheet(path, opts.Sheet);
    if (sh.Rows.empty()) throw util::Error("empty sheet", util::ErrorKind::Input);
    Table t = fromRecords(std::move(sh.Rows), std::move(sh.RowNumbers));
    if (!sh.Names.empty()) t.Sheet = sh.Names[sh.Index];
    t.Sheets = std::move(sh.Names);
    t.Delimiter = 0;
    t.Sha256 = sha;
    t.Bytes = size;
    return t;
  }
  csvFile file = readCsvFile(path, opts.Delimiter);
  const size_t maxCells = CurrentBounds().TableCells;
  size_t cells = 0;
  util::CsvLineReader reader(file.text, tableCsv(), file.delimiter);
  util::CsvRecord rec;
  int line = 0;
  if (!reader.next(rec, line)) throw util::Error("empty file", util::ErrorKind::Input);
  Table t;
  t.Headers = normRow(rec);
  t.HeaderLine = line;
  cells = rec.size();
  // Room for the cells at once, so the table never holds twice its size
  // while it grows: every separator ends a cell and is no cell's text
  // (quoted ones make this a guess).
  const std::string_view text(file.text);
  const size_t separators = size_t(std::count(text.begin(), text.end(), file.delimiter)) +
                            size_t(std::count(text.begin(), text.end(), '\n'));
  t.reserveText(text.size() - std::min(separators, text.size()));
  t.reserveCells(std::min(separators + 1, maxCells + 1));
  std::vector<int> lines;
  while (reader.next(rec, line)) {
    cells += rec.size();
    if (cells > maxCells) tooLarge(maxCells, "cells");
    t.addRow(rec);
    lines.push_back(line);
  }
  keepLines(t, std::move(lines));
  file.describe(t);
  return t;
}

CsvSource::CsvSource(const std::string& path, const ReadOptions& opts, size_t headRecords) {
  csvFile file = readCsvFile(path, opts.Delimiter);
  data_ = std::move(file.text);
  delimiter_ = file.delimiter;
  util::CsvLineReader reader(data_, tableCsv(), delimiter_);
  std::vector<std::vector<std::string>> recs;
  while (recs.size() < headRecords) {
    marks_.push_back(reader.here());
    util::CsvRecord rec;
    int line = 0;
    if (!reader.next(rec, line)) break;
    recs.push_back(std::move(rec));
    headLines_.push_back(line);
  }
  if (recs.empty()) throw util::Error("empty file", util::ErrorKind::Input);
  if (marks_.size() == recs.size()) marks_.push_back(reader.here());
  dataStart_ = marks_[1];
  head_ = fromRecords(std::move(recs), std::vector<int>(headLines_));
  file.describe(head_);
}

CsvSource::~CsvSource() = default;

// Accepts only lines among the records read by the constructor and answers false for others. The
// scans kept by count() are not touched, so count() has to run again before dateOrder reflects the
// new data range.
bool CsvSource::useHeaderRow(int line) {
  const auto at = std::find(headLines_.begin(), headLines_.end(), line);
  if (at == headLines_.end()) return false;
  // Comes before dataStart_ is changed: it throws for a line above the current header, and the
  // start then stays as it was.
  UseHeaderRow(head_, line);
  dataStart_ = marks_[size_t(at - headLines_.begin()) + 1];
  return true;
}

size_t CsvSource::count() {
  util::CsvLineReader reader(data_, tableCsv(), delimiter_);
  reader.seek(dataStart_);
  scans_.clear();
  util::CsvRecord rec;
  size_t n = 0;
  for (int line = 0; reader.next(rec, line); ++n) {
    if (scans_.size() < rec.size()) scans_.resize(rec.size());
    for (size_t k = 0; k < rec.size(); ++k) scans_[k].add(rec[k], line);
  }
  return n;
}

DateOrderChoice CsvSource::dateOrder(int column, DateOrder forced) const {
  // An unmapped column, or one beyond the widest row, is answered by an empty scan.
  if (column < 0 || size_t(column) >= scans_.size()) return DateOrderScan().choice(forced);
  return scans_[size_t(column)].choice(forced);
}

CsvSource::Parts::Parts(const CsvSource& s) : reader_(s.data_, tableCsv(), s.delimiter_) {
  reader_.seek(s.dataStart_);
}

namespace {

// Fields read straight into a table, a row for each record (every record
// has a field).
struct RowSink final : util::CsvLineReader::FieldSink {
  Table& table;
  size_t cells = 0;
  bool begun = false;
  explicit RowSink(Table& t) : table(t) {}
  void field(std::string_view f) override {
    if (!begun) table.beginRow();
    begun = true;
    table.addCell(f);
    ++cells;
  }
};

}  // namespace

bool CsvSource::Parts::next(Table& part, size_t rows) {
  part.clearRows();
  part.Lines.clear();
  const size_t maxCells = CurrentBounds().PartCells;
  RowSink sink(part);
  int line = 0;
  while (part.rowCount() < rows && sink.cells < maxCells) {
    sink.begun = false;
    if (!reader_.next(sink, line)) break;
    part.Lines.push_back(line);
  }
  return part.rowCount() > 0;
}

void UseHeaderRow(Table& t, int line) {
  if (line == t.HeaderLine) return;
  size_t i = 0;
  const size_t rows = t.rowCount();
  while (i < rows && t.lineOf(i) != line) ++i;
  if (line < t.HeaderLine || i == rows)
    throw util::Error("header row " + std::to_string(line) + " is not in the file",
                      util::ErrorKind::Input);
  if (t.Lines.empty()) {
    t.Lines.resize(rows);
    for (size_t k = 0; k < rows; ++k) t.Lines[k] = t.HeaderLine + 1 + int(k);
  }
  t.Headers = normRow(t.row(i));
  t.HeaderLine = line;
  t.dropRows(i + 1);
  t.Lines.erase(t.Lines.begin(), t.Lines.begin() + std::ptrdiff_t(i + 1));
}

std::optional<int> FindHeaderRow(
    const Table& t, const std::string& kind, const std::string& preset,
    const std::function<bool(const std::vector<std::string>&)>& known) {
  const auto fits = [&](const std::vector<std::string>& headers) {
    return (known && known(headers)) || AutoMap(headers, preset).first.CompleteFor(kind);
  };
  if (fits(t.Headers)) return t.HeaderLine;
  for (size_t i = 0; i < t.rowCount() && i < 19; ++i) {
    if (fits(normRow(t.row(i)))) return t.lineOf(i);
  }
  return std::nullopt;
}

}  // namespace qv::imp
