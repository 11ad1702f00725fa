// SHA-1 and SHA-256 compression with the x86 SHA extensions, and the
// run-time decisions which code the hash functions run on x86 processors.
#ifndef KESTRIN_SHA_X86_H
#define KESTRIN_SHA_X86_H

#include "kestrin-types.h"

#if defined(__x86_64__) || defined(__i386__)
#define KESTRIN_SHA_X86 1
#else
#define KESTRIN_SHA_X86 0
#endif

#if KESTRIN_SHA_X86
// Whether the processor has the SHA extensions, SSSE3 and SSE4.1 (CPUID).
bool kestrin_sha_x86_supported();

// Whether SHA-1 and SHA-256 use the SHA extensions in this process: the
// processor supports them and the environment variable KESTRIN_PORTABLE is
// not set to a value other than "" or "0".  Decided once, on first call.
bool kestrin_sha_x86_enabled();

// Whether the processor has AVX (with the system saving its registers),
// BMI1 and BMI2, and KESTRIN_PORTABLE is not set as above: then SHA-512 and
// SHA-3 run their portable code compiled for these instruction sets
// (three-operand vector forms, and-not, rotations without copies).
// Decided once, on first call.
bool kestrin_x86_avx_bmi_enabled();

// Marks a function to be compiled for the instruction sets above.
#define KESTRIN_TARGET_AVX_BMI __attribute__((target("avx,bmi,bmi2")))

// The compression functions of sha1.h and sha2.h built on the SHA
// extensions; call them only when kestrin_sha_x86_supported().
void kestrin_sha1_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks);
void kestrin_sha256_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks);
#endif

#endif
