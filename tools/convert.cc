#include "convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wipe.h"

#include "asn1.h"
#include "dsa.h"
#include "misc.h"
#include "pkcs8.h"
#include "pem.h"
#include "rsa.h"
#include "ssh-text.h"
#include "ssh.h"
#include "x509.h"

namespace {

struct marker_kind {
  const char *marker;
  object_type type;
};

constexpr marker_kind marker_table[] = {
    {"RSA PRIVATE KEY", RSA_PRIVATE_KEY},
    {"RSA PUBLIC KEY", RSA_PUBLIC_KEY},
    {"DSA PRIVATE KEY", DSA_PRIVATE_KEY},
    {"PUBLIC KEY", GENERAL_PUBLIC_KEY},
    {"PRIVATE KEY", PKCS8_PRIVATE_KEY},
    {"CERTIFICATE", CERTIFICATE},
    {"X509 CERTIFICATE", CERTIFICATE},
    {"TRUSTED CERTIFICATE", TRUSTED_CERTIFICATE},
    {"CERTIFICATE REQUEST", CERTIFICATE_REQUEST},
    {"NEW CERTIFICATE REQUEST", CERTIFICATE_REQUEST},
    {"OPENSSH PRIVATE KEY", OPENSSH_PRIVATE_KEY},
    {"ENCRYPTED PRIVATE KEY", ENCRYPTED_PRIVATE_KEY},
};


// ---- Output ----

int to_sexp(kestrin_buffer *buffer, const rsa_public_key *pub, const rsa_private_key *priv) {
  return kestrin_rsa_keypair_to_sexp(buffer, nullptr, pub, priv);
}

int to_sexp(kestrin_buffer *buffer, const dsa_public_key *pub, const dsa_private_key *priv) {
  return kestrin_dsa_keypair_to_sexp(buffer, nullptr, pub, priv);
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

enum key_algorithm { ALG_UNKNOWN, ALG_RSA, ALG_DSA };

constexpr uint8_t id_dsa[7] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr uint8_t id_rsaEncryption[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// The key algorithms read, by the OID of their AlgorithmIdentifier (RFC
// 3279 2.3), in SubjectPublicKeyInfo and PrivateKeyInfo alike.
struct algorithm_row {
  byte_view oid;
  key_algorithm algorithm;
};
constexpr algorithm_row key_algorithms[] = {
    {id_rsaEncryption, ALG_RSA},
    {id_dsa, ALG_DSA},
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

// A SubjectPublicKeyInfo (RFC 5280 4.1) holding an RSA or a DSA key.
int convert_public_key(const key_output &o, size_t length, const uint8_t *data) {
  asn1_der_iterator i, j;
  // The outer SEQUENCE, the AlgorithmIdentifier with its OID, the BIT
  // STRING; the algorithm is known before the bit string is opened, since
  // other algorithms (EC points, Ed25519) hold no DER there.
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED ||
      i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_CONSTRUCTED ||
      i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&i, &j) != ASN1_ITERATOR_PRIMITIVE ||
      j.type != ASN1_IDENTIFIER || kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_PRIMITIVE ||
      i.type != ASN1_BITSTRING) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }
  key_algorithm alg = algorithm_of(byte_view(j.data, j.length));
  if (alg == ALG_UNKNOWN) {
    werror("SubjectPublicKeyInfo: Unsupported algorithm.\n");
    return -1;
  }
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

// A PrivateKeyInfo (RFC 5208 5, or a OneAsymmetricKey of RFC 5958 2)
// holding an RSA or a DSA private key; attributes and the public key of
// version 1 are ignored.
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
  return convert_public_key(o, spki_length, spki);
}

// A PKCS #10 certification request: its SubjectPublicKeyInfo.
int convert_certificate_request(const key_output &o, size_t length, const uint8_t *data) {
  size_t spki_length;
  const uint8_t *spki;
  if (!kestrin_x509_request_spki(length, data, &spki_length, &spki)) {
    werror("Certificate request: Invalid object.\n");
    return 0;
  }
  return convert_public_key(o, spki_length, spki);
}

const uint8_t *bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// An SSH public key blob (RFC 4253 6.6): ssh-rsa and ssh-dss keys are
// converted, other key types are ignored with a message.
int convert_ssh_public_key(const key_output &o, size_t length, const uint8_t *blob) {
  std::string_view type = kestrin_ssh_blob_type(length, blob);
  if (type == "ssh-rsa") {
    rsa_public_key_holder pub;
    if (kestrin_ssh_rsa_public_key_from_blob(&pub.key, length, blob))
      return put_key<rsa_private_key>(o, &pub.key, nullptr);
  } else if (type == "ssh-dss") {
    dsa_public_key_holder pub;
    if (kestrin_ssh_dsa_public_key_from_blob(&pub.key, length, blob))
      return put_key<dsa_private_key>(o, &pub.key, nullptr);
  } else if (is_ssh_type_name(type)) {
    werror("Ignoring unsupported SSH key type `%.*s'.\n", static_cast<int>(type.size()), type.data());
    return 1;
  }
  werror("SSH public key: Invalid object.\n");
  return 0;
}

// An "openssh-key-v1" file (OpenSSH's PROTOCOL.key) with one unencrypted
// RSA or DSA key.
int convert_openssh_private_key(const key_output &o, size_t length, uint8_t *data) {
  openssh_key_file file;
  if (!kestrin_openssh_key_file_parse(&file, length, data)) {
    werror("OpenSSH private key: Invalid object.\n");
    return 0;
  }
  std::string_view type = kestrin_ssh_blob_type(file.public_blob.size(), bytes_of(file.public_blob));
  if (type != "ssh-rsa" && type != "ssh-dss") {
    if (!is_ssh_type_name(type)) {
      werror("OpenSSH private key: Invalid object.\n");
      return 0;
    }
    werror("OpenSSH private key: Unsupported algorithm.\n");
    return -1;
  }
  // Without a cipher the private section comes in blocks of 8 bytes.
  size_t block_size = 8;
  key_output d = o;
  if (file.cipher != "none") {
    // The public key stands in the clear in the header.
    // Only the authenticated ciphers (their names end in "@openssh.com")
    // put a tag after the private section.
    if (o.public_only && ((!file.tag.empty() && !file.cipher.ends_with("@openssh.com")) ||
                          !check_openssh_kdf(file.kdf, file.kdf_options))) {
      werror("OpenSSH private key: Invalid object.\n");
      return 0;
    }
    if (o.public_only) {
      size_t n = file.public_blob.size();
      const uint8_t *blob = bytes_of(file.public_blob);
      rsa_public_key_holder rsa;
      dsa_public_key_holder dsa;
      if (type == "ssh-rsa" && kestrin_ssh_rsa_public_key_from_blob(&rsa.key, n, blob))
        return put_key<rsa_private_key>(o, &rsa.key, nullptr);
      if (type == "ssh-dss" && kestrin_ssh_dsa_public_key_from_blob(&dsa.key, n, blob))
        return put_key<dsa_private_key>(o, &dsa.key, nullptr);
      werror("OpenSSH private key: Invalid object.\n");
      return 0;
    }
    // The private section lies inside `data`: decrypted in place.
    uint8_t *list = data + (bytes_of(file.private_list) - data);
    decrypt_context c{o.pass, o.limits, o.name};
    if (!decrypt_openssh(c, file.cipher, file.kdf, file.kdf_options, file.tag.size(), file.private_list.size(),
                         list, &block_size))
      return 0;
    d.decrypted = true;
  } else if (file.kdf != "none" || !file.kdf_options.empty()) {
    werror("OpenSSH private key: Invalid object.\n");
    return 0;
  }
  if (type == "ssh-rsa") {
    rsa_public_key_holder pub;
    rsa_private_key_holder priv;
    if (kestrin_openssh_rsa_private_key(&pub.key, &priv.key, file.public_blob, file.private_list,
                                        block_size))
      return put_key(d, &pub.key, &priv.key);
  } else if (type == "ssh-dss") {
    dsa_public_key_holder pub;
    dsa_private_key_holder priv;
    if (kestrin_openssh_dsa_private_key(&pub.key, &priv.key, file.public_blob, file.private_list,
                                        block_size))
      return put_key(d, &pub.key, &priv.key);
  }
  invalid_key(d, "OpenSSH private key: Invalid object.\n");
  return 0;
}

// An EncryptedPrivateKeyInfo: the PrivateKeyInfo it holds.
int convert_encrypted_private_key_info(const key_output &o, size_t length, uint8_t *data) {
  decrypt_context c{o.pass, o.limits, o.name};
  size_t plain_length;
  uint8_t *plain;
  if (!decrypt_private_key_info(c, length, data, &plain_length, &plain)) return 0;
  key_output d = o;
  d.decrypted = true;
  return convert_private_key_info(d, plain_length, plain);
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
  }
  abort();
}

