#include "convert.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "wipe.h"

#include "asn1.h"
#include "dsa.h"
#include "ecc-key.h"
#include "misc.h"
#include "pkcs8.h"
#include "pem.h"
#include "rsa.h"
#include "ssh-text.h"
#include "ssh.h"
#include "x509.h"

namespace {

// The kinds of object, by PEM marker (none for SSH key lines and RFC 4716
// files, which read_pem tells by their framing).  The bytes of a
// `is_private` kind, and its S-expression, are wiped as soon as it is
// written; a `dek_info` kind (a traditional private key) may start its
// body with an encryption header (RFC 1421 4.6.1).
struct object_kind {
  const char *marker;
  object_type type;
  bool is_private;
  bool dek_info;
};

constexpr object_kind object_kinds[] = {
    {"RSA PRIVATE KEY", RSA_PRIVATE_KEY, true, true},
    {"RSA PUBLIC KEY", RSA_PUBLIC_KEY, false, false},
    {"DSA PRIVATE KEY", DSA_PRIVATE_KEY, true, true},
    {"PUBLIC KEY", GENERAL_PUBLIC_KEY, false, false},
    {"PRIVATE KEY", PKCS8_PRIVATE_KEY, true, false},
    {"CERTIFICATE", CERTIFICATE, false, false},
    {"X509 CERTIFICATE", CERTIFICATE, false, false},
    {"TRUSTED CERTIFICATE", TRUSTED_CERTIFICATE, false, false},
    {"CERTIFICATE REQUEST", CERTIFICATE_REQUEST, false, false},
    {"NEW CERTIFICATE REQUEST", CERTIFICATE_REQUEST, false, false},
    {"OPENSSH PRIVATE KEY", OPENSSH_PRIVATE_KEY, true, false},
    {"ENCRYPTED PRIVATE KEY", ENCRYPTED_PRIVATE_KEY, true, false},
    {"EC PRIVATE KEY", EC_PRIVATE_KEY, true, true},
    {"EC PARAMETERS", EC_PARAMETERS, false, false},
    {nullptr, SSH_PUBLIC_KEY, false, false},
};
constexpr const object_kind &ssh_public_key_kind = object_kinds[std::size(object_kinds) - 1];
static_assert(ssh_public_key_kind.type == SSH_PUBLIC_KEY);

// ---- Output ----

int to_sexp(kestrin_buffer *buffer, const rsa_public_key *pub, const rsa_private_key *priv) {
  return kestrin_rsa_keypair_to_sexp(buffer, nullptr, pub, priv);
}

int to_sexp(kestrin_buffer *buffer, const dsa_public_key *pub, const dsa_private_key *priv) {
  return kestrin_dsa_keypair_to_sexp(buffer, nullptr, pub, priv);
}

int to_sexp(kestrin_buffer *buffer, const ecc_public_key *pub, const ecc_private_key *priv) {
  return kestrin_ecc_keypair_to_sexp(buffer, pub, priv);
}

// Replaces the buffer's contents (the input, no longer needed once the key
// is in its records) with the key's S-expression, a private key when
// `priv` is given (and not only the public keys are asked for), and
// writes it out.  Returns 1, or 0 when the writer or the write fails (only
// the write prints a message).
template <class Private, class Public>
int put_key(const key_output &o, const Public *pub, const Private *priv) {
  kestrin_buffer_reset(o.buffer);
  if (to_sexp(o.buffer, pub, o.public_only ? nullptr : priv) <= 0) return 0;
  return write_file(o.buffer, o.out);
}

// Reports an invalid key; in a decrypted key, the likely cause is a wrong
// passphrase.
void invalid_key(const key_output &o, const char *message) {
  if (o.decrypted)
    wrong_passphrase();
  else
    werror("%s", message);
}

// ---- DER keys ----

// ALG_OTHER_CURVE: an elliptic-curve algorithm of a curve not read here.
enum key_algorithm { ALG_UNKNOWN, ALG_RSA, ALG_DSA, ALG_EC, ALG_ED25519, ALG_X25519, ALG_OTHER_CURVE };

constexpr uint8_t id_dsa[7] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr uint8_t id_rsaEncryption[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
// 1.2.840.10045.2.1 (RFC 5480 2.1.1), and 1.3.101.110 to 113 (RFC 8410 3).
constexpr uint8_t id_ecPublicKey[7] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t id_X25519[3] = {0x2b, 0x65, 0x6e};
constexpr uint8_t id_X448[3] = {0x2b, 0x65, 0x6f};
constexpr uint8_t id_Ed25519[3] = {0x2b, 0x65, 0x70};
constexpr uint8_t id_Ed448[3] = {0x2b, 0x65, 0x71};

// The key algorithms read, by the OID of their AlgorithmIdentifier (RFC
// 3279 2.3), in SubjectPublicKeyInfo and PrivateKeyInfo alike.
struct algorithm_row {
  byte_view oid;
  key_algorithm algorithm;
};
constexpr algorithm_row key_algorithms[] = {
    {id_rsaEncryption, ALG_RSA},
    {id_dsa, ALG_DSA},
    {id_ecPublicKey, ALG_EC},
    {id_Ed25519, ALG_ED25519},
    {id_X25519, ALG_X25519},
    {id_Ed448, ALG_OTHER_CURVE},
    {id_X448, ALG_OTHER_CURVE},
};

// The algorithm that an OID's content octets name.
key_algorithm algorithm_of(byte_view oid) {
  for (const auto &row : key_algorithms)
    if (std::ranges::equal(oid, row.oid)) return row.algorithm;
  return ALG_UNKNOWN;
}

// RFC 3279 2.3.1: the parameters after the rsaEncryption OID at `j` are
// exactly one NULL.
bool rsa_parameters(asn1_der_iterator *j) {
  return kestrin_asn1_der_iterator_next(j) == ASN1_ITERATOR_PRIMITIVE && j->type == ASN1_NULL &&
         j->length == 0 && kestrin_asn1_der_iterator_next(j) == ASN1_ITERATOR_END;
}

// RFC 3279 2.3.2: the parameters after the id-dsa OID at `j` are
// Dss-Parms, a SEQUENCE of p, q and g, and nothing follows them.
bool dsa_parameters(asn1_der_iterator *j, dsa_public_key *pub) {
  return kestrin_asn1_der_iterator_next(j) == ASN1_ITERATOR_CONSTRUCTED &&
         kestrin_asn1_der_decode_constructed_last(j) == ASN1_ITERATOR_PRIMITIVE &&
         kestrin_dsa_params_from_der_iterator(pub, 0, j);
}

// The key type and curve of an elliptic-curve algorithm whose OID `j`
// stands on, from the parameters after it: for id-ecPublicKey an
// ECParameters element (RFC 5480 2.1.1), for Ed25519 and X25519 none (RFC
// 8410 3).
ecc_read_result ecc_algorithm(key_algorithm alg, asn1_der_iterator *j, ecc_public_key *pub) {
  if (alg == ALG_OTHER_CURVE) return ECC_READ_UNSUPPORTED_CURVE;
  asn1_iterator_result r = kestrin_asn1_der_iterator_next(j);
  pub->curve = nullptr;
  if (alg != ALG_EC) {
    pub->type = alg == ALG_ED25519 ? ECC_KEY_ED25519 : ECC_KEY_X25519;
    return r == ASN1_ITERATOR_END ? ECC_READ_OK : ECC_READ_INVALID;
  }
  pub->type = ECC_KEY_WEIERSTRASS;
  if (r == ASN1_ITERATOR_END || r == ASN1_ITERATOR_ERROR || !kestrin_asn1_der_is_last(j)) return ECC_READ_INVALID;
  return kestrin_ecc_parameters_read(j, &pub->curve);
}

// Writes an elliptic-curve key that a container's reader gave as `r`, or
// prints the container's message for what went wrong.  Returns put_key's
// result, 0 or (an unsupported curve) -1.
int put_ecc_key(const key_output &o, ecc_read_result r, const char *container, const ecc_public_key *pub,
                const ecc_private_key *priv) {
  switch (r) {
    case ECC_READ_OK:
      return put_key(o, pub, priv);
    case ECC_READ_MISMATCH:
      werror("%s: Private and public key do not match.\n", container);
      return 0;
    case ECC_READ_UNSUPPORTED_CURVE:
      werror("%s: Unsupported elliptic curve.\n", container);
      return -1;
    case ECC_READ_INVALID:
      break;
  }
  if (o.decrypted)
    wrong_passphrase();
  else
    werror("%s: Invalid object.\n", container);
  return 0;
}

// A SEC 1 ECPrivateKey (C.4), which names its curve itself.
int convert_ec_private_key(const key_output &o, size_t length, const uint8_t *data) {
  ecc_public_key_holder pub;
  ecc_private_key_holder priv;
  ecc_read_result r = kestrin_ecc_sec1_private_key_read(&pub.key, &priv.key, nullptr, length, data);
  return put_ecc_key(o, r, "ECPrivateKey", &pub.key, &priv.key);
}

int convert_rsa_private_key(const key_output &o, size_t length, const uint8_t *data) {
  rsa_public_key_holder pub;
  rsa_private_key_holder priv;
  if (!kestrin_rsa_keypair_from_der(&pub.key, &priv.key, 0, length, data)) {
    invalid_key(o, "Invalid PKCS#1 private key.\n");
    return 0;
  }
  return put_key(o, &pub.key, &priv.key);
}

int convert_rsa_public_key(const key_output &o, size_t length, const uint8_t *data) {
  rsa_public_key_holder pub;
  if (!kestrin_rsa_keypair_from_der(&pub.key, nullptr, 0, length, data)) {
    invalid_key(o, "Invalid PKCS#1 public key.\n");
    return 0;
  }
  return put_key<rsa_private_key>(o, &pub.key, nullptr);
}

int convert_dsa_private_key(const key_output &o, size_t length, const uint8_t *data) {
  dsa_public_key_holder pub;
  dsa_private_key_holder priv;
  if (!kestrin_openssl_provate_key_from_der(&pub.key, &priv.key, 0, length, data)) {
    invalid_key(o, "Invalid OpenSSL private key.\n");
    return 0;
  }
  return put_key(o, &pub.key, &priv.key);
}

// A key that is not converted: with `skip` (a certificate or request of
// a PEM search) it is skipped with a message, else `message` fails the
// input as unsupported (-1).
int unsupported_key(bool skip, const char *message) {
  if (skip) {
    werror("Ignoring certificate with an unsupported key.\n");
    return 1;
  }
  werror("%s", message);
  return -1;
}

// The elliptic-curve key of a SubjectPublicKeyInfo (RFC 5480 2, RFC 8410
// 4): the point stands in the BIT STRING as it is.
int convert_ecc_public_key(const key_output &o, key_algorithm alg, x509_spki *spki, bool skip) {
  ecc_public_key_holder pub;
  ecc_read_result r = ecc_algorithm(alg, &spki->parameters, &pub.key);
  if (r == ECC_READ_UNSUPPORTED_CURVE)
    return unsupported_key(skip, "SubjectPublicKeyInfo: Unsupported elliptic curve.\n");
  const asn1_der_iterator &i = spki->public_key;
  byte_view q;
  if (r != ECC_READ_OK || !kestrin_asn1_der_is_last(&i) ||
      !kestrin_ecc_bit_string_octets(byte_view(i.data, i.length), &q) ||
      !kestrin_ecc_public_key_set(&pub.key, pub.key.type, pub.key.curve, q.size(), q.data())) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  return put_key<ecc_private_key>(o, &pub.key, nullptr);
}

// A SubjectPublicKeyInfo (RFC 5280 4.1) holding an RSA, DSA or
// elliptic-curve key; with `skip`, one of another algorithm or curve is
// skipped (unsupported_key).
int convert_public_key(const key_output &o, size_t length, const uint8_t *data, bool skip = false) {
  x509_spki spki;
  if (!kestrin_x509_spki_parse(&spki, length, data)) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  // The algorithm is known before the bit string is opened, since other
  // algorithms (EC points, Ed25519) hold no DER there.
  key_algorithm alg = algorithm_of(spki.algorithm);
  if (alg == ALG_UNKNOWN) return unsupported_key(skip, "SubjectPublicKeyInfo: Unsupported algorithm.\n");
  if (alg != ALG_RSA && alg != ALG_DSA) return convert_ecc_public_key(o, alg, &spki, skip);
  asn1_der_iterator &i = spki.public_key, &j = spki.parameters;
  if (kestrin_asn1_der_decode_bitstring_last(&i) == ASN1_ITERATOR_ERROR) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  if (alg == ALG_DSA) {
    dsa_public_key_holder pub;
    if (!dsa_parameters(&j, &pub.key) || !kestrin_dsa_public_key_from_der_iterator(&pub.key, 0, &i)) {
      werror("SubjectPublicKeyInfo: Invalid DSA key.\n");
      return 0;
    }
    return put_key<dsa_private_key>(o, &pub.key, nullptr);
  }
  rsa_public_key_holder pub;
  if (!rsa_parameters(&j) || !kestrin_rsa_public_key_from_der_iterator(&pub.key, 0, &i)) {
    werror("SubjectPublicKeyInfo: Invalid RSA key.\n");
    return 0;
  }
  return put_key<rsa_private_key>(o, &pub.key, nullptr);
}

// The elliptic-curve key of a PrivateKeyInfo: a SEC 1 ECPrivateKey (RFC
// 5915) or an RFC 8410 CurvePrivateKey, each checked against the public
// key of version 1 when there is one.
int convert_ecc_private_key_info(const key_output &o, key_algorithm alg, pkcs8_private_key_info *info) {
  ecc_public_key_holder pub;
  ecc_private_key_holder priv;
  byte_view key = info->private_key, q;
  ecc_read_result r = ecc_algorithm(alg, &info->parameters, &pub.key);
  if (r == ECC_READ_OK)
    r = alg == ALG_EC ? kestrin_ecc_sec1_private_key_read(&pub.key, &priv.key, pub.key.curve, key.size(), key.data())
                      : kestrin_ecc_curve_private_key_read(&pub.key, &priv.key, key.size(), key.data());
  if (r == ECC_READ_OK && info->has_public_key)
    r = kestrin_ecc_bit_string_octets(info->public_key, &q)
            ? kestrin_ecc_public_key_compare(&pub.key, q.size(), q.data())
            : ECC_READ_INVALID;
  return put_ecc_key(o, r, "PrivateKeyInfo", &pub.key, &priv.key);
}

// A PrivateKeyInfo (RFC 5208 5, or a OneAsymmetricKey of RFC 5958 2)
// holding an RSA, DSA or elliptic-curve private key; attributes are
// ignored, and so is the public key of version 1 beside an RSA or DSA key.
int convert_private_key_info(const key_output &o, size_t length, const uint8_t *data) {
  pkcs8_private_key_info info;
  if (!kestrin_pkcs8_private_key_info_parse(&info, length, data)) {
    invalid_key(o, "PrivateKeyInfo: Invalid object.\n");
    return 0;
  }
  key_algorithm alg = algorithm_of(info.algorithm);
  if (alg == ALG_UNKNOWN) {
    werror("PrivateKeyInfo: Unsupported algorithm.\n");
    return -1;
  }
  if (alg != ALG_RSA && alg != ALG_DSA) return convert_ecc_private_key_info(o, alg, &info);
  asn1_der_iterator &j = info.parameters;
  const uint8_t *key = info.private_key.data();
  size_t key_length = info.private_key.size();
  if (alg == ALG_DSA) {
    // The OCTET STRING holds x alone, and y is computed from it.
    dsa_public_key_holder pub;
    dsa_private_key_holder priv;
    asn1_der_iterator k;
    if (!dsa_parameters(&j, &pub.key) ||
        kestrin_asn1_der_iterator_first(&k, key_length, key) != ASN1_ITERATOR_PRIMITIVE ||
        !kestrin_dsa_private_key_from_der_iterator(&priv.key, 0, &k) ||
        !kestrin_dsa_compute_public_value(&pub.key, &priv.key)) {
      invalid_key(o, "PrivateKeyInfo: Invalid DSA key.\n");
      return 0;
    }
    return put_key(o, &pub.key, &priv.key);
  }
  // The OCTET STRING holds an RSAPrivateKey.
  rsa_public_key_holder pub;
  rsa_private_key_holder priv;
  if (!rsa_parameters(&j) || !kestrin_rsa_keypair_from_der(&pub.key, &priv.key, 0, key_length, key)) {
    invalid_key(o, "PrivateKeyInfo: Invalid RSA key.\n");
    return 0;
  }
  return put_key(o, &pub.key, &priv.key);
}

// An X.509 certificate (with openssl's trust data after it when
// `trusted`): its subject's SubjectPublicKeyInfo.
int convert_certificate(const key_output &o, size_t length, const uint8_t *data, bool trusted) {
  size_t spki_length;
  const uint8_t *spki;
  if (!kestrin_x509_certificate_spki(length, data, trusted, &spki_length, &spki)) {
    werror("Certificate: Invalid object.\n");
    return 0;
  }
  return convert_public_key(o, spki_length, spki, o.pem_object);
}

// A PKCS #10 certification request: its SubjectPublicKeyInfo.
int convert_certificate_request(const key_output &o, size_t length, const uint8_t *data) {
  size_t spki_length;
  const uint8_t *spki;
  if (!kestrin_x509_request_spki(length, data, &spki_length, &spki)) {
    werror("Certificate request: Invalid object.\n");
    return 0;
  }
  return convert_public_key(o, spki_length, spki, o.pem_object);
}

// The SSH key types converted: ssh-rsa, ssh-dss, ssh-ed25519 and the
// ecdsa-sha2- types of the curves with an SSH name.
bool ssh_type_converted(std::string_view type) {
  return type == "ssh-rsa" || type == "ssh-dss" || type == "ssh-ed25519" ||
         kestrin_ecc_curve_by_ssh_key_type(type) != nullptr;
}

// Writes the public key of a blob of type `type`, one of ssh_type_converted.
// Returns put_key's result, or -1 (nothing written, no message) when the
// blob holds no such key.
int put_ssh_public_key(const key_output &o, std::string_view type, byte_view blob) {
  if (type == "ssh-rsa") {
    rsa_public_key_holder pub;
    if (kestrin_ssh_rsa_public_key_from_blob(&pub.key, blob.size(), blob.data()))
      return put_key<rsa_private_key>(o, &pub.key, nullptr);
  } else if (type == "ssh-dss") {
    dsa_public_key_holder pub;
    if (kestrin_ssh_dsa_public_key_from_blob(&pub.key, blob.size(), blob.data()))
      return put_key<dsa_private_key>(o, &pub.key, nullptr);
  } else if (ssh_type_converted(type)) {
    ecc_public_key_holder pub;
    if (kestrin_ssh_ecc_public_key_from_blob(&pub.key, blob.size(), blob.data()))
      return put_key<ecc_private_key>(o, &pub.key, nullptr);
  }
  return -1;
}

// An SSH public key blob (RFC 4253 6.6): the keys of ssh_type_converted
// are converted, other key types are ignored with a message.
int convert_ssh_public_key(const key_output &o, size_t length, const uint8_t *blob) {
  std::string_view type = kestrin_ssh_blob_type(length, blob);
  int res = put_ssh_public_key(o, type, byte_view(blob, length));
  if (res >= 0) return res;
  if (!ssh_type_converted(type) && is_ssh_type_name(type)) {
    werror("Ignoring unsupported SSH key type `%s'.\n", quote_text(type).text);
    return 1;
  }
  werror("SSH public key: Invalid object.\n");
  return 0;
}

constexpr const char *invalid_openssh = "OpenSSH private key: Invalid object.\n";

// The key type of an "openssh-key-v1" file, from its public blob: 1 for
// the types of ssh_type_converted, -1 for another key type, 0 for no key type at all
// (each failure with its message).
int openssh_key_type(const openssh_key_file &file, std::string_view *type) {
  *type = kestrin_ssh_blob_type(file.public_blob.size(), file.public_blob.data());
  if (ssh_type_converted(*type)) return 1;
  if (!is_ssh_type_name(*type)) {
    werror("%s", invalid_openssh);
    return 0;
  }
  werror("OpenSSH private key: Unsupported algorithm.\n");
  return -1;
}

// The public key of an encrypted file, which stands in the clear in its
// header; what can be checked without the passphrase is checked first.
int openssh_public_key(const key_output &o, const openssh_key_file &file, std::string_view type) {
  // Only the authenticated ciphers (their names end in "@openssh.com") put
  // a tag after the private section, and an empty section holds no key.
  bool tag_ok = file.tag.empty() || file.cipher.ends_with("@openssh.com");
  if (!tag_ok || file.private_list.empty() || !check_openssh_kdf(file.kdf, file.kdf_options)) {
    werror("%s", invalid_openssh);
    return 0;
  }
  int res = put_ssh_public_key(o, type, file.public_blob);
  if (res >= 0) return res;
  werror("%s", invalid_openssh);
  return 0;
}

// Decrypts the private section of the file in `data` in place, when it is
// encrypted, and sets `*block_size` to the block its padding fills.
int openssh_decrypt(key_output *d, const openssh_key_file &file, uint8_t *data, size_t *block_size) {
  // Without a cipher the private section comes in blocks of 8 bytes.
  *block_size = 8;
  if (file.cipher == "none") {
    if (file.kdf == "none" && file.kdf_options.empty()) return 1;
    werror("%s", invalid_openssh);
    return 0;
  }
  // The private section lies inside `data`.
  uint8_t *list = data + (file.private_list.data() - data);
  if (!decrypt_openssh(d->decrypt, file.cipher, file.kdf, file.kdf_options, file.tag.size(), file.private_list.size(),
                       list, block_size))
    return 0;
  d->decrypted = true;
  return 1;
}

// The key in the (now clear) private section.
int openssh_private_key(const key_output &d, const openssh_key_file &file, std::string_view type, size_t block_size) {
  if (type == "ssh-rsa") {
    rsa_public_key_holder pub;
    rsa_private_key_holder priv;
    if (kestrin_openssh_rsa_private_key(&pub.key, &priv.key, file.public_blob, file.private_list, block_size))
      return put_key(d, &pub.key, &priv.key);
  } else if (type == "ssh-dss") {
    dsa_public_key_holder pub;
    dsa_private_key_holder priv;
    if (kestrin_openssh_dsa_private_key(&pub.key, &priv.key, file.public_blob, file.private_list, block_size))
      return put_key(d, &pub.key, &priv.key);
  } else {
    ecc_public_key_holder pub;
    ecc_private_key_holder priv;
    ecc_read_result r =
        kestrin_openssh_ecc_private_key(&pub.key, &priv.key, file.public_blob, file.private_list, block_size);
    return put_ecc_key(d, r, "OpenSSH private key", &pub.key, &priv.key);
  }
  invalid_key(d, invalid_openssh);
  return 0;
}

// An "openssh-key-v1" file (OpenSSH's PROTOCOL.key) with one key of
// ssh_type_converted: with --public, the public key of its header when it is encrypted;
// otherwise the private section, decrypted when it is encrypted, and read.
int convert_openssh_private_key(const key_output &o, size_t length, uint8_t *data) {
  openssh_key_file file;
  if (!kestrin_openssh_key_file_parse(&file, length, data)) {
    werror("%s", invalid_openssh);
    return 0;
  }
  std::string_view type;
  int res = openssh_key_type(file, &type);
  if (res != 1) return res;
  if (o.public_only && file.cipher != "none") return openssh_public_key(o, file, type);
  key_output d = o;
  size_t block_size;
  if (!openssh_decrypt(&d, file, data, &block_size)) return 0;
  return openssh_private_key(d, file, type, block_size);
}

// An EncryptedPrivateKeyInfo: the PrivateKeyInfo it holds.
int convert_encrypted_private_key_info(const key_output &o, size_t length, uint8_t *data) {
  size_t plain_length;
  uint8_t *plain;
  if (!decrypt_private_key_info(o.decrypt, length, data, &plain_length, &plain)) return 0;
  key_output d = o;
  d.decrypted = true;
  return convert_private_key_info(d, plain_length, plain);
}

// The kind of the object in `info`: by its marker for a PEM object (the
// whole marker counts, a zero byte inside it too; null when no row has
// it), an SSH public key for the other framings.
const object_kind *find_kind(const kestrin_buffer *buffer, const pem_info &info) {
  if (info.form != FORM_PEM) return &ssh_public_key_kind;
  std::string_view marker(reinterpret_cast<const char *>(buffer->contents + info.marker_start), info.marker_length);
  for (const auto &row : object_kinds)
    if (row.marker && marker == row.marker) return &row;
  return nullptr;
}

// Decodes the body of the object in `info` in place and, when it is a
// traditional private key whose body starts with an encryption header,
// decrypts it and sets `d->decrypted`: where a PEM object's encryption is
// told and removed.  `kind` is null for an unknown marker.  Returns 1, or
// 0 after a message.
int open_object(key_output *d, pem_info *info, const object_kind *kind) {
  kestrin_buffer *buffer = d->buffer;
  // Encryption headers count only at the start of a traditional private
  // key's body.
  std::string_view dek_info;
  bool encrypted = kind && kind->dek_info && read_pem_encryption_header(buffer, info, &dek_info);
  if (info->form != FORM_SSH_LINE && !decode_base64(buffer, info->data_start, &info->data_length)) return 0;
  if (!encrypted) return 1;
  if (!decrypt_pem(d->decrypt, dek_info, buffer->contents + info->data_start, &info->data_length)) return 0;
  d->decrypted = true;
  return 1;
}

// Converts the object that read_pem found in the buffer.  Returns 1 when
// it was written or ignored, -1 for an object that holds no key (EC
// PARAMETERS, skipped without a message), 0 on failure.
int convert_object(const key_output &o, pem_info *info) {
  kestrin_buffer *buffer = o.buffer;
  const object_kind *kind = find_kind(buffer, *info);
  key_output d = o;
  d.pem_object = true;
  if (!open_object(&d, info, kind)) return 0;
  if (!kind) {
    std::string_view marker(reinterpret_cast<const char *>(buffer->contents + info->marker_start),
                            info->marker_length);
    werror("Ignoring unsupported object type `%s'.\n", quote_text(marker).text);
    return 1;
  }
  int res = convert_type(d, kind->type, info->data_length, buffer->contents + info->data_start);
  // A private key (its bytes, decrypted or not, and its S-expression) is
  // wiped as soon as it is written.
  if (kind->is_private) kestrin_wipe(buffer->contents, buffer->alloc);
  if (res == 1 && kind->type == EC_PARAMETERS) return -1;
  return res == 1;
}

// The whole input as one key of kind `type`, DER or (with `base64`)
// base64 text.
int convert_whole_input(const key_output &o, FILE *f, object_type type, int base64) {
  kestrin_buffer *buffer = o.buffer;
  // The buffer still holds the previous input's key; this input starts
  // afresh.
  kestrin_buffer_reset(buffer);
  if (!read_file(buffer, f)) return 0;
  if (base64) {
    skip_byte_order_mark(buffer);
    if (!decode_base64(buffer, 0, &buffer->size)) return 0;
  }
  return convert_type(o, type, buffer->size, buffer->contents) == 1;
}

// Whether the regular file `f` is one DER SEQUENCE from its first byte to
// its last (X.690 8.1.3 and 10.1: a definite length in the fewest octets,
// here up to four): a key that needs a kind option.  Read at offset 0
// apart from the stream, whatever that has read.
bool whole_der_sequence(FILE *f) {
  struct stat st;
  uint8_t h[6];
  int fd = fileno(f);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pread(fd, h, sizeof h, 0) < 2 || h[0] != 0x30) return false;
  uint64_t length = h[1], header = 2;
  if (h[1] & 0x80) {
    header += h[1] & 0x7f;
    if (header == 2 || header > 6 || static_cast<uint64_t>(st.st_size) < header || h[2] == 0) return false;
    length = 0;
    for (uint64_t k = 2; k < header; k++) length = length << 8 | h[k];
    if (length < 0x80) return false;
  }
  return header + length == static_cast<uint64_t>(st.st_size);
}

// Each object of the input in turn; a named file without any fails.
int convert_objects(const key_output &o, FILE *f, const char *name) {
  key_source in{f, true};
  bool found = false;
  for (;;) {
    pem_info info;
    int res = read_pem(o.buffer, &in, &info);
    if (res == -1) {
      if (name && !found) {
        werror("No key found in `%s'.\n", name);
        if (whole_der_sequence(f)) werror("(DER input needs a kind option, such as --private-key-info.)\n");
        return 0;
      }
      return 1;
    }
    if (res == 0) return 0;
    res = convert_object(o, &info);
    if (res == 0) return 0;
    if (res == 1) found = true;
  }
}

}  // namespace

