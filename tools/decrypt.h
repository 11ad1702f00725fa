// Decrypting keyimport's encrypted keys in place: PKCS #8
// EncryptedPrivateKeyInfo (PBES2 with PBKDF2 or scrypt, and the PKCS #12
// triple-DES scheme), traditional PEM keys with a DEK-Info header, and the
// private section of encrypted OpenSSH keys.  Each function reads and
// checks the parameters first, refuses unsupported schemes and costs past
// the limits before the passphrase is asked for, and wipes every derived
// key before it returns.  They return 1 on success and 0 after printing a
// message.
#ifndef TOOLS_DECRYPT_H
#define TOOLS_DECRYPT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrin-types.h"
#include "passphrase.h"

// Bounds on the work a key file may ask for.
struct kdf_limits {
  uint64_t pbkdf2_iterations;  // PBKDF2 and the PKCS #12 derivation
  size_t scrypt_memory;        // bytes of scrypt's vector V, 128 r N
  size_t scrypt_area;          // bytes of its whole work area, 128 r (N + p + 2)
  uint32_t scrypt_parallel;    // scrypt's p
  uint32_t bcrypt_rounds;      // OpenSSH's bcrypt_pbkdf
};

// Each at about ten seconds of one core: 10^7 PBKDF2 iterations, scrypt
// with 256 MiB for V and 272 MiB in all and p up to 16, 1,024 bcrypt
// rounds.
constexpr kdf_limits default_kdf_limits = {10000000, size_t{256} << 20, size_t{272} << 20, 16, 1024};

// The passphrase, the limits, and the name of the input for the prompt and
// the messages.
struct decrypt_context {
  passphrase *pass;
  const kdf_limits *limits;
  const char *name;
};

// The message for a key that does not open: a wrong passphrase, bad
// padding, or a plaintext that is not the expected key.
void wrong_passphrase();

// Decrypts an EncryptedPrivateKeyInfo (RFC 5958 3) of `length` bytes at
// `data`; the PrivateKeyInfo is left at `*plain`, `*plain_length` bytes,
// inside the same bytes.
int decrypt_private_key_info(const decrypt_context &c, size_t length, uint8_t *data,
                             size_t *plain_length, uint8_t **plain);

// Decrypts the `*length` bytes at `data` in place by the DEK-Info value
// "CIPHER,IVHEX" of a traditional PEM key, and sets `*length` to the
// plaintext's length.
int decrypt_pem(const decrypt_context &c, std::string_view dek_info, uint8_t *data, size_t *length);

// Whether the KDF and its options of an encrypted OpenSSH key file are
// well formed: a KDF is named, and bcrypt's options are a salt and a count
// of rounds.  Other KDFs are not read.  Needs no passphrase, so that an
// invalid file is told with --public too.
bool check_openssh_kdf(std::string_view kdf, byte_view kdf_options);

// Decrypts the private section of an OpenSSH key file in place, for the
// file's cipher, KDF and KDF options; `tag_length` bytes followed the
// section (none for the ciphers read here).  Sets `*block_size` to the
// cipher's block size, to which the section is padded.
int decrypt_openssh(const decrypt_context &c, std::string_view cipher, std::string_view kdf, byte_view kdf_options,
                    size_t tag_length, size_t length, uint8_t *data, size_t *block_size);

#endif
