// AES: the known answers of FIPS 197 appendix C and NIST SP 800-38A F.2
// (CBC) and F.5 (CTR), whole, split at every block, from unaligned buffers
// and in place; both builds against each other; and a differential run
// against `openssl enc -nopad` whose seed is printed (KESTRIN_TEST_SEED=N
// repeats it).  The tests run again with KESTRIN_PORTABLE=1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "aes-internal.h"
#include "aes.h"
#include "test_hashes_support.h"

namespace {

typedef std::vector<uint8_t> bytes;

bytes from_hex(const std::string &hex) {
  bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::string hex(const bytes &b) { return to_hex(b.data(), b.size()); }

enum mode { ECB, CBC, CTR };
const char *const mode_names[] = {"ecb", "cbc", "ctr"};

struct known_answer {
  const char *source;
  mode m;
  const char *key, *iv, *plain, *cipher;
};

const char *const sp800_38a_plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char *const key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *const key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char *const key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char *const cbc_iv = "000102030405060708090a0b0c0d0e0f";
const char *const ctr_iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

const known_answer known_answers[] = {
    {"FIPS 197 C.1", ECB, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS 197 C.2", ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS 197 C.3", ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "", "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.2.1/F.2.2", CBC, key128, cbc_iv, sp800_38a_plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"SP 800-38A F.2.3/F.2.4", CBC, key192, cbc_iv, sp800_38a_plain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"SP 800-38A F.2.5/F.2.6", CBC, key256, cbc_iv, sp800_38a_plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"SP 800-38A F.5.1/F.5.2", CTR, key128, ctr_iv, sp800_38a_plain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"SP 800-38A F.5.3/F.5.4", CTR, key192, ctr_iv, sp800_38a_plain,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"SP 800-38A F.5.5/F.5.6", CTR, key256, ctr_iv, sp800_38a_plain,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// The builds this processor can run.
std::vector<const kestrin_aes_build *> builds() {
  std::vector<const kestrin_aes_build *> b = {&kestrin_aes_portable};
#if KESTRIN_X86_64
  if (kestrin_cpu_offered().aesni) b.push_back(&kestrin_aes_x86);
#endif
  return b;
}

// Expands `key` for the direction; fails the test on a refused key.
kestrin_aes_ctx expand(const bytes &key, bool decrypt) {
  kestrin_aes_ctx ctx;
  int ok = decrypt ? kestrin_aes_set_decrypt_key(&ctx, key.size(), key.data())
                   : kestrin_aes_set_encrypt_key(&ctx, key.size(), key.data());
  EXPECT_EQ(ok, 1) << key.size();
  return ctx;
}

// Runs `data` through the public functions in two calls, split at `split`
// bytes, with `iv` chained between them; returns the output.
bytes run_split(mode m, bool decrypt, const bytes &key, const bytes &iv, const bytes &data,
                size_t split, size_t offset = 0, bool in_place = false) {
  kestrin_aes_ctx ctx = expand(key, decrypt && m != CTR);
  // Copies at `offset` bytes into their buffers, for unaligned runs.
  bytes in(offset + data.size() + 1), out_buffer(offset + data.size() + 1, 0xee);
  std::copy(data.begin(), data.end(), in.begin() + static_cast<long>(offset));
  const uint8_t *src = in.data() + offset;
  uint8_t *dst = in_place ? in.data() + offset : out_buffer.data() + offset;
  bytes chain = iv;
  for (auto [at, n] : {std::pair{size_t{0}, split}, std::pair{split, data.size() - split}}) {
    int ok = 1;
    switch (m) {
      case ECB:
        ok = decrypt ? kestrin_aes_decrypt(&ctx, n, dst + at, src + at)
                     : kestrin_aes_encrypt(&ctx, n, dst + at, src + at);
        break;
      case CBC:
        ok = decrypt ? kestrin_aes_cbc_decrypt(&ctx, chain.data(), n, dst + at, src + at)
                     : kestrin_aes_cbc_encrypt(&ctx, chain.data(), n, dst + at, src + at);
        break;
      case CTR:
        kestrin_aes_ctr_crypt(&ctx, chain.data(), n, dst + at, src + at);
        break;
    }
    EXPECT_EQ(ok, 1);
  }
  kestrin_aes_clear(&ctx);
  return bytes(dst, dst + data.size());
}

// Runs `data` through one build in one call; `iv` is updated.
bytes run_build(const kestrin_aes_build &b, mode m, bool decrypt, const bytes &key, bytes &iv,
                const bytes &data) {
  kestrin_aes_ctx ctx = expand(key, decrypt && m != CTR);
  bytes out(data.size());
  const size_t blocks = data.size() / 16;
  switch (m) {
    case ECB:
      (decrypt ? b.decrypt : b.encrypt)(&ctx, blocks, out.data(), data.data());
      break;
    case CBC:
      (decrypt ? b.cbc_decrypt : b.cbc_encrypt)(&ctx, iv.data(), blocks, out.data(), data.data());
      break;
    case CTR:
      b.ctr(&ctx, iv.data(), data.size(), out.data(), data.data());
      break;
  }
  kestrin_aes_clear(&ctx);
  return out;
}

// Each known answer both ways through the public functions: whole and
// split at every block boundary, from buffers at odd offsets, and in place.
TEST(AesKnownAnswers, WholeSplitUnalignedInPlace) {
  for (const known_answer &k : known_answers) {
    const bytes key = from_hex(k.key), iv = from_hex(k.iv), plain = from_hex(k.plain);
    const std::string cipher = k.cipher;
    for (size_t split = 0; split <= plain.size(); split += 16) {
      for (size_t offset : {0, 1, 7}) {
        SCOPED_TRACE(std::string(k.source) + ", split " + std::to_string(split) + ", offset " +
                     std::to_string(offset));
        EXPECT_EQ(hex(run_split(k.m, false, key, iv, plain, split, offset)), cipher);
        EXPECT_EQ(hex(run_split(k.m, true, key, iv, from_hex(cipher), split, offset)), k.plain);
      }
      EXPECT_EQ(hex(run_split(k.m, false, key, iv, plain, split, 3, true)), cipher) << k.source;
      EXPECT_EQ(hex(run_split(k.m, true, key, iv, from_hex(cipher), split, 3, true)), k.plain)
          << k.source;
    }
  }
}

// Every build gives the known answers, and leaves the IV or counter where
// the next call continues: the last ciphertext block for CBC, the counter
// advanced by four for CTR.
TEST(AesKnownAnswers, EveryBuild) {
  for (const kestrin_aes_build *b : builds()) {
    for (const known_answer &k : known_answers) {
      SCOPED_TRACE(std::string(b->name) + ", " + k.source);
      const bytes key = from_hex(k.key), plain = from_hex(k.plain), cipher = from_hex(k.cipher);
      bytes iv = from_hex(k.iv);
      EXPECT_EQ(hex(run_build(*b, k.m, false, key, iv, plain)), k.cipher);
      bytes after = iv;
      iv = from_hex(k.iv);
      EXPECT_EQ(hex(run_build(*b, k.m, true, key, iv, cipher)), k.plain);
      EXPECT_EQ(after, iv);
      if (k.m == CBC) {
        EXPECT_EQ(hex(after), hex(bytes(cipher.end() - 16, cipher.end())));
      } else if (k.m == CTR) {
        EXPECT_EQ(hex(after), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
      }
    }
  }
}

// CTR over any length: each prefix of the F.5 plaintext gives the prefix of
// the ciphertext.
TEST(AesKnownAnswers, CtrAnyLength) {
  const known_answer &k = known_answers[8];
  const bytes key = from_hex(k.key), plain = from_hex(k.plain);
  for (size_t n = 0; n <= plain.size(); ++n) {
    for (const kestrin_aes_build *b : builds()) {
      bytes ctr = from_hex(k.iv);
      bytes out = run_build(*b, CTR, false, key, ctr, bytes(plain.begin(), plain.begin() + static_cast<long>(n)));
      EXPECT_EQ(hex(out), std::string(k.cipher).substr(0, 2 * n)) << b->name << ", " << n;
    }
  }
}

// The counter carries across its 64-bit halves and wraps at 2^128, also in
// the middle of a run of eight blocks, and each keystream block is the raw
// cipher of its counter block.
TEST(AesCounter, CarriesAndWraps) {
  const bytes key = from_hex(key128);
  const struct {
    const char *start, *after;
    size_t blocks;
  } cases[] = {
      {"0000000000000000fffffffffffffffd", "00000000000000010000000000000007", 10},
      {"fffffffffffffffffffffffffffffffe", "00000000000000000000000000000001", 3},
      {"fffffffffffffffffffffffffffffffc", "00000000000000000000000000000006", 10},
      // The last byte may or may not carry within a run of eight.
      {"0102030405060708090a0b0c0d0e0ff8", "0102030405060708090a0b0c0d0e1009", 17},
      {"0102030405060708090a0b0c0d0e0ff9", "0102030405060708090a0b0c0d0e100a", 17},
  };
  for (const auto &c : cases) {
    bytes expected;
    for (const kestrin_aes_build *b : builds()) {
      bytes ctr = from_hex(c.start);
      bytes out = run_build(*b, CTR, false, key, ctr, bytes(16 * c.blocks, 0));
      EXPECT_EQ(hex(ctr), c.after) << b->name << ", " << c.start;
      bytes counters, iv0;
      bytes count = from_hex(c.start);
      for (size_t i = 0; i < c.blocks; ++i) {
        counters.insert(counters.end(), count.begin(), count.end());
        for (int j = 15; j >= 0 && ++count[j] == 0; --j) {
        }
      }
      EXPECT_EQ(hex(out), hex(run_build(*b, ECB, false, key, iv0, counters))) << b->name;
    }
  }
}

TEST(AesErrors, BadKeyAndDataLengths) {
  kestrin_aes_ctx ctx;
  const bytes key(64, 0x5a);
  for (size_t n : {0, 1, 8, 15, 17, 20, 23, 25, 31, 33, 48, 64}) {
    std::fill(ctx.keys[0], ctx.keys[0] + 16, 0xaa);
    EXPECT_EQ(kestrin_aes_set_encrypt_key(&ctx, n, key.data()), 0) << n;
    EXPECT_EQ(ctx.rounds, 0u);
    EXPECT_EQ(ctx.keys[0][0], 0) << "refused key left in the context";
    EXPECT_EQ(kestrin_aes_set_decrypt_key(&ctx, n, key.data()), 0) << n;
  }
  ASSERT_EQ(kestrin_aes_set_encrypt_key(&ctx, 16, key.data()), 1);
  bytes iv(16, 1), data(40, 2), out(40, 0xee);
  for (size_t n : {1, 15, 17, 40}) {
    EXPECT_EQ(kestrin_aes_encrypt(&ctx, n, out.data(), data.data()), 0);
    EXPECT_EQ(kestrin_aes_decrypt(&ctx, n, out.data(), data.data()), 0);
    EXPECT_EQ(kestrin_aes_cbc_encrypt(&ctx, iv.data(), n, out.data(), data.data()), 0);
    EXPECT_EQ(kestrin_aes_cbc_decrypt(&ctx, iv.data(), n, out.data(), data.data()), 0);
  }
  EXPECT_EQ(out, bytes(40, 0xee)) << "written despite a bad length";
  EXPECT_EQ(iv, bytes(16, 1));
  EXPECT_EQ(kestrin_aes_cbc_encrypt(&ctx, iv.data(), 0, nullptr, nullptr), 1);
  kestrin_aes_ctr_crypt(&ctx, iv.data(), 0, nullptr, nullptr);
  EXPECT_EQ(iv, bytes(16, 1));
}

// Clearing wipes the whole context, and a shorter key leaves none of the
// round keys of a longer one before it.
TEST(AesErrors, ClearWipesTheKeys) {
  kestrin_aes_ctx ctx;
  const bytes key(32, 0x5a);
  ASSERT_EQ(kestrin_aes_set_decrypt_key(&ctx, 32, key.data()), 1);
  ASSERT_EQ(kestrin_aes_set_decrypt_key(&ctx, 16, key.data()), 1);
  for (unsigned r = 11; r <= KESTRIN_AES_MAX_ROUNDS; ++r)
    EXPECT_EQ(bytes(ctx.keys[r], ctx.keys[r] + 16), bytes(16, 0)) << r;
  kestrin_aes_clear(&ctx);
  const auto *p = reinterpret_cast<const uint8_t *>(&ctx);
  EXPECT_EQ(bytes(p, p + sizeof ctx), bytes(sizeof ctx, 0));
}

// The builds agree on random keys, IVs and data of 0 to 40 blocks, in every
// mode and direction.
TEST(AesDispatch, BuildsAgree) {
  const auto all = builds();
  if (all.size() < 2) GTEST_SKIP() << "no AES-NI on this processor";
  std::mt19937_64 rng(20261221);
  for (int round = 0; round < 300; ++round) {
    bytes key(16 + 8 * (rng() % 3)), iv(16), data(16 * (rng() % 41) + (round % 3 == 2 ? rng() % 16 : 0));
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : iv) b = static_cast<uint8_t>(rng());
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    const mode m = static_cast<mode>(round % 3);
    const bool decrypt = rng() & 1;
    bytes iv_a = iv, iv_b = iv;
    EXPECT_EQ(run_build(*all[0], m, decrypt, key, iv_a, data),
              run_build(*all[1], m, decrypt, key, iv_b, data))
        << mode_names[m] << (decrypt ? " decrypt, " : " encrypt, ") << data.size();
    EXPECT_EQ(iv_a, iv_b);
  }
}

// The functions of aes.h use AES-NI exactly where the feature record says.
TEST(AesDispatch, FollowsFeatureRecord) {
#if KESTRIN_X86_64
  EXPECT_EQ(&kestrin_aes_chosen(), kestrin_cpu().aesni ? &kestrin_aes_x86 : &kestrin_aes_portable);
#else
  EXPECT_EQ(&kestrin_aes_chosen(), &kestrin_aes_portable);
#endif
  if (portable_forced()) {
    EXPECT_EQ(&kestrin_aes_chosen(), &kestrin_aes_portable);
  }
}

// Runs `openssl enc` on `data`; returns its output, or sets `error`.
bytes openssl_enc(const std::string &cipher, bool decrypt, const bytes &key, const bytes &iv,
                  const bytes &data, std::string &error) {
  char in_name[] = "/tmp/kestrin-aes-oracle.XXXXXX";
  int fd = mkstemp(in_name);
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    error = "cannot write a temporary file";
    if (fd >= 0) close(fd);
    return {};
  }
  close(fd);
  std::string command = "openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " +
                        hex(key) + (iv.empty() ? "" : " -iv " + hex(iv)) + " -in " + in_name +
                        " 2>&1";
  bytes out;
  if (FILE *p = popen(command.c_str(), "r")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.insert(out.end(), buffer, buffer + n);
    if (pclose(p) != 0) error = command + ": " + std::string(out.begin(), out.end());
  } else {
    error = "cannot run openssl";
  }
  unlink(in_name);
  return out;
}

// Random keys, IVs and lengths in every mode and direction against openssl;
// some counters start just below a carry out of their low 64 bits.
TEST(AesOracle, OpensslEnc) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  const char *fixed = std::getenv("KESTRIN_TEST_SEED");
  const uint64_t seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
  std::printf("aes oracle seed: %llu (KESTRIN_TEST_SEED=%llu repeats it)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 48; ++round) {
    const mode m = static_cast<mode>(round % 3);
    const bool decrypt = (round / 3) % 2;
    bytes key(16 + 8 * (rng() % 3)), iv(m == ECB ? 0 : 16);
    size_t length = rng() % 600;
    if (m != CTR) length -= length % 16;
    bytes data(length);
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : iv) b = static_cast<uint8_t>(rng());
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    if (m == CTR && round % 2) std::fill(iv.begin() + 8, iv.end() - 1, 0xff);
    const std::string cipher = "aes-" + std::to_string(key.size() * 8) + "-" + mode_names[m];
    SCOPED_TRACE(cipher + (decrypt ? " -d" : "") + ", " + std::to_string(length) + " bytes");
    std::string error;
    const bytes expected = openssl_enc(cipher, decrypt, key, iv, data, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(hex(run_split(m, decrypt, key, iv, data, 0)), hex(expected));
  }
}

// The known answers, the errors and the oracle again with the portable
// build forced.
TEST(AesDispatch, PortableBuildPassesToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  EXPECT_EQ(rerun_portable("AesKnownAnswers.*:AesErrors.*:AesOracle.*:AesDispatch.Follows*"), 0);
}

}  // namespace
