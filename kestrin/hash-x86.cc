// Run-time checks for the AVX2 code of the hash functions on x86-64.
#include "hash-internal.h"

#if KESTRIN_HASH_X86_64

#include <cpuid.h>

#include "sha-x86.h"

bool kestrin_x86_avx2_enabled() {
  static const bool enabled = [] {
    // AVX with the registers saved by the system, BMI1, BMI2, and
    // KESTRIN_PORTABLE not forcing the portable code.
    if (!kestrin_x86_avx_bmi_enabled()) return false;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
  }();
  return enabled;
}

#endif
