#include "decrypt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "aes.h"
#include "asn1.h"
#include "bcrypt-pbkdf.h"
#include "des.h"
#include "kdf.h"
#include "kestrin-meta.h"
#include "misc.h"
#include "pbkdf2.h"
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
  std::string_view oid;  // content bytes of its OID, empty for none
  size_t key_length;
  size_t iv_length;  // the block size
  cipher_kind kind;
};

constexpr block_cipher block_ciphers[] = {
    {"AES-128-CBC", "\x60\x86\x48\x01\x65\x03\x04\x01\x02", 16, 16, CIPHER_AES},
    {"AES-192-CBC", "\x60\x86\x48\x01\x65\x03\x04\x01\x16", 24, 16, CIPHER_AES},
    {"AES-256-CBC", "\x60\x86\x48\x01\x65\x03\x04\x01\x2a", 32, 16, CIPHER_AES},
    {"DES-EDE3-CBC", "\x2a\x86\x48\x86\xf7\x0d\x03\x07", 24, 8, CIPHER_DES3},
    {"DES-CBC", "", 8, 8, CIPHER_DES},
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

// The value of a non-negative INTEGER in minimal encoding, saturated at
// UINT64_MAX; false for anything else.
bool get_count(const asn1_der_iterator &i, uint64_t *v) {
  if (i.type != ASN1_INTEGER || i.length == 0 || (i.data[0] & 0x80) ||
      (i.length > 1 && i.data[0] == 0 && !(i.data[1] & 0x80)))
    return false;
  *v = 0;
  for (size_t k = 0; k < i.length; k++) {
    if (*v > UINT64_MAX >> 8) {
      *v = UINT64_MAX;
      return true;
    }
    *v = *v << 8 | i.data[k];
  }
  return true;
}

bool is(const asn1_der_iterator &i, std::string_view oid) {
  return i.type == ASN1_IDENTIFIER && i.length == oid.size() && memcmp(i.data, oid.data(), oid.size()) == 0;
}

// The OID at `i` in dotted form; false when its encoding is broken.
bool dotted(const asn1_der_iterator &i, std::string *out) {
  out->clear();
  uint64_t arc = 0;
  bool first = true;
  for (size_t k = 0; k < i.length; k++) {
    if (arc == 0 && i.data[k] == 0x80) return false;  // X.690 8.19.2: no leading 0x80
    if (arc > UINT64_MAX >> 7) return false;
    arc = arc << 7 | (i.data[k] & 0x7f);
    if (i.data[k] & 0x80) continue;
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
  return !first && i.length > 0 && !(i.data[i.length - 1] & 0x80);
}

// "Unsupported key encryption `OID'." for the OID at `i`; an OID that is
// not even well formed makes the object invalid.
void unsupported_oid(const asn1_der_iterator &i, const char *invalid) {
  std::string text;
  if (dotted(i, &text))
    werror("Unsupported key encryption `%s'.\n", text.c_str());
  else
    werror("%s", invalid);
}

void too_costly_iterations(uint64_t n, uint64_t max) {
  werror("Key derivation too costly: %" PRIu64 " iterations, at most %" PRIu64 ".\n", n, max);
}

constexpr std::string_view oid_pbes2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d";
constexpr std::string_view oid_pbkdf2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c";
constexpr std::string_view oid_scrypt = "\x2b\x06\x01\x04\x01\xda\x47\x04\x0b";
constexpr std::string_view oid_pbe_sha1_3des = "\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x03";

struct prf {
  std::string_view oid;
  const kestrin_hash *hash;
};

const prf prfs[] = {
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x07", &kestrin_sha1},   {"\x2a\x86\x48\x86\xf7\x0d\x02\x08", &kestrin_sha224},
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x09", &kestrin_sha256}, {"\x2a\x86\x48\x86\xf7\x0d\x02\x0a", &kestrin_sha384},
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x0b", &kestrin_sha512},
};

constexpr const char *invalid_p8 = "EncryptedPrivateKeyInfo: Invalid object.\n";

// Moves `a` to its next element, which must be a SEQUENCE and the last of
// its level, and sets `inner` to walk its content.  Returns the kind of
// the first inner element (ASN1_ITERATOR_END for none), or
// ASN1_ITERATOR_ERROR.
asn1_iterator_result next_last_sequence(asn1_der_iterator *a, asn1_der_iterator *inner) {
  if (kestrin_asn1_der_iterator_next(a) != ASN1_ITERATOR_CONSTRUCTED || a->type != ASN1_SEQUENCE ||
      a->pos != a->buffer_length)
    return ASN1_ITERATOR_ERROR;
  return kestrin_asn1_der_decode_constructed(a, inner);
}

// What the PBES2 parameters ask for.
struct pbes2 {
  bool scrypt;
  const kestrin_hash *hash;  // PBKDF2's PRF
  uint64_t iterations;       // PBKDF2
  uint64_t n, r, p;          // scrypt
  const uint8_t *salt;
  size_t salt_length;
  uint64_t key_length;
  bool have_key_length;
  const block_cipher *cipher;
  const uint8_t *iv;
};

// Reads the octet string salt and the INTEGERs after it into `values`
// (a null entry marks where the optional ones start) up to the end of the
// level.  Returns the count of INTEGERs read, or -1 on a malformed list.
int get_salt_and_counts(asn1_der_iterator *q, pbes2 *s, uint64_t *const *values, size_t count,
                        size_t required) {
  if (q->type != ASN1_OCTETSTRING) return -1;
  s->salt = q->data;
  s->salt_length = q->length;
  size_t k = 0;
  asn1_iterator_result r;
  while ((r = kestrin_asn1_der_iterator_next(q)) == ASN1_ITERATOR_PRIMITIVE && q->type == ASN1_INTEGER) {
    if (k == count || !get_count(*q, values[k])) return -1;
    k++;
  }
  if (k < required) return -1;
  return r == ASN1_ITERATOR_END || r == ASN1_ITERATOR_CONSTRUCTED ? static_cast<int>(k) : -1;
}

// Reads the PBES2 parameters at `a` (RFC 8018 A.4, A.2; RFC 7914 7.1).
// Returns 1, 0 for a malformed list (message given), -1 for an unsupported
// algorithm (message given).
int read_pbes2(asn1_der_iterator *a, pbes2 *s) {
  asn1_der_iterator p, k, e, q;
  if (next_last_sequence(a, &p) != ASN1_ITERATOR_CONSTRUCTED || p.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&p, &k) != ASN1_ITERATOR_PRIMITIVE ||
      kestrin_asn1_der_iterator_next(&p) != ASN1_ITERATOR_CONSTRUCTED || p.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&p, &e) != ASN1_ITERATOR_PRIMITIVE ||
      kestrin_asn1_der_iterator_next(&p) != ASN1_ITERATOR_END || k.type != ASN1_IDENTIFIER ||
      e.type != ASN1_IDENTIFIER) {
    werror("%s", invalid_p8);
    return 0;
  }
  s->scrypt = is(k, oid_scrypt);
  if (!s->scrypt && !is(k, oid_pbkdf2)) {
    unsupported_oid(k, invalid_p8);
    return -1;
  }
  s->cipher = nullptr;
  for (const auto &c : block_ciphers)
    if (!c.oid.empty() && is(e, c.oid)) s->cipher = &c;
  if (!s->cipher) {
    unsupported_oid(e, invalid_p8);
    return -1;
  }
  // The cipher's parameters: the IV, one block.
  if (kestrin_asn1_der_iterator_next(&e) != ASN1_ITERATOR_PRIMITIVE || e.type != ASN1_OCTETSTRING ||
      e.length != s->cipher->iv_length) {
    werror("%s", invalid_p8);
    return 0;
  }
  s->iv = e.data;
  if (kestrin_asn1_der_iterator_next(&e) != ASN1_ITERATOR_END ||
      next_last_sequence(&k, &q) == ASN1_ITERATOR_ERROR) {
    werror("%s", invalid_p8);
    return 0;
  }
  s->key_length = 0;
  s->hash = &kestrin_sha1;
  if (s->scrypt) {
    // salt, cost N, blockSize r, parallelization p, keyLength OPTIONAL
    uint64_t *values[] = {&s->n, &s->r, &s->p, &s->key_length};
    int n = get_salt_and_counts(&q, s, values, 4, 3);
    if (n < 0 || q.data) {
      werror("%s", invalid_p8);
      return 0;
    }
    s->have_key_length = n == 4;
  } else {
    // salt, iterationCount, keyLength OPTIONAL, prf DEFAULT hmacWithSHA1
    uint64_t *values[] = {&s->iterations, &s->key_length};
    int n = get_salt_and_counts(&q, s, values, 2, 1);
    if (n < 0) {
      werror("%s", invalid_p8);
      return 0;
    }
    s->have_key_length = n == 2;
    if (q.data) {
      // The PRF's AlgorithmIdentifier: its OID and a NULL or nothing.
      asn1_der_iterator f, oid;
      asn1_iterator_result r;
      if (q.type != ASN1_SEQUENCE || q.pos != q.buffer_length ||
          kestrin_asn1_der_decode_constructed(&q, &f) != ASN1_ITERATOR_PRIMITIVE || f.type != ASN1_IDENTIFIER ||
          (oid = f, (r = kestrin_asn1_der_iterator_next(&f)) != ASN1_ITERATOR_END &&
                        !(r == ASN1_ITERATOR_PRIMITIVE && f.type == ASN1_NULL && f.length == 0 &&
                          kestrin_asn1_der_iterator_next(&f) == ASN1_ITERATOR_END))) {
        werror("%s", invalid_p8);
        return 0;
      }
      f = oid;
      s->hash = nullptr;
      for (const auto &row : prfs)
        if (is(f, row.oid)) s->hash = row.hash;
      if (!s->hash) {
        unsupported_oid(f, invalid_p8);
        return -1;
      }
    }
  }
  if (s->have_key_length && s->key_length != s->cipher->key_length) {
    werror("%s", invalid_p8);
    return 0;
  }
  return 1;
}

}  // namespace

