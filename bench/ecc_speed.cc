// Runs d·G on one curve of the table for bench/ecc.sh, after one warm-up
// multiplication that builds the curve's table:
//   kestrin-ecc-speed CURVE SECONDS
// CURVE is the S-expression curve name ("NIST P-256"); the scalar changes
// in every round.  Prints the multiplications per second of process time.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ecc.h"

int main(int argc, char **argv) {
  const ecc_curve *c = argc == 3 ? kestrin_ecc_curve_by_name(argv[1]) : nullptr;
  if (!c) {
    std::fprintf(stderr, "usage: kestrin-ecc-speed CURVE SECONDS\n");
    return 1;
  }
  const double seconds = std::strtod(argv[2], nullptr);
  uint8_t d[ECC_MAX_ORDER_OCTETS], q[ECC_MAX_POINT_OCTETS];
  d[0] = 0x01;  // below n for every curve
  for (size_t i = 1; i < c->order_octets; ++i) d[i] = static_cast<uint8_t>(0x9e ^ (i * 71));
  if (!kestrin_ecc_public_from_private(c, c->order_octets, d, q)) return 1;
  unsigned long rounds = 0;
  const std::clock_t start = std::clock();
  double used = 0;
  do {
    for (int i = 0; i < 32; ++i, ++rounds) {
      d[c->order_octets - 1] = static_cast<uint8_t>(rounds);
      d[c->order_octets - 2] ^= q[1];
      if (!kestrin_ecc_public_from_private(c, c->order_octets, d, q)) return 1;
    }
    used = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  } while (used < seconds);
  std::printf("%.1f\n", rounds / used);
  return 0;
}
