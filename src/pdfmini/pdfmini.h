// A minimal PDF writer: A4 pages of text in Helvetica and Helvetica-Bold plus
// thin gray rules, written as an uncompressed PDF 1.4 file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pdfmini {

// One page: its content-stream operations in drawing order. Positions are
// points from the left edge (x) and from the top edge (y).
class Page {
 public:
  // Draws text with its baseline at (x, y); bold selects Helvetica-Bold.
  void Text(bool bold, std::string_view text, double x, double y, double size);
  // Draws a thin gray horizontal rule from x1 to x2 at height y.
  void HLine(double x1, double x2, double y);

  std::vector<std::string> Ops;
};

// A document: pages in file order. It only grows.
class Doc {
 public:
  Doc() = default;
  Doc(Doc&&) = default;
  Doc& operator=(Doc&&) = default;

  // Appends a new empty page and returns it; the pointer stays valid for the
  // document's lifetime.
  Page* AddPage();
  // The complete PDF file; may be called at any time.
  std::string Bytes() const;

  const std::vector<std::unique_ptr<Page>>& pages() const { return pages_; }

 private:
  std::vector<std::unique_ptr<Page>> pages_;
};

Doc New();

// Estimated width in points: code points × size × 0.5 (0.53 bold).
double Width(std::string_view text, bool bold, double size);
// Greedy word wrap to maxWidth; a word wider than maxWidth stays whole.
// Never empty: a text without words gives one empty line.
std::vector<std::string> Wrap(std::string_view text, bool bold, double size, double maxWidth);
// The body of a PDF literal string in WinAnsi bytes; characters it cannot
// encode are dropped.
std::string escape(std::string_view text);

}  // namespace qv::pdfmini
