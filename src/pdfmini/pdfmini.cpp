/*
 * Turns drawing calls into the bytes of a complete PDF. Page methods append finished
 * content-stream operators as strings, flipping y because callers measure from the top while PDF
 * measures from the bottom. Doc owns the pages, and Bytes numbers the objects, joins each page's
 * operators into one stream and builds the cross-reference table from offsets recorded while
 * writing. Wrap and Width work apart from the document on unescaped text; escaping happens inside
 * Text.
 */
#include "pdfmini/pdfmini.h"

#include <fmt/format.h>

#include "util/text.h"

namespace qv::pdfmini {

namespace {
// Must equal the MediaBox height written in Bytes, or the flip would no longer start at the top
// edge: y = 48 becomes 842 - 48 = 794.
constexpr double kPageHeight = 842;
}

void Page::Text(bool bold, std::string_view text, double x, double y, double size) {
  Ops.push_back(fmt::format("BT /{} {:.1f} Tf {:.2f} {:.2f} Td ({}) Tj ET", bold ? "F2" : "F1",
                            size, x, kPageHeight - y, escape(text)));
}

void Page::HLine(double x1, double x2, double y) {
  const double py = kPageHeight - y;
  // The final 0 G sets the stroke colour back to black, so the gray stays confined to this rule.
  Ops.push_back(fmt::format("0.75 w 0.82 G {:.2f} {:.2f} m {:.2f} {:.2f} l S 0 G", x1, py, x2, py));
}

Page* Doc::AddPage() {
  // The vector holds owning pointers, so when it grows only those move and earlier Page addresses
  // stay valid.
  pages_.push_back(std::make_unique<Page>());
  return pages_.back().get();
}

Doc New() { return Doc{}; }

std::string Doc::Bytes() const {
  const size_t n = pages_.size();
  // Two objects per page, four fixed ones and the free entry 0: two pages give 2 * 2 + 5 = 9.
  const size_t count = 2 * n + 5;
  std::vector<size_t> offsets;
  offsets.reserve(count);
  std::string out = "%PDF-1.4\n";
  // Offsets are stored in call order without their numbers, so objects must be written as 1, 2, 3
  // and so on without gaps.
  auto object = [&](size_t num, std::string_view body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", num);
    out += body;
    out += "\nendobj\n";
  };

  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t j = 0; j < n; ++j) {
    if (j) kids += ' ';
    kids += fmt::format("{} 0 R", 2 * j + 5);
  }
  object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object(4,
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  for (size_t j = 0; j < n; ++j) {
    object(
        2 * j + 5,
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                    "/F1 3 0 R /F2 4 0 R >> >> /Contents {} 0 R >>",
                    2 * j + 6));
    std::string content;
    for (size_t k = 0; k < pages_[j]->Ops.size(); ++k) {
      if (k) content += '\n';
      content += pages_[j]->Ops[k];
    }
    // Length counts the joined operators in bytes, not the line feed added before endstream.
    object(2 * j + 6,
           fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }

  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n", count);
  out += "0000000000 65535 f \n";
  // PDF fixes each entry at 20 bytes, hence ten padded digits and the space before the line feed.
  for (size_t off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", count, xref);
  return out;
}

double Width(std::string_view text, bool bold, double size) {
  size_t runes = 0;
  for (size_t i = 0; i < text.size(); i += util::decodeRune(text, i).size) ++runes;
  return static_cast<double>(runes) * size * (bold ? 0.53 : 0.5);
}

std::vector<std::string> Wrap(std::string_view text, bool bold, double size, double maxWidth) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    const auto r = util::decodeRune(text, i);
    if (util::isSpace(r.r)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return {""};

  std::vector<std::string> lines;
  std::string line = words[0];
  for (size_t k = 1; k < words.size(); ++k) {
    std::string candidate = line + ' ' + words[k];
    if (Width(candidate, bold, size) <= maxWidth) {
      line = std::move(candidate);
    } else {
      lines.push_back(std::move(line));
      // The word starts a new line without being measured itself, which is how an over-wide one
      // stays whole.
      line = words[k];
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [r, size] = util::decodeRune(text, i);
    // Advances before the switch, since its cases continue the loop directly.
    i += size;
    switch (r) {
      case '(': out += "\\("; continue;
      case ')': out += "\\)"; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "  "; continue;
      // Has to be caught before the range test below, which would write U+00D7 as \327.
      case 0x00D7: out += 'x'; continue;
      case 0x2013: out += "\\226"; continue;
      case 0x2014: out += "\\227"; continue;
      case 0x2018: out += "\\221"; continue;
      case 0x2019: out += "\\222"; continue;
      case 0x201C: out += "\\223"; continue;
      case 0x201D: out += "\\224"; continue;
      case 0x2022: out += "\\225"; continue;
      case 0x2026: out += "\\205"; continue;
      case 0x2192: out += "->"; continue;
      case 0x2264: out += "<="; continue;
      case 0x2265: out += ">="; continue;
      default: break;
    }
    // From A0 to FF WinAnsi agrees with Unicode, so é (E9) becomes \351. Between 80 and 9F the two
    // differ, so code points there are dropped and WinAnsi's punctuation is mapped case by case
    // above.
    if (r >= 0x20 && r <= 0x7E) {
      out += static_cast<char>(r);
    } else if (r >= 0xA0 && r <= 0xFF) {
      out += fmt::format("\\{:03o}", static_cast<unsigned>(r));
    }
  }
  return out;
}

}  // namespace qv::pdfmini
