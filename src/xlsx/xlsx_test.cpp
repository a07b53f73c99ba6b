/*
 * Checks the workbook writer byte for byte and the first-sheet reader on hand-made archives, then
 * joins the two in round trips. Writer tests pass the returned bytes through entries(), which
 * unpacks them in memory, and compare the XML of single parts by position. Reader tests go the
 * other way: sheetXml() wraps row markup, writeArchive() packs the parts into a scratch file, and
 * ReadFirstSheet() opens it by path. Expected failures run inside errorOf(), which turns the
 * exception into text to compare. The files share one scratch directory, so a reused name replaces
 * the earlier file.
 */
#include "xlsx/xlsx.h"
#include "xlsx/refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "util/error.h"
#include "util/file.h"

namespace qv::xlsx {
namespace {

using ::testing::ElementsAre;
using Rows = std::vector<std::vector<std::string>>;

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// One scratch directory per test process, removed when the process ends.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("xlsx-test-" + std::to_string(getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

// The static is built on the first call and destroyed at normal process exit, so the directory
// exists before any path in it is handed out. The file itself is not created here.
std::string tempPath(const std::string& name) {
  static Scratch scratch;
  return (scratch.dir / name).string();
}

void save(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller opens it by path.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Entries of an archive in their stored order, with name, method and contents.
struct Entry {
  std::string name;
  int method;
  std::string data;
};
std::vector<Entry> entries(const std::string& bytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 leaves ownership of the buffer with the caller: libzip reads straight from bytes, which
  // must stay alive until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  EXPECT_NE(z, nullptr);
  std::vector<Entry> out;
  // A null z has already failed the expectation above; testing it here as well lets the function
  // return an empty list instead of passing null to libzip.
  for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The buffer takes the inflated size from the entry's header, so one read fetches the whole
    // entry. That suits the small parts these tests write.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, st.comp_method, data});
  }
  if (z) zip_close(z);
  zip_error_fini(&ze);
  return out;
}

// Writes an archive holding the given parts, as a spreadsheet program might.
std::string writeArchive(const std::string& name, const std::map<std::string, std::string>& parts) {
  // The map sorts the parts by name, so their order in the archive is alphabetical and not the
  // order in which a test lists them.
  const std::string path = tempPath(name);
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [n, d] : parts) {
    // libzip keeps only a pointer to the data and compresses it in zip_close, so the loop binds
    // references to the map's own strings, which outlive that call. Copies local to the loop body
    // would be gone by then.
    zip_source_t* s = zip_source_buffer(z, d.data(), d.size(), 0);
    zip_file_add(z, n.c_str(), s, ZIP_FL_OVERWRITE);
  }
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// With prefix "x" the root becomes <x:worksheet xmlns:x="..."> and sheetData is prefixed too. The
// row markup is inserted as given, so the caller has to write the same prefix inside it.
std::string sheetXml(const std::string& rows, const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string ns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  return kDecl + "<" + p + "worksheet " + ns + "=\"" + kMain + "\"><" + p + "sheetData>" + rows +
         "</" + p + "sheetData></" + p + "worksheet>";
}

// An empty shared leaves the shared strings part out of the archive altogether. Each call rewrites
// the same read.xlsx, which is fine because the result is held in memory by then.
Rows readSheet(const std::string& rows, const std::string& shared = "") {
  std::map<std::string, std::string> parts{{"xl/worksheets/sheet1.xml", sheetXml(rows)}};
  if (!shared.empty()) parts["xl/sharedStrings.xml"] = shared;
  return ReadFirstSheet(writeArchive("read.xlsx", parts));
}

// Only util::Error is turned into text; another exception type escapes and fails the test. The
// fixed "(no error)" makes a missing refusal show up as a plain mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Helpers, EscapeAndColumnLetters) {
  EXPECT_EQ(xmlEsc(R"(a & b <c> "d" 'e')"
                   "\n"),
            "a &amp; b &lt;c&gt; &quot;d&quot; 'e'\n");
  // Text that already looks escaped is escaped again, so a cell holding the five characters
  // "&amp;" reads back as those five characters.
  EXPECT_EQ(xmlEsc("&amp;"), "&amp;amp;");
  const std::vector<std::pair<int, std::string>> refs = {{1, "A"},     {26, "Z"},     {27, "AA"},
                                                         {52, "AZ"},   {53, "BA"},    {702, "ZZ"},
                                                         {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [n, letters] : refs) {
    EXPECT_EQ(colRef(n), letters);
    // colRef counts columns from 1 and colIndex from 0, hence n - 1. The appended "7" shows that
    // the row digits do not take part in the result.
    EXPECT_EQ(colIndex(letters + "7"), n - 1) << letters;
  }
  // A is 1 and B is 2, so AB is 1 * 26 + 2 = 28 counted from 1, which is 27 counted from 0.
  EXPECT_EQ(colIndex("AB12"), 27);
  // Lower-case letters do not form a reference. CellsGapsAndTypes relies on this: a cell marked
  // "a7" is placed like a cell without a reference.
  EXPECT_EQ(colIndex("a1"), -1);
  EXPECT_EQ(colIndex("1A"), -1);
  EXPECT_EQ(colIndex(""), -1);
  // Beyond the last column the position saturates instead of overflowing.
  EXPECT_EQ(colIndex("XFE1"), kMaxColumns);
  EXPECT_EQ(colIndex(std::string(40, 'Z') + "1"), kMaxColumns);
}

TEST(Writer, NoSheets) {
  EXPECT_EQ(errorOf([] { WriteWorkbook({}); }), "no sheets");
}

TEST(Writer, ExactParts) {
  // The middle width of 0 has to leave a gap: the expected cols element names columns 1 and 3 and
  // skips 2. The quotes, ampersand and angle brackets in the name test escaping inside an
  // attribute.
  Sheet a{"P&L <\"Q1\"> 'x'", {30, 0, 18}, {}};
  // The empty second row must still produce a row element so that numbering stays in step. The two
  // blank cells in the third row produce nothing, and "x & y" keeps its place through its
  // reference C3.
  a.Rows = {
      {textCell("Name"), numCell(3)},
      {},
      {Cell{}, Cell{}, textCell("x & y")},
      {numCell(1234.567), numCell(-0.05)},
  };
  Sheet b{"Empty", {}, {}};
  const std::string bytes = WriteWorkbook({a, b});
  const auto es = entries(bytes);
  // Four fixed parts come first and one part per sheet follows, so sheet i is found at es[4 + i]
  // throughout these tests.
  ASSERT_EQ(es.size(), 6u);
  const std::vector<std::string> names = {"[Content_Types].xml",      "_rels/.rels",
                                          "xl/workbook.xml",          "xl/_rels/workbook.xml.rels",
                                          "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};
  for (size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(es[i].name, names[i]);
    EXPECT_EQ(es[i].method, ZIP_CM_DEFLATE) << es[i].name;
  }
  EXPECT_EQ(
      es[0].data,
      kDecl +
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
          R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
          R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
          "</Types>");
  EXPECT_EQ(
      es[1].data,
      kDecl +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
          "</Relationships>");
  EXPECT_EQ(
      es[2].data,
      kDecl + "<workbook xmlns=\"" + kMain +
          R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
          R"(<sheet name="P&amp;L &lt;&quot;Q1&quot;&gt; 'x'" sheetId="1" r:id="rId1"/>)"
          R"(<sheet name="Empty" sheetId="2" r:id="rId2"/>)"
          "</sheets></workbook>");
  EXPECT_EQ(
      es[3].data,
      kDecl +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
          R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
          "</Relationships>");
  EXPECT_EQ(
      es[4].data,
      kDecl + "<worksheet xmlns=\"" + kMain + "\">" +
          R"(<cols><col min="1" max="1" width="30.0" customWidth="1"/><col min="3" max="3" width="18.0" customWidth="1"/></cols>)"
          R"(<sheetData>)"
          R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">Name</t></is></c><c r="B1"><v>3.00</v></c></row>)"
          R"(<row r="2"></row>)"
          R"(<row r="3"><c r="C3" t="inlineStr"><is><t xml:space="preserve">x &amp; y</t></is></c></row>)"
          R"(<row r="4"><c r="A4"><v>1234.57</v></c><c r="B4"><v>-0.05</v></c></row>)"
          "</sheetData></worksheet>");
  // Without widths there is no cols element at all, and a sheet without rows still has an empty
  // sheetData.
  EXPECT_EQ(es[5].data,
            kDecl + "<worksheet xmlns=\"" + kMain + "\"><sheetData></sheetData></worksheet>");
}

// A header row and cell looks add a styles part; values stay as they are,
// except that a real date is written as the spreadsheet's day number.
TEST(Writer, HeaderRowAndLooks) {
  Sheet plain{"Notes", {}, {{textCell("x")}}};
  Sheet t{"Bob's", {}, {}};
  t.HeaderRow = 0;
  // Each row probes one case. 2024-03-31 becomes day 45382, since 2024-01-01 is day 45292 and
  // March 31 comes 90 days later. 2024-02-30 is no real date and stays text. 1900-02-28 stays text
  // as well: the spreadsheet calendar counts a February 29, 1900 that never existed, which shifts
  // day numbers before March 1900. The empty text and empty date cells are left out.
  t.Rows = {
      {textCell("Date"), textCell("Amount"), textCell("Note")},
      {dateCell("2024-03-31"), moneyCell(-1234.5), boldCell("b")},
      {dateCell("2024-02-30"), numCell(7), textCell("")},
      {dateCell("1900-02-28"), moneyCell(0), dateCell("")},
  };
  const auto es = entries(WriteWorkbook({plain, t}));
  // Four fixed parts, two sheets and the styles part, which comes last so the sheets keep their
  // usual positions.
  ASSERT_EQ(es.size(), 7u);
  EXPECT_EQ(es[6].name, "xl/styles.xml");
  EXPECT_THAT(es[6].data, ::testing::HasSubstr(
                              R"(<numFmt numFmtId="164" formatCode="&quot;$&quot;#,##0.00"/>)"));
  EXPECT_THAT(es[0].data, ::testing::HasSubstr(R"(<Override PartName="/xl/styles.xml")"));
  // The styles relationship takes the next free id after the sheets: rId1 and rId2 are the two
  // worksheets, so it is rId3.
  EXPECT_THAT(
      es[3].data,
      ::testing::HasSubstr(
          R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"));
  // localSheetId counts from 0, so 1 means the second sheet. The apostrophe in Bob's is doubled
  // because the name stands inside single quotes in a formula reference.
  EXPECT_THAT(
      es[2].data,
      ::testing::HasSubstr(
          R"(</sheets><definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">'Bob''s'!$A$1:$C$4</definedName></definedNames>)"));
  // The sheet that uses no looks must come out without any s attribute, even though the workbook
  // as a whole carries styles.
  EXPECT_EQ(es[4].data, kDecl + "<worksheet xmlns=\"" + kMain +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t "
                            "xml:space=\"preserve\">x</t></is></c></row></sheetData></worksheet>");
  // Style indexes follow the look: 1 for bold, including the header cells that were given as plain
  // text, 2 for money and 3 for dates. Texts that failed as dates carry no style. The filter spans
  // A1:C4 although C3 and C4 are blank and not written.
  EXPECT_EQ(
      es[5].data,
      kDecl + "<worksheet xmlns=\"" + kMain + "\">" +
          R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"
          R"(<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews><sheetData>)"
          R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Date</t></is></c>)"
          R"(<c r="B1" s="1" t="inlineStr"><is><t xml:space="preserve">Amount</t></is></c>)"
          R"(<c r="C1" s="1" t="inlineStr"><is><t xml:space="preserve">Note</t></is></c></row>)"
          R"(<row r="2"><c r="A2" s="3"><v>45382</v></c><c r="B2" s="2"><v>-1234.50</v></c>)"
          R"(<c r="C2" s="1" t="inlineStr"><is><t xml:space="preserve">b</t></is></c></row>)"
          R"(<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve">2024-02-30</t></is></c><c r="B3"><v>7.00</v></c></row>)"
          R"(<row r="4"><c r="A4" t="inlineStr"><is><t xml:space="preserve">1900-02-28</t></is></c><c r="B4" s="2"><v>0.00</v></c></row>)"
          R"(</sheetData><autoFilter ref="A1:C4"/></worksheet>)");

  // A header row past the last row is ignored.
  Sheet beyond{"S", {}, {{textCell("a")}}};
  beyond.HeaderRow = 5;
  EXPECT_THAT(entries(WriteWorkbook({beyond}))[4].data,
              ::testing::Not(::testing::HasSubstr("autoFilter")));
}

// Every local and central header carries DOS date and time 0.
TEST(Writer, NoModificationTimes) {
  const std::string b = WriteWorkbook({Sheet{"S", {}, {{textCell("x")}}}});
  auto u16 = [&](size_t at) {
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended and spilling
    // into the high byte. ZIP stores its numbers low byte first.
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
  };
  int local = 0, central = 0;
  for (size_t p = 0; p + 4 <= b.size(); ++p) {
    // A local header holds the time at offset 10 and the date at 12; a central header has two more
    // bytes of version data in front, so there they sit at 12 and 14.
    if (b.compare(p, 4, "PK\x03\x04") == 0) {
      ++local;
      EXPECT_EQ(u16(p + 10), 0);
      EXPECT_EQ(u16(p + 12), 0);
    } else if (b.compare(p, 4, "PK\x01\x02") == 0) {
      ++central;
      EXPECT_EQ(u16(p + 12), 0);
      EXPECT_EQ(u16(p + 14), 0);
    }
  }
  // The counts guard the loop itself: had no signature been recognised, the checks inside would
  // pass without having run. One sheet plus four fixed parts makes five entries.
  EXPECT_EQ(local, 5);
  EXPECT_EQ(central, 5);
}

TEST(Writer, NumbersTwoDecimalsTiesToEven) {
  // Rounding works on the stored binary value. 0.125 and 0.375 are exact ties and go to the even
  // digit, 0.12 and 0.38. 2.675 is stored slightly below its decimal form, so it is no tie and
  // gives 2.67.
  const std::vector<std::pair<double, std::string>> cases = {
      {3, "3.00"},      {1234.5, "1234.50"}, {1234.567, "1234.57"},
      {-0.05, "-0.05"}, {0.125, "0.12"},     {0.375, "0.38"},
      {2.675, "2.67"},  {-12.5, "-12.50"},   {1e15, "1000000000000000.00"},
      {0, "0.00"},
  };
  Sheet s{"N", {}, {}};
  for (const auto& c : cases) s.Rows.push_back({numCell(c.first)});
  const auto es = entries(WriteWorkbook({s}));
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string want =
        "<c r=\"A" + std::to_string(i + 1) + "\"><v>" + cases[i].second + "</v></c>";
    EXPECT_NE(es[4].data.find(want), std::string::npos) << cases[i].second;
  }
}

// Characters that XML 1.0 forbids would make the part unreadable; they are dropped.
TEST(Writer, ForbiddenControlCharactersDropped) {
  // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
  // and "\x02b" would be the single character 0x2B. The tab is legal in XML and has to survive.
  const auto es = entries(WriteWorkbook({Sheet{"S\x01",
                                               {},
                                               {{textCell("a\x02"
                                                          "b\tc")}}}}));
  EXPECT_NE(es[2].data.find("name=\"S\""), std::string::npos);
  EXPECT_NE(es[4].data.find(">ab\tc</t>"), std::string::npos);
}

TEST(Reader, CellsGapsAndTypes) {
  // Shared strings are numbered from 0: 2 is "runs", joined from three formatted runs, 3 is an
  // empty entry that still uses up a number, and 4 keeps its outer blanks.
  const std::string shared =
      kDecl + "<sst xmlns=\"" + kMain + "\">" +
      "<si><t>zero</t></si><si><t>one</t></si>"
      "<si><r><t>ru</t></r><r><rPr><b/></rPr><t>n</t></r><r><t>s</t></r></si>"
      "<si/><si><t xml:space=\"preserve\"> four </t></si></sst>";
  // Row 1 ends with a cell without a reference, which goes one column after C. In row 2 the index
  // " 2 " is trimmed before use, while 7 and -1 lie outside the list and stay as written. Row 7
  // gives B7 twice and the later value wins; its "a7" is not a reference, so that cell follows in
  // column C.
  const Rows rows = readSheet(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>y</t></is></c><c><v>after</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\" t=\"s\"><v> 2 </v></c>"
      "<c r=\"C2\" t=\"s\"><v>7</v></c><c r=\"D2\" t=\"s\"><v>-1</v></c><c r=\"E2\" "
      "t=\"s\"><v>4</v></c>"
      "<c r=\"F2\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"b\"><v>1</v></c><c r=\"B5\" t=\"b\"><v>0</v></c>"
      "<c r=\"C5\" t=\"b\"><v>true</v></c><c r=\"D5\"><v>4.5E-3</v></c><c r=\"E5\" "
      "t=\"n\"><v>1234.5</v></c>"
      "<c r=\"F5\" t=\"str\"><f>A1</f><v>calc</v></c></row>"
      "<row r=\"6\"/>"
      "<row r=\"7\"><c r=\"B7\"><v>first</v></c><c r=\"B7\"><v>second</v></c><c "
      "r=\"a7\"><v>lower</v></c></row>",
      shared);
  // The result has five rows, not seven: the missing rows 3 and 4 are not filled in, while the
  // empty row 6 gives an empty row. A boolean reads as TRUE for "1"; the text "true" comes out as
  // FALSE.
  EXPECT_THAT(rows, ElementsAre(ElementsAre("x", "", "y", "after"),
                                ElementsAre("runs", "runs", "7", "-1", " four ", ""),
                                ElementsAre("TRUE", "FALSE", "FALSE", "4.5E-3", "1234.5", "calc"),
                                ElementsAre(), ElementsAre("", "second", "lower")));
}

TEST(Reader, PrefixedElements) {
  // Even the reference attribute is prefixed here (x:r) and must still place the cell in column B.
  // The shared strings use another prefix than the sheet, so no single prefix can be assumed for
  // the workbook.
  const std::string xml = kDecl + "<x:worksheet xmlns:x=\"" + kMain +
                          "\"><x:sheetData><x:row><x:c x:r=\"B1\" t=\"inlineStr\">"
                          "<x:is><x:t>pre</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>";
  const std::string shared =
      kDecl + "<s:sst xmlns:s=\"" + kMain + "\"><s:si><s:t>shared</s:t></s:si></s:sst>";
  const auto path = writeArchive(
      "prefix.xlsx", {{"xl/worksheets/sheet1.xml", xml}, {"xl/sharedStrings.xml", shared}});
  EXPECT_THAT(ReadFirstSheet(path), ElementsAre(ElementsAre("", "pre")));
  const auto path2 = writeArchive(
      "prefix2.xlsx", {{"xl/worksheets/sheet1.xml",
                        sheetXml("<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>", "x")},
                       {"xl/sharedStrings.xml", shared}});
  EXPECT_THAT(ReadFirstSheet(path2), ElementsAre(ElementsAre("shared")));
}

TEST(Reader, WorksheetChoiceAndFailures) {
  // No part is called sheet1.xml and the workbook part lists no sheets, so the reader has to
  // settle for the worksheet part it finds.
  const auto other = writeArchive(
      "other.xlsx", {{"xl/worksheets/data.xml", sheetXml("<row><c><v>d</v></c></row>")},
                     {"xl/workbook.xml", "<workbook/>"}});
  EXPECT_THAT(ReadFirstSheet(other), ElementsAre(ElementsAre("d")));

  const auto none = writeArchive("none.xlsx", {{"xl/workbook.xml", "<workbook/>"}});
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(none); }), "no worksheet found in " + none);

  const auto badSheet = writeArchive(
      "bad.xlsx", {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData></worksheet>"}});
  EXPECT_THAT(errorOf([&] { ReadFirstSheet(badSheet); }), ::testing::StartsWith("sheet: "));

  // The sheet is valid and has no cells, yet the broken shared strings still fail the read: that
  // part is parsed whether or not a cell refers to it.
  const auto badShared = writeArchive("badss.xlsx", {{"xl/worksheets/sheet1.xml", sheetXml("")},
                                                     {"xl/sharedStrings.xml", "<sst><si></sst>"}});
  EXPECT_THAT(errorOf([&] { ReadFirstSheet(badShared); }),
              ::testing::StartsWith("sharedStrings: "));

  const auto notZip = tempPath("plain.xlsx");
  save(notZip, "Date,Amount\n");
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(notZip); }), "Not a zip archive");
  EXPECT_THAT(errorOf([&] { ReadFirstSheet(tempPath("missing.xlsx")); }),
              ::testing::HasSubstr("No such file"));
}

// A hostile reference cannot make the reader build a row of millions of columns.
TEST(Reader, ColumnsBeyondTheSheetLimitAreRefused) {
  // XFD is column 16384, so a single cell there yields a row of 16384 texts, all but the last one
  // empty.
  EXPECT_THAT(readSheet("<row><c r=\"XFD1\"><v>last</v></c></row>")[0].size(), 16384u);
  EXPECT_THAT(errorOf([] { readSheet("<row><c r=\"XFE1\"><v>x</v></c></row>"); }),
              ::testing::StartsWith("sheet: cell \"XFE1\""));
  EXPECT_THAT(errorOf([] { readSheet("<row><c r=\"ZZZZZZZZZZZZZZ1\"><v>x</v></c></row>"); }),
              ::testing::StartsWith("sheet: "));
  // The second cell has no reference and would land one past XFD, so the limit must also hold for
  // positions the reader works out itself.
  EXPECT_THAT(errorOf([] { readSheet("<row><c r=\"XFD1\"><v>x</v></c><c><v>y</v></c></row>"); }),
              ::testing::StartsWith("sheet: "));
}

// A part of `size` bytes made on demand (head, blanks, tail), so a test can
// archive hundreds of megabytes without holding them.
struct LazyPart {
  std::string head, tail;
  // size is the length of the whole part, head and tail included; at is the offset of the next
  // byte to deliver.
  uint64_t size = 0, at = 0;
};

// The libzip source callback behind a LazyPart: each read computes the bytes at the current
// offset, so nothing larger than the caller's buffer is ever held. It returns the byte count for a
// read, and 0 once at reaches size, which libzip takes as the end of the data.
zip_int64_t lazyPart(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* p = static_cast<LazyPart*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: p->at = 0; return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      const uint64_t n = std::min<uint64_t>(len, p->size - p->at);
      // The subtraction is unsigned, so size must be at least the length of tail, and no less than
      // head and tail together if neither is to be cut short.
      const uint64_t tailAt = p->size - p->tail.size();
      for (uint64_t i = 0; i < n;) {
        const uint64_t k = p->at + i;
        if (k < p->head.size()) {
          out[i++] = p->head[k];
        } else if (k >= tailAt) {
          out[i++] = p->tail[k - tailAt];
        } else {
          // Blanks are filled as one run up to the tail or the end of the request, whichever is
          // nearer; writing hundreds of megabytes byte by byte would be slow.
          const uint64_t run = std::min(n - i, tailAt - k);
          std::memset(out + i, ' ', run);
          i += run;
        }
      }
      p->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = p->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof *st;
    }
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_CLOSE:
    // Nothing is released here because the LazyPart belongs to the caller.
    case ZIP_SOURCE_FREE: return 0;
    default: return -1;
  }
}

