// The two builds of AES behind aes.h, for the dispatch and for the tests
// and fuzz targets that compare them.
#ifndef KESTRIN_AES_INTERNAL_H
#define KESTRIN_AES_INTERNAL_H

#include "aes.h"
#include "cpu-x86.h"

// One build of the cipher over whole blocks (`blocks` of 16 bytes; for
// ctr, `length` bytes), with the contracts of the functions of aes.h.
struct kestrin_aes_build {
  const char *name;
  void (*encrypt)(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst, const uint8_t *src);
  void (*decrypt)(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst, const uint8_t *src);
  void (*cbc_encrypt)(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                      const uint8_t *src);
  void (*cbc_decrypt)(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                      const uint8_t *src);
  void (*ctr)(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length, uint8_t *dst,
              const uint8_t *src);
};

// The bitsliced build, for every processor.
extern const kestrin_aes_build kestrin_aes_portable;

#if KESTRIN_X86_64
// The AES-NI build; use it only where kestrin_cpu_offered().aesni.
extern const kestrin_aes_build kestrin_aes_x86;
#endif

// The build the functions of aes.h use in this process.
const kestrin_aes_build &kestrin_aes_chosen();

#endif
