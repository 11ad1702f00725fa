// kestrin-randstream: an endless stream of pseudo-random bytes from the
// lagged-Fibonacci generator, seeded by the one argument or the time.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "knuth-lfib.h"

namespace {

constexpr size_t BLOCK = 500;

void usage() { fprintf(stderr, "Usage: kestrin-randstream [SEED]\n"); }

}  // namespace

int main(int argc, char **argv) {
  uint32_t seed;
  if (argc == 1) {
    seed = static_cast<uint32_t>(time(nullptr));
  } else if (argc == 2) {
    // atoi's reading, kept defined for every operand: the leading digits,
    // taken as their 32-bit two's-complement value.
    seed = static_cast<uint32_t>(strtoll(argv[1], nullptr, 10));
    if (seed == 0) {
      usage();
      return EXIT_FAILURE;
    }
  } else {
    usage();
    return EXIT_FAILURE;
  }

  knuth_lfib_ctx ctx;
  kestrin_knuth_lfib_init(&ctx, seed);
  uint8_t buffer[BLOCK];
  for (;;) {
    kestrin_knuth_lfib_random(&ctx, sizeof buffer, buffer);
    if (fwrite(buffer, 1, sizeof buffer, stdout) < sizeof buffer) return EXIT_FAILURE;
    if (fflush(stdout) != 0) return EXIT_FAILURE;
  }
}
