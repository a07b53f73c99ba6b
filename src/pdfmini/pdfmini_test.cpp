/*
 * Pins the PDF writer's output at three levels: exact bytes of whole files and single operators,
 * the text helpers' results, and acceptance by external PDF tools. The byte-level document tests
 * also pass their output to expectConsistentXref, which follows the recorded offsets back to the
 * objects, so a change in object layout shows up even where only fragments are compared. The tool
 * test writes a real file to a scratch directory and is skipped when qpdf is not installed.
 */
#include "pdfmini/pdfmini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "util/file.h"
#include "util/scratch_test.h"

namespace qv::pdfmini {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks that the cross-reference table lists every object at the first byte
// of its "N 0 obj" line and that startxref points at the table.
void expectConsistentXref(const std::string& pdf, size_t objects) {
  // The search string includes the "0 " of the subsection header, so the later "startxref" line,
  // whose "xref" is followed by an offset, does not match.
  const size_t xref = pdf.rfind("xref\n0 ");
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(xref, std::string::npos);
  const size_t start = pdf.rfind("startxref\n");
  // "startxref\n" is 10 bytes long, so the number begins at start + 10.
  EXPECT_EQ(std::stoul(pdf.substr(start + 10)), xref);
  std::istringstream in(pdf.substr(xref));
  std::string word;
  size_t first = 0, count = 0;
  in >> word >> first >> count;
  // The expected number includes the free entry 0, so a document without pages has 5, not 4.
  EXPECT_EQ(count, objects);
  // Extraction stops before the line feed after the count; without skipping it the first getline
  // would return an empty line.
  in.ignore(1);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0000000000 65535 f ");
  for (size_t k = 1; k < count; ++k) {
    std::getline(in, line);
    ASSERT_EQ(line.size(), 19u) << line;  // 20 bytes with the line feed
    ASSERT_THAT(line, ::testing::EndsWith(" 00000 n "));
    const size_t off = std::stoul(line.substr(0, 10));
    // " 0 obj\n" is 7 bytes, added to the digits of the object number; k = 12 would compare 9
    // bytes.
    EXPECT_EQ(pdf.substr(off, std::to_string(k).size() + 7), std::to_string(k) + " 0 obj\n") << k;
    if (k == 1) {
      // The first object follows directly after "%PDF-1.4\n", which is 9 bytes.
      EXPECT_EQ(off, 9u);
    }
  }
  std::getline(in, line);
  EXPECT_EQ(line, "trailer");
  EXPECT_THAT(pdf, ::testing::EndsWith("%%EOF\n"));
}

// Compares the whole file, so any change to the fixed objects shifts the offsets here. Object 1
// takes 49 bytes from offset 9, which puts object 2 at 58; object 4 starts at 207 and takes 102,
// which puts the table at 309.
TEST(Bytes, NoPages) {
  const std::string pdf = New().Bytes();
  EXPECT_EQ(pdf,
            "%PDF-1.4\n"
            "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
            "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
            "/WinAnsiEncoding >>\nendobj\n"
            "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
            "/WinAnsiEncoding >>\nendobj\n"
            "xref\n0 5\n"
            "0000000000 65535 f \n"
            "0000000009 00000 n \n"
            "0000000058 00000 n \n"
            "0000000110 00000 n \n"
            "0000000207 00000 n \n"
            "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n309\n%%EOF\n");
  expectConsistentXref(pdf, 5);
}

TEST(Bytes, EmptyPageAndTwoPages) {
  Doc one = New();
  one.AddPage();
  // An empty page still gets a content object; its Length is 0 although line feeds surround the
  // empty stream.
  EXPECT_THAT(one.Bytes(), HasSubstr("6 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"));
  expectConsistentXref(one.Bytes(), 7);

  Doc d = New();
  Page* p1 = d.AddPage();
  Page* p2 = d.AddPage();
  p1->Text(true, "Summary", 40, 48, 16);
  p1->HLine(40, 555, 100.5);
  // Empty text is not skipped: it still adds an operation, with () as its string.
  p2->Text(false, "", 40, 60, 8.5);
  const std::string pdf = d.Bytes();
  EXPECT_EQ(pdf, d.Bytes());  // writing leaves the document unchanged
  EXPECT_THAT(pdf, HasSubstr("<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>"));
  EXPECT_THAT(pdf,
              HasSubstr("5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources "
                        "<< /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents 6 0 R >>\nendobj\n"));
  EXPECT_THAT(pdf, HasSubstr("/Contents 8 0 R >>"));
  // The two operations are joined by one line feed, which Length counts, with none after the last.
  // The positions are flipped: 842 - 48 = 794 and 842 - 100.5 = 741.5.
  const std::string c1 =
      "BT /F2 16.0 Tf 40.00 794.00 Td (Summary) Tj ET\n"
      "0.75 w 0.82 G 40.00 741.50 m 555.00 741.50 l S 0 G";
  EXPECT_THAT(pdf, HasSubstr("6 0 obj\n<< /Length " + std::to_string(c1.size()) + " >>\nstream\n" +
                             c1 + "\nendstream\nendobj\n"));
  const std::string c2 = "BT /F1 8.5 Tf 40.00 782.00 Td () Tj ET";
  EXPECT_THAT(pdf, HasSubstr("8 0 obj\n<< /Length " + std::to_string(c2.size()) + " >>\nstream\n" +
                             c2 + "\nendstream\nendobj\n"));
  EXPECT_THAT(pdf, HasSubstr("trailer\n<< /Size 9 /Root 1 0 R >>"));
  expectConsistentXref(pdf, 9);
}

// Sizes keep one decimal and positions two, so 12.345 is written as 12.35. A y of 842 lands on the
// bottom edge, 0.00.
TEST(Text, FontSizesAndPositions) {
  Page p;
  p.Text(false, "a", 12.345, 48, 12);
  p.Text(true, "b", 0, 842, 9.5);
  EXPECT_THAT(p.Ops, ElementsAre("BT /F1 12.0 Tf 12.35 794.00 Td (a) Tj ET",
                                 "BT /F2 9.5 Tf 0.00 0.00 Td (b) Tj ET"));
}

TEST(Escape, WinAnsiTable) {
  // Covers each branch of escape: backslash escapes, Latin-1 as octal, replacements in plain
  // ASCII, mapped punctuation and dropped characters. U+0085 must vanish rather than pass through
  // as a byte, because byte 85 is the ellipsis in WinAnsi, written \205 above.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a (b) \\ c", "a \\(b\\) \\\\ c"},
      {"café", "caf\\351"},
      {"\u00a0\u00ff", "\\240\\377"},
      {"a\tb", "a  b"},
      {"3\u00d74", "3x4"},
      {"\u2013\u2014\u2018\u2019\u201c\u201d\u2022\u2026",
       "\\226\\227\\221\\222\\223\\224\\225\\205"},
      {"a\u2192b \u2264 \u2265", "a->b <= >="},
      {"\u20ac\u4e2d\r\n\x7f\u0085|", "|"},  // euro, CJK, CR, LF, DEL, C1 control
      {"x\xff"
       "y",
       "xy"},  // invalid UTF-8
      {"~ !", "~ !"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape(in), want) << in;
}

TEST(Measure, WidthAndWrap) {
  EXPECT_DOUBLE_EQ(Width("abcd", false, 10), 20);
  EXPECT_DOUBLE_EQ(Width("abcd", true, 10), 21.2);
  // Two code points give 2 * 10 * 0.5 = 10; counting their five bytes would give 25.
  EXPECT_DOUBLE_EQ(Width("é—", false, 10), 10);  // code points, not bytes
  EXPECT_THAT(Wrap("", false, 10, 100), ElementsAre(""));
  EXPECT_THAT(Wrap(" \t\n ", false, 10, 100), ElementsAre(""));
  // 11 code points * 10 * 0.5 = 55, exactly the limit, which still fits; the next case lowers the
  // limit just below that.
  EXPECT_THAT(Wrap("north south", false, 10, 55), ElementsAre("north south"));
  EXPECT_THAT(Wrap("north south", false, 10, 54.9), ElementsAre("north", "south"));
  EXPECT_THAT(Wrap("  a   b\tc  ", false, 10, 1000), ElementsAre("a b c"));
  // The long word has 21 code points, 105 points wide against a limit of 40, and still gets a line
  // to itself.
  EXPECT_THAT(Wrap("tiny averyveryverylongword x", false, 10, 40),
              ElementsAre("tiny", "averyveryverylongword", "x"));
  // Bold text is wider: 11 code points × 10 × 0.53 = 58.3.
  EXPECT_THAT(Wrap("north south", true, 10, 58), ElementsAre("north", "south"));
}

// Real PDF tools accept the file and decode its text.
TEST(Bytes, ReadableByPdfTools) {
  if (system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf missing";
  Doc d = New();
  Page* p = d.AddPage();
  // The dash, the accent and the parentheses each go through a different branch of escape and must
  // come back as the same UTF-8 text.
  p->Text(true, "Report — café (draft)", 40, 48, 16);
  p->HLine(40, 555, 60);
  d.AddPage()->Text(false, "second \\ page", 40, 48, 9.5);
  const auto dir = util::testing::scratchDir("pdfmini");
  const auto path = (dir / "t.pdf").string();
  util::writeFile(path, d.Bytes(), 0644);
  const auto out = (dir / "out.txt").string();
  EXPECT_EQ(system(("qpdf --check " + path + " >" + out + " 2>&1").c_str()), 0)
      << util::readFile(out);
  // Has to be read before pdftotext runs, which writes its result to the same path.
  EXPECT_THAT(util::readFile(out), HasSubstr("No syntax or stream encoding errors found"));
  ASSERT_EQ(system(("pdftotext -layout " + path + " " + out).c_str()), 0);
  const std::string text = util::readFile(out);
  EXPECT_THAT(text, HasSubstr("Report — café (draft)"));
  EXPECT_THAT(text, HasSubstr("second \\ page"));
}

}  // namespace
}  // namespace qv::pdfmini
