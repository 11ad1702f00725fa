// keyimport: reads RSA and DSA keys (PEM objects, or DER or base64 when
// the kind of key is named) and writes each as an S-expression key.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asn1.h"
#include "base64.h"
#include "buffer.h"
#include "dsa.h"
#include "misc.h"
#include "rsa.h"

namespace {

// ---- Input and PEM framing ----

// Where the parts of one PEM object lie in the buffer, as offsets from
// `contents`.  The marker is zero-terminated in place.
struct pem_info {
  size_t marker_start;   // always 11
  size_t marker_length;  // at least 1
  size_t data_start;     // first body byte, behind the BEGIN line
  size_t data_length;    // body bytes; after decode_base64, decoded bytes
};

constexpr char pem_ws[33] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0,  // TAB, LF, VT, FF, CR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    1,                                               // space
};

constexpr char pem_start_pattern[11] = {'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' '};
constexpr char pem_end_pattern[9] = {'-', '-', '-', '-', '-', 'E', 'N', 'D', ' '};
constexpr char pem_trailer_pattern[5] = {'-', '-', '-', '-', '-'};

// Appends one byte, growing the buffer by one when it is full.
bool append_byte(kestrin_buffer *buffer, int c) {
  if (buffer->size == buffer->alloc && !kestrin_buffer_grow(buffer, 1)) return false;
  buffer->contents[buffer->size++] = static_cast<uint8_t>(c);
  return true;
}

// Appends one line, its line feed included.  Returns 1 for a whole line,
// -1 at the end of input (bytes of an unfinished last line stay appended),
// 0 on a read error or when the buffer cannot grow.
int read_line(kestrin_buffer *buffer, FILE *f) {
  int c;
  while ((c = getc(f)) != EOF) {
    if (!append_byte(buffer, c)) return 0;
    if (c == '\n') return 1;
  }
  if (ferror(f)) {
    werror("Read failed: %s\n", strerror(errno));
    return 0;
  }
  return -1;
}

// Appends the rest of the input.  Returns 1, or 0 on a read error or when
// the buffer cannot grow.
int read_file(kestrin_buffer *buffer, FILE *f) {
  int c;
  while ((c = getc(f)) != EOF)
    if (!append_byte(buffer, c)) return 0;
  if (ferror(f)) {
    werror("Read failed: %s\n", strerror(errno));
    return 0;
  }
  return 1;
}

// Writes the whole buffer to `f`.  Returns 1, or 0 after a short write.
int write_file(const kestrin_buffer *buffer, FILE *f) {
  if (fwrite(buffer->contents, 1, buffer->size, f) < buffer->size) {
    werror("Write failed: %s.\n", strerror(errno));
    return 0;
  }
  return 1;
}

// The length of the line without its trailing white space (line feed and
// carriage return included).
size_t trim_length(size_t length, const uint8_t *line) {
  while (length > 0 && line[length - 1] < 33 && pem_ws[line[length - 1]]) length--;
  return length;
}

// Returns 1 and sets the marker's place if the line is
// "-----BEGIN MARKER-----" (trailing white space aside), else 0.
int match_pem_start(size_t length, const uint8_t *line, size_t *marker_start,
                    size_t *marker_length) {
  length = trim_length(length, line);
  if (length < 17 || memcmp(line, pem_start_pattern, 11) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern, 5) != 0)
    return 0;
  *marker_start = 11;
  *marker_length = length - 16;
  return 1;
}

// Returns 1 if the line is "-----END MARKER-----" with the BEGIN line's
// marker, -1 if it is an END line with another marker, 0 if it is no END
// line.
int match_pem_end(size_t length, const uint8_t *line, size_t marker_length, const uint8_t *marker) {
  length = trim_length(length, line);
  if (length <= 14 || memcmp(line, pem_end_pattern, 9) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern, 5) != 0)
    return 0;
  if (length != marker_length + 14 || memcmp(line + 9, marker, marker_length) != 0) return -1;
  return 1;
}

