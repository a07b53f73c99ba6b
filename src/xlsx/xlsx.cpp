#include "xlsx/xlsx.h"

#include "util/util.h"

namespace qv::xlsx {

std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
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
    d = d * 26 + (c - 'A' + 1);
    if (d > kMaxColumns) return kMaxColumns;
  }
  return d - 1;
}

std::string WriteWorkbook(const std::vector<Sheet>& sheets) {
  if (sheets.empty()) throw util::Error("no sheets");
  throw util::Error("workbook writer not built yet");
}

std::vector<std::vector<std::string>> ReadFirstSheet(const std::string& path) {
  throw util::Error("no worksheet found in " + path);
}

}  // namespace qv::xlsx
