#include "decrypt.h"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "aes.h"
#include "bcrypt-pbkdf.h"
#include "base16.h"
#include "des.h"
#include "kdf.h"
#include "kestrin-meta.h"
#include "misc.h"
#include "pbkdf2.h"
#include "pkcs8.h"
#include "scrypt.h"
#include "ssh.h"
#include "wipe.h"

namespace {

// Key material on the stack, wiped when it goes out of scope.
template <size_t N>
struct secret {
  uint8_t b[N];
  secret() = default;
  ~secret() { kestrin_wipe(b, N); }
  secret(const secret &) = delete;
  secret &operator=(const secret &) = delete;
};

// Room for the longest key and IV (AES-256 and its IV, 48 bytes).
constexpr size_t max_key_iv = 64;

// ---- Block ciphers ----

enum cipher_kind { CIPHER_AES, CIPHER_DES3, CIPHER_DES };

struct block_cipher {
  const char *pem_name;  // in a DEK-Info header
  int pkcs8;             // its pkcs8_cipher, -1 for none
  size_t key_length;
  size_t iv_length;  // the block size
  cipher_kind kind;
};

constexpr block_cipher block_ciphers[] = {
    {"AES-128-CBC", PKCS8_AES128_CBC, 16, 16, CIPHER_AES},
    {"AES-192-CBC", PKCS8_AES192_CBC, 24, 16, CIPHER_AES},
    {"AES-256-CBC", PKCS8_AES256_CBC, 32, 16, CIPHER_AES},
    {"DES-EDE3-CBC", PKCS8_DES_EDE3_CBC, 24, 8, CIPHER_DES3},
    {"DES-CBC", -1, 8, 8, CIPHER_DES},
};

// Decrypts `length` bytes (a multiple of the block size) in CBC mode.
void cbc_decrypt(const block_cipher &cipher, const uint8_t *key, const uint8_t *iv_in, size_t length,
                 uint8_t *data) {
  uint8_t iv[16];
  memcpy(iv, iv_in, cipher.iv_length);
  switch (cipher.kind) {
    case CIPHER_AES: {
      kestrin_aes_ctx ctx;
      kestrin_aes_set_decrypt_key(&ctx, cipher.key_length, key);
      kestrin_aes_cbc_decrypt(&ctx, iv, length, data, data);
      kestrin_aes_clear(&ctx);
      break;
    }
    case CIPHER_DES3: {
      kestrin_des3_ctx ctx;
      kestrin_des3_set_key(&ctx, key);
      kestrin_des3_cbc_decrypt(&ctx, iv, length, data, data);
      kestrin_des3_clear(&ctx);
      break;
    }
    case CIPHER_DES: {
      kestrin_des_ctx ctx;
      kestrin_des_set_key(&ctx, key);
      kestrin_des_cbc_decrypt(&ctx, iv, length, data, data);
      kestrin_des_clear(&ctx);
      break;
    }
  }
  kestrin_wipe(iv, sizeof iv);
}

// Removes the padding of RFC 8018 6.1.1 (each pad byte holds the pad's
// length, 1 to the block size).  Returns false when it is not there.
bool unpad(const uint8_t *data, size_t *length, size_t block) {
  if (*length == 0) return false;
  uint8_t n = data[*length - 1];
  if (n == 0 || n > block || n > *length) return false;
  for (size_t k = *length - n; k < *length; k++)
    if (data[k] != n) return false;
  *length -= n;
  return true;
}

// ---- Parameters ----

// The OID `oid` (its content octets) in dotted form; false when its encoding is broken.
bool dotted(byte_view oid, std::string *out) {
  out->clear();
  uint64_t arc = 0;
  bool first = true;
  for (uint8_t b : oid) {
    if (arc == 0 && b == 0x80) return false;  // X.690 8.19.2: no leading 0x80
    if (arc > UINT64_MAX >> 7) return false;
    arc = arc << 7 | (b & 0x7f);
    if (b & 0x80) continue;
    char part[48];
    if (first) {
      uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      snprintf(part, sizeof part, "%" PRIu64 ".%" PRIu64, top, arc - 40 * top);
      first = false;
    } else {
      snprintf(part, sizeof part, ".%" PRIu64, arc);
    }
    *out += part;
    arc = 0;
  }
  return !first && !oid.empty() && !(oid.back() & 0x80);
}

// The usual names of the schemes, KDFs, PRFs and ciphers that an
// EncryptedPrivateKeyInfo may ask for and that are not read here, by
// their OIDs in dotted form: RFC 8018 A and B, RFC 7292 C, NIST's AES and
// SHA-3 arcs, RFC 3713 (Camellia), RFC 5794 (ARIA).  Ciphers go by
// openssl's names, the rest by their ASN.1 names.
struct oid_name {
  std::string_view dotted, name;
};
constexpr oid_name unsupported_names[] = {
    {"1.2.840.113549.1.5.1", "pbeWithMD2AndDES-CBC"},
    {"1.2.840.113549.1.5.3", "pbeWithMD5AndDES-CBC"},
    {"1.2.840.113549.1.5.4", "pbeWithMD2AndRC2-CBC"},
    {"1.2.840.113549.1.5.6", "pbeWithMD5AndRC2-CBC"},
    {"1.2.840.113549.1.5.10", "pbeWithSHA1AndDES-CBC"},
    {"1.2.840.113549.1.5.11", "pbeWithSHA1AndRC2-CBC"},
    {"1.2.840.113549.1.5.12", "PBKDF2"},
    {"1.2.840.113549.1.5.13", "PBES2"},
    {"1.2.840.113549.1.5.14", "PBMAC1"},
    {"1.2.840.113549.1.12.1.1", "pbeWithSHAAnd128BitRC4"},
    {"1.2.840.113549.1.12.1.2", "pbeWithSHAAnd40BitRC4"},
    {"1.2.840.113549.1.12.1.4", "pbeWithSHAAnd2-KeyTripleDES-CBC"},
    {"1.2.840.113549.1.12.1.5", "pbeWithSHAAnd128BitRC2-CBC"},
    {"1.2.840.113549.1.12.1.6", "pbewithSHAAnd40BitRC2-CBC"},
    {"1.2.840.113549.2.12", "hmacWithSHA512-224"},
    {"1.2.840.113549.2.13", "hmacWithSHA512-256"},
    {"2.16.840.1.101.3.4.2.13", "hmacWithSHA3-224"},
    {"2.16.840.1.101.3.4.2.14", "hmacWithSHA3-256"},
    {"2.16.840.1.101.3.4.2.15", "hmacWithSHA3-384"},
    {"2.16.840.1.101.3.4.2.16", "hmacWithSHA3-512"},
    {"1.3.14.3.2.7", "des-cbc"},
    {"1.2.840.113549.3.2", "rc2-cbc"},
    {"1.2.840.113549.3.4", "rc4"},
    {"1.2.840.113549.3.9", "rc5-cbc"},
    {"2.16.840.1.101.3.4.1.1", "aes-128-ecb"},
    {"2.16.840.1.101.3.4.1.3", "aes-128-ofb"},
    {"2.16.840.1.101.3.4.1.4", "aes-128-cfb"},
    {"2.16.840.1.101.3.4.1.5", "aes-128-wrap"},
    {"2.16.840.1.101.3.4.1.6", "aes-128-gcm"},
    {"2.16.840.1.101.3.4.1.7", "aes-128-ccm"},
    {"2.16.840.1.101.3.4.1.8", "aes-128-wrap-pad"},
    {"2.16.840.1.101.3.4.1.21", "aes-192-ecb"},
    {"2.16.840.1.101.3.4.1.23", "aes-192-ofb"},
    {"2.16.840.1.101.3.4.1.24", "aes-192-cfb"},
    {"2.16.840.1.101.3.4.1.25", "aes-192-wrap"},
    {"2.16.840.1.101.3.4.1.26", "aes-192-gcm"},
    {"2.16.840.1.101.3.4.1.27", "aes-192-ccm"},
    {"2.16.840.1.101.3.4.1.28", "aes-192-wrap-pad"},
    {"2.16.840.1.101.3.4.1.41", "aes-256-ecb"},
    {"2.16.840.1.101.3.4.1.43", "aes-256-ofb"},
    {"2.16.840.1.101.3.4.1.44", "aes-256-cfb"},
    {"2.16.840.1.101.3.4.1.45", "aes-256-wrap"},
    {"2.16.840.1.101.3.4.1.46", "aes-256-gcm"},
    {"2.16.840.1.101.3.4.1.47", "aes-256-ccm"},
    {"2.16.840.1.101.3.4.1.48", "aes-256-wrap-pad"},
    {"1.2.392.200011.61.1.1.1.2", "camellia-128-cbc"},
    {"1.2.392.200011.61.1.1.1.3", "camellia-192-cbc"},
    {"1.2.392.200011.61.1.1.1.4", "camellia-256-cbc"},
    {"1.2.410.200046.1.1.2", "aria-128-cbc"},
    {"1.2.410.200046.1.1.7", "aria-192-cbc"},
    {"1.2.410.200046.1.1.12", "aria-256-cbc"},
};

// "Unsupported key encryption `NAME'." for `oid`, by its usual name or
// else its dotted form; an OID that is not even well formed makes the
// object invalid.
void unsupported_oid(byte_view oid, const char *invalid) {
  std::string text;
  if (!dotted(oid, &text)) {
    werror("%s", invalid);
    return;
  }
  std::string_view name = text;
  for (const auto &row : unsupported_names)
    if (row.dotted == text) name = row.name;
  werror("Unsupported key encryption `%s'.\n", quote_text(name).text);
}

void too_costly_iterations(uint64_t n, uint64_t max) {
  werror("Key derivation too costly: %" PRIu64 " iterations, at most %" PRIu64 ".\n", n, max);
}

constexpr const char *invalid_p8 = "EncryptedPrivateKeyInfo: Invalid object.\n";

const block_cipher &cipher_of(pkcs8_cipher id) {
  for (const auto &row : block_ciphers)
    if (row.pkcs8 == id) return row;
  abort();
}

// scrypt's costs against the limits, then the rest of its parameters.
bool check_scrypt(const kdf_limits &lim, const pkcs8_encrypted_key &k) {
  if (k.p > lim.scrypt_parallel) {
    werror("Key derivation too costly: scrypt parallelism %" PRIu64 ", at most %u.\n", k.p, lim.scrypt_parallel);
    return false;
  }
  // The vector V of N blocks of 128 r bytes, then the whole work area: V
  // and p + 2 blocks more, which a large r with a small N makes large too.
  // Past the first check r, N and p are small enough for the second to
  // compute without overflow.
  if (k.r != 0 && (k.r > lim.scrypt_memory / 128 || k.n > lim.scrypt_memory / 128 / k.r)) {
    werror("Key derivation too costly: scrypt with N %" PRIu64 " and r %" PRIu64 " needs more than %zu MiB.\n",
           k.n, k.r, lim.scrypt_memory >> 20);
    return false;
  }
  if (k.r != 0 && 128 * k.r * (k.n + k.p + 2) > lim.scrypt_area) {
    werror("Key derivation too costly: scrypt with N %" PRIu64 ", r %" PRIu64 " and p %" PRIu64
           " needs more than %zu MiB.\n",
           k.n, k.r, k.p, lim.scrypt_area >> 20);
    return false;
  }
  if (kestrin_scrypt_check(k.n, static_cast<uint32_t>(k.r), static_cast<uint32_t>(k.p), SIZE_MAX, k.key_length) !=
      KESTRIN_SCRYPT_OK) {
    werror("%s", invalid_p8);
    return false;
  }
  return true;
}

// The derivation's costs against the limits, before any passphrase.
bool check_costs(const kdf_limits &lim, const pkcs8_encrypted_key &k) {
  if (k.scheme == PKCS8_PBES2_SCRYPT) return check_scrypt(lim, k);
  if (k.iterations > lim.pbkdf2_iterations) {
    too_costly_iterations(k.iterations, lim.pbkdf2_iterations);
    return false;
  }
  return true;
}

// PKCS #12 key derivation (RFC 7292 B.2) of the 24-byte key and the 8-byte
// IV from the passphrase in its BMPString form, into `key`.
bool derive_pkcs12(const passphrase &pass, const pkcs8_encrypted_key &k, uint8_t *key) {
  secret<2 * passphrase_max + 2> bmp;
  size_t bmp_length = kestrin_pkcs12_password(pass.length, reinterpret_cast<const char *>(pass.text), bmp.b);
  // No password form (0) only for text that is not UTF-8: no passphrase
  // of this key.  The empty passphrase gives its two zero bytes.
  if (!bmp_length) {
    wrong_passphrase();
    return false;
  }
  auto n = static_cast<uint32_t>(k.iterations);
  kestrin_pkcs12_kdf_sha1(KESTRIN_PKCS12_KEY, bmp_length, bmp.b, k.salt.size(), k.salt.data(), n, 24, key);
  kestrin_pkcs12_kdf_sha1(KESTRIN_PKCS12_IV, bmp_length, bmp.b, k.salt.size(), k.salt.data(), n, 8, key + 24);
  return true;
}

// Asks for the passphrase and derives the cipher's key into `key`, and
// sets `*iv`: PBES2's IV, or the one derived after the key.
bool derive_key(const decrypt_context &c, const pkcs8_encrypted_key &k, uint8_t *key, const uint8_t **iv) {
  if (!passphrase_get(c.pass, c.name)) return false;
  *iv = k.iv.data();
  switch (k.scheme) {
    case PKCS8_PBE_SHA1_3DES:
      *iv = key + 24;
      return derive_pkcs12(*c.pass, k, key);
    case PKCS8_PBES2_SCRYPT:
      if (kestrin_scrypt(c.pass->length, c.pass->text, k.salt.size(), k.salt.data(), k.n,
                         static_cast<uint32_t>(k.r), static_cast<uint32_t>(k.p), SIZE_MAX, k.key_length,
                         key) != KESTRIN_SCRYPT_OK) {
        werror("Virtual memory exhausted.\n");
        return false;
      }
      return true;
    case PKCS8_PBES2_PBKDF2:
      kestrin_pbkdf2(k.prf, c.pass->length, c.pass->text, k.salt.size(), k.salt.data(),
                     static_cast<uint32_t>(k.iterations), k.key_length, key);
      return true;
  }
  abort();
}

}  // namespace

