// Which instruction sets the library uses on x86-64 processors, decided
// once per process from CPUID, XGETBV and two environment variables.
#ifndef KESTRIN_CPU_X86_H
#define KESTRIN_CPU_X86_H

#if defined(__x86_64__)
#define KESTRIN_X86_64 1
#else
#define KESTRIN_X86_64 0
#endif

#if KESTRIN_X86_64
// Each flag says that the processor has the instructions, that the system
// saves the registers they use, and that the environment does not hold them
// back.  The code built for a flag runs only where it is set.
struct kestrin_cpu_features {
  bool sha;         // SHA extensions, SSSE3, SSE4.1: SHA-1, SHA-224, SHA-256
  bool aesni;       // AES-NI, SSSE3, SSE4.1: AES
  bool pclmul;      // carry-less multiplication (PCLMULQDQ)
  bool avx_bmi;     // AVX, BMI1, BMI2: SHA-512 and SHA-3
  bool avx2;        // the above and AVX2: SHA-512
  bool avx512vl;    // the above, AVX-512F and AVX-512VL: SHA-512 and SHA-3
  bool sse41;       // SSSE3 and SSE4.1: BLAKE3 (4 chunks at once)
  bool avx512f;     // AVX2 (above) and AVX-512F: BLAKE3 (16 chunks at once)
  bool avx512vbmi;  // avx512vl and AVX-512BW, VBMI, VBMI2: byte scans (symtrans)
};

// What this processor and system offer, from CPUID and XGETBV alone.
kestrin_cpu_features kestrin_cpu_offered();

// What the library uses in this process: the features offered, less those
// held back by the environment.  KESTRIN_PORTABLE set to anything but ""
// or "0" holds back all of them (the portable code runs everywhere);
// KESTRIN_X86_CAP=avx2 holds back AVX-512 (avx512vl, avx512f,
// avx512vbmi), and KESTRIN_X86_CAP=avx AVX2 and AVX-512 (switches for
// tests and benchmarks).  Decided on first call.
const kestrin_cpu_features &kestrin_cpu();

// Mark functions to be compiled for these instruction sets; the rest of the
// library is built for the baseline processor.
#define KESTRIN_TARGET_AVX_BMI __attribute__((target("avx,bmi,bmi2")))
#define KESTRIN_TARGET_AVX2 __attribute__((target("avx2,avx,bmi,bmi2")))
#define KESTRIN_TARGET_AVX512VL \
  __attribute__((target("avx512f,avx512vl,avx2,avx,bmi,bmi2")))
#define KESTRIN_TARGET_SSE41 __attribute__((target("sse4.1,ssse3")))
#define KESTRIN_TARGET_AVX512F __attribute__((target("avx512f,avx2,avx")))
#define KESTRIN_TARGET_AVX512VBMI \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512vbmi,avx512vbmi2,popcnt,avx2,avx,bmi,bmi2")))
#endif

#endif
