// The hash descriptors against the standards' known answers, fed whole, in
// pieces, byte by byte, unaligned and through a copied context; digest
// resets and short digests; the SHA extensions against the portable code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sha-x86.h"
#include "sha1.h"
#include "sha2.h"
#include "test_hashes_support.h"

namespace {

// Sends one table of messages and digests, and the null-terminated list kestrin_hashes, through
// each descriptor's init, update and digest calls, and compares results as hex strings. Expected
// values come from the table, from a fresh context run by hash_pieces, or, for the SHA extensions,
// from the portable compression functions. Each test makes its own contexts, so the tests share
// constants alone and can run in any order. The last two tests run a selection of the others again
// in processes whose environment picks different code paths.
const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The padding is what makes both messages take two blocks. two_block has 56 bytes, and with the
// 0x80 byte and the 8-byte length that is 65, one more than a 64-byte block. This one has 112
// bytes, and with 0x80 and the 16-byte length of SHA-384 and SHA-512 that is 129, one more than
// 128.
const std::string long_two_block =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
    "opqrsmnopqrstnopqrstu";
// 1,000,000 is 15,625 * 64, so with 64-byte blocks the message ends exactly on a block boundary;
// with 128-byte blocks 64 bytes are left over. Rows must point at this object itself, because
// MillionAInLargeAndOddPieces picks them by address.
const std::string million_a(1000000, 'a');
// Longer than every SHA-3 block size here, so at least one full block is absorbed before the
// padding: for sha3-512, with 72-byte blocks, two blocks and 56 bytes.
const std::string a3_200(200, '\xa3');  // FIPS 202 examples: 1600 bits of 0xa3

// One message and its full digest. Each row sets exactly one of message and text and leaves the
// other null.
struct known_answer {
  // Looked up with find_hash, so it has to be spelled as in the descriptor's name field.
  const char *hash;
  const std::string *message;  // null: the text
  // Ends at its first zero byte, so a message containing one has to go through the message pointer
  // instead.
  const char *text;
  // Lower-case hex of the whole digest, two characters per octet; the tests compare it as a
  // string, so case matters.
  const char *digest;
};

// A new row is picked up by the tests below through its size or message address: up to 300 bytes
// it is also split at every offset, and from 2 to 300 bytes it is also used for the copied
// context.
const known_answer answers[] = {
    // RFC 1321 appendix A.5.
    {"md5", nullptr, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", nullptr, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"md5", nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", nullptr, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"md5", nullptr, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"md5", nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"md5", nullptr,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples: "abc", the two-block messages, one million "a".
    {"sha1", nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", &two_block, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1", &million_a, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha1", nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha224", nullptr, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha224", &two_block, nullptr, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"sha224", &million_a, nullptr, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"sha256", nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", &two_block, nullptr,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256", &million_a, nullptr,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha256", nullptr, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha384", nullptr, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
    {"sha384", &long_two_block, nullptr,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa9174"
     "6039"},
    {"sha384", &million_a, nullptr,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d"
     "8985"},
    {"sha512", nullptr, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512", &long_two_block, nullptr,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5"
     "433ac7d329eeb6dd26545e96e55b874be909"},
    {"sha512", &million_a, nullptr,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577"
     "c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"sha512", nullptr, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877e"
     "ec2f63b931bd47417a81a538327af927da3e"},
    {"sha512-224", nullptr, "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {"sha512-224", &long_two_block, nullptr,
     "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
    {"sha512-224", &million_a, nullptr, "37ab331d76f0d36de422bd0edeb22a28accd487b7a8453ae965dd287"},
    {"sha512-256", nullptr, "abc",
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {"sha512-256", &long_two_block, nullptr,
     "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
    {"sha512-256", &million_a, nullptr,
     "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"},
    // FIPS 202 examples: the empty message, "abc", 1600 bits of 0xa3, one
    // million "a".
    {"sha3-224", nullptr, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {"sha3-224", nullptr, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {"sha3-224", &a3_200, nullptr, "9376816aba503f72f96ce7eb65ac095deee3be4bf9bbc2a1cb7e11e0"},
    {"sha3-224", &million_a, nullptr, "d69335b93325192e516a912e6d19a15cb51c6ed5c15243e7a7fd653c"},
    {"sha3-256", nullptr, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"sha3-256", nullptr, "abc",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"sha3-256", &a3_200, nullptr,
     "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
    {"sha3-256", &million_a, nullptr,
     "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
    {"sha3-384", nullptr, "",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5"
     "f004"},
    {"sha3-384", nullptr, "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf22837"
     "6d25"},
    {"sha3-384", &a3_200, nullptr,
     "1881de2ca7e41ef95dc4732b8f5f002b189cc1e42b74168ed1732649ce1dbcdd76197a31fd55ee989f2d7050dd47"
     "3e8f"},
    {"sha3-384", &million_a, nullptr,
     "eee9e24d78c1855337983451df97c8ad9eedf256c6334f8e948d252d5e0e76847aa0774ddb90a842190d2c558b4b"
     "8340"},
    {"sha3-512", nullptr, "",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3a"
     "c558f500199d95b6d3e301758586281dcd26"},
    {"sha3-512", nullptr, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3"
     "934057340b4cf408d5a56592f8274eec53f0"},
    {"sha3-512", &a3_200, nullptr,
     "e76dfad22084a8b1467fcf2ffa58361bec7628edf5f3fdc0e4805dc48caeeca81b7c13c30adf52a3659584739a2d"
     "f46be589c51ca1a4a8416df6545a1ce8ba00"},
    {"sha3-512", &million_a, nullptr,
     "3c3a876da14034ab60627c077bb98f7e120a2a5370212dffb3385a18d4f38859ed311d0a9d5141ce9cc5c66ee689"
     "b266a8aa18ace8282a0e0db596c90b0a7b87"},
    // RFC 7693 appendices A and B.
    {"blake2b512", nullptr, "abc",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533"
     "cc9518d38aa8dbf1925ab92386edd4009923"},
    {"blake2b512", nullptr, "",
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934e"
     "b04b903a685b1448b755d56f701afe9be2ce"},
    {"blake2s256", nullptr, "abc",
     "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
    {"blake2s256", nullptr, "",
     "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    // One million "a", from python3's hashlib: the last block held back
    // until the end meets block boundaries.
    {"blake2b512", &million_a, nullptr,
     "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1d077609d7fba363cbba00d05f7aa"
     "4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
    {"blake2s256", &million_a, nullptr,
     "bec0c0e6cde5b67acb73b81f79a67a4079ae1c60dac9d2661af18e9f8b50dfa5"},
};

// Returns a copy, a million bytes for the long rows, so the test loops keep the result in a local.
// A row with both pointers null would build a string from a null pointer, which is undefined.
std::string message_of(const known_answer &a) { return a.message ? *a.message : a.text; }

TEST(HashList, NamesSizesAndOrder) {
  struct row {
    const char *name;
    unsigned digest_size, block_size;
  };
  // The order is part of the check. The SHA-3 block sizes are 200 octets less twice the digest:
  // sha3-256 has 200 - 64 = 136. The truncated SHA-512 variants keep the 128-octet block.
  const row expected[] = {
      {"md5", 16, 64},         {"sha1", 20, 64},         {"sha224", 28, 64},
      {"sha256", 32, 64},      {"sha384", 48, 128},      {"sha512", 64, 128},
      {"sha512-224", 28, 128}, {"sha512-256", 32, 128},  {"sha3-224", 28, 144},
      {"sha3-256", 32, 136},   {"sha3-384", 48, 104},    {"sha3-512", 64, 72},
      {"blake2b512", 64, 128}, {"blake2s256", 32, 64},   {"blake3", 32, 64},
  };
  size_t i = 0;
  for (; kestrin_hashes[i]; ++i) {
    // Has to come before the row is read: with a sixteenth hash in the list, i would be 15 and
    // expected[15] lies past the end. ASSERT leaves the test there, where EXPECT would go on and
    // read it.
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(kestrin_hashes[i]->name, expected[i].name);
    EXPECT_EQ(kestrin_hashes[i]->digest_size, expected[i].digest_size) << expected[i].name;
    EXPECT_EQ(kestrin_hashes[i]->block_size, expected[i].block_size) << expected[i].name;
    EXPECT_GT(kestrin_hashes[i]->context_size, 0u);
  }
  // Catches a list that is too short, which the loop alone would accept.
  EXPECT_EQ(i, std::size(expected));
}

// The piece list is built from the block size. With 64-octet blocks it is 0, 1, 63, 64 and 197:
// the 1 and 63 fill a buffered block exactly, the 64 goes in as a whole block from a boundary, and
// the 197 is three blocks with 5 octets left to buffer.
TEST(HashKnownAnswers, WholeAndInPieces) {
  for (const auto &a : answers) {
    SCOPED_TRACE(std::string(a.hash) + " of " + std::to_string(message_of(a).size()) + " bytes");
    const kestrin_hash *h = find_hash(a.hash);
    ASSERT_NE(h, nullptr);
    const std::string m = message_of(a);
    EXPECT_EQ(hash_pieces(h, m), a.digest);
    // Pieces around the block size, and one of 0 bytes first.
    EXPECT_EQ(hash_pieces(h, m, {0, 1, h->block_size - 1, h->block_size, 3 * h->block_size + 5}),
              a.digest);
    // Unaligned: the message one byte into a buffer.
    std::string shifted = "x" + m;
    // context_size is known only at run time, so a byte vector serves as the context of whichever
    // hash the row names.
    std::vector<uint8_t> ctx(h->context_size);
    h->init(ctx.data());
    // update takes the length before the data. The + 1 skips the "x", so the octets hashed are
    // those of m at an address one further on.
    h->update(ctx.data(), m.size(), reinterpret_cast<const uint8_t *>(shifted.data()) + 1);
    std::vector<uint8_t> out(h->digest_size);
    h->digest(ctx.data(), out.size(), out.data());
    EXPECT_EQ(to_hex(out.data(), out.size()), a.digest);
    // Leaves out the million-octet rows: splitting those at every offset would hash a million
    // octets a million times over. The next longest message has 200.
    if (m.size() > 300) continue;
    // Byte by byte, and split at every offset.
    EXPECT_EQ(hash_pieces(h, m, std::vector<size_t>(m.size(), 1)), a.digest);
    // Both ends are included, so cut = 0 starts with an empty piece and cut = m.size() leaves
    // nothing after the first one.
    for (size_t cut = 0; cut <= m.size(); ++cut) EXPECT_EQ(hash_pieces(h, m, {cut}), a.digest);
  }
}

TEST(HashKnownAnswers, MillionAInLargeAndOddPieces) {
  for (const auto &a : answers) {
    // Compares addresses, not contents, which saves building each message.
    if (a.message != &million_a) continue;
    SCOPED_TRACE(a.hash);
    const kestrin_hash *h = find_hash(a.hash);
    // 999 is 15 * 64 + 39, so with 64-octet blocks each piece starts 39 octets further into a
    // block, and in time at every offset. The pieces come to 999,000 octets; the digest matches
    // only if hash_pieces feeds the last 1,000 as well.
    EXPECT_EQ(hash_pieces(h, million_a, std::vector<size_t>(1000, 999)), a.digest);
    // 16384 + 65536 ends on a boundary for 64- and 128-octet blocks; the 7 then makes the
    // 500,000-octet piece begin inside a block. The remaining 418,073 octets follow the list.
    EXPECT_EQ(hash_pieces(h, million_a, {16384, 65536, 7, 500000}), a.digest);
  }
}

// A context copied in the middle of a message carries on like the original.
TEST(HashKnownAnswers, CopiedContextContinues) {
  for (const auto &a : answers) {
    const std::string m = message_of(a);
    // Below 2 octets the first half would be empty and the copy would not be taken inside a
    // message. The upper bound leaves out the million-octet rows.
    if (m.size() < 2 || m.size() > 300) continue;
    SCOPED_TRACE(a.hash);
    const kestrin_hash *h = find_hash(a.hash);
    std::vector<uint8_t> ctx(h->context_size);
    h->init(ctx.data());
    const auto *p = reinterpret_cast<const uint8_t *>(m.data());
    h->update(ctx.data(), m.size() / 2, p);
    // A plain copy of the octets, with no call into the hash. For sha3-512 of the 200-octet
    // message it is taken after 100 octets, with one 72-octet block absorbed and 28 waiting.
    std::vector<uint8_t> copy = ctx;
    // Subtracting the first half, not halving again, keeps the odd octet: "abc" goes in as 1 and
    // then 2.
    h->update(copy.data(), m.size() - m.size() / 2, p + m.size() / 2);
    std::vector<uint8_t> out(h->digest_size);
    h->digest(copy.data(), out.size(), out.data());
    EXPECT_EQ(to_hex(out.data(), out.size()), a.digest);
  }
}

// After digest the context is as after init: the next message hashes the
// same as on a fresh context, over and over.
TEST(HashDigest, LeavesContextAsAfterInit) {
  // Walks the list and not the table, so a hash without a known answer is tested too; the expected
  // values come from fresh contexts.
  for (const kestrin_hash *const *hp = kestrin_hashes; *hp; ++hp) {
    const kestrin_hash *h = *hp;
    SCOPED_TRACE(h->name);
    // Three blocks and 17 octets change the chaining state and also leave a partly filled buffer,
    // so a reset that missed either would show in the next digest.
    const std::string first(3 * h->block_size + 17, 'q');
    std::vector<uint8_t> ctx(h->context_size);
    h->init(ctx.data());
    h->update(ctx.data(), first.size(), reinterpret_cast<const uint8_t *>(first.data()));
    std::vector<uint8_t> out(h->digest_size);
    h->digest(ctx.data(), 1, out.data());  // a short digest resets too
    // No update comes between the two digest calls, so this one must give the digest of the empty
    // message. It also resets the context for the "abc" below.
    h->digest(ctx.data(), out.size(), out.data());
    EXPECT_EQ(to_hex(out.data(), out.size()), hash_pieces(h, ""));
    h->update(ctx.data(), 3, reinterpret_cast<const uint8_t *>("abc"));
    h->digest(ctx.data(), out.size(), out.data());
    EXPECT_EQ(to_hex(out.data(), out.size()), hash_pieces(h, "abc"));
  }
}

// A digest of n octets is the first n octets of the full digest, and
// nothing beyond them is written.
TEST(HashDigest, ShortDigestsArePrefixes) {
  const std::string m = "The quick brown fox jumps over the lazy dog";
  for (const kestrin_hash *const *hp = kestrin_hashes; *hp; ++hp) {
    const kestrin_hash *h = *hp;
    SCOPED_TRACE(h->name);
    const std::string full = hash_pieces(h, m);
    std::vector<uint8_t> ctx(h->context_size);
    h->init(ctx.data());
    // init is called once, before the loop: each round relies on the digest call of the round
    // before to reset the context.
    for (unsigned n = 1; n <= h->digest_size; ++n) {
      h->update(ctx.data(), m.size(), reinterpret_cast<const uint8_t *>(m.data()));
      // The 8 extra octets and the 0xee fill make stray writes visible. For sha1 with n = 4 the
      // buffer has 28 octets: the first 4 are compared as 8 hex characters, and octets 4 to 27
      // must still be 0xee.
      std::vector<uint8_t> out(h->digest_size + 8, 0xee);
      h->digest(ctx.data(), n, out.data());
      EXPECT_EQ(to_hex(out.data(), n), full.substr(0, 2 * n)) << n;
      for (size_t k = n; k < out.size(); ++k) ASSERT_EQ(out[k], 0xee) << n;
    }
  }
}

#if KESTRIN_X86_64
// The features in use follow the processor, KESTRIN_PORTABLE and
// KESTRIN_X86_CAP.
TEST(ShaDispatch, FollowsEnvironment) {
  const kestrin_cpu_features offered = kestrin_cpu_offered(), &used = kestrin_cpu();
  const bool on = !portable_forced();
  const char *cap = std::getenv("KESTRIN_X86_CAP");
  // The cap "avx" holds back AVX2 and, through the next line, AVX-512 as well; "avx2" holds back
  // AVX-512 alone. With another value, or none, these checks expect no cap.
  const bool avx2_capped = cap && std::string(cap) == "avx";
  const bool avx512_capped = avx2_capped || (cap && std::string(cap) == "avx2");
  // The cap does not enter into sha, aesni, pclmul, avx_bmi or sse41; only forcing the portable
  // code turns those off.
  EXPECT_EQ(used.sha, on && offered.sha);
  EXPECT_EQ(used.aesni, on && offered.aesni);
  EXPECT_EQ(used.pclmul, on && offered.pclmul);
  EXPECT_EQ(used.avx_bmi, on && offered.avx_bmi);
  EXPECT_EQ(used.avx2, on && offered.avx2 && !avx2_capped);
  EXPECT_EQ(used.avx512vl, on && offered.avx512vl && !avx512_capped);
  EXPECT_EQ(used.avx512f, on && offered.avx512f && !avx512_capped);
  EXPECT_EQ(used.avx512vbmi, on && offered.avx512vbmi && !avx512_capped);
  EXPECT_EQ(used.sse41, on && offered.sse41);
  // Each line reads as "the first implies the second", giving the chain avx512vbmi, avx512vl,
  // avx512f, avx2, avx_bmi. Code that tests for one feature may then count on those after it.
  EXPECT_TRUE(!offered.avx2 || offered.avx_bmi);
  EXPECT_TRUE(!offered.avx512vl || offered.avx512f);
  EXPECT_TRUE(!offered.avx512f || offered.avx2);
  EXPECT_TRUE(!offered.avx512vbmi || offered.avx512vl);
}

// The SHA-extension compression functions equal the portable ones from
// random states over runs of 1 to 40 blocks.
TEST(ShaDispatch, ExtensionsMatchPortable) {
  // Asks what the processor offers, not what is in use, because the functions are called directly
  // below, past the dispatch. Without the instructions the x86 calls would fault.
  if (!kestrin_cpu_offered().sha) GTEST_SKIP() << "no SHA extensions on this processor";
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 rng(20240611);
  // The one octet over 40 blocks leaves room for the longest run to start at offset 1.
  std::vector<uint8_t> data(40 * 64 + 1);
  for (int round = 0; round < 200; ++round) {
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    size_t blocks = 1 + rng() % 40;
    const uint8_t *src = data.data() + (round & 1);  // aligned and not
    // The functions update the state in place, so each needs its own copy of the same start: s for
    // the portable code, t for the extensions.
    uint32_t s1[5], t1[5], s256[8], t256[8];
    for (auto &w : s1) w = static_cast<uint32_t>(rng());
    for (auto &w : s256) w = static_cast<uint32_t>(rng());
    std::copy(std::begin(s1), std::end(s1), t1);
    std::copy(std::begin(s256), std::end(s256), t256);
    kestrin_sha1_compress_portable(s1, src, blocks);
    kestrin_sha1_compress_x86(t1, src, blocks);
    EXPECT_TRUE(std::equal(std::begin(s1), std::end(s1), t1)) << "sha1, " << blocks << " blocks";
    kestrin_sha256_compress_portable(s256, src, blocks);
    kestrin_sha256_compress_x86(t256, src, blocks);
    EXPECT_TRUE(std::equal(std::begin(s256), std::end(s256), t256))
        << "sha256, " << blocks << " blocks";
  }
}
#endif

// The known answers and digest properties again, in a process with the
// portable code forced.
TEST(ShaDispatch, PortablePathPassesToo) {
  // The filter below does not name this test, so the skip matters when the whole suite is started
  // with one of these settings: it keeps that process from starting further ones.
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  // FollowsEnvironment is in the filter to show that the setting reached the new process; the
  // known answers would pass on any code path.
  EXPECT_EQ(rerun_portable("HashKnownAnswers.*:HashDigest.*:ShaDispatch.FollowsEnvironment"), 0);
}

// And with the AVX-512 code, then also the AVX2 code, held back: a processor
// with AVX-512 otherwise never runs the builds beneath it.
TEST(ShaDispatch, LowerX86BuildsPassToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  // On a processor without AVX-512 the "avx2" round changes nothing and still passes, as
  // FollowsEnvironment expects a feature only where it is offered.
  for (const char *cap : {"avx2", "avx"})
    EXPECT_EQ(rerun_with("KESTRIN_X86_CAP", cap,
                         "HashKnownAnswers.*:HashDigest.*:ShaDispatch.FollowsEnvironment"),
              0)
        << cap;
}

}  // namespace
