/*
 * Turns free-form names, invoice numbers and codes into plain upper-case ASCII keys, and measures
 * how alike two texts are. The vendor and invoice routines walk the UTF-8 input once, handling
 * ASCII bytes directly and decoding the rest. Vendor names then pass through token views that are
 * filtered, merged and sorted, while invoice numbers only lose zeros in their last digit run. The
 * comparison routines work on the bytes they are given, so callers normalise first. The functions
 * share nothing but constant tables.
 */
#include "norm/norm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "util/text.h"

namespace qv::norm {

namespace {

struct Fold {
  char32_t rune;
  const char* text;
};

// Lower-case accented letters and their plain upper-case spelling. Upper-case
// accented letters are deliberately absent: they end as blanks.
constexpr Fold accentFold[] = {
    {0xE0, "A"},  {0xE1, "A"},  {0xE2, "A"},  {0xE3, "A"},  {0xE4, "A"},   {0xE5, "A"},
    {0xE6, "AE"}, {0xE8, "E"},  {0xE9, "E"},  {0xEA, "E"},  {0xEB, "E"},   {0xEC, "I"},
    {0xED, "I"},  {0xEE, "I"},  {0xEF, "I"},  {0x131, "I"}, {0xF2, "O"},   {0xF3, "O"},
    {0xF4, "O"},  {0xF5, "O"},  {0xF6, "O"},  {0xF8, "O"},  {0x153, "OE"}, {0xF9, "U"},
    {0xFA, "U"},  {0xFB, "U"},  {0xFC, "U"},  {0xFD, "Y"},  {0xFF, "Y"},   {0xF1, "N"},
    {0xE7, "C"},  {0xDF, "SS"}, {0x111, "D"}, {0x142, "L"}, {0x15F, "S"},  {0x11F, "G"},
};
static_assert(std::size(accentFold) == 36);

// These bounds must enclose every rune in accentFold, because foldIndex subtracts kFoldLo and
// writes without a range check. Widen them when adding an entry outside 0xDF to 0x15F.
constexpr char32_t kFoldLo = 0xDF, kFoldHi = 0x15F;

// Direct index over the small code-point range the fold table covers.
const std::array<const char*, kFoldHi - kFoldLo + 1>& foldIndex() {
  // Built once on the first call. Slots without an entry stay null, which folded passes on as "no
  // folding".
  static const auto idx = [] {
    std::array<const char*, kFoldHi - kFoldLo + 1> a{};
    for (const Fold& f : accentFold) a[f.rune - kFoldLo] = f.text;
    return a;
  }();
  return idx;
}

const char* folded(char32_t r) {
  if (r < kFoldLo || r > kFoldHi) return nullptr;
  return foldIndex()[r - kFoldLo];
}

constexpr std::string_view legalSuffixes[] = {
    "LTD",     "LIMITED", "INC", "LLC", "LLP", "CORP", "CORPORATION", "CO",
    "COMPANY", "GMBH",    "BV",  "SA",  "PTY", "PLC",  "THE",
};
static_assert(std::size(legalSuffixes) == 15);

bool isLegalSuffix(std::string_view t) {
  for (std::string_view s : legalSuffixes)
    if (s == t) return true;
  return false;
}

// The simple upper-case mapping of r when it lands on an ASCII letter or digit,
// or 0. Only a-z and two non-ASCII letters upper-case into ASCII.
constexpr char upperAscii(char32_t r) {
  if (r >= 'a' && r <= 'z') return char(r - 'a' + 'A');
  if ((r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9')) return char(r);
  if (r == 0x131) return 'I';  // dotless i
  if (r == 0x17F) return 'S';  // long s
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// upperAscii of every ASCII byte, looked up in the hot loops.
constexpr std::array<char, 128> kAsciiUpper = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) t[size_t(c)] = upperAscii(char32_t(c));
  return t;
}();

// A small list that stays on the stack for the usual handful of items.
template <class T, size_t N>
class smallVec {
 public:
  void push_back(const T& v) {
    if (n_ < N) {
      inl_[n_++] = v;
      return;
    }
    // Item N + 1 moves the whole list to the heap, so the items are always contiguous in one
    // place. begin() picks that place from n_ alone, and pointers taken earlier no longer refer to
    // the live list.
    if (heap_.empty()) heap_.assign(inl_.begin(), inl_.end());
    heap_.push_back(v);
    ++n_;
  }
  T* begin() { return n_ <= N ? inl_.data() : heap_.data(); }
  T* end() { return begin() + n_; }
  size_t size() const { return n_; }
  void resize(size_t n) {
    // Coming back to N or fewer items must copy them inline, since begin() will look there.
    // Clearing heap_ also lets a later push_back see that it has to copy the inline items over
    // again.
    if (n_ > N && n <= N) {
      std::copy(heap_.begin(), heap_.begin() + n, inl_.begin());
      heap_.clear();
    } else if (n > N) {
      if (n_ <= N) heap_.assign(inl_.begin(), inl_.begin() + n_);
      heap_.resize(n);
    }
    n_ = n;
  }

 private:
  std::array<T, N> inl_{};
  std::vector<T> heap_;
  size_t n_ = 0;
};

}  // namespace

std::string CanonVendor(std::string_view name) {
  std::string up;
  up.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size();) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {  // ASCII needs no decoding and no folding
      ++i;
      if (char c = upperAscii(b))
        up += c;
      else if (b == '&')
        up += " AND ";
      else
        up += ' ';
      continue;
    }
    const util::Rune r = util::decodeRune(name, i);
    i += r.size;
    if (const char* f = folded(r.r)) {
      up += f;
    } else if (char c = upperAscii(r.r)) {
      up += c;
    } else if (r.r == '&') {
      up += " AND ";
    } else {
      up += ' ';
    }
  }

