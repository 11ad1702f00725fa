// DES and DES-EDE3 against known answers (FIPS 81, SP 800-17, SP 800-67),
// CBC split at every block boundary and in place, parity bits ignored, and
// random keys, IVs and lengths against `openssl enc -nopad` (single DES
// through the legacy provider, skipped where this openssl has none).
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

TEST(Des3, CbcAgainstOpenssl) {
  auto rng = seeded_rng("DES-CBC oracle");
  bool have_single_des = true;
  for (int round = 0; round < 24; ++round) {
    const bool triple = round % 2 == 0;
    if (!triple && !have_single_des) continue;
    bytes key = random_bytes(rng, triple ? 24 : 8), iv = random_bytes(rng, 8);
    bytes plain = random_bytes(rng, 8 * (rng() % (round < 4 ? 2 : 300)));
    std::string command = std::string("openssl enc ") +
                          (triple ? "-des-ede3-cbc" : "-des-cbc -provider legacy -provider default") +
                          " -nopad -K " + hex(key) + " -iv " + hex(iv);
    int status;
    std::string theirs = run_oracle(command, std::string(plain.begin(), plain.end()), &status);
    if (!triple && status != 0) {
      std::printf("openssl has no single DES here (legacy provider); skipped\n");
      have_single_des = false;
      continue;
    }
    ASSERT_EQ(status, 0) << command;
    bytes ours(plain.size()), chain = iv, back(plain.size());
    if (triple) {
      kestrin_des3_ctx ctx;
      kestrin_des3_set_key(&ctx, key.data());
      kestrin_des3_cbc_encrypt(&ctx, chain.data(), plain.size(), ours.data(), plain.data());
      chain = iv;
      kestrin_des3_cbc_decrypt(&ctx, chain.data(), plain.size(), back.data(),
                               reinterpret_cast<const uint8_t *>(theirs.data()));
      kestrin_des3_clear(&ctx);
    } else {
      kestrin_des_ctx ctx;
      kestrin_des_set_key(&ctx, key.data());
      kestrin_des_cbc_encrypt(&ctx, chain.data(), plain.size(), ours.data(), plain.data());
      chain = iv;
      kestrin_des_cbc_decrypt(&ctx, chain.data(), plain.size(), back.data(),
                              reinterpret_cast<const uint8_t *>(theirs.data()));
      kestrin_des_clear(&ctx);
    }
    EXPECT_EQ(hex(ours), hex(to_bytes(theirs))) << command << " on " << plain.size() << " bytes";
    EXPECT_EQ(back, plain) << command;
  }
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
