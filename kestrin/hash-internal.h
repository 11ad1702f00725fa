// The block buffering and the descriptors shared by the hash functions
// (their byte-order helpers are in byte-order.h).
#ifndef KESTRIN_HASH_INTERNAL_H
#define KESTRIN_HASH_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte-order.h"
#include "kestrin-meta.h"
#include "wipe.h"

// Feeds `length` bytes at `src` through a buffer of one block of B bytes
// holding `*index` bytes: completes the buffered block, hands every further
// whole block of the input to `compress(blocks, count)` in one call, and
// keeps the tail (fewer than B bytes) in the buffer.
template <size_t B, typename Compress>
inline void kestrin_block_update(uint8_t *block, unsigned *index, size_t length,
                                 const uint8_t *src, Compress &&compress) {
  if (length == 0) return;  // src may be null
  if (*index) {
    size_t left = B - *index;
    if (length < left) {
      std::memcpy(block + *index, src, length);
      *index += static_cast<unsigned>(length);
      return;
    }
    std::memcpy(block + *index, src, left);
    compress(block, size_t{1});
    src += left;
    length -= left;
    *index = 0;
  }
  size_t blocks = length / B;
  if (blocks) {
    compress(src, blocks);
    src += blocks * B;
    length -= blocks * B;
  }
  if (length) std::memcpy(block, src, length);
  *index = static_cast<unsigned>(length);
}

// Pads the buffered tail of a message (`index` bytes in `block`) as the
// MD5 and SHA-2 families do: an octet 0x80, zeros, and the message length
// in bits in the last B/8 octets of the final block (8 octets for 64-byte
// blocks, 16 for 128-byte ones), most or least significant octet first;
// then compresses the one or two final blocks.
template <size_t B, bool BigEndian, typename Compress>
inline void kestrin_block_pad(uint8_t *block, unsigned index, uint64_t bits_high,
                              uint64_t bits_low, Compress &&compress) {
  constexpr size_t field = B / 8;
  block[index++] = 0x80;
  if (index > B - field) {
    std::memset(block + index, 0, B - index);
    compress(block, size_t{1});
    index = 0;
  }
  std::memset(block + index, 0, B - field - index);
  if constexpr (BigEndian) {
    if constexpr (field == 16) kestrin_store64_be(block + B - 16, bits_high);
    kestrin_store64_be(block + B - 8, bits_low);
  } else {
    static_assert(field == 8);
    (void)bits_high;
    kestrin_store64_le(block + B - 8, bits_low);
  }
  compress(block, size_t{1});
}

// Copies the first `length` octets (at most `size`) of a full digest and
// wipes the full digest, which under HMAC and the key derivations is key
// material.
template <size_t N>
inline void kestrin_digest_prefix(uint8_t *dst, size_t length, uint8_t (&full)[N], size_t size) {
  if (length > size) length = size;
  if (length) std::memcpy(dst, full, length);
  kestrin_wipe(full, N);
}

// The descriptor of a hash function whose init, update and digest
// functions take a context of type Ctx.
template <typename Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, size_t, const uint8_t *),
          void (*Digest)(Ctx *, size_t, uint8_t *)>
constexpr kestrin_hash kestrin_hash_descriptor(const char *name, unsigned digest_size,
                                               unsigned block_size) {
  return {name,
          sizeof(Ctx),
          digest_size,
          block_size,
          [](void *ctx) { Init(static_cast<Ctx *>(ctx)); },
          [](void *ctx, size_t length, const uint8_t *src) {
            Update(static_cast<Ctx *>(ctx), length, src);
          },
          [](void *ctx, size_t length, uint8_t *dst) {
            Digest(static_cast<Ctx *>(ctx), length, dst);
          }};
}

#endif
