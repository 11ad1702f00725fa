#include "base16.h"

#include <cstdlib>
#include <initializer_list>

#include "base64.h"
#include "kestrin-meta.h"

namespace {

constexpr char digits[] = "0123456789abcdef";

constexpr signed char INVALID = -1, SPACE = -2;

struct decode_map {
  signed char v[256];
};

constexpr decode_map make_decode_map() {
  decode_map m{};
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

}  // namespace

void kestrin_base16_encode_single(char *dst, uint8_t src) {
  dst[0] = digits[src >> 4];
  dst[1] = digits[src & 0xf];
}

void kestrin_base16_encode_update(char *dst, size_t length, const uint8_t *src) {
  for (size_t i = 0; i < length; i++) kestrin_base16_encode_single(dst + 2 * i, src[i]);
}

void kestrin_base16_decode_init(base16_decode_ctx *ctx) {
  ctx->word = 0;
  ctx->bits = 0;
}

int kestrin_base16_decode_single(base16_decode_ctx *ctx, uint8_t *dst, char src) {
  int v = decode_table.v[static_cast<unsigned char>(src)];
  if (v == SPACE) return 0;
  if (v < 0) return -1;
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
  size_t done = 0;
  size_t room = *dst_length;
  for (size_t i = 0; i < length; i++) {
    uint8_t byte;
    int r = kestrin_base16_decode_single(ctx, &byte, src[i]);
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

int kestrin_base16_decode_final(base16_decode_ctx *ctx) { return ctx->bits == 0; }

namespace {

size_t encode_length(size_t length) { return BASE16_ENCODE_LENGTH(length); }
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
