#include "ssh.h"

#include <algorithm>
#include <cstring>

#include "holder.h"
#include "mpz-bytes.h"

namespace {

constexpr char openssh_magic[] = "openssh-key-v1";  // and its zero byte

ssh_reader reader_of(byte_view s) { return ssh_reader{s.data(), s.size()}; }

// The blob starts with the string `type`; the reader stands after it.
bool get_type(ssh_reader *r, std::string_view type) {
  std::string_view t;
  return kestrin_ssh_get_string(r, &t) && t == type;
}

bool get_mpints(ssh_reader *r, std::initializer_list<mpz_ptr> values) {
  for (mpz_ptr x : values)
    if (!kestrin_ssh_get_positive_mpint(r, x)) return false;
  return true;
}

// The start of a private section: two equal check integers (the same
// random value, so that a wrong decryption shows) and the key type.
bool get_private_start(ssh_reader *r, std::string_view type) {
  uint32_t check1, check2;
  return kestrin_ssh_get_uint32(r, &check1) && kestrin_ssh_get_uint32(r, &check2) &&
         check1 == check2 && get_type(r, type);
}

// The end of a private section: the comment, then padding bytes 1, 2, 3,
// ... up to the end, the whole a multiple of the cipher's block size.
bool get_private_end(ssh_reader *r, byte_view private_list, size_t block_size) {
  byte_view comment;
  if (!kestrin_ssh_get_blob(r, &comment) || private_list.size() % block_size != 0) return false;
  for (size_t k = 0; k < r->left; k++)
    if (r->p[k] != static_cast<uint8_t>(k + 1)) return false;
  return true;
}

// The public key fields of an ssh-ed25519 or ecdsa key after its type
// name: the curve's name, which must be that of `type`, and the point,
// left unchecked in `*q`.  `*curve` is null for Ed25519.
bool get_ecc_point(ssh_reader *r, std::string_view type, const ecc_curve **curve, byte_view *q) {
  *curve = nullptr;
  if (type == "ssh-ed25519") return kestrin_ssh_get_blob(r, q);
  std::string_view name;
  *curve = kestrin_ecc_curve_by_ssh_key_type(type);
  return *curve && kestrin_ssh_get_string(r, &name) && name == (*curve)->ssh_name && kestrin_ssh_get_blob(r, q);
}

ecc_key_type key_type_of(const ecc_curve *curve) { return curve ? ECC_KEY_WEIERSTRASS : ECC_KEY_ED25519; }

// The private value of an ssh-ed25519 or ecdsa private section, at `r`
// after the public fields whose point is `q`: the Ed25519 seed (the first
// half of a string of seed and A, whose second half must be `q`), or d,
// an mpint that is positive and minimal (RFC 4251 5).  Returns
// ECC_READ_OK and `*d`, ECC_READ_MISMATCH, or ECC_READ_INVALID.
ecc_read_result get_ecc_private(ssh_reader *r, const ecc_curve *curve, byte_view q, byte_view *d) {
  byte_view s;
  if (!kestrin_ssh_get_blob(r, &s)) return ECC_READ_INVALID;
  if (!curve) {
    if (s.size() != 2 * KESTRIN_CURVE25519_SIZE) return ECC_READ_INVALID;
    *d = s.first(KESTRIN_CURVE25519_SIZE);
    return std::ranges::equal(s.subspan(KESTRIN_CURVE25519_SIZE), q) ? ECC_READ_OK : ECC_READ_MISMATCH;
  }
  if (s.empty() || (s[0] & 0x80) || (s[0] == 0 && (s.size() == 1 || !(s[1] & 0x80)))) return ECC_READ_INVALID;
  *d = s;
  return ECC_READ_OK;
}

bool within_bits(const mpz_t x, size_t bits) { return mpz_sizeinbase(x, 2) <= bits; }

}  // namespace

int kestrin_ssh_get_bytes(ssh_reader *r, size_t n, const uint8_t **out) {
  if (r->left < n) return 0;
  *out = r->p;
  r->p += n;
  r->left -= n;
  return 1;
}