void wrong_passphrase() { werror("Wrong passphrase, or the key is damaged.\n"); }

int decrypt_private_key_info(const decrypt_context &c, size_t length, uint8_t *data, size_t *plain_length,
                             uint8_t **plain) {
  asn1_der_iterator i, a;
  // EncryptedPrivateKeyInfo: encryptionAlgorithm, encryptedData.
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&i, &a) != ASN1_ITERATOR_PRIMITIVE || a.type != ASN1_IDENTIFIER ||
      kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_OCTETSTRING) {
    werror("%s", invalid_p8);
    return 0;
  }
  // The ciphertext lies inside `data`, which this function may change.
  uint8_t *ct = data + (i.data - data);
  size_t ct_length = i.length;
  if (kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_END || ct_length == 0) {
    werror("%s", invalid_p8);
    return 0;
  }
  const kdf_limits &lim = *c.limits;
  secret<max_key_iv> key;
  const block_cipher *cipher;
  const uint8_t *iv;
  if (is(a, oid_pbe_sha1_3des)) {
    // RFC 7292 C: SEQUENCE of salt and iterations; PKCS #12 key
    // derivation for a 24-byte key and an 8-byte IV.
    asn1_der_iterator q;
    pbes2 s;
    uint64_t *values[] = {&s.iterations};
    if (next_last_sequence(&a, &q) == ASN1_ITERATOR_ERROR || get_salt_and_counts(&q, &s, values, 1, 1) < 0 || q.data || s.iterations == 0) {
      werror("%s", invalid_p8);
      return 0;
    }
    if (s.iterations > lim.pbkdf2_iterations) {
      too_costly_iterations(s.iterations, lim.pbkdf2_iterations);
      return 0;
    }
    cipher = &block_ciphers[3];
    if (ct_length % cipher->iv_length != 0) {
      werror("%s", invalid_p8);
      return 0;
    }
    if (!passphrase_get(c.pass, c.name)) return 0;
    secret<2 * passphrase_max + 2> bmp;
    size_t bmp_length = kestrin_pkcs12_password(c.pass->length, reinterpret_cast<const char *>(c.pass->text), bmp.b);
    // No password form (0) only for text that is not UTF-8: no passphrase
    // of this key.  The empty passphrase gives its two zero bytes.
    if (!bmp_length) {
      wrong_passphrase();
      return 0;
    }
    auto n = static_cast<uint32_t>(s.iterations);
    kestrin_pkcs12_kdf_sha1(KESTRIN_PKCS12_KEY, bmp_length, bmp.b, s.salt_length, s.salt, n, 24, key.b);
    kestrin_pkcs12_kdf_sha1(KESTRIN_PKCS12_IV, bmp_length, bmp.b, s.salt_length, s.salt, n, 8, key.b + 24);
    iv = key.b + 24;
  } else if (is(a, oid_pbes2)) {
    pbes2 s;
    if (read_pbes2(&a, &s) != 1) return 0;
    cipher = s.cipher;
    if (s.scrypt) {
      if (s.p > lim.scrypt_parallel) {
        werror("Key derivation too costly: scrypt parallelism %" PRIu64 ", at most %u.\n", s.p,
               lim.scrypt_parallel);
        return 0;
      }
      // The limit is on scrypt's large vector V of 128 r N bytes; the
      // work area holds p + 2 blocks of 128 r bytes more, which a large r
      // with a small N makes large too: they may add a sixteenth.
      if (s.r != 0 && (s.r > lim.scrypt_memory / 128 || s.n > lim.scrypt_memory / 128 / s.r)) {
        werror("Key derivation too costly: scrypt with N %" PRIu64 " and r %" PRIu64 " needs more than %zu MiB.\n",
               s.n, s.r, lim.scrypt_memory >> 20);
        return 0;
      }
      if (s.r != 0 && (s.p + 2) * s.r > lim.scrypt_memory / 16 / 128) {
        werror("Key derivation too costly: scrypt with N %" PRIu64 ", r %" PRIu64 " and p %" PRIu64
               " needs more than %zu MiB.\n",
               s.n, s.r, s.p, (lim.scrypt_memory + lim.scrypt_memory / 16) >> 20);
        return 0;
      }
      if (kestrin_scrypt_check(s.n, static_cast<uint32_t>(s.r), static_cast<uint32_t>(s.p), SIZE_MAX,
                               cipher->key_length) != KESTRIN_SCRYPT_OK) {
        werror("%s", invalid_p8);
        return 0;
      }
    } else {
      if (s.iterations == 0) {
        werror("%s", invalid_p8);
        return 0;
      }
      if (s.iterations > lim.pbkdf2_iterations) {
        too_costly_iterations(s.iterations, lim.pbkdf2_iterations);
        return 0;
      }
    }
    if (ct_length % cipher->iv_length != 0) {
      werror("%s", invalid_p8);
      return 0;
    }
    if (!passphrase_get(c.pass, c.name)) return 0;
    if (s.scrypt) {
      if (kestrin_scrypt(c.pass->length, c.pass->text, s.salt_length, s.salt, s.n, static_cast<uint32_t>(s.r),
                         static_cast<uint32_t>(s.p), SIZE_MAX, cipher->key_length,
                         key.b) != KESTRIN_SCRYPT_OK) {
        werror("Virtual memory exhausted.\n");
        return 0;
      }
    } else {
      kestrin_pbkdf2(s.hash, c.pass->length, c.pass->text, s.salt_length, s.salt,
                     static_cast<uint32_t>(s.iterations), cipher->key_length, key.b);
    }
    iv = s.iv;
  } else {
    unsupported_oid(a, invalid_p8);
    return 0;
  }
  cbc_decrypt(*cipher, key.b, iv, ct_length, ct);
  if (!unpad(ct, &ct_length, cipher->iv_length)) {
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
    werror("Unsupported key encryption `%.*s'.\n", static_cast<int>(name.size()), name.data());
    return 0;
  }
  std::string_view hex = dek_info.substr(comma + 1);
  uint8_t iv[16];
  if (hex.size() != 2 * cipher->iv_length || *length == 0 || *length % cipher->iv_length != 0) {
    werror("%s", invalid);
    return 0;
  }
  for (size_t k = 0; k < hex.size(); k++) {
    char h = hex[k];
    int v = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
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
bool bcrypt_options(std::string_view options, std::string_view *salt, uint32_t *rounds) {
  ssh_reader r{reinterpret_cast<const uint8_t *>(options.data()), options.size()};
  return kestrin_ssh_get_string(&r, salt) && kestrin_ssh_get_uint32(&r, rounds) && kestrin_ssh_at_end(&r) &&
         !salt->empty() && *rounds != 0;
}

}  // namespace

