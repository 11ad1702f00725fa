// Reading SSH's binary key formats: a cursor over the length-prefixed
// fields of RFC 4251 section 5, the public key blobs of RFC 4253 section
// 6.6, and the key list of OpenSSH's "openssh-key-v1" private key files.
#ifndef THOLWORT_SSH_H
#define THOLWORT_SSH_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrin-types.h"

#include "dsa.h"
#include "ecc-key.h"
#include "rsa.h"

// The bytes that remain to be read.  Every getter fails without moving the
// cursor when the field does not fit.
struct ssh_reader {
  const uint8_t *p;
  size_t left;
};

// The one check of a length against what remains: takes `n` bytes.
// Returns 1, or 0 (the cursor stays) when fewer remain.
int kestrin_ssh_get_bytes(ssh_reader *r, size_t n, const uint8_t **out);

// A big-endian uint32.  Returns 1 or 0.
int kestrin_ssh_get_uint32(ssh_reader *r, uint32_t *x);

// A string: a uint32 length and that many bytes, binary data.  Returns 1
// or 0.
int kestrin_ssh_get_blob(ssh_reader *r, byte_view *s);

// The same for a string of text: a name (key type, cipher, KDF) or a
// comment.  Returns 1 or 0.
int kestrin_ssh_get_string(ssh_reader *r, std::string_view *s);

// An mpint (RFC 4251 section 5) that must be positive: two's complement
// in minimal length, so no leading zero byte unless the next byte has its
// top bit set, no sign bit set, and not zero.  Returns 1 or 0.
int kestrin_ssh_get_positive_mpint(ssh_reader *r, mpz_t x);

// 1 when nothing remains.
int kestrin_ssh_at_end(const ssh_reader *r);

// The key type name that a public key blob starts with, or an empty view
// when the blob does not start with a string.
std::string_view kestrin_ssh_blob_type(size_t length, const uint8_t *blob);

// Reads a whole "ssh-rsa" blob (string "ssh-rsa", mpint e, mpint n) into
// `pub`.  Returns 1, or 0 for any other content or trailing bytes.
int kestrin_ssh_rsa_public_key_from_blob(rsa_public_key *pub, size_t length, const uint8_t *blob);

// Reads a whole "ssh-dss" blob (string "ssh-dss", mpint p, q, g, y).
int kestrin_ssh_dsa_public_key_from_blob(dsa_public_key *pub, size_t length, const uint8_t *blob);

// Reads a whole "ssh-ed25519" blob (string "ssh-ed25519", string of the
// 32-octet point) or "ecdsa-sha2-NAME" blob (string type, string NAME of a
// curve of the table, string Q; RFC 5656 3.1) into `pub`, the point
// checked.  Returns 1, or 0 for any other content or trailing bytes.
int kestrin_ssh_ecc_public_key_from_blob(ecc_public_key *pub, size_t length, const uint8_t *blob);

// The outer structure of an "openssh-key-v1" file (the decoded body of an
// OPENSSH PRIVATE KEY object), one key in it.
struct openssh_key_file {
  std::string_view cipher;       // "none" when not encrypted
  std::string_view kdf;          // "none", or "bcrypt"
  byte_view kdf_options;         // empty for "none"
  byte_view public_blob;         // the key's public blob
  byte_view private_list;        // the (possibly encrypted) private section
  byte_view tag;                 // what follows it: an AEAD cipher's tag
};

// Reads the magic "openssh-key-v1\0", cipher, KDF, KDF options, a key
// count of exactly 1, the public blob and the private section.  An
// authenticated cipher (chacha20-poly1305@openssh.com, aes*-gcm@openssh.com)
// puts its tag after the private section, outside the string: those bytes
// are `tag`, for the decrypter to check against its cipher (empty for the
// others).  With cipher "none" nothing may follow.  Returns 1, or 0 on a
// malformed file (or another count of keys).
int kestrin_openssh_key_file_parse(openssh_key_file *file, size_t length, const uint8_t *data);

// Largest RSA modulus, in bits, that kestrin_openssh_rsa_private_key reads
// (OpenSSH's own bound); it keeps the remainders it computes cheap.
#define OPENSSH_RSA_MAX_BITS 16384

// Reads the decrypted private section of an "openssh-key-v1" file:
// two equal check integers, one key of the type the public blob names,
// its comment, and padding 1, 2, 3, ... to a multiple of `block_size`.
// The key's public values must equal those of `public_blob`.
// ssh-rsa (n, e, d, iqmp, p, q) gives the RSA records, with
// a = d mod (p - 1), b = d mod (q - 1) and c = iqmp; ssh-dss (p, q, g, y, x)
// gives the DSA records.  Returns 1, or 0 on any mismatch or malformed
// field (also a check-integer mismatch: a wrong key for an encrypted file).
int kestrin_openssh_rsa_private_key(rsa_public_key *pub, rsa_private_key *priv, byte_view public_blob,
                                    byte_view private_list, size_t block_size);
int kestrin_openssh_dsa_private_key(dsa_public_key *pub, dsa_private_key *priv, byte_view public_blob,
                                    byte_view private_list, size_t block_size);

// The same for the key types of kestrin_ssh_ecc_public_key_from_blob:
// ssh-ed25519 (string A, string of the seed followed by A) and ecdsa
// (string NAME, string Q, mpint d).  The public key of the private
// section must equal that of `public_blob` (else ECC_READ_INVALID), and
// the one the private value gives (else ECC_READ_MISMATCH).
ecc_read_result kestrin_openssh_ecc_private_key(ecc_public_key *pub, ecc_private_key *priv, byte_view public_blob,
                                                byte_view private_list, size_t block_size);

#endif
