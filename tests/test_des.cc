// DES and DES-EDE3 against known answers (FIPS 81, SP 800-17, SP 800-67),
// CBC split at every block boundary and in place, parity bits ignored, and
// random keys, IVs and lengths against `openssl enc -nopad` (single DES
// through the legacy provider, skipped where this openssl has none), in
// every build of the bitsliced code: the process runs the tests again with
// KESTRIN_X86_CAP=avx2, KESTRIN_X86_CAP=avx and KESTRIN_PORTABLE=1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "des.h"
#include "test_cipher_support.h"

namespace {

const bytes now_is_the_time = to_bytes("Now is the time for all ");

struct des_answer {
  const char *key, *plain, *cipher;
};

const des_answer des_answers[] = {
    // FIPS 81 appendix B, ECB.
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    // The worked example of the standard's key schedule.
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    // SP 800-17 tables B.1 (variable plaintext) and B.2 (variable key).
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    // The same key as 0101... with every parity bit flipped.
    {"0000000000000000", "8000000000000000", "95f8a5e5dd31d900"},
};

TEST(Des, KnownAnswersBothWays) {
  for (const auto &a : des_answers) {
    SCOPED_TRACE(a.key);
    kestrin_des_ctx ctx;
    kestrin_des_set_key(&ctx, from_hex(a.key).data());
    bytes plain = from_hex(a.plain), out(plain.size());
    kestrin_des_encrypt(&ctx, plain.size(), out.data(), plain.data());
    EXPECT_EQ(hex(out), a.cipher);
    kestrin_des_decrypt(&ctx, out.size(), out.data(), out.data());
    EXPECT_EQ(hex(out), a.plain);
    kestrin_des_clear(&ctx);
  }
}

// FIPS 81 appendix C: CBC, also in pieces of whole blocks and in place.
TEST(Des, CbcKnownAnswerSplitAndInPlace) {
  const bytes key = from_hex("0123456789abcdef"), iv = from_hex("1234567890abcdef");
  const std::string expected = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
  kestrin_des_ctx ctx;
  kestrin_des_set_key(&ctx, key.data());
  for (size_t split = 0; split <= now_is_the_time.size(); split += 8) {
    bytes out = now_is_the_time, chain = iv;
    kestrin_des_cbc_encrypt(&ctx, chain.data(), split, out.data(), out.data());
    kestrin_des_cbc_encrypt(&ctx, chain.data(), out.size() - split, out.data() + split,
                            out.data() + split);
    EXPECT_EQ(hex(out), expected) << "split at " << split;
    EXPECT_EQ(hex(chain), expected.substr(expected.size() - 16));
    chain = iv;
    kestrin_des_cbc_decrypt(&ctx, chain.data(), split, out.data(), out.data());
    kestrin_des_cbc_decrypt(&ctx, chain.data(), out.size() - split, out.data() + split,
                            out.data() + split);
    EXPECT_EQ(out, now_is_the_time) << "split at " << split;
  }
  kestrin_des_clear(&ctx);
  EXPECT_EQ(std::memcmp(&ctx, bytes(sizeof ctx).data(), sizeof ctx), 0);
}

// SP 800-67 (the example of its appendix), ECB.
TEST(Des3, KnownAnswerAndKeyingOptions) {
  const bytes key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
  const bytes plain = to_bytes("The qufck brown fox jump");
  kestrin_des3_ctx ctx;
  kestrin_des3_set_key(&ctx, key.data());
  bytes out(plain.size());
  kestrin_des3_encrypt(&ctx, plain.size(), out.data(), plain.data());
  EXPECT_EQ(hex(out), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
  kestrin_des3_decrypt(&ctx, out.size(), out.data(), out.data());
  EXPECT_EQ(out, plain);
  // K1 = K2 = K3 is single DES.
  const bytes single = from_hex("0123456789abcdef0123456789abcdef0123456789abcdef");
  kestrin_des3_set_key(&ctx, single.data());
  kestrin_des3_encrypt(&ctx, now_is_the_time.size(), out.data(), now_is_the_time.data());
  EXPECT_EQ(hex(out), des_answers[0].cipher);
  kestrin_des3_clear(&ctx);
}

// Runs `openssl enc` with the cipher on `plain`; returns its output, or
// nothing with *ok false where it refuses (single DES needs the legacy
// provider).
bytes openssl_encrypt(const std::string &cipher, const bytes &key, const bytes &iv,
                      const bytes &plain, bool *ok) {
  std::string command = "openssl enc -" + cipher + " -nopad -K " + hex(key) +
                        (iv.empty() ? "" : " -iv " + hex(iv));
  if (cipher.rfind("des-", 0) == 0) command += " -provider legacy -provider default";
  int status;
  std::string out = run_oracle(command, std::string(plain.begin(), plain.end()), &status);
  *ok = status == 0;
  return to_bytes(out);
}

// Block counts on both sides of the batch sizes of the bitsliced builds
// (64, 256 and 512 blocks), then random ones.
size_t oracle_blocks(std::mt19937_64 &rng, int round) {
  static const size_t edges[] = {0, 1, 2, 63, 64, 65, 255, 256, 257, 511, 512, 513, 577, 1100};
  return round < 14 ? edges[round] : rng() % 1200;
}

// Random keys, IVs and lengths against `openssl enc -nopad`: DES-EDE3 in CBC
// and ECB, single DES in CBC; encryption, decryption of openssl's output,
// and decryption in place in two pieces chained through the IV.
TEST(Des3, AgainstOpenssl) {
  auto rng = seeded_rng("DES oracle");
  bool have_single_des = true;
  for (int round = 0; round < 30; ++round) {
    const int kind = round % 3;  // 0: des-ede3-cbc, 1: des-ede3 (ECB), 2: des-cbc
    if (kind == 2 && !have_single_des) continue;
    const std::string cipher = kind == 0 ? "des-ede3-cbc" : kind == 1 ? "des-ede3" : "des-cbc";
    bytes key = random_bytes(rng, kind == 2 ? 8 : 24), iv = random_bytes(rng, 8);
    if (kind == 1) iv.clear();
    const bytes plain = random_bytes(rng, 8 * oracle_blocks(rng, round));
    const std::string what = cipher + " on " + std::to_string(plain.size()) + " bytes";
    bool ok;
    const bytes theirs = openssl_encrypt(cipher, key, iv, plain, &ok);
    if (kind == 2 && !ok) {
      std::printf("openssl has no single DES here (legacy provider); skipped\n");
      have_single_des = false;
      continue;
    }
    ASSERT_TRUE(ok) << what;
    const size_t split = plain.empty() ? 0 : 8 * (rng() % (plain.size() / 8 + 1));
    bytes ours(plain.size()), back(plain.size()), in_place = theirs, chain = iv, chain2 = iv;
    if (kind == 2) {
      kestrin_des_ctx ctx;
      kestrin_des_set_key(&ctx, key.data());
      kestrin_des_cbc_encrypt(&ctx, chain.data(), plain.size(), ours.data(), plain.data());
      chain = iv;
      kestrin_des_cbc_decrypt(&ctx, chain.data(), plain.size(), back.data(), theirs.data());
      kestrin_des_cbc_decrypt(&ctx, chain2.data(), split, in_place.data(), in_place.data());
      kestrin_des_cbc_decrypt(&ctx, chain2.data(), plain.size() - split, in_place.data() + split,
                              in_place.data() + split);
      kestrin_des_clear(&ctx);
    } else {
      kestrin_des3_ctx ctx;
      kestrin_des3_set_key(&ctx, key.data());
      if (kind == 0) {
        kestrin_des3_cbc_encrypt(&ctx, chain.data(), plain.size(), ours.data(), plain.data());
        chain = iv;
        kestrin_des3_cbc_decrypt(&ctx, chain.data(), plain.size(), back.data(), theirs.data());
        kestrin_des3_cbc_decrypt(&ctx, chain2.data(), split, in_place.data(), in_place.data());
        kestrin_des3_cbc_decrypt(&ctx, chain2.data(), plain.size() - split,
                                 in_place.data() + split, in_place.data() + split);
      } else {
        kestrin_des3_encrypt(&ctx, plain.size(), ours.data(), plain.data());
        kestrin_des3_decrypt(&ctx, plain.size(), back.data(), theirs.data());
        kestrin_des3_decrypt(&ctx, split, in_place.data(), in_place.data());
        kestrin_des3_decrypt(&ctx, plain.size() - split, in_place.data() + split,
                             in_place.data() + split);
      }
      kestrin_des3_clear(&ctx);
    }
    EXPECT_EQ(hex(ours), hex(theirs)) << what;
    EXPECT_EQ(back, plain) << what;
    EXPECT_EQ(in_place, plain) << what << ", in place, split at " << split;
    if (kind != 1) {
      const bytes last = plain.empty() ? iv : bytes(theirs.end() - 8, theirs.end());
      EXPECT_EQ(chain, last) << what;
      EXPECT_EQ(chain2, last) << what;
    }
  }
}

// The tests again with the AVX-512 build, then AVX2, then all vector code
// held back: each process uses the widest build left to it.
TEST(DesDispatch, EveryBuildPasses) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  for (const char *cap : {"avx2", "avx"})
    EXPECT_EQ(rerun_with("KESTRIN_X86_CAP", cap, "Des.*:Des3.*"), 0) << cap;
  EXPECT_EQ(rerun_portable("Des.*:Des3.*"), 0);
}

// A length that is not a whole number of blocks (a damaged key file) is
// refused by every function, which then writes neither dst nor the IV.
TEST(Des, LengthNotAMultipleOfTheBlockIsRefused) {
  kestrin_des_ctx des;
  kestrin_des_set_key(&des, from_hex("0123456789abcdef").data());
  kestrin_des3_ctx des3;
  kestrin_des3_set_key(&des3, from_hex("0123456789abcdef23456789abcdef01456789abcdef0123").data());
  for (size_t length : {1, 7, 9, 23}) {
    const bytes src(length, 0x5a), iv0(8, 0xa5);
    bytes dst(length, 0xee), iv = iv0;
    const int results[] = {
        kestrin_des_encrypt(&des, length, dst.data(), src.data()),
        kestrin_des_decrypt(&des, length, dst.data(), src.data()),
        kestrin_des_cbc_encrypt(&des, iv.data(), length, dst.data(), src.data()),
        kestrin_des_cbc_decrypt(&des, iv.data(), length, dst.data(), src.data()),
        kestrin_des3_encrypt(&des3, length, dst.data(), src.data()),
        kestrin_des3_decrypt(&des3, length, dst.data(), src.data()),
        kestrin_des3_cbc_encrypt(&des3, iv.data(), length, dst.data(), src.data()),
        kestrin_des3_cbc_decrypt(&des3, iv.data(), length, dst.data(), src.data()),
    };
    for (int r : results) EXPECT_EQ(r, 0) << length;
    EXPECT_EQ(dst, bytes(length, 0xee)) << length;
    EXPECT_EQ(iv, iv0) << length;
  }
  bytes block(8), iv(8);
  EXPECT_EQ(kestrin_des_cbc_decrypt(&des, iv.data(), 8, block.data(), block.data()), 1);
  EXPECT_EQ(kestrin_des3_cbc_decrypt(&des3, iv.data(), 0, nullptr, nullptr), 1);
  kestrin_des_clear(&des);
  kestrin_des3_clear(&des3);
}

}  // namespace
