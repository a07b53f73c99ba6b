// Canonical vendor names and invoice numbers, and the similarity measures the
// duplicate engine, the reconciliation and the cash application compare them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::norm {

// Upper-case, accent-free, punctuation-free name with legal forms dropped and
// tokens sorted: "Acme Widgets, Inc." and "Widgets Acme" both give "ACME WIDGETS".
std::string CanonVendor(std::string_view name);

// Upper-case letters and digits only, leading zeros of the final digit run
// removed: "inv-000123" gives "INV123".
std::string NormInv(std::string_view inv);
// NormInv written to out, which must have room for inv.size() bytes (the
// result is never longer); returns the result's length.
size_t NormInvTo(std::string_view inv, char* out);

// ASCII letters and digits only, upper-cased: how bank accounts, routing codes
// and tax ids are compared ("de89 3704-0044" gives "DE8937040044").
std::string NormCode(std::string_view code);

// Whether a NormCode text has the shape of an IBAN: two letters, two check
// digits, then letters and digits, 15 to 34 characters in all.
bool IBANShaped(std::string_view code);
// Whether an IBAN-shaped NormCode text passes its ISO 7064 mod-97 check digits.
bool IBANValid(std::string_view code);

// The final run of ASCII digits split off; found is false when there is none
// or it does not fit in a signed 64-bit integer (prefix is then the whole text).
struct Seq {
  std::string_view Prefix;
  int64_t Num = 0;
  bool Found = false;
};
Seq TrailingSeq(std::string_view s);

// Optimal-string-alignment distance over bytes (insert, delete, substitute,
// swap of two adjacent bytes; each costs 1).
int Levenshtein(std::string_view a, std::string_view b);

// Distinct white-space separated tokens in common divided by all distinct
// tokens; 0 when both texts have none.
double TokenJaccard(std::string_view a, std::string_view b);

}  // namespace qv::norm
