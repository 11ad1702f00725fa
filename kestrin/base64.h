// Base64 (RFC 4648, standard alphabet, "=" padding).
#ifndef KESTRIN_BASE64_H
#define KESTRIN_BASE64_H

#include "kestrin-types.h"

// Most characters that encoding `length` bytes through encode_update gives.
#define BASE64_ENCODE_LENGTH(length) (((length) * 8 + 4) / 6)
// Most characters encode_final writes.
#define BASE64_ENCODE_FINAL_LENGTH 3
// Most bytes that decoding `length` characters gives.
#define BASE64_DECODE_LENGTH(length) (((length) + 1) * 6 / 8)

struct base64_encode_ctx {
  unsigned word;  // pending bits, low `bits` of them
  unsigned bits;  // 0, 2 or 4
};

struct base64_decode_ctx {
  unsigned word;     // pending bits
  unsigned bits;     // number of pending bits, 0 to 6
  unsigned padding;  // "=" characters seen
};

void kestrin_base64_encode_init(base64_encode_ctx *ctx);
// Encodes one byte; returns the characters written (1 or 2).
size_t kestrin_base64_encode_single(base64_encode_ctx *ctx, char *dst, uint8_t src);
// Returns the characters written, at most BASE64_ENCODE_LENGTH(length).
size_t kestrin_base64_encode_update(base64_encode_ctx *ctx, char *dst, size_t length,
                                    const uint8_t *src);
// Writes the last character and the padding; returns their count (0 to 3).
size_t kestrin_base64_encode_final(base64_encode_ctx *ctx, char *dst);

// Encodes `length` bytes completely, padding included; dst must have room for
// BASE64_ENCODE_RAW_LENGTH(length) characters.
#define BASE64_ENCODE_RAW_LENGTH(length) ((((length) + 2) / 3) * 4)
void kestrin_base64_encode_raw(char *dst, size_t length, const uint8_t *src);

// The decoder skips ASCII white space (space, TAB, LF, VT, FF, CR) anywhere.
// Every other character outside the alphabet is invalid; "=" may only
// complete the last group, and only white space may follow it.
void kestrin_base64_decode_init(base64_decode_ctx *ctx);
// Decodes one character into at most one byte.  Returns -1 on invalid
// input, else the number of bytes written (0 or 1).
int kestrin_base64_decode_single(base64_decode_ctx *ctx, uint8_t *dst, char src);
// `*dst_length` holds the room at dst (at least BASE64_DECODE_LENGTH(length))
// on entry and the bytes written on return.  dst may equal src: each
// character is read before its byte is written.  Returns 1 on success,
// 0 on invalid input.
int kestrin_base64_decode_update(base64_decode_ctx *ctx, size_t *dst_length, uint8_t *dst,
                                 size_t length, const char *src);
// Returns 1 when the data ended on a group boundary (after its padding, if
// any), 0 when it stopped inside a group.
int kestrin_base64_decode_final(base64_decode_ctx *ctx);

// Decodes the whole base64 text of `*length` bytes at `data` in place and
// sets `*length` to the decoded count.  Returns 1, or 0 on invalid input
// or when it stops inside a group (the bytes are overwritten either way).
int kestrin_base64_decode_in_place(size_t *length, uint8_t *data);

#endif
