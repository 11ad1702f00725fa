// AES on arbitrary keys and data: the portable and AES-NI builds must agree
// on decryption (raw, CBC and CTR), whole and split at a block boundary,
// and CBC and raw encryption must decrypt back, across the builds.
//
// Input: one byte choosing the key size (low two bits: 16, 24 or 32; 3
// is refused and must leave a cleared context) and the split, 32 key
// bytes, 16 IV bytes, then the data.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "aes-internal.h"
#include "fuzz_seam.h"

namespace {

typedef std::vector<uint8_t> bytes;

std::vector<const kestrin_aes_build *> builds() {
  std::vector<const kestrin_aes_build *> b = {&kestrin_aes_portable};
#if KESTRIN_X86_64
  if (kestrin_cpu_offered().aesni) b.push_back(&kestrin_aes_x86);
#endif
  return b;
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 + 32 + 16) return 0;
  const unsigned choice = data[0];
  const size_t key_size = 16 + 8 * (choice & 3);
  const uint8_t *key = data + 1, *iv = data + 33;
  const bytes in(data + 49, data + size);
  const size_t whole = in.size() / 16 * 16;

  kestrin_aes_ctx enc, dec;
  if (key_size > 32) {
    check(kestrin_aes_set_encrypt_key(&enc, key_size, key) == 0 && enc.rounds == 0);
    check(kestrin_aes_set_decrypt_key(&dec, key_size, key) == 0 && dec.rounds == 0);
    return 0;
  }
  check(kestrin_aes_set_encrypt_key(&enc, key_size, key) == 1);
  check(kestrin_aes_set_decrypt_key(&dec, key_size, key) == 1);

  const auto all = builds();
  bytes first_raw, first_cbc, first_ctr, first_cbc_iv, first_ctr_iv;
  for (const kestrin_aes_build *b : all) {
    bytes raw(whole), cbc(whole), ctr(in.size());
    bytes cbc_iv(iv, iv + 16), ctr_iv(iv, iv + 16);
    b->decrypt(&dec, whole / 16, raw.data(), in.data());
    b->cbc_decrypt(&dec, cbc_iv.data(), whole / 16, cbc.data(), in.data());
    b->ctr(&enc, ctr_iv.data(), in.size(), ctr.data(), in.data());
    if (b == all[0]) {
      first_raw = raw, first_cbc = cbc, first_ctr = ctr;
      first_cbc_iv = cbc_iv, first_ctr_iv = ctr_iv;
    } else {
      check(raw == first_raw && cbc == first_cbc && ctr == first_ctr);
      check(cbc_iv == first_cbc_iv && ctr_iv == first_ctr_iv);
    }
    // Encrypting what came out gives the input back, with either build.
    for (const kestrin_aes_build *e : all) {
      bytes back(whole), chain(iv, iv + 16);
      e->cbc_encrypt(&enc, chain.data(), whole / 16, back.data(), cbc.data());
      check(std::equal(back.begin(), back.end(), in.begin()) && chain == cbc_iv);
      e->encrypt(&enc, whole / 16, back.data(), raw.data());
      check(std::equal(back.begin(), back.end(), in.begin()));
    }
  }

  // Through the functions of aes.h, in two calls split at a block boundary;
  // a length that is not whole blocks is refused before anything is read.
  const size_t split = whole ? (choice >> 2) % (whole / 16 + 1) * 16 : 0;
  bytes out(in.size()), chain(iv, iv + 16);
  check(kestrin_aes_cbc_decrypt(&dec, chain.data(), split, out.data(), in.data()) == 1);
  check(kestrin_aes_cbc_decrypt(&dec, chain.data(), whole - split, out.data() + split,
                                in.data() + split) == 1);
  check(std::equal(first_cbc.begin(), first_cbc.end(), out.begin()) && chain == first_cbc_iv);
  chain.assign(iv, iv + 16);
  kestrin_aes_ctr_crypt(&enc, chain.data(), split, out.data(), in.data());
  kestrin_aes_ctr_crypt(&enc, chain.data(), in.size() - split, out.data() + split,
                        in.data() + split);
  check(out == first_ctr && chain == first_ctr_iv);
  check(kestrin_aes_cbc_decrypt(&dec, chain.data(), whole + 1, out.data(), in.data()) == 0);

  kestrin_aes_clear(&enc);
  kestrin_aes_clear(&dec);
  return 0;
}