// Reads the next PEM object into the buffer (emptied first) and fills
// `info`.  Returns 1, -1 at the end of input before any BEGIN line, or 0
// on failure.
int read_pem(kestrin_buffer *buffer, FILE *f, pem_info *info) {
  for (;;) {
    kestrin_buffer_reset(buffer);
    int res = read_line(buffer, f);
    if (res != 1) return res;
    if (match_pem_start(buffer->size, buffer->contents, &info->marker_start, &info->marker_length))
      break;
  }
  buffer->contents[info->marker_start + info->marker_length] = 0;
  info->data_start = buffer->size;

  for (;;) {
    size_t line_start = buffer->size;
    int res = read_line(buffer, f);
    if (res == 0) return 0;
    // An END line may also be the last line of the input without its line
    // feed (matching or not); any other unfinished line cuts the object
    // short.
    bool last = res == -1;
    if (last && buffer->size == line_start) return 0;
    int end = match_pem_end(buffer->size - line_start, buffer->contents + line_start,
                            info->marker_length, buffer->contents + info->marker_start);
    if (last && end == 0) return 0;
    if (end == -1) {
      werror("PEM END line doesn't match BEGIN.\n");
      return 0;
    }
    if (end == 1) {
      info->data_length = line_start - info->data_start;
      return 1;
    }
  }
}

// Decodes the base64 text of `*length` bytes at `start` in place and sets
// `*length` to the decoded count.  Returns 1, or 0 on invalid base64.
int decode_base64(kestrin_buffer *buffer, size_t start, size_t *length) {
  base64_decode_ctx ctx;
  kestrin_base64_decode_init(&ctx);
  uint8_t *p = buffer->contents + start;
  if (!kestrin_base64_decode_update(&ctx, length, p, *length, reinterpret_cast<const char *>(p)) ||
      !kestrin_base64_decode_final(&ctx)) {
    werror("Invalid base64 date.\n");
    return 0;
  }
  return 1;
}

// ---- Key conversion ----

enum object_type {
  RSA_PRIVATE_KEY = 512,
  RSA_PUBLIC_KEY = 513,
  DSA_PRIVATE_KEY = 514,
  GENERAL_PUBLIC_KEY = 515,
  PKCS8_PRIVATE_KEY = 516,
};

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
};

constexpr uint8_t id_dsa[7] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr uint8_t id_rsaEncryption[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// Each conversion reads the DER bytes at `data` (which may lie inside
// `buffer`) and, on success, replaces the buffer's contents with the key's
// S-expression.  It returns a positive number on success, 0 for an invalid
// key, and -1 (convert_public_key and convert_private_key_info only) for
// an unsupported algorithm.

int convert_rsa_private_key(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  rsa_public_key pub;
  rsa_private_key priv;
  kestrin_rsa_public_key_init(&pub);
  kestrin_rsa_private_key_init(&priv);
  int res;
  if (kestrin_rsa_keypair_from_der(&pub, &priv, 0, length, data)) {
    kestrin_buffer_reset(buffer);
    res = kestrin_rsa_keypair_to_sexp(buffer, nullptr, &pub, &priv);
  } else {
    werror("Invalid PKCS#1 private key.\n");
    res = 0;
  }
  kestrin_rsa_public_key_clear(&pub);
  kestrin_rsa_private_key_clear(&priv);
  return res;
}

int convert_rsa_public_key(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  rsa_public_key pub;
  kestrin_rsa_public_key_init(&pub);
  int res;
  if (kestrin_rsa_keypair_from_der(&pub, nullptr, 0, length, data)) {
    kestrin_buffer_reset(buffer);
    res = kestrin_rsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr);
  } else {
    werror("Invalid PKCS#1 public key.\n");
    res = 0;
  }
  kestrin_rsa_public_key_clear(&pub);
  return res;
}

int convert_dsa_private_key(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  dsa_public_key pub;
  dsa_private_key priv;
  kestrin_dsa_public_key_init(&pub);
  kestrin_dsa_private_key_init(&priv);
  int res;
  if (kestrin_openssl_provate_key_from_der(&pub, &priv, 0, length, data)) {
    kestrin_buffer_reset(buffer);
    res = kestrin_dsa_keypair_to_sexp(buffer, nullptr, &pub, &priv);
  } else {
    werror("Invalid OpenSSL private key.\n");
    res = 0;
  }
  kestrin_dsa_public_key_clear(&pub);
  kestrin_dsa_private_key_clear(&priv);
  return res;
}