// A workbook whose first sheet inflates to `size` bytes, mostly blanks.
std::string bombArchive(const std::string& name, uint64_t size) {
  const std::string path = tempPath(name);
  std::filesystem::remove(path);
  LazyPart part{sheetXml("<row><c><v>1</v></c></row>").substr(0, 200), "", size, 0};
  const std::string whole = sheetXml("");
  // The first "</" in an empty sheet is the closing sheetData tag. Cutting there puts the blanks
  // inside sheetData, so the padded sheet stays well-formed and has no rows.
  part.head = whole.substr(0, whole.find("</"));
  part.tail = whole.substr(whole.find("</"));
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  const zip_int64_t idx =
      zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_function(z, lazyPart, &part), 0);
  zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, 9);
  // The callback runs during zip_close, so part, a local of this function, must still be alive at
  // this point.
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Rewrites the inflated size that the local and central headers of every
// entry declare, as a hostile archive might.
void declareSize(const std::string& path, uint32_t size) {
  std::string b = util::readFile(path);
  for (size_t at = 0; (at = b.find("PK", at)) != std::string::npos; at += 2) {
    if (at + 30 > b.size()) break;
    // The inflated size is a four-byte field at offset 22 of a local header and 24 of a central
    // one. Another "PK", such as the end record's, yields 0 and is passed over.
    const size_t field = b.compare(at, 4, "PK\x03\x04") == 0   ? 22
                         : b.compare(at, 4, "PK\x01\x02") == 0 ? 24
                                                               : 0;
    if (field == 0) continue;
    // Writes the size low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) b[at + field + i] = static_cast<char>(size >> (8 * i));
  }
  save(path, b);
}

