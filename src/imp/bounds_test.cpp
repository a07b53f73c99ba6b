// The bounds of untrusted files, lowered so that small files reach them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "imp/files_test.h"
#include "imp/imp.h"
#include "util/file.h"

namespace qv::imp {
namespace {

namespace fs = std::filesystem;

class BoundsTest : public FileTest {};

// What reading the file whole, and reading it a part at a time, throws.
std::string wholeFailure(const std::string& path) {
  try {
    ReadTable(path);
  } catch (const util::Error& e) {
    return e.what();
  }
  return "no error";
}
std::string streamedFailure(const std::string& path) {
  try {
    CsvSource src(path, {}, 2);
    src.count();
    Table part;
    for (CsvSource::Parts parts = src.rows(); parts.next(part, 100);) {
    }
  } catch (const util::Error& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(BoundsTest, EachBoundRefusesTheFileWithItsSentence) {
  const ScopedBounds lowered(
      {.FileBytes = 200, .FieldBytes = 8, .RecordBytes = 40, .Fields = 6, .TableCells = 20});
  const struct {
    const char* name;
    std::string bytes, whole, streamed;
  } cases[] = {
      {"file", "a,b\n" + std::string(197, 'x'), "file too large: more than 200 bytes", ""},
      {"converted text", "a,b\n" + std::string(70, '\x80') + "\n",
       "file too large: more than 200 bytes of text", ""},
      {"fields", "a,b\n1,2\n" + std::string(20, ',') + "\n",
       "file too large: more than 6 fields in one record (line 3)", ""},
      {"field", "a,b\n1,123456789\n", "file too large: more than 8 bytes in one field (line 2)",
       ""},
      {"quoted field across lines", "a,b\n1,\"1234\n56789\"\n",
       "file too large: more than 8 bytes in one field (line 2)", ""},
      {"record", "a,b\n1,2\n\"1234\n\",\"1234\n\",\"1234\n\",\"1234\n\",\"1234\n\",\"1\"\n",
       "file too large: more than 40 bytes in one record (line 3)", ""},
      {"cells of a table held whole",
       "a,b\n1,2\n3,4\n5,6\n7,8\n9,10\n11,12\n13,14\n15,16\n17,18\n19,20\n",
       "file too large: more than 20 cells", "no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("t.csv", c.bytes);
    EXPECT_EQ(wholeFailure(path), c.whole);
    EXPECT_EQ(streamedFailure(path), c.streamed.empty() ? c.whole : c.streamed);
  }
  // A workbook's archive is held to the file bound before it is opened.
  EXPECT_EQ(wholeFailure(write("t.xlsx", std::string(201, 'x'))),
            "file too large: more than 200 bytes");
  // At the bounds, files are read.
  EXPECT_EQ(wholeFailure(write("t.csv", "a,b,c,d,e,f\n12345678,,,,,\n")), "no error");
}

// The real bound refuses a file by its size before reading a byte of it.
TEST_F(BoundsTest, LargeFileRefusedUnread) {
  const std::string path = (dir_ / "sparse.csv").string();
  write("sparse.csv", "");
  fs::resize_file(path, kMaxFileBytes + 1);
  EXPECT_EQ(wholeFailure(path), "file too large: more than 268,435,456 bytes");
  EXPECT_EQ(streamedFailure(path), "file too large: more than 268,435,456 bytes");
}

// A table held whole costs its text and a few bytes a cell, not a string
// per cell: empty cells were what made a small file take gigabytes.
TEST_F(BoundsTest, TableHoldsItsTextAndAFewBytesACell) {
  std::string data = "a,b,c,d,e,f,g,h,i,j\n";
  for (int i = 0; i < 1000; ++i) data += ",,,,,,,,,\n";
  const Table t = ReadTable(write("e.csv", data));
  ASSERT_EQ(t.rowCount(), 1000u);
  EXPECT_EQ(t.row(999).size(), 10u);
  EXPECT_LT(t.heldBytes(), size_t(10000 * 12));
}

// Parts stop at the cell bound as at the row bound: a wide file's parts hold
// no more than a narrow one's, and together they are the file.
TEST_F(BoundsTest, PartsStopAtTheCellBound) {
  const ScopedBounds lowered({.PartCells = 6});
  const std::string path = write("w.csv", "a,b,c\n1,2,3\n4,5,6\n7,8,9\n10,11,12\n13,14,15\n");
  CsvSource src(path, {}, 2);
  std::vector<size_t> sizes;
  std::vector<std::string> firsts;
  Table part;
  for (CsvSource::Parts parts = src.rows(); parts.next(part, 100);) {
    sizes.push_back(part.rowCount());
    for (size_t i = 0; i < part.rowCount(); ++i) firsts.emplace_back(part.row(i)[0]);
  }
  EXPECT_THAT(sizes, ::testing::ElementsAre(2u, 2u, 1u));
  EXPECT_THAT(firsts, ::testing::ElementsAre("1", "4", "7", "10", "13"));
}

// Past the rejects kept, rows are counted only, whole or a part at a time.
TEST_F(BoundsTest, RejectsPastTheFirstAreCounted) {
  const ScopedBounds lowered({.RejectsKept = 3});
  std::string data = "Date,Payee,Ref,Amount\n";
  for (int i = 0; i < 7; ++i)
    data += "2024-01-01,A," + std::to_string(i) + (i == 5 ? ",5\n" : ",bad\n");
  const std::string path = write("r.csv", data);
  const Table t = ReadTable(path);
  const Mapping m = AutoMap(t.Headers, "generic").first;
  const Result whole = Convert(t, m, "payments", "dollars", "IMP");
  EXPECT_EQ(whole.Payments.size(), 1u);
  ASSERT_EQ(whole.Rejects.size(), 3u);
  EXPECT_EQ(whole.Rejects[2].Row, 4);
  EXPECT_EQ(whole.MoreRejects, 3);
  EXPECT_EQ(whole.Rejected(), 6);

  CsvSource src(path, {}, 2);
  Result res;
  Converter converter(m, "payments", "dollars", "IMP", {}, res);
  Table part;
  for (CsvSource::Parts parts = src.rows(); parts.next(part, 2);)
    converter.convert(part, part.rowCount(), [](Result&&) {});
  EXPECT_EQ(res.Rejects, whole.Rejects);
  EXPECT_EQ(res.MoreRejects, whole.MoreRejects);
}

}  // namespace
}  // namespace qv::imp
