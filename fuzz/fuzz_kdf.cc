// The passphrase and parameter handling of the key derivations, and the
// legacy ciphers, on arbitrary input.  The first byte chooses:
//   0  UTF-8 text to the PKCS #12 password form: refused, or two bytes per
//      UTF-16 unit plus two zero bytes, which decode back to the same text;
//   1  scrypt with N, r, p and the length taken from the input under a
//      1 MiB limit: an error code or a result, never a crash or an abort;
//   2  DES, DES-EDE3 and Blowfish on a key and data from the input: ECB and
//      CBC decrypt what they encrypt, in place too;
//   3  the PKCS #12 and EVP_BytesToKey derivations and one round of
//      bcrypt_pbkdf on a password and salt from the input.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bcrypt-pbkdf.h"
#include "blowfish.h"
#include "des.h"
#include "fuzz_seam.h"
#include "kdf.h"
#include "scrypt.h"

namespace {

typedef std::vector<uint8_t> bytes;

void check(bool ok) {
  if (!ok) abort();
}

// Back from UTF-16BE (without the two final zero bytes) to UTF-8.
std::string utf16_to_utf8(const uint8_t *p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t c = uint32_t{p[i]} << 8 | p[i + 1];
    if (c >= 0xd800 && c < 0xdc00) {
      check(i + 3 < n);
      uint32_t low = uint32_t{p[i + 2]} << 8 | p[i + 3];
      check(low >= 0xdc00 && low < 0xe000);
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    } else {
      check(c < 0xdc00 || c >= 0xe000);
    }
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xc0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xe0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      s += static_cast<char>(0xf0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      s += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return s;
}

void password_form(const uint8_t *data, size_t size) {
  bytes out(2 * size + 2);
  size_t n = kestrin_pkcs12_password(size, reinterpret_cast<const char *>(data), out.data());
  if (n == 0) return;
  check(n >= 2 && n <= out.size() && n % 2 == 0 && out[n - 1] == 0 && out[n - 2] == 0);
  check(utf16_to_utf8(out.data(), n - 2) == std::string(reinterpret_cast<const char *>(data), size));
}

uint64_t take64(const uint8_t *&data, size_t &size) {
  uint64_t v = 0;
  for (int i = 0; i < 8 && size; ++i, ++data, --size) v = v << 8 | *data;
  return v;
}

void scrypt_parameters(const uint8_t *data, size_t size) {
  uint64_t n = take64(data, size), rp = take64(data, size), length = take64(data, size) % 200;
  auto r = static_cast<uint32_t>(rp >> 32), p = static_cast<uint32_t>(rp);
  uint8_t out[200];
  kestrin_scrypt_result result =
      kestrin_scrypt(size, data, size, data, n, r, p, size_t{1} << 20, length, out);
  check(result == KESTRIN_SCRYPT_OK || result == KESTRIN_SCRYPT_BAD_PARAMETERS ||
        result == KESTRIN_SCRYPT_TOO_MUCH_MEMORY);
  check(result == kestrin_scrypt_check(n, r, p, size_t{1} << 20, length));
}

// ECB and CBC round trips of one cipher, through function pointers of the
// shapes the units share.
template <typename Ctx>
void round_trip(const Ctx *ctx, const bytes &plain, const uint8_t *iv0,
                int encrypt(const Ctx *, size_t, uint8_t *, const uint8_t *),
                int decrypt(const Ctx *, size_t, uint8_t *, const uint8_t *),
                int cbc_encrypt(const Ctx *, uint8_t *, size_t, uint8_t *, const uint8_t *),
                int cbc_decrypt(const Ctx *, uint8_t *, size_t, uint8_t *, const uint8_t *)) {
  bytes buf = plain;
  check(encrypt(ctx, buf.size(), buf.data(), buf.data()) == 1);
  check(decrypt(ctx, buf.size(), buf.data(), buf.data()) == 1);
  check(buf == plain);
  // One byte more than whole blocks is refused.
  buf.push_back(0);
  check(encrypt(ctx, buf.size(), buf.data(), buf.data()) == 0 && buf.back() == 0);
  if (!cbc_encrypt) return;
  uint8_t iv[8];
  std::memcpy(iv, iv0, 8);
  bytes cipher(plain.size());
  check(cbc_encrypt(ctx, iv, plain.size(), cipher.data(), plain.data()) == 1);
  std::memcpy(iv, iv0, 8);
  check(cbc_decrypt(ctx, iv, cipher.size(), cipher.data(), cipher.data()) == 1);
  check(cipher == plain);
  check(cbc_decrypt(ctx, iv, buf.size(), buf.data(), buf.data()) == 0);
}

void ciphers(const uint8_t *data, size_t size) {
  uint8_t key[24 + 8] = {};
  size_t k = size < sizeof key ? size : sizeof key;
  std::memcpy(key, data, k);
  data += k;
  size -= k;
  bytes plain(data, data + size - size % 8);
  const uint8_t *iv = key + 24;
  kestrin_des_ctx des;
  kestrin_des_set_key(&des, key);
  round_trip(&des, plain, iv, kestrin_des_encrypt, kestrin_des_decrypt, kestrin_des_cbc_encrypt,
             kestrin_des_cbc_decrypt);
  kestrin_des_clear(&des);
  kestrin_des3_ctx des3;
  kestrin_des3_set_key(&des3, key);
  round_trip(&des3, plain, iv, kestrin_des3_encrypt, kestrin_des3_decrypt,
             kestrin_des3_cbc_encrypt, kestrin_des3_cbc_decrypt);
  kestrin_des3_clear(&des3);
  kestrin_blowfish_ctx bf;
  check(kestrin_blowfish_set_key(&bf, 1 + key[0] % 24, key + 1) == 1);
  round_trip<kestrin_blowfish_ctx>(&bf, plain, iv, kestrin_blowfish_encrypt,
                                   kestrin_blowfish_decrypt, nullptr, nullptr);
  kestrin_blowfish_clear(&bf);
}

void derivations(const uint8_t *data, size_t size) {
  size_t split = size ? data[0] % (size + 1) : 0;
  const uint8_t *password = data, *salt = data + split;
  size_t password_length = split, salt_length = size - split;
  uint8_t out[100];
  uint32_t iterations = size ? 1 + data[size - 1] % 4 : 1;
  check(kestrin_pkcs12_kdf_sha1(KESTRIN_PKCS12_KEY, password_length, password, salt_length, salt,
                                iterations, sizeof out, out) == 1);
  kestrin_bytes_to_key_md5(password_length, password, salt_length >= 8 ? salt : nullptr, sizeof out,
                           out);
  int ok = kestrin_bcrypt_pbkdf(password_length, password, salt_length, salt, 1, 40, out);
  check(ok == (salt_length > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t *rest = data + 1;
  size_t rest_size = size - 1;
  switch (data[0] % 4) {
    case 0: password_form(rest, rest_size); break;
    case 1: scrypt_parameters(rest, rest_size); break;
    case 2: ciphers(rest, rest_size); break;
    default: derivations(rest, rest_size); break;
  }
  return 0;
}
