// EVP_BytesToKey with MD5 and one iteration; the PKCS #12 key derivation
// with SHA-1.
#include "kdf.h"

#include "md5.h"
#include "sha1.h"
#include "wipe.h"

void kestrin_bytes_to_key_md5(size_t password_length, const uint8_t *password, const uint8_t *salt,
                              size_t length, uint8_t *dst) {
  kestrin_md5_ctx ctx;
  kestrin_md5_init(&ctx);
  uint8_t d[KESTRIN_MD5_DIGEST_SIZE];
  for (bool first = true; length; first = false) {
    if (!first) kestrin_md5_update(&ctx, sizeof d, d);
    kestrin_md5_update(&ctx, password_length, password);
    if (salt) kestrin_md5_update(&ctx, KESTRIN_BYTES_TO_KEY_SALT_SIZE, salt);
    kestrin_md5_digest(&ctx, sizeof d, d);
    size_t n = length < sizeof d ? length : sizeof d;
    for (size_t i = 0; i < n; ++i) dst[i] = d[i];
    dst += n;
    length -= n;
  }
  kestrin_wipe(d, sizeof d);
  kestrin_wipe(&ctx, sizeof ctx);
}

// RFC 7292 B.2 with u = 20 and v = 64.  The string I = S || P (salt and
// password each repeated to a whole number of 64-byte blocks) changes after
// each output block by I_j += B + 1 for every block I_j; as every block gets
// the same addend modulo 2^512, I_j after k output blocks is the original
// block plus the sum of the first k addends.  So I is never stored: its
// blocks are rebuilt from the salt and the password, plus that sum.
int kestrin_pkcs12_kdf_sha1(kestrin_pkcs12_id id, size_t password_length, const uint8_t *password,
                            size_t salt_length, const uint8_t *salt, uint32_t iterations,
                            size_t length, uint8_t *dst) {
  constexpr size_t u = KESTRIN_SHA1_DIGEST_SIZE, v = KESTRIN_SHA1_BLOCK_SIZE;
  if (iterations == 0) return 0;
  const size_t salt_blocks = (salt_length + v - 1) / v;
  const size_t password_blocks = (password_length + v - 1) / v;
  uint8_t sum[v] = {};  // the addends so far, big-endian
  uint8_t block[v], a[u];
  kestrin_sha1_ctx ctx;
  kestrin_sha1_init(&ctx);
  for (;;) {
    for (size_t i = 0; i < v; ++i) block[i] = static_cast<uint8_t>(id);
    kestrin_sha1_update(&ctx, v, block);
    for (size_t j = 0; j < salt_blocks + password_blocks; ++j) {
      const uint8_t *source = j < salt_blocks ? salt : password;
      const size_t source_length = j < salt_blocks ? salt_length : password_length;
      const size_t offset = (j < salt_blocks ? j : j - salt_blocks) * v;
      unsigned carry = 0;
      for (size_t i = v; i-- > 0;) {
        unsigned x = source[(offset + i) % source_length] + sum[i] + carry;
        block[i] = static_cast<uint8_t>(x);
        carry = x >> 8;
      }
      kestrin_sha1_update(&ctx, v, block);
    }
    kestrin_sha1_digest(&ctx, u, a);
    for (uint32_t k = 1; k < iterations; ++k) {
      kestrin_sha1_update(&ctx, u, a);
      kestrin_sha1_digest(&ctx, u, a);
    }
    size_t n = length < u ? length : u;
    for (size_t i = 0; i < n; ++i) dst[i] = a[i];
    dst += n;
    length -= n;
    if (!length) break;
    // sum += B + 1, B being A repeated to 64 bytes.
    unsigned carry = 1;
    for (size_t i = v; i-- > 0;) {
      unsigned x = sum[i] + a[i % u] + carry;
      sum[i] = static_cast<uint8_t>(x);
      carry = x >> 8;
    }
  }
  kestrin_wipe(sum, sizeof sum);
  kestrin_wipe(block, sizeof block);
  kestrin_wipe(a, sizeof a);
  kestrin_wipe(&ctx, sizeof ctx);
  return 1;
}

size_t kestrin_pkcs12_password(size_t length, const char *utf8, uint8_t *dst) {
  const auto *s = reinterpret_cast<const unsigned char *>(utf8);
  size_t at = 0, out = 0;
  auto put = [&](uint32_t unit) {
    dst[out++] = static_cast<uint8_t>(unit >> 8);
    dst[out++] = static_cast<uint8_t>(unit);
  };
  while (at < length) {
    uint32_t c = s[at];
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      extra = 0, min = 0;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, c &= 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, c &= 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, c &= 0x07;
    } else {
      break;
    }
    if (extra > length - at - 1) break;
    size_t k = 1;
    for (; k <= extra && (s[at + k] & 0xc0) == 0x80; ++k) c = c << 6 | (s[at + k] & 0x3f);
    if (k <= extra || c < min || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) break;
    at += extra + 1;
    if (c >= 0x10000) {
      put(0xd800 + ((c - 0x10000) >> 10));
      put(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      put(c);
    }
  }
  if (at < length) {
    kestrin_wipe(dst, out);
    return 0;
  }
  put(0);
  return out;
}
