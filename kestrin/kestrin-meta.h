// Descriptors of the core library's hash functions and text codecs.
#ifndef KESTRIN_META_H
#define KESTRIN_META_H

#include <string_view>

#include "kestrin-types.h"

struct kestrin_hash {
  const char *name;
  unsigned context_size;
  unsigned digest_size;  // octets
  unsigned block_size;   // octets
  kestrin_hash_init_func *init;
  // Feeds `length` bytes; `length` may be 0.
  kestrin_hash_update_func *update;
  // Writes the first `length` (at most digest_size) octets of the digest and
  // leaves the context as after init.
  kestrin_hash_digest_func *digest;
};

// MD5 (RFC 1321); SHA-1 and the SHA-2 family (FIPS 180-4); SHA-3 (FIPS
// 202, block_size is the rate); BLAKE2b-512 and BLAKE2s-256 (RFC 7693,
// unkeyed).  On x86-64, where the processor has them: SHA-1, SHA-224 and
// SHA-256 use the SHA extensions; SHA-384, SHA-512 and SHA-512/t an
// AVX-512VL, AVX2, or AVX and BMI build; SHA-3 an AVX-512VL, or AVX and BMI
// build; BLAKE3 an AVX-512F, AVX2 or SSE4.1 build.  MD5 and BLAKE2 run
// portable code everywhere.  The choice is made
// once per process (cpu-x86.h); KESTRIN_PORTABLE=1 in the environment
// forces the portable code (a switch for tests and benchmarks).
extern const kestrin_hash kestrin_md5;
extern const kestrin_hash kestrin_sha1;
extern const kestrin_hash kestrin_sha224;
extern const kestrin_hash kestrin_sha256;
extern const kestrin_hash kestrin_sha384;
extern const kestrin_hash kestrin_sha512;
extern const kestrin_hash kestrin_sha512_224;
extern const kestrin_hash kestrin_sha512_256;
extern const kestrin_hash kestrin_sha3_224;
extern const kestrin_hash kestrin_sha3_256;
extern const kestrin_hash kestrin_sha3_384;
extern const kestrin_hash kestrin_sha3_512;
extern const kestrin_hash kestrin_blake2b512;
extern const kestrin_hash kestrin_blake2s256;
// BLAKE3 (hash mode; blake3.h): digest_size is the usual 32 octets, and its
// digest function writes any length, the prefix of the extendable output.
extern const kestrin_hash kestrin_blake3;

// Every hash of the library, ended by a null pointer.
extern const kestrin_hash *const kestrin_hashes[];

// The largest digest_size of the hashes in kestrin_hashes, in octets: room
// for any digest of the library (the tests hold every descriptor to it).
constexpr unsigned KESTRIN_MAX_DIGEST_SIZE = 64;

// The first descriptor of the null-terminated `list` (kestrin_hashes, or a
// tool's own shorter list) whose name is `name`: the whole name, compared
// case by case, no prefixes or aliases.  Null when there is none.
const kestrin_hash *kestrin_hash_find(const kestrin_hash *const *list, std::string_view name);

struct kestrin_armor {
  const char *name;
  unsigned encode_context_size;
  unsigned decode_context_size;
  unsigned encode_final_length;  // most characters encode_final writes
  kestrin_armor_init_func *encode_init;
  kestrin_armor_length_func *encode_length;  // most characters for n bytes
  kestrin_armor_encode_update_func *encode_update;
  kestrin_armor_encode_final_func *encode_final;
  kestrin_armor_init_func *decode_init;
  kestrin_armor_length_func *decode_length;  // most bytes for n characters
  // `*dst_length` holds the room at dst on entry and the bytes written on
  // return; dst may equal src.  Returns 0 on invalid input, 1 otherwise.
  kestrin_armor_decode_update_func *decode_update;
  // Returns 0 when the data stopped where it may not, 1 otherwise.
  kestrin_armor_decode_final_func *decode_final;
};

extern const kestrin_armor kestrin_base64;
extern const kestrin_armor kestrin_base16;

#endif