  smallVec<std::string_view, 16> toks;
  for (size_t i = 0; i < up.size();) {
    while (i < up.size() && up[i] == ' ') ++i;
    size_t j = i;
    while (j < up.size() && up[j] != ' ') ++j;
    if (j > i) {
      // The tokens are views into up, which must not change from here until the result is built.
      std::string_view t(up.data() + i, j - i);
      if (!isLegalSuffix(t)) toks.push_back(t);
    }
    i = j;
  }

  // Runs of single letters ("A B C" from "A.B.C.") become one token; their
  // bytes sit in merged, which is sized up front so the views stay valid.
  std::string merged;
  merged.reserve(up.size());
  smallVec<std::string_view, 16> out;
  std::string_view* t = toks.begin();
  const size_t n = toks.size();
  for (size_t i = 0; i < n;) {
    // Only neighbours merge, and a lone single character stays as it is: in "J & J" the AND token
    // stands between the letters, so both J tokens remain.
    if (t[i].size() == 1 && i + 1 < n && t[i + 1].size() == 1) {
      const size_t start = merged.size();
      while (i < n && t[i].size() == 1) merged += t[i++][0];
      out.push_back(std::string_view(merged.data() + start, merged.size() - start));
    } else {
      out.push_back(t[i++]);
    }
  }
  // Sorting comes after merging, because a merged run must keep the order its letters had in the
  // name.
  std::sort(out.begin(), out.end());

  std::string res;
  res.reserve(up.size());
  for (std::string_view s : out) {
    if (!res.empty()) res += ' ';
    res += s;
  }
  return res;
}

size_t NormInvTo(std::string_view inv, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < inv.size();) {
    const unsigned char b = static_cast<unsigned char>(inv[i]);
    if (b < 0x80) {
      ++i;
      const char c = kAsciiUpper[b];
      // Stored unconditionally but counted only when kept, which saves a branch. The write stays
      // within inv.size() bytes because n never exceeds the number of bytes already consumed.
      out[n] = c;
      n += c != 0;
      continue;
    }
    const util::Rune r = util::decodeRune(inv, i);
    i += r.size;
    if (char c = upperAscii(r.r)) out[n++] = c;
  }
  // Separators are gone by now, so the digit run may span several written groups: "INV 7-01" has
  // the run 701 and keeps its inner zero. Text ending in a letter is left alone.
  if (n > 0 && isDigit(out[n - 1])) {
    // Drop the leading zeros of the final digit run, keeping its last digit.
    size_t start = n;
    while (start > 0 && isDigit(out[start - 1])) --start;
    size_t firstKept = start;
    while (firstKept + 1 < n && out[firstKept] == '0') ++firstKept;
    if (firstKept > start) {
      // Source and target can overlap: for "INV0123", three bytes move from offset 4 to offset 3
      // and the length drops from 7 to 6.
      std::memmove(out + start, out + firstKept, n - firstKept);
      n -= firstKept - start;
    }
  }
  return n;
}

std::string NormInv(std::string_view inv) {
  // Short numbers are built on the stack and copied once.
  char stackBuf[64];
  if (inv.size() <= sizeof stackBuf) return std::string(stackBuf, NormInvTo(inv, stackBuf));
  std::string s(inv.size(), '\0');
  // The buffer starts at the input's length, the most NormInvTo can write, and is then cut to what
  // was written.
  s.resize(NormInvTo(inv, s.data()));
  return s;
}

// Prefix is a view into s, so it is valid only as long as the caller's text.
Seq TrailingSeq(std::string_view s) {
  size_t start = s.size();
  while (start > 0 && isDigit(s[start - 1])) --start;
  if (start == s.size()) return {s, 0, false};
  // Leading zeros never overflow; 19 significant digits may.
  size_t first = start;
  while (first < s.size() && s[first] == '0') ++first;
  const std::string_view digits = s.substr(first);
  constexpr std::string_view kMax = "9223372036854775807";
  // With leading zeros removed, digit strings of equal length compare as text just as they do as
  // numbers. This test keeps the loop below from overflowing; an all-zero run leaves no digits and
  // yields 0.
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax))
    return {s, 0, false};
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return {s.substr(0, start), v, true};
}

