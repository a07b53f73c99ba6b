/*
 * Pins what ParseAmount and ParseDate accept, what they make of it and the exact message when they
 * refuse. Amounts come out as signed 64-bit cents, dates as year-month-day text with a flag for an
 * unclear day and month order. Accepted and refused inputs sit in separate tables, several of them
 * on either side of the same limit, so a loosened rule tends to fail in one table or the other.
 */
#include <gtest/gtest.h>

#include "imp/imp.h"

#include "util/text.h"

namespace qv::imp {
namespace {

// The unit says how to read the number and the result is in cents either way: "1234" gives 123400
// as dollars and 1234 as cents.
struct AmountCase {
  std::string in, unit;
  // Halves round away from zero, so 12.5 cents gives 13 and a bracketed 0.5 gives -1.
  int64_t cents;
};

// Many rows settle what a comma means. Two digits after a lone comma make it a decimal mark, so
// "12,50" is 1250 cents; with one or three digits it is a separator, so "12,5" reads as 125 and
// gives 12500. After dots used for grouping, a comma is the decimal mark even with one digit
// behind it.
TEST(ParseAmount, AcceptedForms) {
  const AmountCase cases[] = {
      {"$1,234.56", "dollars", 123456},
      {"(1,234.56)", "dollars", -123456},
      {"-$12.50", "dollars", -1250},
      {"$-12.50", "dollars", -1250},
      {"(-5)", "dollars", -500},  // signs do not cancel
      {"EUR 1.234,56", "dollars", 123456},
      {"1.234.567,8", "dollars", 123456780},
      {"12,50", "dollars", 1250},
      {"1,234", "dollars", 123400},
      {"1,234,567", "dollars", 123456700},
      {"12,5", "dollars", 12500},
      {"+7", "dollars", 700},
      {"1e3", "dollars", 100000},  // scientific notation reads as the number it writes
      {"1.2E+3", "dollars", 120000},
      {"4.5e-3", "dollars", 0},
      {"-2.5E2 USD", "dollars", -25000},
      {"1EUR", "dollars", 100},
      {"$(250.00)", "dollars", -25000},  // parentheses inside a currency sign or code
      {"USD (250.00)", "dollars", -25000},
      {"(1,234.56) EUR", "dollars", -123456},
      {"1234.56-", "dollars", -123456},  // trailing minus
      {"1.234,56-", "dollars", -123456},
      {"CR 100.00", "dollars", -10000},  // credit marker before or after
      {"100.00cr", "dollars", -10000},
      {"(100.00) CR", "dollars", -10000},
      {"DR 100.00", "dollars", 10000},
      {"CRC 100", "dollars", 10000},  // a currency code is no credit marker
      {"1.5e2", "cents", 150},
      {"  19.99\t", "dollars", 1999},
      {"0.29", "dollars", 29},
      {"1.005", "dollars", 100},  // 1.005 * 100 is just below 100.5
      {"2.675", "dollars", 268},
      {"5.", "dollars", 500},
      {".5", "dollars", 50},
      {"1'234.50 CHF", "dollars", 123450},
      {"90,000,000,000,000,000.00", "dollars", 9000000000000000000},
      {"1234", "cents", 1234},
      {"1,234.4", "cents", 1234},
      {"12.5", "cents", 13},
      {"(0.5)", "cents", -1},
      {"1234", "Cents", 123400},  // only the exact word means cents
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " / " + c.unit);
    EXPECT_EQ(ParseAmount(c.in, c.unit), c.cents);
  }
}

// The two 18-digit inputs would need 10^19 cents, above the 64-bit limit of about 9.22 * 10^18;
// the accepted table holds a value just inside it, 9 * 10^18.
TEST(ParseAmount, RefusedForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty amount"},
      {" \u00a0 ", "empty amount"},
      {"USD", "no digits in amount \"USD\""},
      {"\tUSD", "no digits in amount \"\\tUSD\""},  // quoted as passed in
      {"-", "no digits in amount \"-\""},
      {"()", "no digits in amount \"()\""},
      {"1-2-", "unparseable amount \"1-2-\""},
      {"1e999", "unparseable amount \"1e999\""},
      {"1-2", "unparseable amount \"1-2\""},
      {"1.2.3", "unparseable amount \"1.2.3\""},
      {".", "unparseable amount \".\""},
      {"$,", "unparseable amount \"$,\""},
      {"--5x-", "unparseable amount \"--5x-\""},
      // Beyond 64-bit cents, and beyond the double range.
      {"100000000000000000", "unparseable amount \"100000000000000000\""},
      {"-100000000000000000", "unparseable amount \"-100000000000000000\""},
      {std::string("1") + std::string(400, '0'),
       "unparseable amount \"1" + std::string(400, '0') + "\""},
  };
  for (const auto& [in, msg] : cases) {
    SCOPED_TRACE(in);
    try {
      // Returning at all is the failure; the line after it records that and the loop moves on to
      // the next input.
      ParseAmount(in, "dollars");
      ADD_FAILURE() << "accepted";
    } catch (const util::Error& e) {
      EXPECT_EQ(e.what(), msg);
    }
  }
}

