// Writes the browser's labels.js at build time: the checked-in module with
// its empty rule table filled in from the reports' rule sentences, so the
// page and the reports say the same and no rule is listed by hand.
//
//   labels_js TEMPLATE OUT
//
// OUT is left untouched when it already holds the text, so nothing that
// embeds it is rebuilt. Exits 1 with a message when the template lacks the
// table line or a file cannot be read or written.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "report/report.h"

namespace {

// The line of the template that the rule table replaces.
constexpr std::string_view kTableLine =
    "export const RULE_TEXTS = /** @type {Record<string, string>} */ ({});\n";

bool isIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$';
    if (!word) return false;
  }
  return true;
}

// A single-quoted JavaScript string of s.
std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

std::string ruleTable() {
  std::string out = "export const RULE_TEXTS = {\n";
  const auto& texts = qv::report::ruleTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& [code, text] = texts[i];
    out += "  " + (isIdentifier(code) ? code : quoted(code)) + ": " + quoted(text);
    out += i + 1 < texts.size() ? ",\n" : "\n";
  }
  return out + "};\n";
}

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: labels_js TEMPLATE OUT\n";
    return 1;
  }
  std::string text;
  if (!readFile(argv[1], text)) {
    std::cerr << "labels_js: cannot read " << argv[1] << "\n";
    return 1;
  }
  const size_t at = text.find(kTableLine);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) {
    std::cerr << "labels_js: " << argv[1] << " has no line \""
              << kTableLine.substr(0, kTableLine.size() - 1) << "\"\n";
    return 1;
  }
  text.replace(at, kTableLine.size(), ruleTable());

  std::string old;
  if (readFile(argv[2], old) && old == text) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "labels_js: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
