// PKCS #8 containers: PrivateKeyInfo (RFC 5208 section 5, and its
// successor OneAsymmetricKey of RFC 5958 section 2) and
// EncryptedPrivateKeyInfo (RFC 5958 section 3) with the password-based
// schemes read here: PBES2 (RFC 8018 A.4) with PBKDF2 (A.2) or scrypt
// (RFC 7914 section 7.1), and the PKCS #12 triple-DES scheme (RFC 7292
// appendix C).  The readers check the structure and name what it asks
// for, as OIDs and numbers; limits, passphrases, ciphers and messages
// belong to the caller.
#ifndef THOLWORT_PKCS8_H
#define THOLWORT_PKCS8_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "asn1.h"
#include "kestrin-meta.h"
#include "kestrin-types.h"

// ---- PrivateKeyInfo ----

// The fields of one PrivateKeyInfo, all views into the parsed bytes.
struct pkcs8_private_key_info {
  uint64_t version;     // 0, or 1 (a OneAsymmetricKey that may carry a public key)
  byte_view algorithm;  // content octets of the privateKeyAlgorithm's OID
  // Walks the AlgorithmIdentifier and stands on its OID: the next element
  // is the algorithm's parameters (ASN1_ITERATOR_END when there are none).
  asn1_der_iterator parameters;
  byte_view private_key;  // content of the privateKey OCTET STRING
  bool has_public_key;    // version 1 with its [1] publicKey
  byte_view public_key;   // its content: the unused-bits octet, then the key
};

// Reads the `length` bytes at `data` as one PrivateKeyInfo: version 0 or
// 1, an AlgorithmIdentifier that starts with an OID, the privateKey OCTET
// STRING, then optionally attributes [0] (not examined) and, in version 1
// only, publicKey [1], and nothing else.  Returns 1, or 0 on any other
// structure.  The algorithm and its key are left to the caller.
int kestrin_pkcs8_private_key_info_parse(pkcs8_private_key_info *info, size_t length, const uint8_t *data);

// ---- EncryptedPrivateKeyInfo ----

// How the key is encrypted.
enum pkcs8_scheme {
  PKCS8_PBES2_PBKDF2,  // PBES2 with PBKDF2
  PKCS8_PBES2_SCRYPT,  // PBES2 with scrypt
  PKCS8_PBE_SHA1_3DES, // pbeWithSHAAnd3-KeyTripleDES-CBC: the PKCS #12
                       // derivation gives key and IV
};

// The CBC ciphers of PBES2's encryption scheme (and of the PKCS #12 one).
enum pkcs8_cipher {
  PKCS8_AES128_CBC,
  PKCS8_AES192_CBC,
  PKCS8_AES256_CBC,
  PKCS8_DES_EDE3_CBC,
};

// What an EncryptedPrivateKeyInfo asks for.  Counts are saturated at
// UINT64_MAX, and a count of PBKDF2 or PKCS #12 iterations is not zero;
// the others are for the caller to compare with its limits.
struct pkcs8_encrypted_key {
  pkcs8_scheme scheme;
  byte_view salt;
  uint64_t iterations;      // PBKDF2 and PKCS #12
  const kestrin_hash *prf;  // PBKDF2's HMAC hash (hmacWithSHA1 by default)
  uint64_t n, r, p;         // scrypt's cost, block size and parallelism
  pkcs8_cipher cipher;
  size_t key_length;    // the cipher's key length, in bytes
  size_t block_size;    // its block, and IV, length
  byte_view iv;         // PBES2's IV, one block; empty for PKCS #12
  byte_view ciphertext; // encryptedData, not empty
  byte_view unsupported;  // PKCS8_UNSUPPORTED: the content of the OID not known
};

enum pkcs8_result {
  PKCS8_OK = 1,
  PKCS8_INVALID = 0,     // a malformed structure
  PKCS8_UNSUPPORTED = -1, // a scheme, KDF, cipher or PRF not read here
};

// Reads the `length` bytes at `data` as one EncryptedPrivateKeyInfo and
// its algorithm's parameters into `key`.  Returns PKCS8_OK; PKCS8_INVALID
// for a malformed structure (a keyLength that is not the cipher's too);
// or PKCS8_UNSUPPORTED, `key->unsupported` naming the first OID not known.
// The structure is checked in order: the outer SEQUENCE, the scheme's
// OID, then its parameters, so that the first fault met decides.
pkcs8_result kestrin_pkcs8_encrypted_key_parse(pkcs8_encrypted_key *key, size_t length, const uint8_t *data);

#endif
