// The timing loop of the cipher speed programs, in the manner of `openssl
// speed`: one pass over the buffer again and again for a number of seconds
// of processor time, then the bytes per second printed.
#ifndef BENCH_SPEED_H
#define BENCH_SPEED_H

#include <time.h>

#include <cstddef>
#include <cstdio>

inline double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Calls pass(), which runs the cipher over `bytes` bytes, until `seconds`
// of processor time have gone by; prints the bytes per second.
template <typename F>
void print_throughput(double seconds, size_t bytes, F pass) {
  size_t runs = 0;
  const double start = cpu_seconds();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i, ++runs) pass();  // the clock read is kept out of the way
    elapsed = cpu_seconds() - start;
  } while (elapsed < seconds);
  std::printf("%.0f\n", static_cast<double>(runs) * static_cast<double>(bytes) / elapsed);
}

#endif