bool is_oid(const asn1_der_iterator &j, const uint8_t *oid, size_t length) {
  return j.length == length && memcmp(j.data, oid, length) == 0;
}

// A SubjectPublicKeyInfo (RFC 5280 4.1) holding an RSA or a DSA key.
int convert_public_key(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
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
  bool dsa = is_oid(j, id_dsa, sizeof id_dsa);
  if (!dsa && !is_oid(j, id_rsaEncryption, sizeof id_rsaEncryption)) {
    werror("SubjectPublicKeyInfo: Unsupported algorithm.\n");
    return -1;
  }
  if (kestrin_asn1_der_decode_bitstring_last(&i) == ASN1_ITERATOR_ERROR) {
    werror("SubjectPublicKeyInfo: Invalid object.\n");
    return 0;
  }

  int res = 0;
  if (dsa) {
    // Dss-Parms (RFC 3279 2.3.2): SEQUENCE of p, q, g.
    if (kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_CONSTRUCTED &&
        kestrin_asn1_der_decode_constructed_last(&j) == ASN1_ITERATOR_PRIMITIVE) {
      dsa_public_key pub;
      kestrin_dsa_public_key_init(&pub);
      if (kestrin_dsa_params_from_der_iterator(&pub, 0, &j) &&
          kestrin_dsa_public_key_from_der_iterator(&pub, 0, &i)) {
        kestrin_buffer_reset(buffer);
        res = kestrin_dsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr) > 0;
      }
      kestrin_dsa_public_key_clear(&pub);
    }
    if (!res) werror("SubjectPublicKeyInfo: Invalid DSA key.\n");
  } else {
    // RFC 3279 2.3.1: the parameters are exactly one NULL.
    if (kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_PRIMITIVE && j.type == ASN1_NULL &&
        j.length == 0 && kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_END) {
      rsa_public_key pub;
      kestrin_rsa_public_key_init(&pub);
      if (kestrin_rsa_public_key_from_der_iterator(&pub, 0, &i)) {
        kestrin_buffer_reset(buffer);
        res = kestrin_rsa_keypair_to_sexp(buffer, nullptr, &pub, nullptr) > 0;
      }
      kestrin_rsa_public_key_clear(&pub);
    }
    if (!res) werror("SubjectPublicKeyInfo: Invalid RSA key.\n");
  }
  return res;
}

