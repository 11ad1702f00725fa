// Hashes one file with BLAKE3 from memory, for bench/blake3.sh to time as a
// whole process beside b3sum:
//   kestrin-blake3-speed FILE [THREADS [LENGTH]]
// The file is mapped and hashed by THREADS threads (default: one per
// processor) through kestrin_blake3_update_parallel; prints LENGTH octets
// (default 32) of the output in hex and the file name, as b3sum does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "blake3.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: kestrin-blake3-speed FILE [THREADS [LENGTH]]\n");
    return 1;
  }
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                              : std::thread::hardware_concurrency();
  size_t length = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : KESTRIN_BLAKE3_DIGEST_SIZE;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<size_t>(st.st_size);
  void *map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (map == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  kestrin_blake3_ctx ctx;
  kestrin_blake3_init(&ctx);
  kestrin_blake3_update_parallel(&ctx, size, static_cast<const uint8_t *>(map), threads);
  std::vector<uint8_t> out(length);
  kestrin_blake3_digest(&ctx, length, out.data());
  for (uint8_t b : out) std::printf("%02x", b);
  std::printf("  %s\n", argv[1]);
  if (map) munmap(map, size);
  close(fd);
  return 0;
}
