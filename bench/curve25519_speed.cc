// Times one Curve25519 derivation in a loop, for bench/curve25519.sh:
//   kestrin-curve25519-speed ed25519|x25519 SECONDS
// Each round derives the public key of the previous round's output (the
// first key is RFC 8032's TEST 1 seed), for at least SECONDS seconds; prints
// "OPS_PER_SECOND LAST_KEY_HEX".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "curve25519.h"

int main(int argc, char **argv) {
  void (*derive)(uint8_t *, const uint8_t *) = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "ed25519") == 0) derive = kestrin_ed25519_public_key;
  if (argc == 3 && std::strcmp(argv[1], "x25519") == 0) derive = kestrin_x25519_public_key;
  if (!derive) {
    std::fprintf(stderr, "usage: kestrin-curve25519-speed ed25519|x25519 SECONDS\n");
    return 1;
  }
  const double seconds = std::strtod(argv[2], nullptr);
  uint8_t key[KESTRIN_CURVE25519_SIZE] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                          0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                                          0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19,
                                          0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  derive(key, key);  // builds the fixed-base table outside the timing
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  long ops = 0;
  double elapsed;
  do {
    for (int i = 0; i < 100; i++) derive(key, key);
    ops += 100;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("%.1f ", ops / elapsed);
  for (uint8_t b : key) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