// A PrivateKeyInfo (RFC 5208 5, or a OneAsymmetricKey of RFC 5958 2)
// holding an RSA or a DSA private key; attributes and the public key of
// version 1 are ignored.
int convert_private_key_info(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  asn1_der_iterator i, j;
  // version, AlgorithmIdentifier with its OID, the privateKey OCTET STRING.
  bool ok = kestrin_asn1_der_iterator_first(&i, length, data) == ASN1_ITERATOR_CONSTRUCTED &&
            i.type == ASN1_SEQUENCE &&
            kestrin_asn1_der_decode_constructed_last(&i) == ASN1_ITERATOR_PRIMITIVE &&
            i.type == ASN1_INTEGER && i.length == 1 && i.data[0] <= 1;
  unsigned version = ok ? i.data[0] : 0;
  ok = ok && kestrin_asn1_der_iterator_next(&i) == ASN1_ITERATOR_CONSTRUCTED &&
       i.type == ASN1_SEQUENCE &&
       kestrin_asn1_der_decode_constructed(&i, &j) == ASN1_ITERATOR_PRIMITIVE &&
       j.type == ASN1_IDENTIFIER && kestrin_asn1_der_iterator_next(&i) == ASN1_ITERATOR_PRIMITIVE &&
       i.type == ASN1_OCTETSTRING;
  size_t key_length = i.length;
  const uint8_t *key = i.data;
  if (ok) {
    // attributes [0] IMPLICIT SET, then (version 1 only) publicKey [1]
    // IMPLICIT BIT STRING, each optional; nothing else.
    asn1_iterator_result r = kestrin_asn1_der_iterator_next(&i);
    if (r == ASN1_ITERATOR_CONSTRUCTED &&
        i.type == (ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED | 0))
      r = kestrin_asn1_der_iterator_next(&i);
    if (version == 1 && r == ASN1_ITERATOR_PRIMITIVE && i.type == (ASN1_CLASS_CONTEXT_SPECIFIC | 1))
      r = kestrin_asn1_der_iterator_next(&i);
    ok = r == ASN1_ITERATOR_END;
  }
  if (!ok) {
    werror("PrivateKeyInfo: Invalid object.\n");
    return 0;
  }
  bool dsa = is_oid(j, id_dsa, sizeof id_dsa);
  if (!dsa && !is_oid(j, id_rsaEncryption, sizeof id_rsaEncryption)) {
    werror("PrivateKeyInfo: Unsupported algorithm.\n");
    return -1;
  }

  int res = 0;
  if (dsa) {
    // Dss-Parms in the algorithm identifier; the OCTET STRING holds x
    // alone, and y is computed from it.
    asn1_der_iterator k;
    if (kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_CONSTRUCTED &&
        kestrin_asn1_der_decode_constructed_last(&j) == ASN1_ITERATOR_PRIMITIVE) {
      dsa_public_key pub;
      dsa_private_key priv;
      kestrin_dsa_public_key_init(&pub);
      kestrin_dsa_private_key_init(&priv);
      if (kestrin_dsa_params_from_der_iterator(&pub, 0, &j) &&
          kestrin_asn1_der_iterator_first(&k, key_length, key) == ASN1_ITERATOR_PRIMITIVE &&
          kestrin_dsa_private_key_from_der_iterator(&priv, 0, &k) &&
          kestrin_dsa_compute_public_value(&pub, &priv)) {
        kestrin_buffer_reset(buffer);
        res = kestrin_dsa_keypair_to_sexp(buffer, nullptr, &pub, &priv) > 0;
      }
      kestrin_dsa_public_key_clear(&pub);
      kestrin_dsa_private_key_clear(&priv);
    }
    if (!res) werror("PrivateKeyInfo: Invalid DSA key.\n");
  } else {
    // The parameters are exactly one NULL; the OCTET STRING holds an
    // RSAPrivateKey.
    if (kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_PRIMITIVE && j.type == ASN1_NULL &&
        j.length == 0 && kestrin_asn1_der_iterator_next(&j) == ASN1_ITERATOR_END) {
      rsa_public_key pub;
      rsa_private_key priv;
      kestrin_rsa_public_key_init(&pub);
      kestrin_rsa_private_key_init(&priv);
      if (kestrin_rsa_keypair_from_der(&pub, &priv, 0, key_length, key)) {
        kestrin_buffer_reset(buffer);
        res = kestrin_rsa_keypair_to_sexp(buffer, nullptr, &pub, &priv) > 0;
      }
      kestrin_rsa_public_key_clear(&pub);
      kestrin_rsa_private_key_clear(&priv);
    }
    if (!res) werror("PrivateKeyInfo: Invalid RSA key.\n");
  }
  return res;
}

// Converts one key of a known kind and writes it to standard output.
// Returns 1, or the conversion's 0 or -1.
int convert_type(kestrin_buffer *buffer, object_type type, size_t length, const uint8_t *data) {
  int res = 0;
  switch (type) {
    case RSA_PRIVATE_KEY:
      res = convert_rsa_private_key(buffer, length, data);
      break;
    case RSA_PUBLIC_KEY:
      res = convert_rsa_public_key(buffer, length, data);
      break;
    case DSA_PRIVATE_KEY:
      res = convert_dsa_private_key(buffer, length, data);
      break;
    case GENERAL_PUBLIC_KEY:
      res = convert_public_key(buffer, length, data);
      break;
    case PKCS8_PRIVATE_KEY:
      res = convert_private_key_info(buffer, length, data);
      break;
  }
  if (res > 0) res = write_file(buffer, stdout);
  return res;
}

