// The list of the library's hash functions, in the order of listing and lookup.
#include "kestrin-meta.h"

const kestrin_hash *const kestrin_hashes[] = {
    &kestrin_md5,        &kestrin_sha1,       &kestrin_sha224,     &kestrin_sha256,
    &kestrin_sha384,     &kestrin_sha512,     &kestrin_sha512_224, &kestrin_sha512_256,
    &kestrin_sha3_224,   &kestrin_sha3_256,   &kestrin_sha3_384,   &kestrin_sha3_512,
    &kestrin_blake2b512, &kestrin_blake2s256, &kestrin_blake3,     nullptr,
};

const kestrin_hash *kestrin_hash_find(const kestrin_hash *const *list, std::string_view name) {
  for (const kestrin_hash *const *h = list; *h; h++)
    if (name == (*h)->name) return *h;
  return nullptr;
}
