// Run-time checks for the AVX2 and AVX-512 code of the hash functions on x86-64.
#include "hash-internal.h"

#if KESTRIN_HASH_X86_64

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

#include "sha-x86.h"

namespace {

// KESTRIN_X86_CAP=avx2 keeps the hash functions off their AVX-512 code and
// KESTRIN_X86_CAP=avx off their AVX2 code too, so that the tests can run
// every build of the code on one processor.
bool capped(const char *level) {
  const char *cap = std::getenv("KESTRIN_X86_CAP");
  if (!cap) return false;
  if (std::strcmp(cap, "avx") == 0) return true;
  return std::strcmp(cap, "avx2") == 0 && std::strcmp(level, "avx512") == 0;
}

}  // namespace

bool kestrin_x86_avx2_enabled() {
  static const bool enabled = [] {
    // AVX with the registers saved by the system, BMI1, BMI2, and
    // KESTRIN_PORTABLE not forcing the portable code.
    if (!kestrin_x86_avx_bmi_enabled() || capped("avx2")) return false;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
  }();
  return enabled;
}

bool kestrin_x86_avx512vl_enabled() {
  static const bool enabled = [] {
    if (!kestrin_x86_avx2_enabled() || capped("avx512")) return false;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool avx512f = ebx & (1u << 16), avx512vl = ebx & (1u << 31);
    if (!avx512f || !avx512vl) return false;
    // XCR0 bits 5 to 7: the system saves the mask registers and the upper
    // halves and upper sixteen of the vector registers.
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 0xe0) == 0xe0;
  }();
  return enabled;
}

#endif