int convert_file(const key_output &out, FILE *f, const char *name, int type, int base64) {
  key_output o = out;
  o.name = name ? name : "standard input";
  o.decrypted = false;
  kestrin_buffer *buffer = o.buffer;
  // Whatever a key left in the buffer (decrypted bytes, its S-expression)
  // is wiped once it is written, and on every way out.
  struct wipe_on_exit {
    kestrin_buffer *b;
    ~wipe_on_exit() { kestrin_wipe(b->contents, b->alloc); }
  } wipe{buffer};
  if (type) {
    // The buffer still holds the previous input's key; this input starts
    // afresh.
    kestrin_buffer_reset(buffer);
    if (!read_file(buffer, f)) return 0;
    if (base64) {
      skip_byte_order_mark(buffer);
      if (!decode_base64(buffer, 0, &buffer->size)) return 0;
    }
    return convert_type(o, static_cast<object_type>(type), buffer->size, buffer->contents) == 1;
  }
  key_source in{f, true};
  bool found = false;
  for (;;) {
    pem_info info;
    int res = read_pem(buffer, &in, &info);
    if (res == -1) {
      if (name && !found) {
        werror("No key found in `%s'.\n", name);
        return 0;
      }
      return 1;
    }
    if (res == 0) return 0;
    found = true;
    // The whole marker counts, a zero byte inside it too.
    const char *marker = reinterpret_cast<const char *>(buffer->contents + info.marker_start);
    const marker_kind *m = nullptr;
    if (info.form == FORM_PEM)
      for (const auto &row : marker_table)
        if (strlen(row.marker) == info.marker_length && memcmp(row.marker, marker, info.marker_length) == 0)
          m = &row;
    object_type kind = m ? m->type : SSH_PUBLIC_KEY;
    // Encryption headers count only at the start of a traditional private
    // key's body.
    std::string_view dek_info;
    bool encrypted = (kind == RSA_PRIVATE_KEY || kind == DSA_PRIVATE_KEY) &&
                     read_pem_encryption_header(buffer, &info, &dek_info);
    uint8_t *data = buffer->contents + info.data_start;
    if (info.form != FORM_SSH_LINE && !decode_base64(buffer, info.data_start, &info.data_length))
      return 0;
    if (info.form == FORM_PEM && !m) {
      werror("Ignoring unsupported object type `%s'.\n", marker);
      continue;
    }
    key_output d = o;
    if (encrypted) {
      decrypt_context c{o.pass, o.limits, o.name};
      if (!decrypt_pem(c, dek_info, data, &info.data_length)) return 0;
      d.decrypted = true;
    }
    res = convert_type(d, kind, info.data_length, data);
    // A private key (its bytes, decrypted or not, and its S-expression)
    // is wiped as soon as it is written.
    if (kind == RSA_PRIVATE_KEY || kind == DSA_PRIVATE_KEY || kind == PKCS8_PRIVATE_KEY ||
        kind == ENCRYPTED_PRIVATE_KEY || kind == OPENSSH_PRIVATE_KEY)
      kestrin_wipe(buffer->contents, buffer->alloc);
    if (res != 1) return 0;
  }
}

void *key_buffer_realloc(void *buffer, void *p, size_t length) {
  size_t old = static_cast<kestrin_buffer *>(buffer)->alloc;
  void *q = nullptr;
  if (length) {
    q = malloc(length);
    if (!q) {
      // The old block is wiped before the run ends, as on every other way.
      if (p) kestrin_wipe(p, old);
      fputs("Virtual memory exhausted.\n", stderr);
      exit(EXIT_FAILURE);
    }
    if (p) memcpy(q, p, old < length ? old : length);
  }
  if (p) {
    kestrin_wipe(p, old);
    free(p);
  }
  return q;
}
