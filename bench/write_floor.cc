// kestrin-randstream without its generator: the same 500-byte write on
// standard output, again and again, of a block that never changes.
// bench/randstream.sh times it as the floor that the write of each block
// sets.
#include <cstdlib>

#include <unistd.h>

int main() {
  unsigned char block[500] = {1};
  for (;;) {
    if (write(STDOUT_FILENO, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return EXIT_FAILURE;
  }
}