// A small file cannot make the reader take memory in proportion to what it
// claims: every bound is met with a refusal naming it.
TEST(Reader, HostileWorkbooksAreRefused) {
  std::string farCells;
  // Each row costs a few dozen bytes but expands to 16384 cells. 244 rows make 3,997,696 cells, so
  // row 245 crosses the bound of 4,000,000.
  for (int r = 1; r <= 2000; ++r) farCells += "<row><c r=\"XFD1\"><v>1</v></c></row>";
  const auto far = writeArchive("far.xlsx", {{"xl/worksheets/sheet1.xml", sheetXml(farCells)}});
  EXPECT_LT(std::filesystem::file_size(far), 2000u);
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(far); }), "workbook too large: more than 4000000 cells");

  // One long shared string copied into many cells.
  std::string cells;
  // All cells have the same length, so a quarter of the string is exactly 1000 cells. The rows
  // then ask for 1000, 4000 and 4000 copies of 40,000 bytes, and the 134,217,728-byte bound is
  // crossed within the second row.
  for (int i = 0; i < 4000; ++i) cells += "<c t=\"s\"><v>0</v></c>";
  const auto copies = writeArchive(
      "copies.xlsx",
      {{"xl/worksheets/sheet1.xml",
        sheetXml("<row>" + cells.substr(0, cells.size() / 4) + "</row>" + "<row>" + cells +
                 "</row><row>" + cells + "</row>")},
       {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(40000, 'x') + "</t></si></sst>"}});
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(copies); }),
            "workbook too large: more than 134217728 bytes of text");

  std::string manyRows;
  // The <= makes one row more than allowed. The rows are empty, so neither the cell bound nor the
  // text bound can trigger first.
  for (size_t r = 0; r <= kMaxRows; ++r) manyRows += "<row/>";
  const auto rows = writeArchive("rows.xlsx", {{"xl/worksheets/sheet1.xml", sheetXml(manyRows)}});
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(rows); }), "workbook too large: more than 1048576 rows");
}

