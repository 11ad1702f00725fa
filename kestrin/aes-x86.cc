// The AES-NI build of AES.  Each function carries its own target
// attribute, so the rest of the library is built for the baseline processor
// and these run only after the CPUID check.  Eight blocks are in flight
// where the mode allows it (ECB, CBC decryption, CTR), which keeps the AES
// units busy; the round keys are read from the context as memory operands.
#include "aes-internal.h"

#if KESTRIN_X86_64

#include <immintrin.h>

#include "wipe.h"

#define KESTRIN_TARGET_AESNI __attribute__((target("aes,sse4.1,ssse3")))

namespace {

// The loops over the lanes are unrolled so that the blocks stay in
// registers.
constexpr int LANES = 8;

KESTRIN_TARGET_AESNI inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

KESTRIN_TARGET_AESNI inline void store(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

KESTRIN_TARGET_AESNI inline __m128i round_key(const kestrin_aes_ctx *ctx, unsigned r) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(ctx->keys[r]));
}

// The cipher on N blocks side by side.
template <unsigned Rounds, int N>
KESTRIN_TARGET_AESNI inline void encrypt_n(const kestrin_aes_ctx *ctx, __m128i *b) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], round_key(ctx, 0));
#pragma GCC unroll 14
  for (unsigned r = 1; r < Rounds; ++r) {
    const __m128i k = round_key(ctx, r);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
  const __m128i last = round_key(ctx, Rounds);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) b[i] = _mm_aesenclast_si128(b[i], last);
}

// The equivalent inverse cipher on N blocks side by side.
template <unsigned Rounds, int N>
KESTRIN_TARGET_AESNI inline void decrypt_n(const kestrin_aes_ctx *ctx, __m128i *b) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], round_key(ctx, 0));
#pragma GCC unroll 14
  for (unsigned r = 1; r < Rounds; ++r) {
    const __m128i k = round_key(ctx, r);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) b[i] = _mm_aesdec_si128(b[i], k);
  }
  const __m128i last = round_key(ctx, Rounds);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) b[i] = _mm_aesdeclast_si128(b[i], last);
}

// The raw cipher (or, with Decrypt, its inverse) over whole blocks, LANES
// at a time while that many remain.
template <unsigned Rounds, bool Decrypt>
KESTRIN_TARGET_AESNI inline void ecb_n(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst,
                                       const uint8_t *src) {
  for (; blocks >= LANES; blocks -= LANES, src += 16 * LANES, dst += 16 * LANES) {
    __m128i b[LANES];
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i) b[i] = load(src + 16 * i);
    if constexpr (Decrypt)
      decrypt_n<Rounds, LANES>(ctx, b);
    else
      encrypt_n<Rounds, LANES>(ctx, b);
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i) store(dst + 16 * i, b[i]);
  }
  for (; blocks; --blocks, src += 16, dst += 16) {
    __m128i b = load(src);
    if constexpr (Decrypt)
      decrypt_n<Rounds, 1>(ctx, &b);
    else
      encrypt_n<Rounds, 1>(ctx, &b);
    store(dst, b);
  }
}

template <unsigned Rounds>
KESTRIN_TARGET_AESNI void ecb_encrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst,
                                      const uint8_t *src) {
  ecb_n<Rounds, false>(ctx, blocks, dst, src);
}

template <unsigned Rounds>
KESTRIN_TARGET_AESNI void ecb_decrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst,
                                      const uint8_t *src) {
  ecb_n<Rounds, true>(ctx, blocks, dst, src);
}

template <unsigned Rounds>
KESTRIN_TARGET_AESNI void cbc_encrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks,
                                      uint8_t *dst, const uint8_t *src) {
  __m128i chain = load(iv);
  for (; blocks; --blocks, src += 16, dst += 16) {
    chain = _mm_xor_si128(chain, load(src));
    encrypt_n<Rounds, 1>(ctx, &chain);
    store(dst, chain);
  }
  store(iv, chain);
}

template <unsigned Rounds>
KESTRIN_TARGET_AESNI void cbc_decrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks,
                                      uint8_t *dst, const uint8_t *src) {
  __m128i chain = load(iv);
  for (; blocks >= LANES; blocks -= LANES, src += 16 * LANES, dst += 16 * LANES) {
    __m128i c[LANES], b[LANES];
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i) b[i] = c[i] = load(src + 16 * i);
    decrypt_n<Rounds, LANES>(ctx, b);
    store(dst, _mm_xor_si128(b[0], chain));
#pragma GCC unroll 8
    for (int i = 1; i < LANES; ++i) store(dst + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
    chain = c[LANES - 1];
  }
  for (; blocks; --blocks, src += 16, dst += 16) {
    const __m128i c = load(src);
    __m128i b = c;
    decrypt_n<Rounds, 1>(ctx, &b);
    store(dst, _mm_xor_si128(b, chain));
    chain = c;
  }
  store(iv, chain);
}

