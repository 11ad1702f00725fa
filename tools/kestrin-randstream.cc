// kestrin-randstream: an endless stream of pseudo-random bytes from the
// lagged-Fibonacci generator, seeded by the one argument or the time.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "knuth-lfib.h"

namespace {

constexpr size_t BLOCK = 500;

void usage() { fprintf(stderr, "Usage: kestrin-randstream [SEED]\n"); }

// Writes one block to standard output and so flushes it: what fwrite and
// fflush of an otherwise empty stream do, without the copy into the
// stream's buffer.  As there, a write that takes part of the block is
// followed by one for the rest, and a failed write is final.
bool put_block(const uint8_t *p, size_t n) {
  while (n) {
    ssize_t done = write(STDOUT_FILENO, p, n);
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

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
    if (!put_block(buffer, sizeof buffer)) return EXIT_FAILURE;
  }
}