TEST(Reader, InflationIsBoundedWhateverTheHeadersDeclare) {
  // 512 MiB is twice the bound for one part. The first read sees true headers; after declareSize
  // they claim 1000 bytes, and the same refusal shows that the bytes actually inflated are
  // counted.
  const auto bomb = bombArchive("bomb.xlsx", uint64_t{512} << 20);
  EXPECT_LT(std::filesystem::file_size(bomb), 1000000u);
  const std::string refusal =
      "workbook too large: more than 268435456 bytes in xl/worksheets/sheet1.xml";
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(bomb); }), refusal);
  declareSize(bomb, 1000);
  EXPECT_EQ(errorOf([&] { ReadFirstSheet(bomb); }), refusal);
  // Below the bound a blank-padded sheet reads normally.
  EXPECT_THAT(ReadFirstSheet(bombArchive("padded.xlsx", 4 << 20)), ElementsAre());
}

// Shared by both round trips. It holds text outside ASCII, a trailing blank cell, a row that
// starts with blanks, a row of blanks only and a negative number.
Sheet sampleSheet() {
  return Sheet{"Data",
               {12, 20},
               {{textCell("Name"), textCell("Amount"), textCell("Note")},
                {textCell("Café — “A&B”"), numCell(1234.5), Cell{}},
                {Cell{}, Cell{}, textCell("only C")},
                {Cell{}, Cell{}},
                {numCell(-3)}}};
}

