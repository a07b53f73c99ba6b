/*
 * Pins the exact results of the util helpers, from quoting, JSON and CSV text to dates, error
 * kinds and mapped files. Expected texts are mostly compared whole, so a change of spacing,
 * wording or key order in a helper shows up here as a failure. The tests share no state and can
 * run in any order. The file test works in a temporary directory of its own, and the check test
 * expects different results depending on whether QV_DCHECK_ON is defined.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "util/check.h"
#include "util/csv.h"
#include "util/date.h"
#include "util/error.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"
#include "util/version.h"

using namespace qv::util;
using namespace std::chrono_literals;

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                        // truncated sequence
      {"\xc2\xa0|\xc2\x85", R"("\u00a0|\u0085")"},  // no-break space, C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbfx", R"("\ufeffx")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// The unit is the largest that the value reaches: 999999999ns is one nanosecond short of a second
// and so stays in ms. Once hours appear, the minutes and seconds are written even when they are
// zero, as in 1h0m0s.
TEST(Duration, MatchesGoDurationString) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {950ns, "950ns"},
      {1500ns, "1.5µs"},
      {1000ns, "1µs"},
      {12345600ns, "12.3456ms"},
      {1500ms, "1.5s"},
      {2min + 3500ms, "2m3.5s"},
      {1h + 2min + 3s, "1h2m3s"},
      {1h, "1h0m0s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(999999999), "999.999999ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration(c.d), c.want);
}

TEST(GoText, MapsAndLists) {
  EXPECT_EQ(mapText({}), "map[]");
  // The entries are given out of order on purpose: the text must list them by key, whatever order
  // they came in.
  EXPECT_EQ(mapText({{"INV_EXACT", 4}, {"AMT_EXACT", 12}, {"DATE_SAME_DAY", 9}}),
            "map[AMT_EXACT:12 DATE_SAME_DAY:9 INV_EXACT:4]");
  EXPECT_EQ(listText({}), "[]");
  EXPECT_EQ(listText({"a", "b"}), "[a b]");
}

TEST(Json, EscapesLikeTheSystem) {
  Json j = Json::object();
  j["t"] = std::string("<b>&\xe2\x80\xa8\xe2\x80\xa9\x01\n\"\\\xff");
  j["n"] = nullptr;
  j["e"] = Json::array();
  j["o"] = Json::object();
  j["i"] = -5;
  j["f"] = 0.5;
  // The keys are expected in the order they were added, not sorted, so the JSON type must keep
  // insertion order.
  EXPECT_EQ(
      toJSON(j),
      R"({"t":"\u003cb\u003e\u0026\u2028\u2029\u0001\n\"\\\ufffd","n":null,"e":[],"o":{},"i":-5,"f":0.5})");
}

TEST(Json, IndentsWithOneBlank) {
  Json j = Json::object();
  j["groups"] = Json::array({Json::array({"a", "b"})});
  j["pairs"] = Json::array();
  // Each level adds one blank, but an empty array stays on its key's line as [] and does not open
  // a level.
  EXPECT_EQ(toJSONIndent(j),
            "{\n \"groups\": [\n  [\n   \"a\",\n   \"b\"\n  ]\n ],\n \"pairs\": []\n}");
  EXPECT_EQ(toJSONIndent(Json::object({{"groups", nullptr}})), "{\n \"groups\": null\n}");
}

TEST(Json, FloatsAsGoWritesThem) {
  // A whole number is written without a decimal point. Exponents appear for very large and very
  // small values, and are not padded: 1e-7, not 1e-07.
  EXPECT_EQ(toJSON(Json(1.0)), "1");
  EXPECT_EQ(toJSON(Json(0.1)), "0.1");
  EXPECT_EQ(toJSON(Json(1e21)), "1e+21");
  EXPECT_EQ(toJSON(Json(1e-7)), "1e-7");
  EXPECT_EQ(toJSON(Json(123456.75)), "123456.75");
}

TEST(Dates, StrictFormAndDayNumbers) {
  // Day numbers count from 1970-01-01 as 0, so earlier dates are negative and a valid result may
  // be 0. Callers must test the optional itself, not its value.
  EXPECT_EQ(parseDate("1970-01-01"), 0);
  EXPECT_EQ(parseDate("2024-03-31"), 19813);
  EXPECT_EQ(parseDate("1969-12-31"), -1);
  for (const char* bad : {"2024-02-30", "2023-02-29", "2024-3-31", "2024/03/31", " 2024-03-31",
                          "2024-03-31x", "2024-13-01", "2024-00-10", ""})
    EXPECT_FALSE(parseDate(bad)) << bad;
  EXPECT_EQ(parseDate("2024-02-29"), parseDate("2024-02-28").value() + 1);
  EXPECT_EQ(parseDate("0000-03-01"), -719468);
  // dayNumber has no way to report failure: bad text gives 0, the same number parseDate gives for
  // 1970-01-01.
  for (const char* bad : {"24-03-31", "2024-03-31 ", "+024-01-01", "2024-0a-01", "1900-02-29"})
    EXPECT_EQ(dayNumber(bad), 0) << bad;
  EXPECT_EQ(dayNumber("2024-03-31"), 19813);
  // Every calendar check and day count agrees with the standard calendar, in
  // every year it reads.
  char text[] = "0000-00-00";
  // Months 0 and 13 and days 0 and 32 lie just outside the calendar, while 28 to 31 cover every
  // month end, leap years included. Days 2 to 27 are left out to keep the loop at 980,000 dates.
  for (int y = 0; y <= 9999; ++y) {
    for (unsigned m = 0; m <= 13; ++m) {
      for (unsigned d : {0u, 1u, 28u, 29u, 30u, 31u, 32u}) {
        // The widths keep the text at ten characters plus the terminator, which is exactly the
        // size of the buffer.
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
        // An impossible date can be built here without error; ok() then tells whether it exists,
        // and parseDate must agree.
        const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                              std::chrono::day{d}};
        const std::optional<int64_t> got = parseDate(text);
        ASSERT_EQ(got.has_value(), ymd.ok()) << text;
        if (got) {
          ASSERT_EQ(*got, daysFromCivil(y, m, d)) << text;
        }
      }
    }
  }
  EXPECT_EQ(formatDate(19813), "2024-03-31");
  EXPECT_EQ(formatDate(-1), "1969-12-31");
  // The day of the month is carried over and any excess runs into the next month: 31 January plus
  // one month is 31 February, and as February 2024 has 29 days, that is 2 March.
  EXPECT_EQ(formatDate(addMonths(*parseDate("2024-01-31"), 1)), "2024-03-02");
  EXPECT_EQ(formatDate(addMonths(*parseDate("2024-11-15"), 3)), "2025-02-15");
  EXPECT_EQ(formatDate(addMonths(*parseDate("2024-01-15"), -2)), "2023-11-15");
}

TEST(Csv, CorpusDialect) {
  CsvOptions o;
  // One text covers a CRLF line end, doubled quotes, a comma and a line break inside quotes, and a
  // blank line. The blank line gives no record, hence three records and not four.
  auto recs = readCsv("id,vendor\r\n1,\"Acme, \"\"Inc\"\"\"\n\n2,\"multi\nline\"\n", o);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1][1], "Acme, \"Inc\"");
  EXPECT_EQ(recs[2][1], "multi\nline");
  EXPECT_THROW(readCsv("a,b\n1\n", o), Error);
  try {
    // The first read has two fields in every record and must pass. Only the second, whose third
    // line has three fields, may raise the message checked below.
    readCsv("a,b\n1,2\n3,x\n", o);
    readCsv("a,b\n1,2\n3,4,5\n", o);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "record on line 3: wrong number of fields");
  }
  EXPECT_TRUE(readCsv("", o).empty());
}

TEST(Csv, ImportDialectAndErrors) {
  CsvOptions o{.trimLeadingSpace = true, .sameFieldCount = false};
  auto recs = readCsv("  Vendor ,Amount\n#note\n  a , \"q\"\n", o);
  ASSERT_EQ(recs.size(), 3u);
  // Only leading blanks are trimmed, so the one after Vendor stays.
  EXPECT_EQ(recs[0][0], "Vendor ");
  // A # has no special meaning and the line is read as data. It has one field between records of
  // two, which sameFieldCount = false allows.
  EXPECT_EQ(recs[1], (CsvRecord{"#note"}));
  struct Bad {
    std::string data, msg;
  } bad[] = {
      {"a,b\nsize,12\"\n", "parse error on line 2, column 8: bare \" in non-quoted field"},
      {"a,\"b\"x\n", "parse error on line 1, column 6: extraneous or missing \" in quoted field"},
      {"a\n\"open\nstill open",
       "record on line 2; parse error on line 3, column 11: extraneous or missing \" in quoted "
       "field"},
  };
  for (const auto& b : bad) {
    try {
      readCsv(b.data, o);
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << b.data;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), b.msg);
    }
  }
}

// Each bound refuses the record that passes it, naming the bound and the
// record's line; text at a bound is read.
TEST(Csv, BoundsRefuseWhileReading) {
  const CsvOptions o{.trimLeadingSpace = true,
                     .sameFieldCount = false,
                     .maxFields = 3,
                     .maxFieldBytes = 4,
                     .maxRecordBytes = 12};
  EXPECT_EQ(readCsv("a,b,c\nabcd\nab,\"a\nb\"\n", o).size(), 3u);
  // The line named is the one where the record starts, even when a quoted field runs on. In the
  // fifth case each field holds only 3 bytes, and the three with their commas make 11, so the
  // bound of 12 is passed only because the quotes count too. The last case breaks both byte
  // bounds, and the record's is the one reported.
  struct Bad {
    std::string data, msg;
  } bad[] = {
      {"a,b\n,,,\n", "file too large: more than 3 fields in one record (line 2)"},
      {"a\n\nabcde\n", "file too large: more than 4 bytes in one field (line 3)"},
      {"\"abc\ndef\"\n", "file too large: more than 4 bytes in one field (line 1)"},
      {"\"abcde\"\n", "file too large: more than 4 bytes in one field (line 1)"},
      {"a\n\"\n  \",\"\n  \",\"\n  \"\n",
       "file too large: more than 12 bytes in one record (line 2)"},
      {"1234567890123\n", "file too large: more than 12 bytes in one record (line 1)"},
  };
  for (const auto& b : bad) {
    try {
      readCsv(b.data, o);
      ADD_FAILURE() << b.data;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), b.msg) << b.data;
    }
  }
  EXPECT_EQ(groupedDigits(0), "0");
  EXPECT_EQ(groupedDigits(999), "999");
  EXPECT_EQ(groupedDigits(1048576), "1,048,576");
}

TEST(Csv, WriterQuotesOnlyWhenNeeded) {
  std::string out;
  writeCsvRecord(out, {"plain", "", "a,b", "say \"x\"", " lead", "cr\r", "x y"});
  EXPECT_EQ(out, "plain,,\"a,b\",\"say \"\"x\"\"\",\" lead\",\"cr\r\",x y\n");
  // Reading the line back with default options must return the same fields, including the leading
  // blank and the carriage return that the quotes protect.
  auto back = readCsv(out, CsvOptions{});
  EXPECT_EQ(back[0], (CsvRecord{"plain", "", "a,b", "say \"x\"", " lead", "cr\r", "x y"}));
}

TEST(UserText, OnlyOurOwnSentencesReachUsers) {
  EXPECT_EQ(UserText(Error("no company named X")), "no company named X");
  // Running out of memory and asking a container for an impossible length give users the same
  // sentence; the library's own text is dropped.
  EXPECT_EQ(UserText(std::bad_alloc()), "out of memory");
  EXPECT_EQ(UserText(std::length_error("vector::_M_realloc_insert")), "out of memory");
  try {
    (void)Json::parse(R"({"files": 3})").at("files").get<std::string>();
    FAIL() << "no type error";
  } catch (const std::exception& e) {
    // The JSON library's message would expose internals, so a foreign exception is reduced to a
    // fixed phrase. The same reduction must happen when rethrowWith adds its context in front.
    EXPECT_EQ(UserText(e), "internal error");
    try {
      rethrowWith("manifest.json", e);
    } catch (const Error& wrapped) {
      EXPECT_STREQ(wrapped.what(), "manifest.json: internal error");
    }
  }
}

// The kind travels with the text through every layer that adds context, so
// the status a user gets follows from what failed, not from where it was caught.
TEST(ErrorKind, FollowsTheFailureThroughWrapping) {
  // An Error built without a kind counts as Internal, and so does any exception that is not an
  // Error, like the out_of_range below.
  EXPECT_EQ(KindOf(Error("unclassed")), ErrorKind::Internal);
  EXPECT_EQ(KindOf(std::out_of_range("vector")), ErrorKind::Internal);
  for (const ErrorKind kind : {ErrorKind::Input, ErrorKind::Store, ErrorKind::File}) {
    try {
      rethrowWith("outer", Error("inner", kind));
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "outer: inner");
      EXPECT_EQ(e.kind(), kind);
    }
  }
  try {
    rethrowWith("manifest.json", std::bad_alloc());
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
  }
  // The file system's failures say so, whichever call met them.
  const std::string missing = "/nonexistent-qv-dir/x";
  // The directory itself does not exist, so the write fails as well instead of creating the file.
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { readFile(missing); }, [&] { writeFile(missing, "x", 0644); },
           [&] { FileBytes::read(missing); }}) {
    try {
      attempt();
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::File) << e.what();
    }
  }
}

TEST(Numbers, ParseInt64) {
  EXPECT_EQ(parseInt64("-500"), -500);
  EXPECT_EQ(parseInt64("+7"), 7);
  EXPECT_FALSE(parseInt64("12.50"));
  EXPECT_FALSE(parseInt64(" 5"));
  EXPECT_FALSE(parseInt64("-"));
  bool over = false;
  // Overflow is not a parse failure: the value is clamped to the nearest limit and the flag is
  // set.
  EXPECT_EQ(parseInt64("99999999999999999999", &over), INT64_MAX);
  EXPECT_TRUE(over);
  // The flag is still true from the call before, so this also proves that a number that fits
  // resets it. INT64_MIN itself fits; one less is clamped.
  EXPECT_EQ(parseInt64("-9223372036854775808", &over), INT64_MIN);
  EXPECT_FALSE(over);
  EXPECT_EQ(parseInt64("-9223372036854775809", &over), INT64_MIN);
  EXPECT_TRUE(over);
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  // The two leading bytes are a no-break space, which counts as space. The byte order mark in the
  // next case does not, and stays.
  EXPECT_EQ(trimSpace("\xc2\xa0 Vendor \t"), "Vendor");
  EXPECT_EQ(trimSpace("\xef\xbb\xbfVendor"), "\xef\xbb\xbfVendor");
  EXPECT_EQ(trimSpace("   "), "");
}

// A mapped file reads the same before and after its pages are given back;
// files that cannot be mapped are read whole, with the readers' errors.
TEST(FileBytes, MapsGivesBackAndReadsAgain) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-bytes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string text;
  // At least 20603 bytes: five full pages of 4096 and a partly filled sixth, so releasing also
  // meets a last page that the file does not fill.
  for (int i = 0; text.size() < 5 * 4096 + 123; ++i) text += "line " + std::to_string(i) + "\n";
  writeFile((dir / "f.csv").string(), text, 0644);
  writeFile((dir / "empty.csv").string(), "", 0644);

  FileBytes f = FileBytes::read((dir / "f.csv").string());
  ASSERT_EQ(f.view(), text);
  const char* begin = f.view().data();
  const char* end = begin + f.view().size();
  // Ownership goes by address, not content: text holds the same bytes but lies elsewhere in
  // memory.
  EXPECT_TRUE(f.holds(begin + 7));
  EXPECT_FALSE(f.holds(text.data()));
  // Neither end is on a page boundary. Between offsets 4103 and 12295 just one whole page fits,
  // 8192 to 12288, and the text around it must stay readable.
  f.release(begin + 4096 + 7, begin + 3 * 4096 + 7);
  f.release(begin + 5, begin + 100);                  // within one page: nothing
  f.release(text.data(), text.data() + text.size());  // not its text: ignored
  EXPECT_EQ(f.view(), text);
  f.release(begin, end);
  EXPECT_EQ(f.view(), text);  // read again, page by page
  f.release(begin, end);
  // The move happens while the pages are given back, so the new owner has to be able to read them
  // in again. The old one is left with an empty view.
  FileBytes moved = std::move(f);
  EXPECT_EQ(moved.view(), text);
  EXPECT_TRUE(f.view().empty());

  // A mapping cannot have length zero, so an empty file must be handled apart from the others and
  // still give an empty text.
  EXPECT_EQ(FileBytes::read((dir / "empty.csv").string()).view(), "");
  // Not a regular file of known size: read whole all the same.
  EXPECT_NE(FileBytes::read("/proc/self/status").view().find("Name:"), std::string_view::npos);
  // Returns an empty string when the read succeeds, so an unexpected success fails the comparison
  // with the message.
  const auto errorOf = [](const std::string& path) {
    try {
      FileBytes::read(path);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(errorOf((dir / "none.csv").string()),
            "open " + (dir / "none.csv").string() + ": no such file or directory");
  // A directory can be opened but not read, which is why this message begins with read and the one
  // above with open.
  EXPECT_EQ(errorOf(dir.string()), "read " + dir.string() + ": is a directory");
  // Removed last, because the directory itself is the input of the check above.
  std::filesystem::remove_all(dir);
}

// Checks cost nothing in release builds: their condition is not even evaluated.
TEST(Check, OnlyInDebugAndSanitizerBuilds) {
  int evaluated = 0;
  // The increment shows whether the condition ran: if it did, the count is 1 and the check also
  // holds.
  QV_DCHECK(++evaluated == 1);
#ifdef QV_DCHECK_ON
  EXPECT_EQ(evaluated, 1);
  // The death check runs in a child process and matches what it prints, so the abort does not end
  // the test run. Index 0 is already out of range for an empty string.
  EXPECT_DEATH(decodeRune("", 0), "check failed: i < s.size\\(\\)");
#else
  EXPECT_EQ(evaluated, 0);
#endif
}

// The build wrote the release number in: a missing or unsubstituted value
// would print "Quarvel " alone in every banner.
TEST(Version, IsTheReleaseNumber) {
  // The whole text must match, so an empty value, a prefix or a suffix fails as well.
  EXPECT_TRUE(std::regex_match(kVersion, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << kVersion;
}
