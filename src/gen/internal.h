// The generator's random source and building blocks, shared with its tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::gen {

// xoshiro256** seeded through splitmix64: the same seed gives the same
// sequence on every platform, which the standard distributions do not.
class rng {
 public:
  explicit rng(uint64_t seed);
  uint64_t next();
  // Uniform integer in [0, n), n > 0, without modulo bias.
  int64_t below(int64_t n);
  // Uniform real in [0, 1) with 53 random bits.
  double real();

 private:
  std::array<uint64_t, 4> s_;
};

struct vendor {
  std::string canon;
  // canon, canon Ltd, canon Limited, canon Inc, CANON.
  std::array<std::string, 5> variants;
  bool recurring = false;
  int64_t recurAmt = 0;
  int invStyle = 0;
  int64_t invBase = 0;
  int64_t seq = 0;
};

// The vendor's next invoice number; the steps come from the process-wide
// invoice-number source (seeded with 99), which the caller must hold.
std::string invNo(vendor& v);

// Holds the process-wide invoice-number source for as long as it lives.
class invNoLock {
 public:
  invNoLock();
  ~invNoLock();
  invNoLock(const invNoLock&) = delete;
  invNoLock& operator=(const invNoLock&) = delete;
};

// s with one planted error in its first digit run, or s + "1" without digits.
std::string typoInvNo(rng& r, std::string_view s);

}  // namespace qv::gen
