// SHA-1 and SHA-256 compression with the x86 SHA extensions.
#ifndef KESTRIN_SHA_X86_H
#define KESTRIN_SHA_X86_H

#include "cpu-x86.h"
#include "kestrin-types.h"

#if KESTRIN_X86_64
// The compression functions of sha1.h and sha2.h built on the SHA
// extensions; call them only where kestrin_cpu_offered().sha.
void kestrin_sha1_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks);
void kestrin_sha256_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks);
#endif

#endif