// Handles one input: with a kind (`type` not 0) the whole input is one key,
// DER or base64 text; without, each PEM object is converted in turn.
// Returns 1 when the whole input was handled, 0 on the first failure.
int convert_file(kestrin_buffer *buffer, FILE *f, int type, int base64) {
  if (type) {
    // The buffer still holds the previous input's key; this input starts
    // afresh.
    kestrin_buffer_reset(buffer);
    if (!read_file(buffer, f)) return 0;
    if (base64 && !decode_base64(buffer, 0, &buffer->size)) return 0;
    return convert_type(buffer, static_cast<object_type>(type), buffer->size, buffer->contents) == 1;
  }
  for (;;) {
    pem_info info;
    kestrin_buffer_reset(buffer);
    int res = read_pem(buffer, f, &info);
    if (res == -1) return 1;
    if (res == 0) return 0;
    if (!decode_base64(buffer, info.data_start, &info.data_length)) return 0;
    // The whole marker counts, a zero byte inside it too.
    const char *marker = reinterpret_cast<const char *>(buffer->contents + info.marker_start);
    const marker_kind *kind = nullptr;
    for (const auto &m : marker_table)
      if (strlen(m.marker) == info.marker_length && memcmp(m.marker, marker, info.marker_length) == 0)
        kind = &m;
    if (!kind) {
      werror("Ignoring unsupported object type `%s'.\n", marker);
      continue;
    }
    if (convert_type(buffer, kind->type, info.data_length, buffer->contents + info.data_start) != 1)
      return 0;
  }
}

// ---- Command line ----

enum {
  OPT_PRIVATE_RSA = RSA_PRIVATE_KEY,
  OPT_PUBLIC_RSA = RSA_PUBLIC_KEY,
  OPT_PRIVATE_DSA = DSA_PRIVATE_KEY,
  OPT_PUBLIC_KEY = GENERAL_PUBLIC_KEY,
  OPT_PRIVATE_KEY_INFO = PKCS8_PRIVATE_KEY,
  OPT_HELP = 768,
};

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"private-rsa-key", no_argument, nullptr, OPT_PRIVATE_RSA},
    {"public-rsa-key", no_argument, nullptr, OPT_PUBLIC_RSA},
    {"private-dsa-key", no_argument, nullptr, OPT_PRIVATE_DSA},
    {"public-key-info", no_argument, nullptr, OPT_PUBLIC_KEY},
    {"private-key-info", no_argument, nullptr, OPT_PRIVATE_KEY_INFO},
    {"base-64", no_argument, nullptr, 'b'},
    {nullptr, 0, nullptr, 0},
};

// Writes out what standard output still buffers, where a failure can be
// told, and ends the run.
[[noreturn]] void finish() {
  if (fflush(stdout) != 0 || ferror(stdout)) die("Write failed: %s.\n", strerror(errno));
  exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  kestrin_buffer buffer;
  int type = 0;
  int base64 = 0;

  int c;
  while ((c = getopt_long(argc, argv, "Vb", options, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        printf("FIXME: Usage information.\n");
        finish();
      case 'V':
        printf("keyimport (kestrin 2.7)\n");
        finish();
      case 'b':
        base64 = 1;
        break;
      case OPT_PRIVATE_RSA:
      case OPT_PUBLIC_RSA:
      case OPT_PRIVATE_DSA:
      case OPT_PUBLIC_KEY:
      case OPT_PRIVATE_KEY_INFO:
        type = c;
        break;
      default:
        return 1;
    }
  }

  // The buffer is released on every way out, failures included.
  kestrin_buffer_init_realloc(&buffer, nullptr, kestrin_xrealloc);
  int ok = 1;
  if (optind == argc) {
    ok = convert_file(&buffer, stdin, type, base64);
  } else {
    for (int k = optind; ok && k < argc; k++) {
      FILE *f = fopen(argv[k], "rb");
      if (!f) {
        int err = errno;
        kestrin_buffer_clear(&buffer);
        die("Failed to open `%s': %s.\n", argv[k], strerror(err));
      }
      ok = convert_file(&buffer, f, type, base64);
      fclose(f);
    }
  }
  kestrin_buffer_clear(&buffer);
  if (!ok) return 1;
  finish();
}