void wrong_passphrase() { werror("Wrong passphrase, or the key is damaged.\n"); }

int decrypt_private_key_info(const decrypt_context &c, size_t length, uint8_t *data, size_t *plain_length,
                             uint8_t **plain) {
  pkcs8_encrypted_key k;
  pkcs8_result r = kestrin_pkcs8_encrypted_key_parse(&k, length, data);
  if (r != PKCS8_OK) {
    if (r == PKCS8_UNSUPPORTED)
      unsupported_oid(k.unsupported, invalid_p8);
    else
      werror("%s", invalid_p8);
    return 0;
  }
  if (!check_costs(*c.limits, k)) return 0;
  if (k.ciphertext.size() % k.block_size != 0) {
    werror("%s", invalid_p8);
    return 0;
  }
  secret<max_key_iv> key;
  const uint8_t *iv;
  if (!derive_key(c, k, key.b, &iv)) return 0;
  // The ciphertext lies inside `data`, which this function may change.
  uint8_t *ct = data + (k.ciphertext.data() - data);
  size_t ct_length = k.ciphertext.size();
  const block_cipher &cipher = cipher_of(k.cipher);
  cbc_decrypt(cipher, key.b, iv, ct_length, ct);
  if (!unpad(ct, &ct_length, cipher.iv_length)) {
    kestrin_wipe(ct, ct_length);
    wrong_passphrase();
    return 0;
  }
  *plain = ct;
  *plain_length = ct_length;
  return 1;
}

