// SHA-1 and SHA-256 compression functions on the x86 SHA extensions.  Each
// function carries its own target attribute, so the rest of the library is
// built for the baseline processor and these run only after the CPUID check.
#include "sha-x86.h"

#if KESTRIN_X86_64

#include <immintrin.h>

#include "sha2.h"

#define KESTRIN_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))

KESTRIN_TARGET_SHA
void kestrin_sha1_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks) {
  // Reverses the 16 octets of a block row: the big-endian words land in the
  // lane order the instructions expect (W[0] in the top lane).
  const __m128i flip = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks; --blocks, data += 64) {
    const __m128i abcd_saved = abcd, e_saved = e;
    __m128i m[4];
    __m128i e_prev = abcd;  // overwritten before use
    // 20 groups of four rounds; m[g % 4] holds W[4g..4g+3], and the message
    // schedule of FIPS 180-4 section 6.1.2 step 1 runs three groups ahead.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), flip);
      }
      __m128i e_in = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e_prev, m[g % 4]);
      e_prev = abcd;
      if (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
      switch (g / 5) {  // the immediate selects the round function and constant
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, e_in, 3); break;
      }
      if (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
      if (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
    }
    e = _mm_sha1nexte_epu32(e_prev, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

KESTRIN_TARGET_SHA
void kestrin_sha256_compress_x86(uint32_t *state, const uint8_t *data, size_t blocks) {
  const uint32_t *k = kestrin_sha256_k;
  // Byte-swaps each 32-bit word of a block row.
  const __m128i flip = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // The instructions keep the state as the pairs ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; blocks; --blocks, data += 64) {
    const __m128i abef_saved = abef, cdgh_saved = cdgh;
    __m128i m[4];
    // 16 groups of four rounds; m[g % 4] holds W[4g..4g+3], and the message
    // schedule of FIPS 180-4 section 6.2.2 step 1 runs three groups ahead.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), flip);
      }
      __m128i wk = _mm_add_epi32(m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(k + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      if (g >= 3 && g <= 14) {
        __m128i next = _mm_add_epi32(m[(g + 1) % 4], _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4));
        m[(g + 1) % 4] = _mm_sha256msg2_epu32(next, m[g % 4]);
      }
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
      if (g >= 1 && g <= 12) m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], m[g % 4]);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  dcba = _mm_blend_epi16(feba, dchg, 0xf0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

#endif
