/*
 * Writes small export files, reads them back as tables and checks the headers, rows, line numbers,
 * encoding, separator and error texts. Some tests stop at ReadTable; others pass its table on
 * through FindHeaderRow, UseHeaderRow, AutoMap and Convert, where a misplaced cell or line shows
 * as a wrong record or reject. The table read whole is also the yardstick for CsvSource, which
 * must give the same result from parts. Expected values are counted from the literal file texts,
 * so adding or removing a line there shifts the line numbers checked further down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "imp/files_test.h"
#include "imp/imp.h"

#include "util/file.h"

namespace qv::imp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

// Adds zip archives to the plain files the base fixture writes; both land under the inherited
// dir_.
class ReadTableTest : public FileTest {
 protected:
  // A workbook holding the given parts (name → content).
  std::string workbook(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string p = (dir_ / name).string();
    int err = 0;
    // Truncating starts from an empty archive even when the name exists, so no entry of an earlier
    // one can remain.
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& [entry, text] : parts) {
      // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees it
      // and reads it only at zip_close. The strings in parts must therefore stay alive and
      // unchanged until then.
      zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
      EXPECT_GE(zip_file_add(z, entry.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    // Closing is what writes the archive to disk, so it has to succeed before the path is handed
    // out.
    EXPECT_EQ(zip_close(z), 0);
    return p;
  }
};

// Rows may be shorter or longer than the header, empty lines make no row, and # starts ordinary
// data. A quote still opens a field after leading spaces, as in the last one.
TEST_F(ReadTableTest, CsvDialect) {
  const std::string p = write("pay.csv",
                              "  Vendor , Amount,\"Ref\"\r\n"
                              "  Acme , 1.00\r\n"
                              "\n"
                              "# not a comment,2,3,4\n"
                              "\"multi\nline\",\"say \"\"hi\"\"\", \"x\"\n");
  // With no separator given, the commas are weighed: the records have 3, 2, 4 and 3 fields, so 3
  // is the commonest count, shared by two records. The other candidates never split a line and
  // drop out.
  const Table t = ReadTable(p);
  EXPECT_THAT(t.Headers, ElementsAre("Vendor", "Amount", "Ref"));
  // Cells lose only their leading spaces, hence "Acme " with its last one; headers are trimmed at
  // both ends by normRow.
  EXPECT_THAT(t.copyRows(), ElementsAre(ElementsAre("Acme ", "1.00"),
                                        ElementsAre("# not a comment", "2", "3", "4"),
                                        ElementsAre("multi\nline", "say \"hi\"", "x")));
}

TEST_F(ReadTableTest, HeaderOnlyAndByteOrderMark) {
  // The literal is cut before Date and Amount because D and A are hex digits and would be taken
  // into the escape before them. C2 A0 is a no-break space, which trimming must remove like a
  // plain one.
  const Table t = ReadTable(write("h.txt",
                                  "\xEF\xBB\xBF"
                                  "Date,\xC2\xA0"
                                  "Amount\xC2\xA0\n"));
  EXPECT_THAT(t.Headers, ElementsAre("Date", "Amount"));  // the mark never reaches a header
  // One record is enough for a table; only a file without any record is an error.
  EXPECT_EQ(t.rowCount(), 0u);
}

// Text that is not UTF-8 is converted; the separator is the one the first
// lines agree on, quoted fields respected.
TEST_F(ReadTableTest, EncodingsAndSeparators) {
  // An empty encoding means the text was already UTF-8. Texts holding NULs carry their length, as
  // a string built from the bare literal would end at the first NUL: seven characters make 14
  // bytes in UTF-16, 16 with the mark. In the first case comma and semicolon both give two fields
  // on two lines, and the tie stays with the comma. With decimal commas the semicolon wins by
  // agreeing on three lines against two.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> headers, row;
    std::string encoding;
    char delimiter;
  } cases[] = {
      {"comma", "a,b;c\n1,2;3\n", {"a", "b;c"}, {"1", "2;3"}, "", ','},
      {"semicolon with decimal commas",
       "Date;Amount\n01.03.2024;1,50\n02.03.2024;2,50\n",
       {"Date", "Amount"},
       {"01.03.2024", "1,50"},
       "",
       ';'},
      {"tab keeps empty fields", "a\tb\tc\n1\t\t3\n", {"a", "b", "c"}, {"1", "", "3"}, "", '\t'},
      {"pipe, quoted separators", "a|b\n\"x|y\"|2\n", {"a", "b"}, {"x|y", "2"}, "", '|'},
      {"quoted commas do not split", "a;b\n\"1,5\";\"2,5\"\n", {"a", "b"}, {"1,5", "2,5"}, "", ';'},
      {"Windows-1252",
       "Vendor,Amount\nM\xFCller \x80,1\n",
       {"Vendor", "Amount"},
       {"M\u00fcller \u20ac", "1"},
       "Windows-1252",
       ','},
      {"UTF-16 with its mark",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0\xE9\0,\0"
                   "2\0",
                   16),
       {"a", "b"},
       {"\u00e9", "2"},
       "UTF-16LE",
       ','},
      {"UTF-16LE without a mark",
       std::string("a\0,\0b\0\n\0\xE9\0,\0"
                   "2\0",
                   14),
       {"a", "b"},
       {"\u00e9", "2"},
       "UTF-16LE",
       ','},
      {"UTF-16BE without a mark",
       std::string("\0a\0,\0b\0\n\0\xE9\0,\0"
                   "2",
                   14),
       {"a", "b"},
       {"\u00e9", "2"},
       "UTF-16BE",
       ','},
      {"UTF-32LE with its mark",
       std::string("\xFF\xFE\0\0"
                   "a\0\0\0,\0\0\0b\0\0\0\n\0\0\0\xE9\0\0\0,\0\0\0"
                   "2\0\0\0",
                   32),
       {"a", "b"},
       {"\u00e9", "2"},
       "UTF-32LE",
       ','},
      {"UTF-32BE with its mark",
       std::string("\0\0\xFE\xFF\0\0\0a\0\0\0,\0\0\0b\0\0\0\n\0\0\0\xE9\0\0\0,\0\0\0"
                   "2",
                   32),
       {"a", "b"},
       {"\u00e9", "2"},
       "UTF-32BE",
       ','},
      // Valid UTF-8 stays as it is; only the bytes that are not are read as Windows-1252.
      {"UTF-8 and Windows-1252 rows",
       "Vendor,Amount\nM\xC3\xBCller \xE2\x82\xAC,1\nM\xFCller \x80,2\n",
       {"Vendor", "Amount"},
       {"M\u00fcller \u20ac", "1"},
       "Windows-1252",
       ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Table t = ReadTable(write("t.csv", c.bytes));
    EXPECT_EQ(t.Headers, c.headers);
    // Stops here when there are no rows, since row(0) below needs one.
    ASSERT_GT(t.rowCount(), 0u);
    EXPECT_EQ(t.row(0).texts(), c.row);
    EXPECT_EQ(t.Encoding, c.encoding);
    EXPECT_EQ(t.Delimiter, c.delimiter);
  }
  // Each row of the mixed file reads as the same name.
  const Table mixed = ReadTable(write("m.csv", "Vendor\nM\xC3\xBCller\nM\xFCller\n"));
  // C3 BC is valid UTF-8 and is copied as it stands; the lone FC is not, and as a Windows-1252
  // byte from A0 up it keeps its value as the code point, U+00FC.
  EXPECT_THAT(mixed.copyRows(),
              ElementsAre(ElementsAre("M\u00fcller"), ElementsAre("M\u00fcller")));
  // A separator that is given wins.
  EXPECT_THAT(ReadTable(write("t.csv", "a;b\n1;2\n"), {',', ""}).Headers, ElementsAre("a;b"));
}

TEST_F(ReadTableTest, HeaderRowBelowATitle) {
  Table t = ReadTable(write("t.csv",
                            "Payments report for March 2024\n\nDate,Payee,Ref,Amount\n"
                            "2024-03-01,A,1,5\n\n2024-03-02,B,2,6\n"));
  EXPECT_EQ(FindHeaderRow(t, "payments", "generic", nullptr), 3);
  // The predicate is asked before the column mapping, and the present header before any row, so
  // the one-cell title is accepted at once.
  EXPECT_EQ(FindHeaderRow(t, "payments", "generic", [](const auto& h) { return h.size() == 1; }),
            1);
  // Copied first, because UseHeaderRow drops the new header row and all rows above it.
  Table other = t;
  UseHeaderRow(t, 3);
  EXPECT_THAT(t.Headers, ElementsAre("Date", "Payee", "Ref", "Amount"));
  EXPECT_EQ(t.rowCount(), 2u);
  EXPECT_EQ(t.lineOf(0), 4);
  EXPECT_EQ(t.lineOf(1), 6);  // as a text editor numbers the lines
  EXPECT_THROW(UseHeaderRow(other, 9), util::Error);
  EXPECT_EQ(FindHeaderRow(other, "payments", "generic", nullptr).value_or(0), 3);
  Table none = ReadTable(write("n.csv", "x\ny\n"));
  EXPECT_EQ(FindHeaderRow(none, "payments", "generic", nullptr), std::nullopt);
}

// A file read a part at a time gives the rows, lines, records, rejects and
// date order of the file read whole, whatever the part size: title lines
// above the header, empty lines, CRLF ends, a quoted field across lines,
// short rows, day-first dates, and identical rows without an id in
// different parts.
TEST_F(ReadTableTest, CsvSourceReadsWhatTheWholeTableHolds) {
  const std::string data =
      "Payments export\r\n\r\nPayee,Ref,Date,Amount\r\n"
      "A,1,03/02/2024,5\r\n\r\nB,2,13/02/2024,6\n"
      "\"C\nline two\",3,2024-02-01,7\nA,1,03/02/2024,5\n,,,\nD,4\nA,1,03/02/2024,5\n"
      "E,5,01/02/2024,x\n";
  const std::string path = write("s.csv", data);
  Table whole = ReadTable(path);
  const std::optional<int> line = FindHeaderRow(whole, "payments", "generic", nullptr);
  ASSERT_EQ(line, 3);
  UseHeaderRow(whole, *line);
  const auto mapping = AutoMap(whole.Headers, "generic").first;
  const DateOrderChoice dates = ChooseDateOrder(whole, mapping.Date, DateOrder::Auto);
  EXPECT_EQ(dates.Order, DateOrder::DayFirst);
  const Result want = Convert(whole, mapping, "payments", "dollars", "IMP", DateOrder::Auto);
  ASSERT_EQ(want.Payments.size(), 5u);
  ASSERT_EQ(want.Rejects.size(), 2u);

  for (const size_t partRows : {1u, 2u, 3u, 100u}) {
    CsvSource src(path, {}, 4);  // a head too short for the data rows
    EXPECT_EQ(FindHeaderRow(src.head(), "payments", "generic", nullptr), line);
    // Also moves the start of the data to just after the header record, which count and the parts
    // then read from.
    ASSERT_TRUE(src.useHeaderRow(*line));
    EXPECT_EQ(src.head().Headers, whole.Headers);
    EXPECT_EQ(src.head().HeaderLine, whole.HeaderLine);
    EXPECT_EQ(src.head().Sha256, whole.Sha256);
    // Must run before dateOrder, which answers from the per-column scans that count fills.
    EXPECT_EQ(src.count(), whole.rowCount());
    const DateOrderChoice got = src.dateOrder(mapping.Date, DateOrder::Auto);
    EXPECT_EQ(got.Order, dates.Order);
    EXPECT_EQ(got.Reason, dates.Reason);

    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;
    Result res;
    std::vector<model::Payment> stored;
    Converter converter(mapping, "payments", "dollars", "IMP", got, res);
    CsvSource::Parts parts = src.rows();
    Table part;
    // Each call clears the part before filling it, so rows and line numbers have to be copied out
    // inside the loop.
    while (parts.next(part, partRows)) {
      ASSERT_LE(part.rowCount(), partRows);
      const auto got = part.copyRows();
      rows.insert(rows.end(), got.begin(), got.end());
      for (size_t i = 0; i < part.rowCount(); ++i) lines.push_back(part.lineOf(i));
      // Chunks shorter than a part split it without changing a record.
      converter.convert(part, 2, [&](Result&& r) {
        EXPECT_LE(r.Payments.size(), 2u);
        stored.insert(stored.end(), r.Payments.begin(), r.Payments.end());
      });
    }
    EXPECT_EQ(rows, whole.copyRows()) << partRows;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], whole.lineOf(i)) << partRows;
    EXPECT_EQ(stored, want.Payments) << partRows;
    EXPECT_EQ(res.Rejects, want.Rejects) << partRows;
    EXPECT_EQ(res.SkippedEmptyRows, want.SkippedEmptyRows) << partRows;
    EXPECT_EQ(res.AmbiguousDates, want.AmbiguousDates) << partRows;
  }
  // A header row that no head record starts on is left to the whole table.
  CsvSource src(path, {}, 4);
  EXPECT_FALSE(src.useHeaderRow(9));
  EXPECT_EQ(src.head().HeaderLine, 1);
  // A malformed record past the head fails the count as it fails the table.
  CsvSource bad(write("bad.csv", "a,b\n1,2\n3,4\n5,6\"\n"), {}, 2);
  try {
    bad.count();
    ADD_FAILURE() << "no error";
  } catch (const util::Error& e) {
    EXPECT_STREQ(e.what(), "parse error on line 4, column 4: bare \" in non-quoted field");
  }
}

TEST_F(ReadTableTest, CsvFailures) {
  // Returns the error's text, or "no error" when the file is read, so that the wording can be
  // compared.
  const auto failure = [](const std::string& path) -> std::string {
    try {
      ReadTable(path);
    } catch (const util::Error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(failure(write("empty.csv", "")), "empty file");
  // Empty lines form no record, so the first read already finds the end of the file.
  EXPECT_EQ(failure(write("blank.csv", "\n\r\n\n")), "empty file");
  // A stray quote anywhere refuses the whole file, naming line and column.
  EXPECT_EQ(failure(write("quote.csv", "Item,Size\nbox,12\"\n")),
            "parse error on line 2, column 7: bare \" in non-quoted field");
  EXPECT_THAT(failure(write("open.csv", "a,b\n\"x,y\n")), HasSubstr("extraneous or missing \""));
  EXPECT_EQ(failure((dir_ / "missing.csv").string()),
            "open " + (dir_ / "missing.csv").string() + ": no such file or directory");
  // Only a name ending in .xlsx (any case) is a workbook.
  EXPECT_THAT(failure(write("REPORT.XLSX", "Date,Amount\n")), Not(HasSubstr("empty")));
  // The last five characters, "a.xls", are not ".xlsx", so the file is read as text.
  EXPECT_EQ(ReadTable(write("data.xls", "Date,Amount\n")).Headers.size(), 2u);
}

TEST_F(ReadTableTest, WorkbookWithSharedAndInlineStrings) {
  const std::string shared =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="4">)"
      R"(<si><t> Date </t></si><si><t>Vendor</t></si><si><r><t>Amo</t></r><r><t>unt</t></r></si>)"
      R"(<si><t>Acme Ltd</t></si></sst>)";
  // Cell C2 is left out and must come back as an empty cell, or the amount would slide under Ref.
  // Row 3 is missing too, so the rows carry numbers 2 and 4.
  const std::string sheet =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="s"><x:v>1</x:v></x:c>)"
      R"(<x:c r="C1" t="inlineStr"><x:is><x:t>Ref</x:t></x:is></x:c><x:c r="D1" t="s"><x:v>2</x:v></x:c></x:row>)"
      R"(<x:row r="2"><x:c r="A2"><x:v>45382</x:v></x:c><x:c r="B2" t="s"><x:v>3</x:v></x:c>)"
      R"(<x:c r="D2"><x:v>1234.5</x:v></x:c></x:row>)"
      R"(<x:row r="4"><x:c r="B4" t="inlineStr"><x:is><x:t>Beta</x:t></x:is></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)";
  const std::string p = workbook(
      "Export.XLSX", {{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", sheet}});
  const Table t = ReadTable(p);
  EXPECT_THAT(t.Headers, ElementsAre("Date", "Vendor", "Ref", "Amount"));
  EXPECT_THAT(t.copyRows(),
              ElementsAre(ElementsAre("45382", "Acme Ltd", "", "1234.5"), ElementsAre("", "Beta")));

  const auto [m, missing] = AutoMap(t.Headers, "generic");
  const Result r = Convert(t, m, "receipts", "dollars", "IMP");
  // Day serial 45382 is 2024-03-31 and 1234.5 dollars are 123450 cents, while the row's id is
  // built from the cell texts as read.
  EXPECT_THAT(r.Receipts,
              ElementsAre(model::Receipt{RowID("IMP", "Acme Ltd", "", "45382", "1234.5"),
                                         "Acme Ltd", "2024-03-31", 123450, ""}));
  EXPECT_THAT(r.Rejects,
              ElementsAre(Reject{4, "date", "", "empty date"}));  // the sheet's row number
}

// A well-formed sheet without rows has to be refused before the table is built, which takes its
// header from the first record.
TEST_F(ReadTableTest, EmptySheet) {
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)";
  const std::string p = workbook("e.xlsx", {{"xl/worksheets/sheet1.xml", sheet}});
  try {
    ReadTable(p);
    ADD_FAILURE() << "accepted";
  } catch (const util::Error& e) {
    EXPECT_STREQ(e.what(), "empty sheet");
  }
}

}  // namespace
}  // namespace qv::imp
