// Hashes one file with BLAKE3 from memory, for bench/blake3.sh to time as a
// whole process beside b3sum:
//   kestrin-blake3-speed FILE [THREADS [LENGTH]]
// The file is mapped.  With THREADS 1 it is hashed in steps of 8 MiB, each
// first faulted in by madvise(MADV_POPULATE_READ) (measured faster here than
// faulting page by page, or reading into a buffer); with more (default: one
// per processor) the whole mapping goes to kestrin_blake3_update_parallel.
// Prints LENGTH octets (default 32) of the output in hex and the file name,
// as b3sum does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "blake3.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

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
  kestrin_blake3_ctx ctx;
  kestrin_blake3_init(&ctx);
  std::vector<uint8_t> out(length);
  const auto size = static_cast<size_t>(st.st_size);
  void *map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (map == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  const auto *data = static_cast<const uint8_t *>(map);
  if (threads <= 1) {
    constexpr size_t step = size_t{8} << 20;
    for (size_t at = 0; at < size; at += step) {
      size_t n = size - at < step ? size - at : step;
      madvise(static_cast<uint8_t *>(map) + at, n, MADV_POPULATE_READ);  // a hint only
      kestrin_blake3_update(&ctx, n, data + at);
    }
  } else {
    kestrin_blake3_update_parallel(&ctx, size, data, threads);
  }
  kestrin_blake3_digest(&ctx, length, out.data());
  for (uint8_t b : out) std::printf("%02x", b);
  std::printf("  %s\n", argv[1]);
  if (map) munmap(map, size);
  close(fd);
  return 0;
}
