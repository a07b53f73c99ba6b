#include "norm/norm.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::norm {
namespace {

TEST(CanonVendor, Examples) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Acme Widgets, Inc.", "ACME WIDGETS"},
      {"Widgets Acme", "ACME WIDGETS"},
      {"The A.B.C. Company Ltd", "ABC"},
      {"Müller & Söhne GmbH", "AND MULLER SOHNE"},
      {"AT&T", "AND AT T"},
      {"O'Brien Supply Co.", "BRIEN O SUPPLY"},
      {"ÉCOLE SA", "COLE"},
      {"The Company Ltd", ""},
      {"", ""},
      {"A B C", "ABC"},
      {"J & J Cleaning", "AND CLEANING J J"},
      // Folded before upper-casing, so lower-case accents survive as letters.
      {"Société Générale SA", "GENERALE SOCIETE"},
      {"ÉCOLE", "COLE"},
      // Legal forms go wherever they stand; equal tokens stay side by side.
      {"Ltd Acme Ltd acme", "ACME ACME"},
      // Folds spelled with two letters, and a merged single-letter run.
      {"æ œ ß x", "AE OE SS X"},
      {"a b Zeta c d", "AB CD ZETA"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonVendor(c.in), c.want) << c.in;
}

TEST(CanonVendor, NonAsciiCaseMappingAndInvalidBytes) {
  // Dotless i is in the fold table; long s upper-cases to S; other scripts,
  // upper-case accents and invalid bytes all become blanks.
  EXPECT_EQ(CanonVendor("\xC4\xB1nk"), "INK");
  EXPECT_EQ(CanonVendor("ga\xC5\xBFworks"), "GASWORKS");
  EXPECT_EQ(CanonVendor("Ωmega Ünited"), "MEGA NITED");
  EXPECT_EQ(CanonVendor("Ac\xFFme"), "AC ME");
  EXPECT_EQ(CanonVendor("\xE2\x82"), "");
}

TEST(NormInv, Examples) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"inv-000123", "INV123"},
      {"PO 0042", "PO42"},
      {"00045", "45"},
      {"000", "0"},
      {"INV-12A", "INV12A"},
      {"", ""},
      {"Bill#7", "BILL7"},
      {"ab-c", "ABC"},
      {"INV-0120", "INV120"},
      // No folding here: accented letters are dropped, the two non-ASCII
      // letters that upper-case into ASCII are kept.
      {"fé-01", "F1"},
      {"\xC4\xB1"
       "d-9",
       "ID9"},
      {"\xC5\xBF"
       "x\xFF"
       "2",
       "SX2"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormInv(c.in), c.want) << c.in;
  // Longer than the on-stack buffer.
  EXPECT_EQ(NormInv(std::string(70, 'a') + "-0070"), std::string(70, 'A') + "70");
}

TEST(TrailingSeq, Examples) {
  const struct {
    std::string in, prefix;
    int64_t num;
    bool found;
  } cases[] = {
      {"INV1042", "INV", 1042, true},
      {"INV0", "INV", 0, true},
      {"0007", "", 7, true},
      {"12A", "12A", 0, false},
      {"", "", 0, false},
      {"X99999999999999999999", "X99999999999999999999", 0, false},
      {"9223372036854775807", "", INT64_MAX, true},
      {"A9223372036854775808", "A9223372036854775808", 0, false},
      {"B0000000000000000000000042", "B", 42, true},
  };
  for (const auto& c : cases) {
    const Seq s = TrailingSeq(c.in);
    EXPECT_EQ(s.Prefix, c.prefix) << c.in;
    EXPECT_EQ(s.Num, c.num) << c.in;
    EXPECT_EQ(s.Found, c.found) << c.in;
  }
}

TEST(Levenshtein, Examples) {
  const struct {
    std::string a, b;
    int want;
  } cases[] = {
      {"INV1234", "INV1243", 1},
      {"INV1000", "INV1001", 1},
      {"INV1234", "INV12345", 1},
      {"CA", "ABC", 3},
      {"ABCD", "ACBD", 1},
      {"", "ABC", 3},
      {"ABC", "", 3},
      {"", "", 0},
      {"SAME", "SAME", 0},
      {"é", "e", 2},  // bytes, not characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(Levenshtein(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
  // Longer than the on-stack rows.
  const std::string longA(100, 'x');
  std::string longB = longA;
  longB[50] = 'y';
  longB += "zz";
  EXPECT_EQ(Levenshtein(longA, longB), 3);
}

TEST(TokenJaccard, Examples) {
  EXPECT_DOUBLE_EQ(TokenJaccard("ACME WIDGETS", "ACME TOOLS"), 1.0 / 3);
  EXPECT_DOUBLE_EQ(TokenJaccard("ACME", "ACME WIDGETS"), 0.5);
  EXPECT_EQ(TokenJaccard("", ""), 0);
  EXPECT_EQ(TokenJaccard("A A", "A"), 1);
  EXPECT_EQ(TokenJaccard("  A\t B\n", "B A"), 1);
  EXPECT_EQ(TokenJaccard("ACME", "BOLT WIDGETS"), 0);
  // Many tokens (beyond the on-stack lists).
  std::string a, b;
  for (int i = 0; i < 30; ++i) {
    a += "T" + std::to_string(i) + " ";
    if (i % 2 == 0) b += "T" + std::to_string(i) + " ";
  }
  EXPECT_DOUBLE_EQ(TokenJaccard(a, b), 0.5);
}

TEST(NormCode, LettersAndDigitsUpperCased) {
  EXPECT_EQ(NormCode(" de89 3704-0044\t0532 0130 00 "), "DE89370400440532013000");
  EXPECT_EQ(NormCode("12-345.678/9"), "123456789");
  EXPECT_EQ(NormCode("--"), "");
}

TEST(IBAN, ShapeAndCheckDigits) {
  const struct {
    std::string code;
    bool shaped, valid;
  } cases[] = {
      {"DE89370400440532013000", true, true},
      {"GB82WEST12345698765432", true, true},
      {"NL91ABNA0417164300", true, true},
      {"DE89370400440532013001", true, false},  // last digit mistyped
      {"DE98370400440532013000", true, false},  // check digits swapped
      {"GB82WEST1234569876543X", true, false},
      {"12345678", false, false},      // a domestic account number
      {"DE8937040044", false, false},  // too short
      {"D389370400440532013000", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IBANShaped(c.code), c.shaped);
    EXPECT_EQ(IBANValid(c.code), c.valid);
  }
}

}  // namespace
}  // namespace qv::norm