int convert_type(const key_output &o, object_type type, size_t length, uint8_t *data) {
  switch (type) {
    case RSA_PRIVATE_KEY:
      return convert_rsa_private_key(o, length, data);
    case RSA_PUBLIC_KEY:
      return convert_rsa_public_key(o, length, data);
    case DSA_PRIVATE_KEY:
      return convert_dsa_private_key(o, length, data);
    case GENERAL_PUBLIC_KEY:
      return convert_public_key(o, length, data);
    case PKCS8_PRIVATE_KEY:
      return convert_private_key_info(o, length, data);
    case CERTIFICATE:
    case TRUSTED_CERTIFICATE:
      return convert_certificate(o, length, data, type == TRUSTED_CERTIFICATE);
    case CERTIFICATE_REQUEST:
      return convert_certificate_request(o, length, data);
    case OPENSSH_PRIVATE_KEY:
      return convert_openssh_private_key(o, length, data);
    case SSH_PUBLIC_KEY:
      return convert_ssh_public_key(o, length, data);
    case ENCRYPTED_PRIVATE_KEY:
      return convert_encrypted_private_key_info(o, length, data);
    case EC_PRIVATE_KEY:
      return convert_ec_private_key(o, length, data);
    case EC_PARAMETERS:
      return 1;  // nothing to write
  }
  abort();
}