// CTR: the counter is kept as a little-endian 128-bit number (low half in
// lane 0) and byte-reversed into each counter block.
template <unsigned Rounds>
KESTRIN_TARGET_AESNI void ctr_crypt(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length,
                                    uint8_t *dst, const uint8_t *src) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i counter = _mm_shuffle_epi8(load(ctr), reverse);
  const __m128i one = _mm_set_epi64x(0, 1);
  // Adds 1, carrying into the high half when the low half wraps.
  auto next = [&](__m128i x) KESTRIN_TARGET_AESNI {
    x = _mm_add_epi64(x, one);
    const __m128i wrapped = _mm_cmpeq_epi64(x, _mm_setzero_si128());  // low lane: carry
    return _mm_sub_epi64(x, _mm_slli_si128(wrapped, 8));
  };
  for (; length >= 16 * LANES; length -= 16 * LANES, src += 16 * LANES, dst += 16 * LANES) {
    __m128i b[LANES];
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(counter));
    if ((low & 0xff) <= 0x100 - LANES && low <= UINT64_MAX - LANES) {
      // The eight counter blocks differ in their last byte alone.
      const __m128i first = _mm_shuffle_epi8(counter, reverse);
#pragma GCC unroll 8
      for (int i = 0; i < LANES; ++i)
        b[i] = _mm_add_epi8(first, _mm_set_epi8(static_cast<char>(i), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0));
      counter = _mm_add_epi64(counter, _mm_set_epi64x(0, LANES));
    } else {
#pragma GCC unroll 8
      for (int i = 0; i < LANES; ++i) {
        b[i] = _mm_shuffle_epi8(counter, reverse);
        counter = next(counter);
      }
    }
    encrypt_n<Rounds, LANES>(ctx, b);
#pragma GCC unroll 8
    for (int i = 0; i < LANES; ++i)
      store(dst + 16 * i, _mm_xor_si128(b[i], load(src + 16 * i)));
  }
  for (; length; ) {
    __m128i b = _mm_shuffle_epi8(counter, reverse);
    counter = next(counter);
    encrypt_n<Rounds, 1>(ctx, &b);
    if (length >= 16) {
      store(dst, _mm_xor_si128(b, load(src)));
      src += 16;
      dst += 16;
      length -= 16;
    } else {
      alignas(16) uint8_t stream[16];
      store(stream, b);
      for (size_t i = 0; i < length; ++i) dst[i] = src[i] ^ stream[i];
      kestrin_wipe(stream, sizeof stream);
      length = 0;
    }
  }
  store(ctr, _mm_shuffle_epi8(counter, reverse));
}

// Entry points by number of rounds; anything but 10 or 12 runs 14 (the
// keys of a cleared context are all in the array).
#define KESTRIN_AES_BY_ROUNDS(name, ...)          \
  switch (ctx->rounds) {                          \
    case 10: return name<10>(ctx, __VA_ARGS__);   \
    case 12: return name<12>(ctx, __VA_ARGS__);   \
    default: return name<14>(ctx, __VA_ARGS__);   \
  }

void x86_encrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst, const uint8_t *src) {
  KESTRIN_AES_BY_ROUNDS(ecb_encrypt, blocks, dst, src)
}
void x86_decrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst, const uint8_t *src) {
  KESTRIN_AES_BY_ROUNDS(ecb_decrypt, blocks, dst, src)
}
void x86_cbc_encrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                     const uint8_t *src) {
  KESTRIN_AES_BY_ROUNDS(cbc_encrypt, iv, blocks, dst, src)
}
void x86_cbc_decrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                     const uint8_t *src) {
  KESTRIN_AES_BY_ROUNDS(cbc_decrypt, iv, blocks, dst, src)
}
void x86_ctr(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length, uint8_t *dst,
             const uint8_t *src) {
  KESTRIN_AES_BY_ROUNDS(ctr_crypt, ctr, length, dst, src)
}
#undef KESTRIN_AES_BY_ROUNDS

}  // namespace

const kestrin_aes_build kestrin_aes_x86 = {
    "aes-ni",        x86_encrypt,     x86_decrypt,
    x86_cbc_encrypt, x86_cbc_decrypt, x86_ctr,
};

#endif
