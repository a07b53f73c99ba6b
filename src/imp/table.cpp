// Reading an export file into a table of text.
#include "imp/imp.h"
#include "util/csv.h"
#include "util/file.h"
#include "util/text.h"
#include "xlsx/xlsx.h"

namespace qv::imp {

namespace {

bool isWorkbookName(const std::string& path) {
  static const char kExt[] = ".xlsx";
  const size_t n = sizeof kExt - 1;
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = path[path.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

Table fromRecords(std::vector<std::vector<std::string>>&& recs) {
  Table t;
  t.Headers = normRow(recs.front());
  t.Rows.reserve(recs.size() - 1);
  for (size_t i = 1; i < recs.size(); ++i) t.Rows.push_back(std::move(recs[i]));
  return t;
}

}  // namespace

std::vector<std::string> normRow(const std::vector<std::string>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const auto& c : row) out.push_back(util::trimSpace(c));
  return out;
}

Table ReadTable(const std::string& path) {
  if (isWorkbookName(path)) {
    auto rows = xlsx::ReadFirstSheet(path);
    if (rows.empty()) throw util::Error("empty sheet");
    return fromRecords(std::move(rows));
  }
  std::string data = util::readFile(path);
  auto recs = util::readCsv(data, util::CsvOptions{.trimLeadingSpace = true, .sameFieldCount = false});
  if (recs.empty()) throw util::Error("empty file");
  data = std::string();  // the records hold their own copies
  return fromRecords(std::move(recs));
}

}  // namespace qv::imp
