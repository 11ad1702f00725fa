#include "base64.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpu-x86.h"
#include "kestrin-meta.h"

#if KESTRIN_X86_64
#include <immintrin.h>
#endif

namespace {

constexpr char encode_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding classes beside the 6-bit values.
constexpr signed char INVALID = -1, SPACE = -2, PAD = -3;

struct decode_map {
  signed char v[256];
};

constexpr decode_map make_decode_map() {
  decode_map m{};
  for (auto &e : m.v) e = INVALID;
  for (int i = 0; i < 64; i++) m.v[static_cast<unsigned char>(encode_table[i])] = static_cast<signed char>(i);
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) m.v[static_cast<unsigned char>(c)] = SPACE;
  m.v[static_cast<unsigned char>('=')] = PAD;
  return m;
}
constexpr decode_map decode_table = make_decode_map();

// The two characters of every 12-bit value, so that a group of three bytes
// takes two lookups.
struct pair_map {
  char v[4096][2];
};

constexpr pair_map make_pair_map() {
  pair_map m{};
  for (int i = 0; i < 4096; i++) {
    m.v[i][0] = encode_table[i >> 6];
    m.v[i][1] = encode_table[i & 0x3f];
  }
  return m;
}
constexpr pair_map pair_table = make_pair_map();

// For whole groups: the value of a character at each of the four places of
// a group, shifted to its place in the group's 24 bits, or GROUP_BAD (above
// those bits) for every character outside the alphabet.  The OR of four
// entries is a group's three bytes, or at least GROUP_BAD.
constexpr uint32_t GROUP_BAD = 1u << 24;

struct group_map {
  uint32_t v[4][256];
};

constexpr group_map make_group_map() {
  group_map m{};
  for (int place = 0; place < 4; place++)
    for (int c = 0; c < 256; c++) {
      int v = decode_table.v[c];
      m.v[place][c] = v >= 0 ? static_cast<uint32_t>(v) << (18 - 6 * place) : GROUP_BAD;
    }
  return m;
}
constexpr group_map group_table = make_group_map();

// Skips the white space at the start of `length` characters at `src`
// and returns how many were skipped.  Runs of spaces (indentation) are
// passed sixteen at a time.
size_t skip_space(size_t length, const unsigned char *src) {
  size_t i = 0;
  while (i < length) {
#if KESTRIN_X86_64
    if (length - i >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
      if (spaces == 0xffff) {
        i += 16;
        continue;
      }
      // The spaces before the first other character.
      i += static_cast<size_t>(__builtin_ctz(~spaces));
    }
#endif
    if (i == length || decode_table.v[src[i]] != SPACE) break;
    i++;
  }
  return i;
}

#if KESTRIN_X86_64
// Encodes whole groups, 24 bytes to 32 characters a step, while at least 28
// bytes are left (each step reads 28); returns the bytes encoded.  Each
// 128-bit lane takes 12 bytes, spreads every group of three (a b c) over a
// 32-bit word as b a c b, cuts the four 6-bit values out of it with two
// multiplications, and adds to each value the offset of its alphabet range.
KESTRIN_TARGET_AVX2 size_t encode_avx2(char *dst, size_t length, const uint8_t *src) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // By range: 0 for a-z, 1 to 10 for 0-9, 11 for "+", 12 for "/", 13 for A-Z.
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                           71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  size_t done = 0;
  for (; length - done >= 28; done += 24, dst += 32) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + done + 12));
    __m256i w = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // Values 0 and 2 from the top of each 16-bit half, 1 and 3 from the
    // bottom.
    __m256i v02 = _mm256_mulhi_epu16(_mm256_and_si256(w, _mm256_set1_epi32(0x0fc0fc00)),
                                     _mm256_set1_epi32(0x04000040));
    __m256i v13 = _mm256_mullo_epi16(_mm256_and_si256(w, _mm256_set1_epi32(0x003f03f0)),
                                     _mm256_set1_epi32(0x01000010));
    __m256i v = _mm256_or_si256(v02, v13);
    __m256i range = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), v);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    __m256i text = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), text);
  }
  return done;
}
#endif

}  // namespace

void kestrin_base64_encode_init(base64_encode_ctx *ctx) {
  ctx->word = 0;
  ctx->bits = 0;
}

