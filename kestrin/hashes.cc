// The list of the library's hash functions, in the order of listing and lookup.
#include "kestrin-meta.h"

const kestrin_hash *const kestrin_hashes[] = {
    &kestrin_md5, &kestrin_sha1, &kestrin_sha224, &kestrin_sha256, nullptr,
};
