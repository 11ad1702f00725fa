// HMAC, PBKDF2, scrypt, EVP_BytesToKey and the PKCS #12 key derivation
// against the known answers of their standards: HMAC whole, split at every
// offset and from unaligned buffers; scrypt's parameter checks; the two
// key-file derivations against the openssl command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hmac.h"
#include "kdf.h"
#include "pbkdf2.h"
#include "scrypt.h"
#include "test_cipher_support.h"

namespace {

// One known answer. The hash is named as text and looked up with find_hash when the row runs, and
// the length of mac also decides how many octets are asked for, so a truncated answer needs no
// field of its own.
struct hmac_answer {
  const char *hash;
  bytes key;
  bytes data;
  const char *mac;  // may be a truncation of the full MAC
};

// The parenthesised form is count, then value. Keys of 16 and 20 octets match the digests of MD5
// and SHA-1. 80 octets exceed the 64-octet block of MD5 and SHA-1, and 131 the 128-octet block of
// SHA-384 and SHA-512, so these keys take the path that hashes the key first.
const bytes key_0b_16(16, 0x0b), key_0b_20(20, 0x0b), key_aa_16(16, 0xaa), key_aa_20(20, 0xaa),
    key_0c_16(16, 0x0c), key_0c_20(20, 0x0c), key_aa_80(80, 0xaa), key_aa_131(131, 0xaa),
    data_dd(50, 0xdd), data_cd(50, 0xcd);
const bytes key_1_25 = from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
// large_both has 73 octets, more than one 64-octet block of MD5 or SHA-1. large_4231 has 152, more
// than one 128-octet block of SHA-384 or SHA-512.
const bytes hi_there = to_bytes("Hi There"), jefe = to_bytes("Jefe"),
    nothing = to_bytes("what do ya want for nothing?"), truncation = to_bytes("Test With Truncation"),
    large_key = to_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
    large_both = to_bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
    large_4231 = to_bytes("This is a test using a larger than block-size key and a larger than "
                          "block-size data. The key needs to be hashed before being used by the "
                          "HMAC algorithm.");

// The rows take their values from the constants above when the program starts. Within one source
// file such objects are initialised in order of definition, so the constants must stay ahead of
// this table.
const std::vector<hmac_answer> hmac_answers = {
    // RFC 2202 section 2 (HMAC-MD5).
    {"md5", key_0b_16, hi_there, "9294727a3638bb1c13f48ef8158bfc9d"},
    {"md5", jefe, nothing, "750c783e6ab0b503eaa86e310a5db738"},
    {"md5", key_aa_16, data_dd, "56be34521d144c88dbb8c733f0e8b3f6"},
    {"md5", key_1_25, data_cd, "697eaf0aca3a3aea3a75164746ffaa79"},
    {"md5", key_0c_16, truncation, "56461ef2342edc00f9bab995690efd4c"},
    {"md5", key_aa_80, large_key, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"md5", key_aa_80, large_both, "6f630fad67cda0ee1fb1f562db3aa53e"},
    // RFC 2202 section 3 (HMAC-SHA-1).
    {"sha1", key_0b_20, hi_there, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1", jefe, nothing, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha1", key_aa_20, data_dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"sha1", key_1_25, data_cd, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"sha1", key_0c_20, truncation, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"sha1", key_aa_80, large_key, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"sha1", key_aa_80, large_both, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    // RFC 4231 section 4 (test case 5 is truncated to 128 bits there).
    {"sha224", key_0b_20, hi_there, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"sha256", key_0b_20, hi_there,
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha384", key_0b_20, hi_there,
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa"
     "9cb6"},
    {"sha512", key_0b_20, hi_there,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3"
     "f4e4be9d914eeb61f1702e696c203a126854"},
    {"sha224", jefe, nothing, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"sha256", jefe, nothing, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha384", jefe, nothing,
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab2"
     "1649"},
    {"sha512", jefe, nothing,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0"
     "e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"sha224", key_aa_20, data_dd, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"sha256", key_aa_20, data_dd,
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"sha384", key_aa_20, data_dd,
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a3"
     "4f27"},
    {"sha512", key_aa_20, data_dd,
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67"
     "c807b946a337bee8942674278859e13292fb"},
    {"sha224", key_1_25, data_cd, "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {"sha256", key_1_25, data_cd,
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"sha384", key_1_25, data_cd,
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674"
     "cffb"},
    {"sha512", key_1_25, data_cd,
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc578"
     "8063a5f19741120c4f2de2adebeb10a298dd"},
    {"sha224", key_0c_20, truncation, "0e2aea68a90c8d37c988bcdb9fca6fa8"},
    {"sha256", key_0c_20, truncation, "a3b6167473100ee06e0c796c2955552b"},
    {"sha384", key_0c_20, truncation, "3abf34c3503b2a23a46efc619baef897"},
    {"sha512", key_0c_20, truncation, "415fad6271580a531d4179bc891d87a6"},
    {"sha224", key_aa_131, large_key, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"sha256", key_aa_131, large_key,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"sha384", key_aa_131, large_key,
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f4"
     "4952"},
    {"sha512", key_aa_131, large_key,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a"
     "1e5295e64f73f63f0aec8b915a985d786598"},
    {"sha224", key_aa_131, large_4231, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {"sha256", key_aa_131, large_4231,
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"sha384", key_aa_131, large_4231,
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46"
     "523e"},
    {"sha512", key_aa_131, large_4231,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4"
     "de15134676fb6de0446065c97440fa8c6a58"},
};

// Asks for the first length octets of the MAC and returns them in hex. The digest call also
// readies the context for another message under the same key, which is why callers can go straight
// on to the next update without setting the key again.
std::string mac_hex(kestrin_hmac_ctx *ctx, size_t length) {
  bytes out(length);
  kestrin_hmac_digest(ctx, length, out.data());
  return hex(out);
}

// One context serves each row from its key setup to the clear at the end: the message goes in
// whole, whole again, then in two pieces at each offset. A digest that left anything behind would
// therefore spoil the following comparison. The one-call form is checked separately, with no
// context.
TEST(Hmac, KnownAnswersWholeSplitAndUnaligned) {
  for (const auto &a : hmac_answers) {
    SCOPED_TRACE(std::string(a.hash) + " key " + hex(a.key));
    const kestrin_hash *h = find_hash(a.hash);
    // Stops before a null descriptor is used, which a misspelt hash name in the table would
    // otherwise lead to.
    ASSERT_NE(h, nullptr);
    // Two hex digits make an octet: the 32 digits of a truncated SHA-512 answer ask for 16 octets,
    // its full 128 digits for 64.
    const size_t length = std::strlen(a.mac) / 2;
    kestrin_hmac_ctx ctx;
    kestrin_hmac_set_key(&ctx, h, a.key.size(), a.key.data());
    kestrin_hmac_update(&ctx, a.data.size(), a.data.data());
    EXPECT_EQ(mac_hex(&ctx, length), a.mac);
    // The digest started a new message under the same key.
    kestrin_hmac_update(&ctx, a.data.size(), a.data.data());
    EXPECT_EQ(mac_hex(&ctx, length), a.mac);
    // Both ends are included. The 8 octets of "Hi There" give nine splits, 0 to 8, with an empty
    // first piece at 0 and an empty last piece at 8.
    for (size_t split = 0; split <= a.data.size(); ++split) {
      kestrin_hmac_update(&ctx, split, a.data.data());
      // An empty update with a null pointer between the pieces must change nothing, whatever
      // amount of a block is buffered at that point.
      kestrin_hmac_update(&ctx, 0, nullptr);
      kestrin_hmac_update(&ctx, a.data.size() - split, a.data.data() + split);
      ASSERT_EQ(mac_hex(&ctx, length), a.mac) << "split at " << split;
    }
    // Key and message one byte off alignment, the one-call form.
    bytes key(a.key.size() + 1), data(a.data.size() + 1), out(length);
    // The copies start at index 1 because a vector's storage begins at an aligned address, so one
    // octet further on is misaligned for word loads.
    std::memcpy(key.data() + 1, a.key.data(), a.key.size());
    std::memcpy(data.data() + 1, a.data.data(), a.data.size());
    kestrin_hmac(h, a.key.size(), key.data() + 1, a.data.size(), data.data() + 1, length,
                 out.data());
    EXPECT_EQ(hex(out), a.mac);
    kestrin_hmac_clear(&ctx);
    EXPECT_EQ(ctx.hash, nullptr);
    // The inner state is derived from the key, so clearing has to zero it in full. The vector
    // built here is zero-filled and serves as the reference.
    EXPECT_EQ(std::memcmp(ctx.inner, bytes(sizeof ctx.inner).data(), sizeof ctx.inner), 0);
  }
}

// Compares the sizes of each listed hash with the HMAC limits. A hash added to the list with a
// larger context, block or digest fails here, under its own name.
TEST(Hmac, EveryDescriptorFitsTheContext) {
  // The list ends with a null pointer, not a count, so the walk relies on that last entry.
  for (const kestrin_hash *const *h = kestrin_hashes; *h; ++h) {
    EXPECT_LE((*h)->context_size, KESTRIN_HMAC_MAX_CONTEXT_SIZE) << (*h)->name;
    EXPECT_LE((*h)->block_size, KESTRIN_HMAC_MAX_BLOCK_SIZE) << (*h)->name;
    EXPECT_LE((*h)->digest_size, KESTRIN_HMAC_MAX_DIGEST_SIZE) << (*h)->name;
  }
}

// Password and salt are std::string because they may hold zero octets, which a plain C string
// would end at. The output length again follows from the hex in key.
struct pbkdf2_answer {
  const char *hash;
  std::string password, salt;
  uint32_t iterations;
  const char *key;
};

// The rows with embedded zeros give their lengths explicitly: without the 9, "pass\0word" would
// shrink to "pass". The 50-digit SHA-1 key is 25 octets, one whole 20-octet block and 5 octets of
// a second, so it covers a cut last block.
const pbkdf2_answer pbkdf2_answers[] = {
    // RFC 6070 section 2 (the run of 16777216 iterations left out).
    {"sha1", "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"sha1", "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"sha1", "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {"sha1", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {"sha1", std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
     "56fa6aa75548099dcc37d7f03425e0c3"},
    // RFC 7914 section 11.
    {"sha256", "passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77"
     "ef317c71b845b1e30bd509112041d3a19783"},
    {"sha256", "Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9"
     "b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST(Pbkdf2, KnownAnswers) {
  for (const auto &a : pbkdf2_answers) {
    SCOPED_TRACE(a.password + " " + std::to_string(a.iterations));
    bytes out(std::strlen(a.key) / 2);
    ASSERT_EQ(kestrin_pbkdf2(find_hash(a.hash), a.password.size(),
                             reinterpret_cast<const uint8_t *>(a.password.data()), a.salt.size(),
                             reinterpret_cast<const uint8_t *>(a.salt.data()), a.iterations,
                             out.size(), out.data()),
              1);
    EXPECT_EQ(hex(out), a.key);
  }
}

// out is password, salt and output at once, which works only because a refused call must not
// write. The lengths of 1 make its first octet both password and salt.
TEST(Pbkdf2, RefusesZeroIterationsAndLeavesTheOutput) {
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(kestrin_pbkdf2(&kestrin_sha1, 1, out, 1, out, 0, sizeof out, out), 0);
  // One octet beyond 2^32 - 1 blocks: the block counter would wrap.
  EXPECT_EQ(kestrin_pbkdf2(&kestrin_sha1, 1, out, 1, out, 1, size_t{0xffffffff} * 20 + 1, out), 0);
  // The second refused call named 4294967295 * 20 + 1 = 85899345901 octets for a 4-octet array, so
  // the length has to be checked before the first block is written.
  EXPECT_EQ(hex(bytes(out, out + 4)), "01020304");
  // Zero octets of output is a valid request and succeeds, with a null output pointer allowed.
  EXPECT_EQ(kestrin_pbkdf2(&kestrin_sha1, 1, out, 1, out, 1, 0, nullptr), 1);
}

struct scrypt_answer {
  std::string password, salt;
  uint64_t n;
  uint32_t r, p;
  const char *key;
};

// RFC 7914 section 12 (the case with N = 2^20 left out).
const scrypt_answer scrypt_answers[] = {
    {"", "", 16, 1, 1,
     "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc8"
     "1f17e8d3e0fb2e0d3628cf35e20c38d18906"},
    {"password", "NaCl", 1024, 8, 16,
     "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d98"
     "30dac727afb94a83ee6d8360cbdfa2cc0640"},
    {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
     "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a"
     "9af9e61e85dc0d651e40dfcf017b45575887"},
};

// The limit of 64 MiB leaves room for the largest row: N = 16384 and r = 8 need 128 * 8 * 16384
// octets, 16 MiB, for the main table.
TEST(Scrypt, KnownAnswers) {
  for (const auto &a : scrypt_answers) {
    SCOPED_TRACE(a.password);
    bytes out(64);
    ASSERT_EQ(kestrin_scrypt(a.password.size(), reinterpret_cast<const uint8_t *>(a.password.data()),
                             a.salt.size(), reinterpret_cast<const uint8_t *>(a.salt.data()), a.n,
                             a.r, a.p, size_t{64} << 20, out.size(), out.data()),
              KESTRIN_SCRYPT_OK);
    EXPECT_EQ(hex(out), a.key);
  }
}

TEST(Scrypt, ParametersCheckedBeforeAllocation) {
  // With r = 8 the table would need 128 * 8 * 2^62 = 2^72 octets. That is 0 modulo 2^64, so a size
  // computed by plain 64-bit multiplication would appear to fit any limit.
  const uint64_t big = uint64_t{1} << 62;
  // Rows sit on both sides of the bounds. For r = 1, N = 2^15 passes and 2^16 does not. For r = p
  // = 1 and N = 32768, the limit of 128 * 32771 = 4194688 octets is just enough, and one less is
  // refused. In the last row r p is 65535 * 16383 = 1073659905, just under 2^30, so the parameters
  // pass and the memory check has to refuse it.
  struct {
    uint64_t n;
    uint32_t r, p;
    size_t limit;
    kestrin_scrypt_result result;
  } cases[] = {
      {16, 1, 1, 1 << 20, KESTRIN_SCRYPT_OK},
      {0, 1, 1, 1 << 20, KESTRIN_SCRYPT_BAD_PARAMETERS},
      {1, 1, 1, 1 << 20, KESTRIN_SCRYPT_BAD_PARAMETERS},     // N must exceed 1
      {24, 1, 1, 1 << 20, KESTRIN_SCRYPT_BAD_PARAMETERS},    // not a power of two
      {16, 0, 1, 1 << 20, KESTRIN_SCRYPT_BAD_PARAMETERS},
      {16, 1, 0, 1 << 20, KESTRIN_SCRYPT_BAD_PARAMETERS},
      {16, 1 << 15, 1 << 15, SIZE_MAX, KESTRIN_SCRYPT_BAD_PARAMETERS},  // r p = 2^30
      {1 << 16, 1, 1, SIZE_MAX, KESTRIN_SCRYPT_BAD_PARAMETERS},          // N >= 2^(16 r)
      {1 << 15, 1, 1, 128 * ((1 << 15) + 3), KESTRIN_SCRYPT_OK},         // exactly the limit
      {1 << 15, 1, 1, 128 * ((1 << 15) + 3) - 1, KESTRIN_SCRYPT_TOO_MUCH_MEMORY},
      {big, 8, 1, SIZE_MAX, KESTRIN_SCRYPT_TOO_MUCH_MEMORY},        // 2^72 bytes
      {uint64_t{1} << 63, 0xffff, 0x3fff, SIZE_MAX, KESTRIN_SCRYPT_TOO_MUCH_MEMORY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.n) + " r " + std::to_string(c.r) + " p " +
                 std::to_string(c.p));
    EXPECT_EQ(kestrin_scrypt_check(c.n, c.r, c.p, c.limit, 64), c.result);
  }
  // The refusal comes before the allocation and leaves the output alone.
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(kestrin_scrypt(0, nullptr, 0, nullptr, big, 8, 1, SIZE_MAX, sizeof out, out),
            KESTRIN_SCRYPT_TOO_MUCH_MEMORY);
  // These parameters are valid but need 128 * 8 * 2^20 octets, 1 GiB, against a limit of 16 MiB.
  EXPECT_EQ(kestrin_scrypt(0, nullptr, 0, nullptr, 1 << 20, 8, 1, 16 << 20, sizeof out, out),
            KESTRIN_SCRYPT_TOO_MUCH_MEMORY);
  // 2^50 bytes within the limit: the allocation fails and is reported.
  EXPECT_EQ(kestrin_scrypt(0, nullptr, 0, nullptr, uint64_t{1} << 40, 8, 1, SIZE_MAX, sizeof out,
                           out),
            KESTRIN_SCRYPT_OUT_OF_MEMORY);
  // Checked after all three failed calls, so a write by any of them would show.
  EXPECT_EQ(hex(bytes(out, out + 4)), "09090909");
  // scrypt's last step is PBKDF2 with 32-octet blocks, whose counter ends at 2^32 - 1. The length
  // asked for is one octet more than those blocks hold, 137438953441, and the other arguments are
  // acceptable.
  EXPECT_EQ(kestrin_scrypt_check(16, 1, 1, SIZE_MAX, (size_t{0xffffffff} << 5) + 1),
            KESTRIN_SCRYPT_BAD_PARAMETERS);
}

// openssl enc -P prints the salt, key and IV that EVP_BytesToKey derives.
TEST(BytesToKey, AgainstOpensslEnc) {
  // The lengths vary how many 16-octet MD5 digests are chained: des-cbc needs 16 octets and one
  // digest, aes-128-cbc and des-ede3-cbc 32 and two, aes-256-cbc 48 and three.
  struct {
    const char *cipher;
    size_t key_length, iv_length;
  } ciphers[] = {{"des-ede3-cbc", 24, 8}, {"aes-256-cbc", 32, 16}, {"aes-128-cbc", 16, 16},
                 {"des-cbc", 8, 8}};
  auto rng = seeded_rng("EVP_BytesToKey");
  for (const auto &c : ciphers) {
    for (int round = 0; round < 4; ++round) {
      // The derivation below receives no salt length, so the salt has to be exactly 8 octets.
      bytes salt = random_bytes(rng, 8);
      std::string password;
      // n is drawn once, giving 0 to 39 characters from '!' to 'z', with no space among them.
      for (size_t n = rng() % 40; n; --n) password += static_cast<char>('!' + rng() % 90);
      // The password goes to the shell in single quotes, where only a single quote is special.
      // Such a round is skipped, so a cipher may get fewer than four.
      if (password.find('\'') != std::string::npos) continue;
      int status;
      // OpenSSL 3 keeps single DES in its legacy provider. Naming a provider stops the default one
      // from loading by itself, so the command names both.
      const bool legacy = std::string(c.cipher) == "des-cbc";
      // The digest is named because newer openssl versions default to SHA-256 here. With -P the
      // command prints the derived values and encrypts nothing.
      std::string text = run_oracle(std::string("openssl enc -") + c.cipher +
                                        (legacy ? " -provider legacy -provider default" : "") +
                                        " -md md5 -P -S " + hex(salt) + " -pass 'pass:" +
                                        password + "'",
                                    "", &status);
      if (status != 0 && legacy) continue;  // no legacy provider here
      ASSERT_EQ(status, 0) << c.cipher;
      bytes out(c.key_length + c.iv_length);
      // Key and IV come from one continuous run of output, key first, and are cut apart
      // afterwards.
      kestrin_bytes_to_key_md5(password.size(), reinterpret_cast<const uint8_t *>(password.data()),
                               salt.data(), out.size(), out.data());
      std::string key = hex(bytes(out.begin(), out.begin() + c.key_length));
      std::string iv = hex(bytes(out.begin() + c.key_length, out.end()));
      // openssl prints these values in upper case, while hex gives lower case.
      for (auto &ch : key) ch = static_cast<char>(std::toupper(ch));
      for (auto &ch : iv) ch = static_cast<char>(std::toupper(ch));
      // The newline in the search text makes the whole value match: a longer printed key that
      // merely began with these digits would not be found.
      EXPECT_NE(text.find("key=" + key + "\n"), std::string::npos) << text << password;
      EXPECT_NE(text.find("iv =" + iv + "\n"), std::string::npos) << text << password;
    }
  }
}

// A result of 0 can only mean refusal, because even the empty password yields the two octets of
// the terminator.
TEST(Pkcs12, PasswordAsBmpString) {
  struct {
    std::string utf8;
    const char *bmp;  // null: refused
  } cases[] = {
      {"", "0000"},
      {"Beavis", "004200650061007600690073 0000"},
      {"\xc3\xa9t\xc3\xa9", "00e9007400e9 0000"},
      {"\xe2\x82\xac", "20ac 0000"},
      {"\xf0\x9f\x94\x91", "d83ddd11 0000"},  // U+1F511 as a surrogate pair
      {"\xef\xbf\xbf", "ffff 0000"},
      {"\xf4\x8f\xbf\xbf", "dbffdfff 0000"},  // U+10FFFF
      {"\xc0\xaf", nullptr},                  // overlong
      {"\xe0\x80\xaf", nullptr},              // overlong
      {"\xed\xa0\x80", nullptr},              // a surrogate
      {"\xf4\x90\x80\x80", nullptr},          // above U+10FFFF
      {"\xe2\x82", nullptr},                  // cut short
      {"a\x80", nullptr},                     // stray continuation byte
      {"\xff", nullptr},
      {std::string("a\0b", 3), "006100000062 0000"},
  };
  for (const auto &c : cases) {
    // Two octets per input byte plus two for the terminator is always enough: an ASCII byte
    // becomes 2 octets, and a four-byte character becomes a surrogate pair of 4. "Beavis" takes
    // 14. The 0xee filler tells untouched octets from written ones.
    bytes out(2 * c.utf8.size() + 2, 0xee);
    size_t n = kestrin_pkcs12_password(c.utf8.size(), c.utf8.data(), out.data());
    if (!c.bmp) {
      EXPECT_EQ(n, 0u) << hex(to_bytes(c.utf8));
      // A refusal must not leave part of the password behind. In "a\x80" the 'a' comes before the
      // bad byte, and a 0x61 still in the buffer would fail here.
      for (uint8_t b : out) EXPECT_TRUE(b == 0 || b == 0xee) << "not wiped";
    } else {
      out.resize(n);
      EXPECT_EQ(hex(out), hex(from_hex(c.bmp))) << hex(to_bytes(c.utf8));
    }
  }
}

// openssl's PKCS12KDF takes the password already in BMPString form.
TEST(Pkcs12, KdfAgainstOpensslKdf) {
  auto rng = seeded_rng("PKCS #12 KDF");
  // Measured in 20-octet SHA-1 blocks: 1 and 8 use part of one, 20 is exactly one, 24 runs into a
  // second, 41 reaches one octet into a third, and 100 is exactly five.
  const size_t lengths[] = {24, 8, 20, 1, 41, 100};
  for (int round = 0; round < 12; ++round) {
    std::string password;
    // The first six rounds have up to 19 letters, the later ones up to 149. The longest becomes
    // 300 octets as a BMPString, several 64-octet SHA-1 blocks.
    for (size_t n = rng() % (round < 6 ? 20 : 150); n; --n)
      password += static_cast<char>('a' + rng() % 26);
    bytes bmp(2 * password.size() + 2);
    bmp.resize(kestrin_pkcs12_password(password.size(), password.data(), bmp.data()));
    // Every third round has a 70-octet salt, longer than one SHA-1 block; the others have 8 to 20
    // octets.
    bytes salt = random_bytes(rng, round % 3 == 2 ? 70 : 8 + rng() % 13);
    uint32_t iterations = 1 + static_cast<uint32_t>(rng() % 2100);
    // The id runs through 1, 2, 3 in step with the other choices: id 3 goes with the 70-octet
    // salts and with lengths 20 and 100. Changing one of the moduli changes which combinations are
    // covered.
    int id = 1 + round % 3;
    size_t length = lengths[round % 6];
    int status;
    // The password is passed in hex because its BMPString form contains zero octets, which a
    // command line cannot carry.
    std::string text = run_oracle(
        "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:SHA1 -kdfopt hexpass:" +
            hex(bmp) + " -kdfopt hexsalt:" + hex(salt) + " -kdfopt iter:" +
            std::to_string(iterations) + " -kdfopt id:" + std::to_string(id) + " PKCS12KDF",
        "", &status);
    ASSERT_EQ(status, 0);
    bytes out(length);
    ASSERT_EQ(kestrin_pkcs12_kdf_sha1(static_cast<kestrin_pkcs12_id>(id), bmp.size(), bmp.data(),
                                      salt.size(), salt.data(), iterations, length, out.data()),
              1);
    // Decoding openssl's output and encoding it again removes differences of layout and letter
    // case before the comparison.
    EXPECT_EQ(hex(out), hex(from_hex(text))) << "password " << password << " iterations "
                                             << iterations;
  }
}

}  // namespace
