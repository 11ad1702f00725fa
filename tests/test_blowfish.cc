// Blowfish's initial tables against the digits of pi computed here,
// Blowfish against its published test vectors and `openssl enc -bf-ecb`
// (legacy provider; skipped where missing), and bcrypt_pbkdf against key
// files written by ssh-keygen (tests/data/kdf/make-openssh-keys.sh): the
// salt and rounds are read from the file, and the derived key and IV must
// decrypt its private section (openssl enc -aes-256-ctr as the decryptor).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base64.h"
#include "bcrypt-pbkdf.h"
#include "blowfish.h"
#include "pi_hex.h"
#include "test_cipher_support.h"

namespace {

TEST(Blowfish, InitialTablesAreTheDigitsOfPi) {
  std::vector<uint32_t> pi = pi_fraction_words(18 + 4 * 256);
  ASSERT_EQ(pi[0], 0x243f6a88u);
  for (size_t i = 0; i < pi.size(); ++i)
    ASSERT_EQ(kestrin_blowfish_initial[i], pi[i]) << "word " << i;
}

// Eric Young's test vectors for Blowfish (ECB, 8-byte keys).
const char *const ecb_vectors[][3] = {
    {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
    {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
};

TEST(Blowfish, PublishedVectors) {
  for (const auto &v : ecb_vectors) {
    SCOPED_TRACE(v[0]);
    kestrin_blowfish_ctx ctx;
    bytes key = from_hex(v[0]), plain = from_hex(v[1]), out(8);
    kestrin_blowfish_set_key(&ctx, key.size(), key.data());
    kestrin_blowfish_encrypt(&ctx, 8, out.data(), plain.data());
    EXPECT_EQ(hex(out), v[2]);
    kestrin_blowfish_decrypt(&ctx, 8, out.data(), out.data());
    EXPECT_EQ(out, plain);
    kestrin_blowfish_clear(&ctx);
  }
}

// Bad key and data lengths are refused, not read past: a refused key leaves
// a cleared context, an empty key leaves the tables as they were, and a
// length that is not whole blocks leaves dst unwritten.
TEST(Blowfish, RefusesBadLengths) {
  const uint8_t key[73] = {1, 2, 3};
  kestrin_blowfish_ctx ctx, before;
  for (size_t length : {0, 73}) {
    std::memset(&ctx, 0x77, sizeof ctx);
    EXPECT_EQ(kestrin_blowfish_set_key(&ctx, length, key), 0) << length;
    EXPECT_EQ(std::memcmp(&ctx, bytes(sizeof ctx).data(), sizeof ctx), 0) << length;
  }
  ASSERT_EQ(kestrin_blowfish_set_key(&ctx, 72, key), 1);
  before = ctx;
  EXPECT_EQ(kestrin_blowfish_expand(&ctx, 0, key, 8, key), 0);
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  bytes src(9, 0x5a), dst(9, 0xee);
  EXPECT_EQ(kestrin_blowfish_encrypt(&ctx, 9, dst.data(), src.data()), 0);
  EXPECT_EQ(kestrin_blowfish_decrypt(&ctx, 9, dst.data(), src.data()), 0);
  EXPECT_EQ(dst, bytes(9, 0xee));
  EXPECT_EQ(kestrin_blowfish_encrypt(&ctx, 8, dst.data(), src.data()), 1);
  kestrin_blowfish_clear(&ctx);
  kestrin_blowfish_clear(&before);
}

// openssl takes 16-byte Blowfish keys.
TEST(Blowfish, AgainstOpenssl) {
  auto rng = seeded_rng("Blowfish oracle");
  for (int round = 0; round < 8; ++round) {
    bytes key = random_bytes(rng, 16), plain = random_bytes(rng, 8 * (1 + rng() % 100));
    int status;
    std::string theirs =
        run_oracle("openssl enc -bf-ecb -provider legacy -provider default -nopad -K " + hex(key),
                   std::string(plain.begin(), plain.end()), &status);
    if (status != 0) GTEST_SKIP() << "openssl has no Blowfish here (legacy provider)";
    kestrin_blowfish_ctx ctx;
    kestrin_blowfish_set_key(&ctx, key.size(), key.data());
    bytes ours(plain.size());
    kestrin_blowfish_encrypt(&ctx, plain.size(), ours.data(), plain.data());
    EXPECT_EQ(hex(ours), hex(to_bytes(theirs)));
    kestrin_blowfish_decrypt(&ctx, ours.size(), ours.data(), ours.data());
    EXPECT_EQ(ours, plain);
    kestrin_blowfish_clear(&ctx);
  }
}

// A reader of the unencrypted outer layer of an OpenSSH key file.
struct ssh_reader {
  const bytes &data;
  size_t at = 0;
  bool ok = true;
  uint32_t u32() {
    if (data.size() - at < 4) {
      ok = false;
      return 0;
    }
    uint32_t v = uint32_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
    at += 4;
    return v;
  }
  bytes string() {
    uint32_t n = u32();
    if (!ok || data.size() - at < n) {
      ok = false;
      return {};
    }
    bytes s(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
    return s;
  }
};

bytes read_openssh_key(const std::string &path) {
  std::ifstream in(path);
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "-----BEGIN OPENSSH PRIVATE KEY-----") inside = true;
    else if (line == "-----END OPENSSH PRIVATE KEY-----") inside = false;
    else if (inside) body += line;
  }
  bytes out(body.size());
  size_t length = out.size();
  base64_decode_ctx ctx;
  kestrin_base64_decode_init(&ctx);
  if (!kestrin_base64_decode_update(&ctx, &length, out.data(), body.size(), body.data()) ||
      !kestrin_base64_decode_final(&ctx))
    return {};
  out.resize(length);
  return out;
}

TEST(BcryptPbkdf, DecryptsKeysWrittenBySshKeygen) {
  for (const char *name : {"ed25519-pass-16", "ecdsa-pass-1"}) {
    SCOPED_TRACE(name);
    bytes file = read_openssh_key(std::string(KESTRIN_TEST_DATA) + "/kdf/" + name);
    const std::string magic("openssh-key-v1\0", 15);
    ASSERT_GT(file.size(), magic.size());
    ASSERT_EQ(std::string(file.begin(), file.begin() + 15), magic);
    ssh_reader r{file, 15};
    bytes cipher = r.string(), kdf = r.string(), options = r.string();
    uint32_t keys = r.u32();
    bytes public_key = r.string(), private_section = r.string();
    ASSERT_TRUE(r.ok && r.at == file.size());
    ASSERT_EQ(cipher, to_bytes("aes256-ctr"));
    ASSERT_EQ(kdf, to_bytes("bcrypt"));
    ASSERT_EQ(keys, 1u);
    ssh_reader o{options};
    bytes salt = o.string();
    uint32_t rounds = o.u32();
    ASSERT_TRUE(o.ok && o.at == options.size());

    const std::string pass = "pass";
    uint8_t key_iv[48];
    ASSERT_EQ(kestrin_bcrypt_pbkdf(pass.size(), reinterpret_cast<const uint8_t *>(pass.data()),
                                   salt.size(), salt.data(), rounds, sizeof key_iv, key_iv),
              1);
    int status;
    std::string plain = run_oracle("openssl enc -d -aes-256-ctr -nopad -K " +
                                       to_hex(key_iv, 32) + " -iv " + to_hex(key_iv + 32, 16),
                                   std::string(private_section.begin(), private_section.end()),
                                   &status);
    ASSERT_EQ(status, 0);
    bytes section = to_bytes(plain);
    ssh_reader p{section};
    uint32_t check1 = p.u32(), check2 = p.u32();
    EXPECT_EQ(check1, check2) << "the check words differ: wrong key or IV";
    // The key type, as in the public key, opens the private key.
    ssh_reader pub{public_key};
    EXPECT_EQ(p.string(), pub.string());
    // After the key: the comment, then padding 1, 2, 3, ...
    std::string comment = "fixture";
    auto found = std::search(section.begin(), section.end(), comment.begin(), comment.end());
    ASSERT_NE(found, section.end());
    size_t pad = static_cast<size_t>(found - section.begin()) + comment.size();
    for (size_t i = pad; i < section.size(); ++i) EXPECT_EQ(section[i], i - pad + 1);
  }
}

TEST(BcryptPbkdf, RefusesBadParametersAndSpreadsTheOutput) {
  const uint8_t salt[16] = {1, 2, 3};
  uint8_t out[1025] = {};
  EXPECT_EQ(kestrin_bcrypt_pbkdf(4, salt, sizeof salt, salt, 0, 32, out), 0);
  EXPECT_EQ(kestrin_bcrypt_pbkdf(4, salt, 0, salt, 1, 32, out), 0);
  EXPECT_EQ(kestrin_bcrypt_pbkdf(4, salt, sizeof salt, salt, 1, 0, out), 0);
  EXPECT_EQ(kestrin_bcrypt_pbkdf(4, salt, sizeof salt, salt, 1, 1025, out), 0);
  EXPECT_EQ(hex(bytes(out, out + 4)), "00000000");
  // Output byte i of block b lands at i * stride + b: with one block the
  // first 32 bytes of a 64-byte output (two blocks) are the even bytes.
  uint8_t one[32], two[64];
  ASSERT_EQ(kestrin_bcrypt_pbkdf(4, salt, sizeof salt, salt, 2, sizeof one, one), 1);
  ASSERT_EQ(kestrin_bcrypt_pbkdf(4, salt, sizeof salt, salt, 2, sizeof two, two), 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(one[i], two[2 * i]) << i;
}

}  // namespace
