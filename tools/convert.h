// keyimport's key conversion: one decoded key of a known kind to its
// S-expression on the output, and the handling of one whole input.
#ifndef TOOLS_CONVERT_H
#define TOOLS_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "buffer.h"
#include "decrypt.h"
#include "passphrase.h"

// The kinds of key; 0 (no kind) means PEM objects, each marker naming its
// own kind.  The kinds up to ENCRYPTED_PRIVATE_KEY, and EC_PRIVATE_KEY,
// have options.
enum object_type {
  RSA_PRIVATE_KEY = 512,
  RSA_PUBLIC_KEY = 513,
  DSA_PRIVATE_KEY = 514,
  GENERAL_PUBLIC_KEY = 515,
  PKCS8_PRIVATE_KEY = 516,
  CERTIFICATE = 517,
  CERTIFICATE_REQUEST = 518,
  ENCRYPTED_PRIVATE_KEY = 519,  // an EncryptedPrivateKeyInfo
  TRUSTED_CERTIFICATE = 520,    // a certificate with openssl's trust data
  OPENSSH_PRIVATE_KEY = 521,    // an "openssh-key-v1" file
  SSH_PUBLIC_KEY = 522,         // an SSH public key blob
  EC_PRIVATE_KEY = 523,         // a SEC 1 ECPrivateKey
  EC_PARAMETERS = 524,          // curve parameters, no key: skipped
};

// Where the converted keys go: the run's one buffer, refilled with each
// key's S-expression, and the stream it is written to; with
// `public_only`, private keys are written as their public keys.
// `decrypt` (the passphrase, the limits and the input's name, set by
// convert_file) serves encrypted keys, and `decrypted` (set where a key
// was decrypted) makes an invalid key the message of a wrong passphrase.
// `pem_object` (set for the objects of a PEM search) makes a certificate
// or request whose key is not converted one to skip.
struct key_output {
  kestrin_buffer *buffer;
  FILE *out;
  bool public_only;
  decrypt_context decrypt;
  bool decrypted;
  bool pem_object;
};

// Prints "Virtual memory exhausted.\n" on standard error and exits with
// status 1 (the exit handlers wipe what the run holds).
[[noreturn]] void memory_exhausted();

// A reallocation function for the run's buffer (its context is the buffer
// itself): every block is wiped before it is freed or moved, and exhausted
// memory ends the run by memory_exhausted, the old block wiped.
void *key_buffer_realloc(void *buffer, void *p, size_t length);

// Converts the key of kind `type` in the `length` bytes at `data` (which
// may lie inside the buffer) and writes its S-expression.  Returns 1 when
// it was written (or, for an SSH key of another type, ignored with a
// message), 0 for an invalid key or a failed write, -1 for a key of an
// unsupported algorithm.  Each failure prints its message.
int convert_type(const key_output &o, object_type type, size_t length, uint8_t *data);

// Handles one input: with a kind (`type` not 0) the whole input is one key,
// DER or (with `base64`) base64 text; without, each object (PEM, RFC 4716,
// SSH key line) is converted in turn.  `name` is the file's name, or null
// for standard input; a named file in which no object at all is found
// fails.  Returns 1 when the whole input was handled, 0 on the first
// failure.
int convert_file(const key_output &o, FILE *f, const char *name, int type, int base64);

#endif
