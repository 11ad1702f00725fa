#include "pkcs8.h"

#include <cstring>
#include <string_view>

namespace {

constexpr unsigned context_0 = ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED | 0;
constexpr unsigned context_1 = ASN1_CLASS_CONTEXT_SPECIFIC | 1;

constexpr std::string_view oid_pbes2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d";
constexpr std::string_view oid_pbkdf2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c";
constexpr std::string_view oid_scrypt = "\x2b\x06\x01\x04\x01\xda\x47\x04\x0b";
constexpr std::string_view oid_pbe_sha1_3des = "\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x03";

struct cipher_row {
  std::string_view oid;
  pkcs8_cipher cipher;
  size_t key_length;
  size_t block_size;
};

constexpr cipher_row ciphers[] = {
    {"\x60\x86\x48\x01\x65\x03\x04\x01\x02", PKCS8_AES128_CBC, 16, 16},
    {"\x60\x86\x48\x01\x65\x03\x04\x01\x16", PKCS8_AES192_CBC, 24, 16},
    {"\x60\x86\x48\x01\x65\x03\x04\x01\x2a", PKCS8_AES256_CBC, 32, 16},
    {"\x2a\x86\x48\x86\xf7\x0d\x03\x07", PKCS8_DES_EDE3_CBC, 24, 8},
};
constexpr const cipher_row &des_ede3_cbc = ciphers[3];

struct prf_row {
  std::string_view oid;
  const kestrin_hash *hash;
};

const prf_row prfs[] = {
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x07", &kestrin_sha1},   {"\x2a\x86\x48\x86\xf7\x0d\x02\x08", &kestrin_sha224},
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x09", &kestrin_sha256}, {"\x2a\x86\x48\x86\xf7\x0d\x02\x0a", &kestrin_sha384},
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x0b", &kestrin_sha512},
};

byte_view content(const asn1_der_iterator &i) { return byte_view(i.data, i.length); }

asn1_iterator_result next(asn1_der_iterator *i) { return kestrin_asn1_der_iterator_next(i); }

bool is(const asn1_der_iterator &i, std::string_view oid) {
  return i.type == ASN1_IDENTIFIER && i.length == oid.size() && memcmp(i.data, oid.data(), oid.size()) == 0;
}

pkcs8_result unsupported(pkcs8_encrypted_key *key, const asn1_der_iterator &oid) {
  key->unsupported = content(oid);
  return PKCS8_UNSUPPORTED;
}

void set_cipher(pkcs8_encrypted_key *key, const cipher_row &row) {
  key->cipher = row.cipher;
  key->key_length = row.key_length;
  key->block_size = row.block_size;
}

// Moves `a` to its next element, which must be a SEQUENCE and the last of
// its level, and sets `inner` to walk its content.  Returns the kind of
// the first inner element (ASN1_ITERATOR_END for none), or
// ASN1_ITERATOR_ERROR.
asn1_iterator_result next_last_sequence(asn1_der_iterator *a, asn1_der_iterator *inner) {
  if (next(a) != ASN1_ITERATOR_CONSTRUCTED || a->type != ASN1_SEQUENCE || !kestrin_asn1_der_is_last(a))
    return ASN1_ITERATOR_ERROR;
  return kestrin_asn1_der_decode_constructed(a, inner);
}

// Reads the octet string salt at `q` and the INTEGERs after it into
// `values` (the first `required` of them must be there) up to the end of
// the level or a constructed element.  Returns the count of INTEGERs read,
// or -1 on a malformed list.
int get_salt_and_counts(asn1_der_iterator *q, byte_view *salt, uint64_t *const *values, size_t count,
                        size_t required) {
  if (q->type != ASN1_OCTETSTRING) return -1;
  *salt = content(*q);
  size_t k = 0;
  asn1_iterator_result r;
  while ((r = next(q)) == ASN1_ITERATOR_PRIMITIVE && q->type == ASN1_INTEGER) {
    if (k == count || !kestrin_asn1_der_get_uint64(q, values[k])) return -1;
    k++;
  }
  if (k < required) return -1;
  return r == ASN1_ITERATOR_END || r == ASN1_ITERATOR_CONSTRUCTED ? static_cast<int>(k) : -1;
}

// PBKDF2's PRF at `q`, the last element of its parameters: an
// AlgorithmIdentifier of its OID and a NULL or nothing.
pkcs8_result read_prf(const asn1_der_iterator &q, pkcs8_encrypted_key *key) {
  asn1_der_iterator f;
  if (q.type != ASN1_SEQUENCE || !kestrin_asn1_der_is_last(&q) ||
      kestrin_asn1_der_decode_constructed(&q, &f) != ASN1_ITERATOR_PRIMITIVE || f.type != ASN1_IDENTIFIER)
    return PKCS8_INVALID;
  asn1_der_iterator oid = f;
  asn1_iterator_result r = next(&f);
  if (r != ASN1_ITERATOR_END &&
      !(r == ASN1_ITERATOR_PRIMITIVE && f.type == ASN1_NULL && f.length == 0 && next(&f) == ASN1_ITERATOR_END))
    return PKCS8_INVALID;
  key->prf = nullptr;
  for (const auto &row : prfs)
    if (is(oid, row.oid)) key->prf = row.hash;
  return key->prf ? PKCS8_OK : unsupported(key, oid);
}

// The KDF's parameters at `q` (RFC 7914 7.1, RFC 8018 A.2): the salt,
// then for scrypt cost N, blockSize r, parallelization p and keyLength
// OPTIONAL, nothing after; for PBKDF2 iterationCount, keyLength OPTIONAL
// and prf DEFAULT hmacWithSHA1.  `*have_key_length` tells whether the
// keyLength, `*key_length`, is there.
pkcs8_result read_kdf_parameters(asn1_der_iterator *q, pkcs8_encrypted_key *key, bool *have_key_length,
                                 uint64_t *key_length) {
  key->prf = &kestrin_sha1;
  if (key->scheme == PKCS8_PBES2_SCRYPT) {
    uint64_t *values[] = {&key->n, &key->r, &key->p, key_length};
    int n = get_salt_and_counts(q, &key->salt, values, 4, 3);
    *have_key_length = n == 4;
    return n < 0 || q->data ? PKCS8_INVALID : PKCS8_OK;
  }
  uint64_t *values[] = {&key->iterations, key_length};
  int n = get_salt_and_counts(q, &key->salt, values, 2, 1);
  *have_key_length = n == 2;
  if (n < 0) return PKCS8_INVALID;
  return q->data ? read_prf(*q, key) : PKCS8_OK;
}

// The PBES2 parameters after the OID at `a` (RFC 8018 A.4): the KDF's
// AlgorithmIdentifier, then the cipher's with its IV.
pkcs8_result read_pbes2(asn1_der_iterator *a, pkcs8_encrypted_key *key) {
  asn1_der_iterator p, k, e, q;
  if (next_last_sequence(a, &p) != ASN1_ITERATOR_CONSTRUCTED || p.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&p, &k) != ASN1_ITERATOR_PRIMITIVE ||
      next(&p) != ASN1_ITERATOR_CONSTRUCTED || p.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&p, &e) != ASN1_ITERATOR_PRIMITIVE || next(&p) != ASN1_ITERATOR_END ||
      k.type != ASN1_IDENTIFIER || e.type != ASN1_IDENTIFIER)
    return PKCS8_INVALID;
  bool scrypt = is(k, oid_scrypt);
  if (!scrypt && !is(k, oid_pbkdf2)) return unsupported(key, k);
  key->scheme = scrypt ? PKCS8_PBES2_SCRYPT : PKCS8_PBES2_PBKDF2;
  const cipher_row *cipher = nullptr;
  for (const auto &row : ciphers)
    if (is(e, row.oid)) cipher = &row;
  if (!cipher) return unsupported(key, e);
  set_cipher(key, *cipher);
  // The cipher's parameters: the IV, one block.
  if (next(&e) != ASN1_ITERATOR_PRIMITIVE || e.type != ASN1_OCTETSTRING || e.length != cipher->block_size)
    return PKCS8_INVALID;
  key->iv = content(e);
  if (next(&e) != ASN1_ITERATOR_END || next_last_sequence(&k, &q) == ASN1_ITERATOR_ERROR) return PKCS8_INVALID;
  bool have_key_length;
  uint64_t key_length;
  pkcs8_result r = read_kdf_parameters(&q, key, &have_key_length, &key_length);
  if (r != PKCS8_OK) return r;
  if (have_key_length && key_length != cipher->key_length) return PKCS8_INVALID;
  return key->scheme == PKCS8_PBES2_PBKDF2 && key->iterations == 0 ? PKCS8_INVALID : PKCS8_OK;
}