int Levenshtein(std::string_view a, std::string_view b) {
  const size_t la = a.size(), lb = b.size();
  if (la == 0) return int(lb);
  if (lb == 0) return int(la);
  // Three rolling rows (i-2, i-1, i) hold everything the swap step looks at.
  constexpr size_t kStack = 64;
  std::array<int, 3 * kStack> stackBuf;
  std::vector<int> heapBuf;
  int* buf = stackBuf.data();
  // Each row needs lb + 1 cells, so b fits on the stack up to 63 bytes. The length of a does not
  // matter.
  if (lb + 1 > kStack) {
    heapBuf.resize(3 * (lb + 1));
    buf = heapBuf.data();
  }
  const size_t w = lb + 1;
  int* prev2 = buf;
  int* prev = buf + w;
  int* cur = buf + 2 * w;
  for (size_t j = 0; j <= lb; ++j) prev[j] = int(j);
  for (size_t i = 1; i <= la; ++i) {
    cur[0] = int(i);
    for (size_t j = 1; j <= lb; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // A swap builds on the row two back: "INV1234" against "INV1243" costs 1 here instead of two
      // substitutions. The i > 1 test also keeps prev2 from being read before it holds a computed
      // row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d = std::min(d, prev2[j - 2] + 1);
      cur[j] = d;
    }
    // The rows rotate by pointer, and the oldest is overwritten next. After the last turn the
    // finished row is prev, hence the return below.
    int* tmp = prev2;
    prev2 = prev;
    prev = cur;
    cur = tmp;
  }
  return prev[lb];
}

namespace {

template <size_t N>
void distinctTokens(std::string_view s, smallVec<std::string_view, N>& out) {
  size_t i = 0;
  while (i < s.size()) {
    util::Rune r = util::decodeRune(s, i);
    if (util::isSpace(r.r)) {
      i += r.size;
      continue;
    }
    const size_t start = i;
    while (i < s.size()) {
      r = util::decodeRune(s, i);
      if (util::isSpace(r.r)) break;
      i += r.size;
    }
    out.push_back(s.substr(start, i - start));
  }
  // Sorting brings equal tokens together for std::unique and gives TokenJaccard the order its
  // merge walk depends on.
  std::sort(out.begin(), out.end());
  out.resize(size_t(std::unique(out.begin(), out.end()) - out.begin()));
}

}  // namespace

double TokenJaccard(std::string_view a, std::string_view b) {
  smallVec<std::string_view, 12> ta, tb;
  distinctTokens(a, ta);
  distinctTokens(b, tb);
  size_t inter = 0;
  for (auto x = ta.begin(), y = tb.begin(); x != ta.end() && y != tb.end();) {
    if (*x < *y)
      ++x;
    else if (*y < *x)
      ++y;
    else {
      ++inter;
      ++x;
      ++y;
    }
  }
  // Shared tokens were counted in both lists, so they come off once: "ACME WIDGETS" and "ACME
  // TOOLS" give 1 / (2 + 2 - 1).
  const size_t uni = ta.size() + tb.size() - inter;
  if (uni == 0) return 0;
  return double(inter) / double(uni);
}

std::string NormCode(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  // Works on bytes without decoding: those of a non-ASCII character match neither range and are
  // dropped, so a dotless i vanishes here although NormInv keeps it as I.
  for (char c : code) {
    if (c >= 'a' && c <= 'z')
      out += char(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

bool IBANShaped(std::string_view code) {
  constexpr size_t kShortest = 15, kLongest = 34;
  // The length test comes first because the next one reads four characters.
  if (code.size() < kShortest || code.size() > kLongest) return false;
  const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!letter(code[0]) || !letter(code[1]) || !digit(code[2]) || !digit(code[3])) return false;
  for (char c : code) {
    if (!letter(c) && !digit(c)) return false;
  }
  return true;
}

bool IBANValid(std::string_view code) {
  if (!IBANShaped(code)) return false;
  // The country and check digits move to the end; letters count as 10 to 35.
  int rem = 0;
  for (size_t k = 0; k < code.size(); ++k) {
    // Starts at the fifth character and wraps around, so the first four are read last without
    // building a rearranged copy.
    const char c = code[(k + 4) % code.size()];
    // A letter stands for two decimal digits and so shifts by 100. Reducing at every step keeps
    // rem below 97: "WE" gives 32, then 3214 % 97 = 13.
    if (c >= 'A' && c <= 'Z')
      rem = (rem * 100 + (c - 'A' + 10)) % 97;
    else
      rem = (rem * 10 + (c - '0')) % 97;
  }
  return rem == 1;
}

}  // namespace qv::norm
