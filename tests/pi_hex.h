// The fractional hexadecimal digits of pi, computed from Machin's formula
// pi = 16 arctan(1/5) - 4 arctan(1/239) in fixed point with 32-bit words:
// an independent source for Blowfish's initial tables.
#ifndef TESTS_PI_HEX_H
#define TESTS_PI_HEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pi_hex_detail {

// Numbers are an integer word followed by fractional words, most
// significant first.
using fixed = std::vector<uint32_t>;

inline void divide(fixed &a, uint32_t d) {
  uint64_t rest = 0;
  for (auto &w : a) {
    uint64_t cur = rest << 32 | w;
    w = static_cast<uint32_t>(cur / d);
    rest = cur % d;
  }
}

inline void add(fixed &a, const fixed &b, bool subtract) {
  int64_t carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int64_t cur = int64_t{a[i]} + (subtract ? -int64_t{b[i]} : int64_t{b[i]}) + carry;
    a[i] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
}

inline void multiply(fixed &a, uint32_t m) {
  uint64_t carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    uint64_t cur = uint64_t{a[i]} * m + carry;
    a[i] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
}

inline bool is_zero(const fixed &a) {
  for (uint32_t w : a)
    if (w) return false;
  return true;
}

// arctan(1/x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1)).
inline fixed arctan_inverse(uint32_t x, size_t words) {
  fixed sum(words), power(words), term(words);
  power[0] = 1;
  divide(power, x);
  for (uint32_t k = 0; !is_zero(power); ++k) {
    term = power;
    divide(term, 2 * k + 1);
    add(sum, term, k & 1);
    divide(power, x * x);
  }
  return sum;
}

}  // namespace pi_hex_detail

// The first `count` 32-bit words of the fractional part of pi (the first is
// 0x243f6a88).
inline std::vector<uint32_t> pi_fraction_words(size_t count) {
  using namespace pi_hex_detail;
  const size_t words = count + 3;  // integer word, the digits, two guard words
  fixed a = arctan_inverse(5, words), b = arctan_inverse(239, words);
  multiply(a, 16);
  multiply(b, 4);
  add(a, b, true);
  return std::vector<uint32_t>(a.begin() + 1, a.begin() + 1 + static_cast<long>(count));
}

#endif
