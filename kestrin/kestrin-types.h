// Basic types shared by the kestrin core library.
#ifndef KESTRIN_TYPES_H
#define KESTRIN_TYPES_H

#include <cstddef>
#include <cstdint>
#include <span>

// A view of binary data (key blobs, DER, decrypted sections), as opposed
// to text in a std::string_view.
using byte_view = std::span<const uint8_t>;

// Reallocation function of a growable buffer: returns a block of `length`
// bytes holding the old contents of `p` (which may be null), or null when
// memory is out.  `length` 0 frees `p` and returns null.
typedef void *kestrin_realloc_func(void *ctx, void *p, size_t length);

typedef void kestrin_hash_init_func(void *ctx);
typedef void kestrin_hash_update_func(void *ctx, size_t length, const uint8_t *src);
typedef void kestrin_hash_digest_func(void *ctx, size_t length, uint8_t *dst);

typedef size_t kestrin_armor_length_func(size_t length);
typedef void kestrin_armor_init_func(void *ctx);
typedef size_t kestrin_armor_encode_update_func(void *ctx, char *dst, size_t src_length,
                                                const uint8_t *src);
typedef size_t kestrin_armor_encode_final_func(void *ctx, char *dst);
typedef int kestrin_armor_decode_update_func(void *ctx, size_t *dst_length, uint8_t *dst,
                                             size_t src_length, const char *src);
typedef int kestrin_armor_decode_final_func(void *ctx);

#endif