// RFC 7292 C: the parameters after the OID at `a` are a SEQUENCE of the
// salt and the iterations; PKCS #12 key derivation gives a 24-byte key
// and an 8-byte IV.
pkcs8_result read_pkcs12(asn1_der_iterator *a, pkcs8_encrypted_key *key) {
  asn1_der_iterator q;
  uint64_t *values[] = {&key->iterations};
  if (next_last_sequence(a, &q) == ASN1_ITERATOR_ERROR || get_salt_and_counts(&q, &key->salt, values, 1, 1) < 0 ||
      q.data || key->iterations == 0)
    return PKCS8_INVALID;
  key->scheme = PKCS8_PBE_SHA1_3DES;
  set_cipher(key, des_ede3_cbc);
  return PKCS8_OK;
}

}  // namespace

int kestrin_pkcs8_private_key_info_parse(pkcs8_private_key_info *info, size_t length, const uint8_t *data) {
  asn1_der_iterator i;
  *info = pkcs8_private_key_info{};
  // version, AlgorithmIdentifier with its OID, the privateKey OCTET STRING.
  if (!(kestrin_asn1_der_iterator_first(&i, length, data) == ASN1_ITERATOR_CONSTRUCTED && i.type == ASN1_SEQUENCE &&
        kestrin_asn1_der_decode_constructed_last(&i) == ASN1_ITERATOR_PRIMITIVE &&
        kestrin_asn1_der_get_uint64(&i, &info->version) && info->version <= 1 &&
        next(&i) == ASN1_ITERATOR_CONSTRUCTED && i.type == ASN1_SEQUENCE &&
        kestrin_asn1_der_decode_constructed(&i, &info->parameters) == ASN1_ITERATOR_PRIMITIVE &&
        info->parameters.type == ASN1_IDENTIFIER && next(&i) == ASN1_ITERATOR_PRIMITIVE &&
        i.type == ASN1_OCTETSTRING))
    return 0;
  info->algorithm = content(info->parameters);
  info->private_key = content(i);
  // attributes [0] IMPLICIT SET, then (version 1 only) publicKey [1]
  // IMPLICIT BIT STRING, each optional; nothing else.
  asn1_iterator_result r = next(&i);
  if (r == ASN1_ITERATOR_CONSTRUCTED && i.type == context_0) r = next(&i);
  if (info->version == 1 && r == ASN1_ITERATOR_PRIMITIVE && i.type == context_1) {
    info->has_public_key = true;
    info->public_key = content(i);
    r = next(&i);
  }
  return r == ASN1_ITERATOR_END;
}

pkcs8_result kestrin_pkcs8_encrypted_key_parse(pkcs8_encrypted_key *key, size_t length, const uint8_t *data) {
  asn1_der_iterator i, a;
  *key = pkcs8_encrypted_key{};
  // EncryptedPrivateKeyInfo: encryptionAlgorithm, encryptedData.
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&i, &a) != ASN1_ITERATOR_PRIMITIVE || a.type != ASN1_IDENTIFIER ||
      next(&i) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_OCTETSTRING)
    return PKCS8_INVALID;
  key->ciphertext = content(i);
  if (next(&i) != ASN1_ITERATOR_END || key->ciphertext.empty()) return PKCS8_INVALID;
  if (is(a, oid_pbe_sha1_3des)) return read_pkcs12(&a, key);
  if (is(a, oid_pbes2)) return read_pbes2(&a, key);
  return unsupported(key, a);
}