int kestrin_ssh_get_uint32(ssh_reader *r, uint32_t *x) {
  const uint8_t *p;
  if (!kestrin_ssh_get_bytes(r, 4, &p)) return 0;
  *x = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  return 1;
}

int kestrin_ssh_get_blob(ssh_reader *r, byte_view *s) {
  ssh_reader start = *r;
  uint32_t length;
  const uint8_t *p;
  if (!kestrin_ssh_get_uint32(r, &length) || !kestrin_ssh_get_bytes(r, length, &p)) {
    *r = start;
    return 0;
  }
  *s = byte_view(p, length);
  return 1;
}

int kestrin_ssh_get_string(ssh_reader *r, std::string_view *s) {
  byte_view b;
  if (!kestrin_ssh_get_blob(r, &b)) return 0;
  *s = std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
  return 1;
}

int kestrin_ssh_get_positive_mpint(ssh_reader *r, mpz_t x) {
  ssh_reader start = *r;
  byte_view s;
  if (!kestrin_ssh_get_blob(r, &s)) return 0;
  const uint8_t *p = s.data();
  // RFC 4251 section 5: zero is the empty string, a set top bit makes the
  // value negative, and unnecessary leading zero bytes must not be there.
  if (s.empty() || (p[0] & 0x80) || (p[0] == 0 && (s.size() == 1 || !(p[1] & 0x80)))) {
    *r = start;
    return 0;
  }
  kestrin_mpz_from_bytes(x, s.size(), p);
  return 1;
}

int kestrin_ssh_at_end(const ssh_reader *r) { return r->left == 0; }

std::string_view kestrin_ssh_blob_type(size_t length, const uint8_t *blob) {
  ssh_reader r{blob, length};
  std::string_view type;
  return kestrin_ssh_get_string(&r, &type) ? type : std::string_view();
}

int kestrin_ssh_rsa_public_key_from_blob(rsa_public_key *pub, size_t length, const uint8_t *blob) {
  ssh_reader r{blob, length};
  if (!get_type(&r, "ssh-rsa") || !get_mpints(&r, {pub->e, pub->n}) || !kestrin_ssh_at_end(&r))
    return 0;
  pub->size = (mpz_sizeinbase(pub->n, 2) + 7) / 8;
  return 1;
}

int kestrin_ssh_dsa_public_key_from_blob(dsa_public_key *pub, size_t length, const uint8_t *blob) {
  ssh_reader r{blob, length};
  return get_type(&r, "ssh-dss") && get_mpints(&r, {pub->p, pub->q, pub->g, pub->y}) &&
         kestrin_ssh_at_end(&r);
}

int kestrin_openssh_key_file_parse(openssh_key_file *file, size_t length, const uint8_t *data) {
  ssh_reader r{data, length};
  const uint8_t *magic;
  uint32_t count;
  if (!(kestrin_ssh_get_bytes(&r, sizeof openssh_magic, &magic) &&
        memcmp(magic, openssh_magic, sizeof openssh_magic) == 0 &&
        kestrin_ssh_get_string(&r, &file->cipher) && kestrin_ssh_get_string(&r, &file->kdf) &&
        kestrin_ssh_get_blob(&r, &file->kdf_options) && kestrin_ssh_get_uint32(&r, &count) &&
        count == 1 && kestrin_ssh_get_blob(&r, &file->public_blob) &&
        kestrin_ssh_get_blob(&r, &file->private_list)))
    return 0;
  file->tag = byte_view(r.p, r.left);
  return file->cipher != "none" || file->tag.empty();
}

