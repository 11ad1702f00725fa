// Constant-time check of DES-EDE3 under valgrind's memcheck: the key is
// marked undefined, so that any branch or memory index that depends on it
// (in the key schedule, the bitsliced CBC decryption in its portable and
// vector batches, or the CBC encryption) is reported.  The outputs are
// marked defined again only to compare them with the known answer of
// SP 800-67's example.  Exit status 0 when they match.
//
//   valgrind -q --error-exitcode=1 build/bin/ct_des
#include "ct_support.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "des.h"

namespace {

const uint8_t key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                         0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const uint8_t plain[24] = {'T', 'h', 'e', ' ', 'q', 'u', 'f', 'c', 'k', ' ', 'b', 'r',
                           'o', 'w', 'n', ' ', 'f', 'o', 'x', ' ', 'j', 'u', 'm', 'p'};
const uint8_t cipher[24] = {0xa8, 0x26, 0xfd, 0x8c, 0xe5, 0x3b, 0x85, 0x5f, 0xcc, 0xe2, 0x1c, 0x81,
                            0x12, 0x25, 0x6f, 0xe6, 0x68, 0xd5, 0xc0, 0x5d, 0xd9, 0xb6, 0xb9, 0x00};

// CBC decryption of the example's ciphertext repeated `copies` times, from
// a zero IV: block i decrypts to plaintext block i mod 3, added to the
// ciphertext block before it.
bool cbc_decrypt_matches(const kestrin_des3_ctx *ctx, size_t copies) {
  std::vector<uint8_t> data(24 * copies), expect(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = cipher[i % 24];
    expect[i] = plain[i % 24] ^ (i < 8 ? 0 : cipher[(i - 8) % 24]);
  }
  uint8_t iv[8] = {};
  kestrin_des3_cbc_decrypt(ctx, iv, data.size(), data.data(), data.data());
  VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
  return data == expect && std::memcmp(iv, cipher + 16, 8) == 0;
}

}  // namespace

int main() {
  uint8_t secret[24];
  std::memcpy(secret, key, sizeof secret);
  VALGRIND_MAKE_MEM_UNDEFINED(secret, sizeof secret);
  kestrin_des3_ctx ctx;
  kestrin_des3_set_key(&ctx, secret);

  bool ok = true;
  // 3 blocks take the portable batch; 300 blocks a vector batch too where
  // the processor has one.
  for (size_t copies : {1, 100}) ok = ok && cbc_decrypt_matches(&ctx, copies);

  // CBC encryption of the first block from a zero IV is its ECB answer.
  uint8_t iv[8] = {}, block[8];
  kestrin_des3_cbc_encrypt(&ctx, iv, 8, block, plain);
  VALGRIND_MAKE_MEM_DEFINED(block, sizeof block);
  ok = ok && std::memcmp(block, cipher, 8) == 0;

  kestrin_des3_clear(&ctx);
  std::puts(ok ? "ct_des: ok" : "ct_des: wrong answer");
  return ok ? 0 : 1;
}
