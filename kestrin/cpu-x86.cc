// The feature record of cpu-x86.h.
#include "cpu-x86.h"

#if KESTRIN_X86_64

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

namespace {

// The extended control register XCR0: which register states the system
// saves on a context switch.
unsigned xcr0() {
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

bool bit(unsigned word, int n) { return (word >> n) & 1; }

}  // namespace

kestrin_cpu_features kestrin_cpu_offered() {
  kestrin_cpu_features f{};
  unsigned eax, ebx, ecx1, edx, ebx7 = 0, ecx7 = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx1, &edx)) return f;
  if (!__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx)) ebx7 = ecx7 = 0;
  const bool ssse3 = bit(ecx1, 9), sse41 = bit(ecx1, 19);
  f.sha = ssse3 && sse41 && bit(ebx7, 29);
  f.aesni = ssse3 && sse41 && bit(ecx1, 25);
  f.pclmul = bit(ecx1, 1);
  // AVX needs OSXSAVE and XCR0 bits 1 and 2 (SSE and AVX state saved).
  const bool avx = bit(ecx1, 27) && bit(ecx1, 28) && (xcr0() & 6) == 6;
  f.avx_bmi = avx && bit(ebx7, 3) && bit(ebx7, 8);
  f.avx2 = f.avx_bmi && bit(ebx7, 5);
  // XCR0 bits 5 to 7: the mask registers and the upper halves and upper
  // sixteen of the vector registers are saved.
  f.avx512f = f.avx2 && bit(ebx7, 16) && (xcr0() & 0xe0) == 0xe0;
  f.avx512vl = f.avx512f && bit(ebx7, 31);
  // AVX-512BW, then VBMI and VBMI2 (byte permutes and compression).
  f.avx512vbmi = f.avx512vl && bit(ebx7, 30) && bit(ecx7, 1) && bit(ecx7, 6);
  f.sse41 = ssse3 && sse41;
  return f;
}

const kestrin_cpu_features &kestrin_cpu() {
  static const kestrin_cpu_features features = [] {
    const char *portable = std::getenv("KESTRIN_PORTABLE");
    if (portable && *portable && std::strcmp(portable, "0") != 0) return kestrin_cpu_features{};
    kestrin_cpu_features f = kestrin_cpu_offered();
    const char *cap = std::getenv("KESTRIN_X86_CAP");
    if (cap && std::strcmp(cap, "avx") == 0) f.avx2 = false;
    if (cap && (std::strcmp(cap, "avx") == 0 || std::strcmp(cap, "avx2") == 0))
      f.avx512vl = f.avx512f = f.avx512vbmi = false;
    return f;
  }();
  return features;
}

#endif
