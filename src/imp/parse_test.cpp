#include <gtest/gtest.h>

#include "imp/imp.h"

#include "util/text.h"

namespace qv::imp {
namespace {

struct AmountCase {
  std::string in, unit;
  int64_t cents;
};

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
      {"1e3", "dollars", 1300},  // letters are dropped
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

TEST(ParseAmount, RefusedForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty amount"},
      {" \u00a0 ", "empty amount"},
      {"USD", "no digits in amount \"USD\""},
      {"\tUSD", "no digits in amount \"\\tUSD\""},  // quoted as passed in
      {"-", "no digits in amount \"-\""},
      {"()", "no digits in amount \"()\""},
      {"12.50-", "unparseable amount \"12.50-\""},
      {"1-2", "unparseable amount \"1-2\""},
      {"1.2.3", "unparseable amount \"1.2.3\""},
      {".", "unparseable amount \".\""},
      {"$,", "unparseable amount \"$,\""},
      {"--5x-", "unparseable amount \"--5x-\""},
      // Beyond 64-bit cents, and beyond the double range.
      {"100000000000000000", "unparseable amount \"100000000000000000\""},
      {"-100000000000000000", "unparseable amount \"-100000000000000000\""},
      {std::string("1") + std::string(400, '0'), "unparseable amount \"1" + std::string(400, '0') + "\""},
  };
  for (const auto& [in, msg] : cases) {
    SCOPED_TRACE(in);
    try {
      ParseAmount(in, "dollars");
      ADD_FAILURE() << "accepted";
    } catch (const util::Error& e) {
      EXPECT_EQ(e.what(), msg);
    }
  }
}

TEST(ParseDate, AcceptedForms) {
  const struct {
    std::string in, date;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const ParsedDate d = ParseDate(c.in);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.ambiguous, c.ambiguous);
  }
}

TEST(ParseDate, RefusedForms) {
  EXPECT_THROW(
      {
        try {
          ParseDate("  ");
        } catch (const util::Error& e) {
          EXPECT_STREQ(e.what(), "empty date");
          throw;
        }
      },
      util::Error);
  const std::string cases[] = {
      "3/4/2024",   "31.03.2024",  "2024-03-31T00:00:00", "31 March 2024", "02/30/2024",
      "2024-04-31", "29 Feb 2023", "20000",               "60000",         "2024",
      "45000.5",    "13/13/2024",  "Mar 31,2024",         "2024-03-31 24:00:00",
      "2024-3-31",  "Sept 5, 2024", "2024-03-31 14:05:09.", "00/10/2024",
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(in);
    try {
      ParseDate(in);
      ADD_FAILURE() << "accepted";
    } catch (const util::Error& e) {
      EXPECT_EQ(e.what(), "unparseable date " + util::quote(in));
    }
  }
}

}  // namespace
}  // namespace qv::imp
