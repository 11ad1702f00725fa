// The key derivations of older key files: openssl's EVP_BytesToKey with MD5
// and one iteration (traditional encrypted PEM), and the PKCS #12 key
// derivation with SHA-1 (RFC 7292 appendix B).
#ifndef KESTRIN_KDF_H
#define KESTRIN_KDF_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_BYTES_TO_KEY_SALT_SIZE = 8;

// Writes `length` octets at dst: D_1 || D_2 || ... cut to length, with D_1 =
// MD5(password || salt) and D_i = MD5(D_(i-1) || password || salt), the salt
// being 8 bytes or, when null, absent.  The caller takes the key first and
// the IV after it.
void kestrin_bytes_to_key_md5(size_t password_length, const uint8_t *password, const uint8_t *salt,
                              size_t length, uint8_t *dst);

// The purposes of PKCS #12 derived material (the diversifier ID).
enum kestrin_pkcs12_id {
  KESTRIN_PKCS12_KEY = 1,
  KESTRIN_PKCS12_IV = 2,
  KESTRIN_PKCS12_MAC = 3,
};

// Writes `length` octets of key material at dst for the purpose `id` from
// the password (already in the form of kestrin_pkcs12_password), the salt
// and `iterations`; returns 1, or 0 (dst untouched) when iterations is 0.
int kestrin_pkcs12_kdf_sha1(kestrin_pkcs12_id id, size_t password_length, const uint8_t *password,
                            size_t salt_length, const uint8_t *salt, uint32_t iterations,
                            size_t length, uint8_t *dst);

// Converts a UTF-8 passphrase into the password of RFC 7292 appendix B.1: the
// characters as big-endian 16-bit units (those outside the Basic
// Multilingual Plane as UTF-16 surrogate pairs), then two zero bytes.  dst
// must have room for 2 * length + 2 bytes.  Returns the bytes written, or 0
// (dst wiped) when the text is not valid UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
size_t kestrin_pkcs12_password(size_t length, const char *utf8, uint8_t *dst);

#endif
