// The CSV reader and writer (RFC 4180 with the dialect options imports need).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qv::util {

struct CsvOptions {
  // Drop leading white space of every field (before an opening quote, too).
  bool trimLeadingSpace = false;
  // Every record must have as many fields as the first one.
  bool sameFieldCount = true;
  // Bounds on untrusted text, 0 for none. Past one the reader throws, before
  // holding the text, e.g. "file too large: more than 16,384 fields in one
  // record (line 1)"; a record's bytes count every line it spans.
  size_t maxFields = 0;
  size_t maxFieldBytes = 0;
  size_t maxRecordBytes = 0;
};

using CsvRecord = std::vector<std::string>;

// Reads every record of data (RFC 4180; CR before LF dropped; empty lines
// skipped). Throws Error naming the line and column on malformed input, e.g.
// `parse error on line 2, column 4: bare " in non-quoted field`.
std::vector<CsvRecord> readCsv(std::string_view data, const CsvOptions& opts);

// Appends one record terminated by a line feed. A field is quoted when it
// holds a comma, quote, CR or LF, or begins with a blank.
void writeCsvRecord(std::string& out, const CsvRecord& rec);

// Whether a spreadsheet opening a CSV file would take a cell of this text for
// a formula (it starts with =, +, -, @, a tab or a carriage return); writers of
// files users open put an apostrophe in front of such text.
bool StartsFormula(std::string_view text);

}  // namespace qv::util