TEST(RoundTrip, WrittenWorkbookReadsBack) {
  const auto path = tempPath("round.xlsx");
  save(path, WriteWorkbook({sampleSheet(), Sheet{"Second", {}, {{textCell("not read")}}}}));
  // Numbers come back as the two-decimal text in the file, not as 1234.5 or -3. Blank cells are
  // not written, so the second row returns two columns and the row of blanks returns none.
  EXPECT_THAT(
      ReadFirstSheet(path),
      ElementsAre(ElementsAre("Name", "Amount", "Note"), ElementsAre("Café — “A&B”", "1234.50"),
                  ElementsAre("", "", "only C"), ElementsAre(), ElementsAre("-3.00")));
}

// A real spreadsheet library opens the written file.
TEST(RoundTrip, ReadableByOpenpyxl) {
  // A missing interpreter and a missing module both give a non-zero status, and either one skips
  // the test.
  if (system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
    GTEST_SKIP() << "openpyxl missing";
  const auto path = tempPath("py.xlsx");
  save(path, WriteWorkbook({sampleSheet(), Sheet{"Zweite & <more>", {}, {}}}));
  const auto script = tempPath("read.py");
  save(script,
       "import sys, openpyxl\n"
       "wb = openpyxl.load_workbook(sys.argv[1])\n"
       "print(wb.sheetnames)\n"
       "ws = wb.worksheets[0]\n"
       "for row in ws.iter_rows(values_only=True): print(repr(row))\n"
       "print(ws.column_dimensions['A'].width, ws.column_dimensions['B'].width)\n");
  const auto out = tempPath("py.out");
  // Error output goes into the same file, so when the script fails its traceback appears in the
  // test message.
  ASSERT_EQ(system(("/usr/bin/python3 " + script + " " + path + " >" + out + " 2>&1").c_str()), 0)
      << util::readFile(out);
  // openpyxl pads each row to the widest one with None, unlike ReadFirstSheet. The values 1234.5
  // and -3.0 without quotes show that the cells were stored as numbers and not as text.
  EXPECT_EQ(util::readFile(out),
            "['Data', 'Zweite & <more>']\n"
            "('Name', 'Amount', 'Note')\n"
            "('Café — “A&B”', 1234.5, None)\n"
            "(None, None, 'only C')\n"
            "(None, None, None)\n"
            "(-3.0, None, None)\n"
            "12.0 20.0\n");
}

}  // namespace
}  // namespace qv::xlsx
