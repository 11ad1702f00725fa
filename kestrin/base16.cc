/*
 * Converts bytes to hexadecimal text and back through lookup tables built at compile time.
 * Encoding keeps no state. Decoding is a stream: the context carries at most one pending high
 * digit between calls, so input may be cut anywhere, and the bulk loop hands whatever is not a
 * clean pair of digits to the single-character decoder. Call init first, then the updates, then
 * final, which alone notices an odd digit count. The wrappers at the end fit these functions to
 * the kestrin_armor table.
 */
#include "base16.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base64.h"
#include "kestrin-meta.h"

namespace {

constexpr char digits[] = "0123456789abcdef";

// Both are negative, so one sign test tells digits from the rest.
constexpr signed char INVALID = -1, SPACE = -2;

struct decode_map {
  signed char v[256];
};

constexpr decode_map make_decode_map() {
  decode_map m{};
  // Zero-filled entries would otherwise decode as the digit 0.
  for (auto &e : m.v) e = INVALID;
  for (int i = 0; i < 10; i++) m.v['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; i++) {
    m.v['a' + i] = static_cast<signed char>(10 + i);
    m.v['A' + i] = static_cast<signed char>(10 + i);
  }
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) m.v[static_cast<unsigned char>(c)] = SPACE;
  return m;
}
constexpr decode_map decode_table = make_decode_map();

// For whole bytes: a digit's value as the high and as the low half of a
// byte, or PAIR_BAD (above 8 bits) for every other character.
constexpr unsigned PAIR_BAD = 1u << 8;

struct pair_decode_map {
  uint16_t high[256], low[256];
};

constexpr pair_decode_map make_pair_decode_map() {
  pair_decode_map m{};
  for (int c = 0; c < 256; c++) {
    int v = decode_table.v[c];
    // White space becomes PAIR_BAD too; the pair loop stops there and leaves the distinction to
    // the slower path.
    m.high[c] = static_cast<uint16_t>(v >= 0 ? v << 4 : PAIR_BAD);
    m.low[c] = static_cast<uint16_t>(v >= 0 ? v : PAIR_BAD);
  }
  return m;
}
constexpr pair_decode_map pair_decode_table = make_pair_decode_map();

// The two digits of every byte.
struct pair_encode_map {
  char v[256][2];
};

constexpr pair_encode_map make_pair_encode_map() {
  pair_encode_map m{};
  for (int i = 0; i < 256; i++) {
    m.v[i][0] = digits[i >> 4];
    m.v[i][1] = digits[i & 0xf];
  }
  return m;
}
constexpr pair_encode_map pair_encode_table = make_pair_encode_map();

}  // namespace

// Folds SPACE (-2) into the single failure value -1.
int kestrin_base16_digit_value(uint8_t c) {
  int v = decode_table.v[c];
  return v < 0 ? -1 : v;
}

void kestrin_base16_encode_single(char *dst, uint8_t src) {
  dst[0] = digits[src >> 4];
  dst[1] = digits[src & 0xf];
}

void kestrin_base16_encode_update(char *dst, size_t length, const uint8_t *src) {
  // dst must not equal src: the two characters of byte 0 would overwrite byte 1 before it is read.
  for (size_t i = 0; i < length; i++) memcpy(dst + 2 * i, pair_encode_table.v[src[i]], 2);
}

void kestrin_base16_decode_init(base16_decode_ctx *ctx) {
  ctx->word = 0;
  ctx->bits = 0;
}

int kestrin_base16_decode_single(base16_decode_ctx *ctx, uint8_t *dst, char src) {
  int v = decode_table.v[static_cast<unsigned char>(src)];
  // Tested before the sign check, since SPACE is negative as well. A pending digit survives the
  // white space.
  if (v == SPACE) return 0;
  if (v < 0) return -1;
  // For "4f", the first call stores word 4 and bits 4; the second writes 4 << 4 | 15 = 0x4f.
  if (ctx->bits) {
    *dst = static_cast<uint8_t>(ctx->word << 4 | static_cast<unsigned>(v));
    ctx->bits = 0;
    return 1;
  }
  ctx->word = static_cast<unsigned>(v);
  ctx->bits = 4;
  return 0;
}

int kestrin_base16_decode_update(base16_decode_ctx *ctx, size_t *dst_length, uint8_t *dst,
                                 size_t length, const char *src) {
  const auto *s = reinterpret_cast<const unsigned char *>(src);
  size_t done = 0;
  // On entry *dst_length is the room in dst; on return, even after a failure, it is the bytes
  // written.
  size_t room = *dst_length;
  size_t i = 0;
  while (i < length) {
    // Between bytes, whole pairs of digits at a time; anything else goes
    // one character at a time through kestrin_base16_decode_single.  A pair
    // is read before its byte is written, so dst may equal src.
    if (!ctx->bits) {
      while (length - i >= 2 && done < room) {
        // "4f" gives 0x40 | 0x0f = 0x4f; a bad character in either place sets bit 8, so w is at
        // least 256.
        unsigned w = pair_decode_table.high[s[i]] | pair_decode_table.low[s[i + 1]];
        if (w >= PAIR_BAD) break;
        dst[done++] = static_cast<uint8_t>(w);
        i += 2;
      }
      // Without this, s[i] below would read past the input.
      if (i == length) break;
    }
    if (decode_table.v[s[i]] == SPACE) {
      while (i < length && decode_table.v[s[i]] == SPACE) i++;
      continue;
    }
    uint8_t byte;
    int r = kestrin_base16_decode_single(ctx, &byte, src[i++]);
    if (r < 0) {
      *dst_length = done;
      return 0;
    }
    if (r) {
      if (done >= room) abort();  // less room than decode_length promised
      dst[done++] = byte;
    }
  }
  *dst_length = done;
  return 1;
}

// A digit still pending means an odd count.
int kestrin_base16_decode_final(base16_decode_ctx *ctx) { return ctx->bits == 0; }

namespace {

size_t encode_length(size_t length) { return BASE16_ENCODE_LENGTH(length); }
// Rounds up because a digit may be pending from an earlier call: with it, 3 more digits complete 2
// bytes.
size_t decode_length(size_t length) { return BASE16_DECODE_LENGTH(length); }
void encode_init(void *) {}
size_t encode_update(void *, char *dst, size_t length, const uint8_t *src) {
  kestrin_base16_encode_update(dst, length, src);
  return BASE16_ENCODE_LENGTH(length);
}
size_t encode_final(void *, char *) { return 0; }
void decode_init(void *ctx) { kestrin_base16_decode_init(static_cast<base16_decode_ctx *>(ctx)); }
int decode_update(void *ctx, size_t *dst_length, uint8_t *dst, size_t length, const char *src) {
  return kestrin_base16_decode_update(static_cast<base16_decode_ctx *>(ctx), dst_length, dst,
                                      length, src);
}
int decode_final(void *ctx) { return kestrin_base16_decode_final(static_cast<base16_decode_ctx *>(ctx)); }

}  // namespace

// Callers keep an armor's state in a base64_decode_ctx, whichever armor it is.
static_assert(sizeof(base16_decode_ctx) <= sizeof(base64_decode_ctx));

const kestrin_armor kestrin_base16 = {
    "base16",    0,             sizeof(base16_decode_ctx), 0,
    encode_init, encode_length, encode_update,                 encode_final,
    decode_init, decode_length, decode_update,                 decode_final,
};