int kestrin_openssh_rsa_private_key(rsa_public_key *pub, rsa_private_key *priv, byte_view public_blob,
                                    byte_view private_list, size_t block_size) {
  rsa_public_key_holder header;
  ssh_reader r = reader_of(private_list);
  mpz_t &n = pub->n, &e = pub->e, &p = priv->p, &q = priv->q;
  if (!kestrin_ssh_rsa_public_key_from_blob(&header.key, public_blob.size(), public_blob.data()) ||
      !get_private_start(&r, "ssh-rsa") || !get_mpints(&r, {n, e, priv->d, priv->c, p, q}) ||
      !get_private_end(&r, private_list, block_size) || mpz_cmp(n, header.key.n) != 0 ||
      mpz_cmp(e, header.key.e) != 0)
    return 0;
  // The remainders need p, q > 1; values past the bound are no RSA key.
  for (mpz_ptr x : {n, priv->d, priv->c, p, q})
    if (!within_bits(x, OPENSSH_RSA_MAX_BITS)) return 0;
  if (mpz_cmp_ui(p, 1) <= 0 || mpz_cmp_ui(q, 1) <= 0) return 0;
  mpz_sub_ui(priv->a, p, 1);
  mpz_mod(priv->a, priv->d, priv->a);
  mpz_sub_ui(priv->b, q, 1);
  mpz_mod(priv->b, priv->d, priv->b);
  pub->size = (mpz_sizeinbase(n, 2) + 7) / 8;
  priv->size = pub->size;
  return 1;
}

int kestrin_openssh_dsa_private_key(dsa_public_key *pub, dsa_private_key *priv, byte_view public_blob,
                                    byte_view private_list, size_t block_size) {
  dsa_public_key_holder header;
  ssh_reader r = reader_of(private_list);
  return kestrin_ssh_dsa_public_key_from_blob(&header.key, public_blob.size(), public_blob.data()) &&
         get_private_start(&r, "ssh-dss") && get_mpints(&r, {pub->p, pub->q, pub->g, pub->y, priv->x}) &&
         get_private_end(&r, private_list, block_size) && mpz_cmp(pub->p, header.key.p) == 0 &&
         mpz_cmp(pub->q, header.key.q) == 0 && mpz_cmp(pub->g, header.key.g) == 0 &&
         mpz_cmp(pub->y, header.key.y) == 0;
}

int kestrin_ssh_ecc_public_key_from_blob(ecc_public_key *pub, size_t length, const uint8_t *blob) {
  ssh_reader r{blob, length};
  std::string_view type;
  const ecc_curve *curve;
  byte_view q;
  return kestrin_ssh_get_string(&r, &type) && get_ecc_point(&r, type, &curve, &q) && kestrin_ssh_at_end(&r) &&
         kestrin_ecc_public_key_set(pub, key_type_of(curve), curve, q.size(), q.data());
}

ecc_read_result kestrin_openssh_ecc_private_key(ecc_public_key *pub, ecc_private_key *priv, byte_view public_blob,
                                                byte_view private_list, size_t block_size) {
  ssh_reader h = reader_of(public_blob), r = reader_of(private_list);
  std::string_view type;
  const ecc_curve *curve, *stored_curve;
  byte_view header_q, q, d;
  // The point of the header and of the private section: the same octets,
  // checked once against the private value.
  if (!kestrin_ssh_get_string(&h, &type) || !get_ecc_point(&h, type, &curve, &header_q) || !kestrin_ssh_at_end(&h) ||
      !get_private_start(&r, type) || !get_ecc_point(&r, type, &stored_curve, &q) ||
      !std::ranges::equal(q, header_q))
    return ECC_READ_INVALID;
  ecc_read_result res = get_ecc_private(&r, curve, q, &d);
  if (res == ECC_READ_INVALID || !get_private_end(&r, private_list, block_size)) return ECC_READ_INVALID;
  pub->type = key_type_of(curve);
  pub->curve = curve;
  if (kestrin_ecc_private_key_set(pub, priv, d.size(), d.data()) != ECC_READ_OK) return ECC_READ_INVALID;
  // The stored point is checked even when the seed's copy of it already
  // disagrees: one that is no point at all makes the file invalid.
  ecc_read_result stored = kestrin_ecc_public_key_compare(pub, q.size(), q.data());
  return stored == ECC_READ_OK ? res : stored;
}
