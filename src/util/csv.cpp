/*
 * Splits CSV text into records and writes records back as text. The reading calls all end in
 * CsvLineReader::read, which takes physical lines from nextLine and passes finished fields to a
 * callback; the two next methods differ only in where the fields go. readCsvLines loops over next
 * and adds the check for equal field counts. Line numbers and the start of the current record are
 * kept in the reader, so errors and size bounds can refer to a record that spans lines.
 */
#include "util/csv.h"

#include <algorithm>

#include "util/csvlines.h"
#include "util/text.h"

namespace qv::util {

namespace {

const char* const kBareQuote = "bare \" in non-quoted field";
const char* const kQuote = "extraneous or missing \" in quoted field";

[[noreturn]] void parseError(int startLine, int line, int col, const char* what) {
  std::string msg;
  if (startLine != line)
    msg = "record on line " + std::to_string(startLine) + "; parse error on line " +
          std::to_string(line) + ", column " + std::to_string(col) + ": " + what;
  else
    msg = "parse error on line " + std::to_string(line) + ", column " + std::to_string(col) + ": " +
          what;
  throw Error(msg);
}

size_t lengthNL(std::string_view s) { return (!s.empty() && s.back() == '\n') ? 1 : 0; }

}  // namespace

std::vector<CsvRecord> readCsv(std::string_view data, const CsvOptions& opts) {
  return readCsvLines(data, opts, ',', nullptr);
}

// The line given is where the record starts, not the line on which the bound was passed.
void CsvLineReader::tooLarge(size_t bound, const char* what) const {
  throw Error("file too large: more than " + groupedDigits(bound) + " " + what + " (line " +
              std::to_string(recLine_) + ")");
}

// The view handed out may point into buf_, so it holds only until the next call.
bool CsvLineReader::nextLine(std::string_view& line) {
  if (pos_ >= data_.size()) return false;
  size_t nl = data_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? data_.size() : nl + 1;
  // Measured from the start of the record, so it covers all its lines with their terminators, and
  // it runs before any of this line is copied.
  if (opts_.maxRecordBytes && end - recStart_ > opts_.maxRecordBytes)
    tooLarge(opts_.maxRecordBytes, "bytes in one record");
  std::string_view raw = data_.substr(pos_, end - pos_);
  pos_ = end;
  ++lineNo_;
  if (raw.size() >= 2 && raw[raw.size() - 2] == '\r' && raw.back() == '\n') {
    // A view can't leave out the CR in the middle, so only CRLF lines are copied; others are
    // viewed in place.
    buf_.assign(raw.substr(0, raw.size() - 2));
    buf_ += '\n';
    line = buf_;
  } else if (nl == std::string_view::npos && !raw.empty() && raw.back() == '\r') {
    line = raw.substr(0, raw.size() - 1);  // a bare CR before the end of the data is dropped
  } else {
    line = raw;
  }
  return true;
}

// Fields go to give as they are found, so an error late in a record comes after its earlier fields
// were handed over.
template <class Put>
bool CsvLineReader::read(Put& give, int& recLine) {
  std::string_view line;
  // Skip empty lines.
  bool got = false;
  while (true) {
    // Set again for each skipped line, so blank lines don't count towards the record's byte bound.
    recStart_ = pos_;
    recLine_ = lineNo_ + 1;
    if (!nextLine(line)) break;
    if (lengthNL(line) == line.size()) continue;
    got = true;
    break;
  }
  if (!got) return false;
  // ln may view the reader's buffer, which the next line reuses: it is read
  // to its end before another line is taken.
  std::string_view ln = line;
  recLine = lineNo_;
  int lineNo = recLine;
  size_t colBase = 0;  // byte offset of ln's start within the current physical line
  size_t fields = 0;
  const auto put = [&](std::string_view f) {
    // Checked before the field is handed on: with a bound of 2, the third field throws.
    if (opts_.maxFields && fields >= opts_.maxFields)
      tooLarge(opts_.maxFields, "fields in one record");
    if (opts_.maxFieldBytes && f.size() > opts_.maxFieldBytes)
      tooLarge(opts_.maxFieldBytes, "bytes in one field");
    give(f);
    ++fields;
  };
  const auto trimLeading = [&]() {
    if (!opts_.trimLeadingSpace) return;
    size_t i = 0;
    // Stopping at the delimiter keeps a tab separator from being trimmed as white space, which
    // would swallow empty fields.
    while (i < ln.size() && ln[i] != delimiter_) {
      Rune r = decodeRune(ln, i);
      if (!isSpace(r.r)) break;
      i += r.size;
    }
    ln.remove_prefix(i);
    colBase += i;
  };
  while (true) {
    trimLeading();
    // After a trailing delimiter only the line end is left, which gives one last empty field: "a,"
    // has two fields.
    if (ln.empty() || ln[0] != '"') {
      size_t i = ln.find(delimiter_);
      std::string_view f =
          i == std::string_view::npos ? ln.substr(0, ln.size() - lengthNL(ln)) : ln.substr(0, i);
      size_t q = f.find('"');
      if (q != std::string_view::npos)
        parseError(recLine, lineNo, int(colBase + q + 1), kBareQuote);
      put(f);
      if (i == std::string_view::npos) break;
      ln.remove_prefix(i + 1);
      colBase += i + 1;
      continue;
    }
    // Quoted field.
    field_.clear();
    ln.remove_prefix(1);
    colBase += 1;
    // A quote inside the field is followed by another quote (one literal quote), a delimiter
    // (field ends), the line end (record ends) or anything else, which is an error. So "a""b"
    // gives a"b.
    while (true) {
      size_t i = ln.find('"');
      if (i != std::string_view::npos) {
        field_.append(ln.substr(0, i));
        ln.remove_prefix(i + 1);
        colBase += i + 1;
        if (!ln.empty() && ln[0] == '"') {
          field_ += '"';
          ln.remove_prefix(1);
          colBase += 1;
        } else if (!ln.empty() && ln[0] == delimiter_) {
          ln.remove_prefix(1);
          colBase += 1;
          put(field_);
          // A continue here would only repeat the inner loop.
          goto nextField;
        } else if (lengthNL(ln) == ln.size()) {
          put(field_);
          goto endRecord;
        } else {
          parseError(recLine, lineNo, int(colBase + 1), kQuote);
        }
      } else if (!ln.empty()) {
        // field_ may already be past the bound; the min keeps the unsigned subtraction from
        // wrapping.
        if (opts_.maxFieldBytes &&
            ln.size() > opts_.maxFieldBytes - std::min(field_.size(), opts_.maxFieldBytes))
          tooLarge(opts_.maxFieldBytes, "bytes in one field");
        // Must come before nextLine, which may overwrite the buffer ln views. The line feed
        // becomes part of the field.
        field_.append(ln);
        std::string_view more;
        if (!nextLine(more)) parseError(recLine, lineNo, int(colBase + ln.size() + 1), kQuote);
        ln = more;
        lineNo = lineNo_;
        colBase = 0;
      } else {
        // The data ended right after an opening or a doubled quote.
        parseError(recLine, lineNo, int(colBase + 1), kQuote);
      }
    }
  nextField:;
  }
endRecord:
  return true;
}

bool CsvLineReader::next(CsvRecord& rec, int& recLine) {
  // Fields overwrite the record's strings in place, so a record read again
  // and again reuses their room.
  size_t fields = 0;
  const auto put = [&](std::string_view f) {
    if (fields < rec.size())
      rec[fields].assign(f);
    else
      rec.emplace_back(f);
    ++fields;
  };
  if (!read(put, recLine)) return false;
  // Drops strings left over from a longer record before this one.
  rec.resize(fields);
  return true;
}

// The sink must copy what it wants to keep: a field may view buffers that are reused for the next
// one.
bool CsvLineReader::next(FieldSink& sink, int& recLine) {
  const auto put = [&](std::string_view f) { sink.field(f); };
  return read(put, recLine);
}

std::vector<CsvRecord> readCsvLines(std::string_view data, const CsvOptions& opts, char delimiter,
                                    std::vector<int>* lines) {
  std::vector<CsvRecord> out;
  // A record per line is the rule: room for them all at once spares the
  // copies of a growing list.
  const size_t newlines = size_t(std::count(data.begin(), data.end(), '\n'));
  // One more than the line feeds, for a last record without one. Blank lines and quoted line feeds
  // only make the room larger.
  out.reserve(newlines + 1);
  if (lines) lines->reserve(newlines + 1);
  CsvLineReader reader(data, opts, delimiter);
  size_t want = 0, last = 0;
  CsvRecord rec;
  int recLine = 0;
  while (true) {
    rec.clear();
    rec.reserve(last);
    if (!reader.next(rec, recLine)) break;
    // The first record sets the count for the rest, so a header of five fields refuses a row of
    // four.
    if (opts.sameFieldCount) {
      if (out.empty())
        want = rec.size();
      else if (rec.size() != want)
        throw Error("record on line " + std::to_string(recLine) + ": wrong number of fields");
    }
    last = rec.size();
    out.push_back(std::move(rec));
    if (lines) lines->push_back(recLine);
  }
  return out;
}

void writeCsvRecord(std::string& out, const CsvRecord& rec) {
  for (size_t k = 0; k < rec.size(); ++k) {
    if (k) out += ',';
    const std::string& f = rec[k];
    bool quoteIt = false;
    if (!f.empty()) {
      // A lone \. is quoted because PostgreSQL's COPY takes it as the end of the data. The leading
      // blank is quoted so that a trimming reader can't be misled about plain text.
      quoteIt = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
                isSpace(decodeRune(f, 0).r);
    }
    if (!quoteIt) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"')
        out += "\"\"";
      else
        out += c;
    }
    out += '"';
  }
  out += '\n';
}

// Only the first byte counts, so a blank before the sign gives false. writeCsvRecord doesn't call
// this; callers decide.
bool StartsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace qv::util