int convert_file(const key_output &out, FILE *f, const char *name, int type, int base64) {
  key_output o = out;
  o.decrypt.name = name ? name : "standard input";
  o.decrypted = false;
  o.pem_object = false;
  // Whatever a key left in the buffer (decrypted bytes, its S-expression)
  // is wiped once it is written, and on every way out.
  struct wipe_on_exit {
    kestrin_buffer *b;
    ~wipe_on_exit() { kestrin_wipe(b->contents, b->alloc); }
  } wipe{o.buffer};
  return type ? convert_whole_input(o, f, static_cast<object_type>(type), base64) : convert_objects(o, f, name);
}

void memory_exhausted() {
  fputs("Virtual memory exhausted.\n", stderr);
  exit(EXIT_FAILURE);
}

void *key_buffer_realloc(void *buffer, void *p, size_t length) {
  size_t old = static_cast<kestrin_buffer *>(buffer)->alloc;
  // Decrypted keys lie here: kept out of swap where the limit allows.  The
  // old block's pages are unlocked first, since the new one may share them.
  if (p) munlock(p, old);
  // On failure the old block is wiped already, before the run ends, as on
  // every other way.
  void *q = kestrin_wipe_realloc(p, old, length);
  if (!q && length) memory_exhausted();
  if (q) mlock(q, length);
  return q;
}
