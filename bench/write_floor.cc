// kestrin-randstream without its generator: the same 500-byte write and
// flush on standard output, again and again, of a block that never
// changes.  bench/randstream.sh times it as the floor that the specified
// write of each block sets.
#include <cstdio>
#include <cstdlib>

int main() {
  unsigned char block[500] = {1};
  for (;;) {
    if (fwrite(block, 1, sizeof block, stdout) < sizeof block) return EXIT_FAILURE;
    if (fflush(stdout) != 0) return EXIT_FAILURE;
  }
}