int decrypt_pem(const decrypt_context &c, std::string_view dek_info, uint8_t *data, size_t *length) {
  constexpr const char *invalid = "Encrypted PEM key: Invalid object.\n";
  size_t comma = dek_info.find(',');
  std::string_view name = dek_info.substr(0, comma);
  const block_cipher *cipher = nullptr;
  for (const auto &row : block_ciphers)
    if (name == row.pem_name) cipher = &row;
  if (comma == std::string_view::npos) {
    werror("%s", invalid);
    return 0;
  }
  if (!cipher) {
    werror("Unsupported key encryption `%s'.\n", quote_text(name).text);
    return 0;
  }
  std::string_view hex = dek_info.substr(comma + 1);
  uint8_t iv[16];
  if (hex.size() != 2 * cipher->iv_length || *length == 0 || *length % cipher->iv_length != 0) {
    werror("%s", invalid);
    return 0;
  }
  for (size_t k = 0; k < hex.size(); k++) {
    int v = kestrin_base16_digit_value(static_cast<uint8_t>(hex[k]));
    if (v < 0) {
      werror("%s", invalid);
      return 0;
    }
    if (k % 2 == 0)
      iv[k / 2] = static_cast<uint8_t>(v << 4);
    else
      iv[k / 2] |= static_cast<uint8_t>(v);
  }
  if (!passphrase_get(c.pass, c.name)) return 0;
  // openssl's EVP_BytesToKey with MD5, one round, the IV's first 8 bytes
  // as the salt.
  secret<max_key_iv> key;
  kestrin_bytes_to_key_md5(c.pass->length, c.pass->text, iv, cipher->key_length, key.b);
  cbc_decrypt(*cipher, key.b, iv, *length, data);
  if (!unpad(data, length, cipher->iv_length)) {
    kestrin_wipe(data, *length);
    wrong_passphrase();
    return 0;
  }
  return 1;
}