size_t kestrin_base64_encode_single(base64_encode_ctx *ctx, char *dst, uint8_t src) {
  unsigned word = ctx->word << 8 | src;
  unsigned bits = ctx->bits + 8;
  size_t done = 0;
  while (bits >= 6) {
    bits -= 6;
    dst[done++] = encode_table[(word >> bits) & 0x3f];
  }
  ctx->word = word & ((1u << bits) - 1);
  ctx->bits = bits;
  return done;
}

size_t kestrin_base64_encode_update(base64_encode_ctx *ctx, char *dst, size_t length,
                                    const uint8_t *src) {
  size_t done = 0;
  // Bring the state to a group boundary, then encode whole groups.
  while (length && ctx->bits) {
    done += kestrin_base64_encode_single(ctx, dst + done, *src++);
    length--;
  }
#if KESTRIN_X86_64
  if (length >= 28 && kestrin_cpu().avx2) {
    size_t n = encode_avx2(dst + done, length, src);
    done += n / 3 * 4;
    src += n;
    length -= n;
  }
#endif
  // Two groups a step.
  for (; length >= 6; length -= 6, src += 6) {
    uint64_t w = static_cast<uint64_t>(src[0]) << 40 | static_cast<uint64_t>(src[1]) << 32 |
                 static_cast<uint64_t>(src[2]) << 24 | static_cast<uint64_t>(src[3]) << 16 |
                 static_cast<uint64_t>(src[4]) << 8 | src[5];
    memcpy(dst + done, pair_table.v[w >> 36], 2);
    memcpy(dst + done + 2, pair_table.v[(w >> 24) & 0xfff], 2);
    memcpy(dst + done + 4, pair_table.v[(w >> 12) & 0xfff], 2);
    memcpy(dst + done + 6, pair_table.v[w & 0xfff], 2);
    done += 8;
  }
  for (; length >= 3; length -= 3, src += 3) {
    uint32_t w = static_cast<uint32_t>(src[0]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[2];
    memcpy(dst + done, pair_table.v[w >> 12], 2);
    memcpy(dst + done + 2, pair_table.v[w & 0xfff], 2);
    done += 4;
  }
  while (length--) done += kestrin_base64_encode_single(ctx, dst + done, *src++);
  return done;
}

size_t kestrin_base64_encode_final(base64_encode_ctx *ctx, char *dst) {
  size_t done = 0;
  if (ctx->bits) {
    dst[done++] = encode_table[(ctx->word << (6 - ctx->bits)) & 0x3f];
    // 2 bits left: one byte in the group, "=="; 4 bits left: two bytes, "=".
    for (unsigned pad = ctx->bits == 2 ? 2 : 1; pad; pad--) dst[done++] = '=';
  }
  ctx->word = 0;
  ctx->bits = 0;
  return done;
}

void kestrin_base64_encode_raw(char *dst, size_t length, const uint8_t *src) {
  base64_encode_ctx ctx;
  kestrin_base64_encode_init(&ctx);
  size_t done = kestrin_base64_encode_update(&ctx, dst, length, src);
  kestrin_base64_encode_final(&ctx, dst + done);
}

// The state counts the 6-bit values of the current group through `bits`:
// 0 (group boundary), 6, 4 (one byte out) and 2 (two bytes out).  After a
// "=" only more padding and white space may follow: `padding` counts the
// "=" seen, and a group of two values takes two of them, one of three
// values takes one.
void kestrin_base64_decode_init(base64_decode_ctx *ctx) {
  ctx->word = 0;
  ctx->bits = 0;
  ctx->padding = 0;
}

int kestrin_base64_decode_single(base64_decode_ctx *ctx, uint8_t *dst, char src) {
  int v = decode_table.v[static_cast<unsigned char>(src)];
  if (v >= 0) {
    if (ctx->padding) return -1;
    unsigned word = ctx->word << 6 | static_cast<unsigned>(v);
    if (ctx->bits >= 2) {
      unsigned bits = ctx->bits - 2;
      *dst = static_cast<uint8_t>(word >> bits);
      ctx->word = word & ((1u << bits) - 1);
      ctx->bits = bits;
      return 1;
    }
    ctx->word = word;
    ctx->bits = 6;
    return 0;
  }
  if (v == SPACE) return 0;
  if (v == PAD) {
    // Padding completes a group of two values (bits 4: "==") or of three
    // (bits 2: "="); nothing else.
    unsigned needed = ctx->bits == 4 ? 2 : ctx->bits == 2 ? 1 : 0;
    if (ctx->padding >= needed) return -1;
    ctx->padding++;
    return 0;
  }
  return -1;
}

int kestrin_base64_decode_update(base64_decode_ctx *ctx, size_t *dst_length, uint8_t *dst,
                                 size_t length, const char *src) {
  const auto *s = reinterpret_cast<const unsigned char *>(src);
  size_t done = 0;
  size_t room = *dst_length;
  size_t i = 0;
  while (i < length) {
    // At a group boundary, whole groups of four alphabet characters at a
    // time; anything else (white space, padding, a group cut by white
    // space, an invalid character) goes one character at a time through
    // kestrin_base64_decode_single, which decides as on its own.  A group
    // is read whole before its bytes are written, so dst may equal src.
    if (!ctx->bits && !ctx->padding) {
      while (length - i >= 4 && room - done >= 3) {
        uint32_t w = group_table.v[0][s[i]] | group_table.v[1][s[i + 1]] | group_table.v[2][s[i + 2]] |
                     group_table.v[3][s[i + 3]];
        if (w >= GROUP_BAD) break;
        dst[done] = static_cast<uint8_t>(w >> 16);
        dst[done + 1] = static_cast<uint8_t>(w >> 8);
        dst[done + 2] = static_cast<uint8_t>(w);
        i += 4;
        done += 3;
      }
      if (i == length) break;
    }
    if (decode_table.v[s[i]] == SPACE) {
      i += skip_space(length - i, s + i);
      continue;
    }
    uint8_t byte;
    int r = kestrin_base64_decode_single(ctx, &byte, src[i++]);
    if (r < 0) {
      *dst_length = done;
      return 0;
    }
    if (r) {
      // A caller that gives less room than decode_length promised is a bug.
      if (done >= room) abort();
      dst[done++] = byte;
    }
  }
  *dst_length = done;
  return 1;
}

int kestrin_base64_decode_final(base64_decode_ctx *ctx) {
  if (ctx->padding) return ctx->padding == (ctx->bits == 4 ? 2u : 1u);
  return ctx->bits == 0;
}

namespace {

size_t encode_length(size_t length) { return BASE64_ENCODE_LENGTH(length); }
size_t decode_length(size_t length) { return BASE64_DECODE_LENGTH(length); }
void encode_init(void *ctx) { kestrin_base64_encode_init(static_cast<base64_encode_ctx *>(ctx)); }
size_t encode_update(void *ctx, char *dst, size_t length, const uint8_t *src) {
  return kestrin_base64_encode_update(static_cast<base64_encode_ctx *>(ctx), dst, length, src);
}
size_t encode_final(void *ctx, char *dst) {
  return kestrin_base64_encode_final(static_cast<base64_encode_ctx *>(ctx), dst);
}
void decode_init(void *ctx) { kestrin_base64_decode_init(static_cast<base64_decode_ctx *>(ctx)); }
int decode_update(void *ctx, size_t *dst_length, uint8_t *dst, size_t length, const char *src) {
  return kestrin_base64_decode_update(static_cast<base64_decode_ctx *>(ctx), dst_length, dst,
                                      length, src);
}
int decode_final(void *ctx) { return kestrin_base64_decode_final(static_cast<base64_decode_ctx *>(ctx)); }

}  // namespace

// Callers keep an armor's state in a base64_decode_ctx, whichever armor it is.
static_assert(sizeof(base64_encode_ctx) <= sizeof(base64_decode_ctx));

const kestrin_armor kestrin_base64 = {
    "base64",     sizeof(base64_encode_ctx), sizeof(base64_decode_ctx), BASE64_ENCODE_FINAL_LENGTH,
    encode_init,  encode_length,             encode_update,             encode_final,
    decode_init,  decode_length,             decode_update,             decode_final,
};

int kestrin_base64_decode_in_place(size_t *length, uint8_t *data) {
  base64_decode_ctx ctx;
  kestrin_base64_decode_init(&ctx);
  return kestrin_base64_decode_update(&ctx, length, data, *length, reinterpret_cast<const char *>(data)) &&
         kestrin_base64_decode_final(&ctx);
}
