// Helpers shared by the tests of the MACs, key derivations and ciphers:
// hex in and out, random bytes from a printed seed, and running an oracle
// program over a temporary file.
#ifndef TESTS_TEST_CIPHER_SUPPORT_H
#define TESTS_TEST_CIPHER_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test_hashes_support.h"

using bytes = std::vector<uint8_t>;

inline bytes from_hex(const std::string &hex) {
  bytes r;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;  // spaces and colons
    if (high < 0) {
      high = v;
    } else {
      r.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return r;
}

inline bytes to_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }
inline std::string hex(const bytes &b) { return to_hex(b.data(), b.size()); }

// A generator seeded from KESTRIN_TEST_SEED or at random; the seed is printed
// under `what`.
inline std::mt19937_64 seeded_rng(const char *what) {
  const char *fixed = std::getenv("KESTRIN_TEST_SEED");
  uint64_t seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
  std::printf("%s seed: %llu (KESTRIN_TEST_SEED=%llu repeats it)\n", what,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

inline bytes random_bytes(std::mt19937_64 &rng, size_t n) {
  bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Runs the shell command with `input` on its standard input; returns its
// standard output, and its exit status through *status.
inline std::string run_oracle(const std::string &command, const std::string &input, int *status) {
  std::string in = write_temp(input);
  std::string text;
  FILE *p = popen((command + " < " + in + " 2>/dev/null").c_str(), "r");
  if (!p) {
    *status = -1;
  } else {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    *status = pclose(p);
  }
  unlink(in.c_str());
  return text;
}

#endif