bool check_openssh_kdf(std::string_view kdf, std::string_view kdf_options) {
  std::string_view salt;
  uint32_t rounds;
  return kdf != "none" && (kdf != "bcrypt" || bcrypt_options(kdf_options, &salt, &rounds));
}

int decrypt_openssh(const decrypt_context &c, std::string_view cipher, std::string_view kdf,
                    std::string_view kdf_options, size_t tag_length, size_t length, uint8_t *data,
                    size_t *block_size) {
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
    werror("OpenSSH private key: Unsupported cipher `%.*s'.\n", static_cast<int>(cipher.size()), cipher.data());
    return 0;
  }
  // Only authenticated ciphers put a tag after the section.
  if (tag_length != 0 || !check_openssh_kdf(kdf, kdf_options)) {
    werror("%s", invalid);
    return 0;
  }
  if (kdf != "bcrypt") {
    werror("Unsupported key encryption `%.*s'.\n", static_cast<int>(kdf.size()), kdf.data());
    return 0;
  }
  std::string_view salt;
  uint32_t rounds;
  bcrypt_options(kdf_options, &salt, &rounds);
  if (length % KESTRIN_AES_BLOCK_SIZE != 0) {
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
  kestrin_bcrypt_pbkdf(c.pass->length, c.pass->text, salt.size(), reinterpret_cast<const uint8_t *>(salt.data()),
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