// Slash forms are read month first, and day first only when that fails, as with 13/04. Two-digit
// years turn at 69: 69 means 1969 and 68 means 2068. Day numbers pass between 20001 and 59999, and
// a fraction or a zone offset does not move the day.
TEST(ParseDate, AcceptedForms) {
  const struct {
    std::string in, date;
    // True when a slash date with a four-digit year reads validly both ways and the readings
    // differ: 03/04 is ambiguous, 04/04 and 03/13 are not. The two-digit-year rows expect false
    // even for 03/04.
    bool ambiguous;
  } cases[] = {
      {"45382", "2024-03-31", false},
      {"20001", "1954-10-04", false},
      {"59999", "2064-04-07", false},
      {"2024-03-31", "2024-03-31", false},
      {" 2024/03/31 ", "2024-03-31", false},
      {"03/31/2024", "2024-03-31", false},
      {"Mar 31, 2024", "2024-03-31", false},
      {"mar 5, 2024", "2024-03-05", false},
      {"31 Mar 2024", "2024-03-31", false},
      {"5 SEP 2024", "2024-09-05", false},
      {"March 31, 2024", "2024-03-31", false},
      {"september 5, 2024", "2024-09-05", false},
      {"29 Feb 2024", "2024-02-29", false},
      {"2024-03-31 14:05:09", "2024-03-31", false},
      {"2024-03-31 4:05:09.123456789123", "2024-03-31", false},
      {"2024-03-31 23:59:59,5", "2024-03-31", false},
      {"03/04/2024", "2024-03-04", true},
      {"03/13/2024", "2024-03-13", false},
      {"04/04/2024", "2024-04-04", false},
      {"12/01/2024", "2024-12-01", true},
      {"13/04/2024", "2024-04-13", false},  // day first, the last resort
      {"31/12/2024", "2024-12-31", false},
      {"03/04/24", "2024-03-04", false},
      {"12/31/69", "1969-12-31", false},
      {"01/01/68", "2068-01-01", false},
      {"3/31/24", "2024-03-31", false},
      {"3/4/2024", "2024-03-04", true},
      {"31/3/2024", "2024-03-31", false},
      {"31.03.2024", "2024-03-31", false},
      {"1.3.2024", "2024-03-01", false},
      {"31-Mar-2024", "2024-03-31", false},
      {"31-mar-24", "2024-03-31", false},
      {"2024-03-31T14:30:00", "2024-03-31", false},
      {"2024-03-31T14:30:00Z", "2024-03-31", false},
      {"2024-03-31T23:30:00.250-05:00", "2024-03-31", false},  // the date as written
      {"2024-03-31T14:30+0200", "2024-03-31", false},
      {"20240331", "2024-03-31", false},
      {"45357.604166666664", "2024-03-06", false},  // the time of day is dropped
      {"45000.5", "2023-03-15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const ParsedDate d = ParseDate(c.in);
    EXPECT_EQ(d.Date, c.date);
    EXPECT_EQ(d.Ambiguous, c.ambiguous);
  }
}

TEST(ParseDate, RefusedForms) {
  // EXPECT_THROW checks only the type, so the inner try checks the message first.
  EXPECT_THROW(
      {
        try {
          ParseDate("  ");
        } catch (const util::Error& e) {
          EXPECT_STREQ(e.what(), "empty date");
          // Passes the exception on to EXPECT_THROW, which would otherwise report that nothing was
          // thrown.
          throw;
        }
      },
      util::Error);
  // Near misses of accepted forms: a full month name after the day, no blank after the comma, a
  // one-digit month in the dashed form. 20000 and 60000 lie just outside the day-number range.
  const std::string cases[] = {
      "31 March 2024",
      "02/30/2024",
      "2024-04-31",
      "29 Feb 2023",
      "20000",
      "60000",
      "2024",
      "13/13/2024",
      "Mar 31,2024",
      "2024-03-31 24:00:00",
      "2024-3-31",
      "Sept 5, 2024",
      "2024-03-31 14:05:09.",
      "00/10/2024",
      "31.13.2024",
      "20241331",
      "60000.5",
      "45000.5.1",
      "2024-03-31T25:00",
      "31-Foo-2024",
      // A day number is plain decimal: no separators, exponents, bases or signs.
      "45_000",
      "0xAFC8p0",
      "45e3",
      "4.5e4",
      "+45000",
      "-45000",
      "inf",
      "0x1p15",
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(in);
    try {
      ParseDate(in);
      ADD_FAILURE() << "accepted";
    } catch (const util::Error& e) {
      // The message quotes the input through util::quote, the same way for every refusal except
      // blank input, which has its own text above.
      EXPECT_EQ(e.what(), "unparseable date " + util::quote(in));
    }
  }
}

}  // namespace
}  // namespace qv::imp