namespace {

// The bcrypt options of an OpenSSH key: string salt (not empty), uint32
// rounds (not zero), nothing after them.
bool bcrypt_options(byte_view options, byte_view *salt, uint32_t *rounds) {
  ssh_reader r{options.data(), options.size()};
  return kestrin_ssh_get_blob(&r, salt) && kestrin_ssh_get_uint32(&r, rounds) && kestrin_ssh_at_end(&r) &&
         !salt->empty() && *rounds != 0;
}

}  // namespace

bool check_openssh_kdf(std::string_view kdf, byte_view kdf_options) {
  byte_view salt;
  uint32_t rounds;
  return kdf != "none" && (kdf != "bcrypt" || bcrypt_options(kdf_options, &salt, &rounds));
}

int decrypt_openssh(const decrypt_context &c, std::string_view cipher, std::string_view kdf, byte_view kdf_options,
                    size_t tag_length, size_t length, uint8_t *data, size_t *block_size) {
  constexpr const char *invalid = "OpenSSH private key: Invalid object.\n";
  struct ssh_cipher {
    std::string_view name;
    size_t key_length;
    bool ctr;
  };
  static constexpr ssh_cipher ciphers[] = {
      {"aes128-ctr", 16, true},  {"aes192-ctr", 24, true},  {"aes256-ctr", 32, true},
      {"aes128-cbc", 16, false}, {"aes192-cbc", 24, false}, {"aes256-cbc", 32, false},
  };
  const ssh_cipher *sc = nullptr;
  for (const auto &row : ciphers)
    if (cipher == row.name) sc = &row;
  if (!sc) {
    werror("OpenSSH private key: Unsupported cipher `%s'.\n", quote_text(cipher).text);
    return 0;
  }
  // Only authenticated ciphers put a tag after the section.
  if (tag_length != 0 || !check_openssh_kdf(kdf, kdf_options)) {
    werror("%s", invalid);
    return 0;
  }
  if (kdf != "bcrypt") {
    werror("Unsupported key encryption `%s'.\n", quote_text(kdf).text);
    return 0;
  }
  byte_view salt;
  uint32_t rounds;
  bcrypt_options(kdf_options, &salt, &rounds);
  // An empty section holds no key: invalid before any derivation.
  if (length == 0 || length % KESTRIN_AES_BLOCK_SIZE != 0) {
    werror("%s", invalid);
    return 0;
  }
  if (rounds > c.limits->bcrypt_rounds) {
    werror("Key derivation too costly: %" PRIu32 " bcrypt rounds, at most %" PRIu32 ".\n", rounds,
           c.limits->bcrypt_rounds);
    return 0;
  }
  if (!passphrase_get(c.pass, c.name)) return 0;
  secret<max_key_iv> key;
  kestrin_bcrypt_pbkdf(c.pass->length, c.pass->text, salt.size(), salt.data(),
                       rounds, sc->key_length + KESTRIN_AES_BLOCK_SIZE, key.b);
  uint8_t *iv = key.b + sc->key_length;
  kestrin_aes_ctx ctx;
  if (sc->ctr) {
    kestrin_aes_set_encrypt_key(&ctx, sc->key_length, key.b);
    kestrin_aes_ctr_crypt(&ctx, iv, length, data, data);
  } else {
    kestrin_aes_set_decrypt_key(&ctx, sc->key_length, key.b);
    kestrin_aes_cbc_decrypt(&ctx, iv, length, data, data);
  }
  kestrin_aes_clear(&ctx);
  *block_size = KESTRIN_AES_BLOCK_SIZE;
  return 1;
}
