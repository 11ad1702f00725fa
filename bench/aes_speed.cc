// Throughput of AES-256 in the manner of `openssl speed -evp`: one buffer
// of BYTES bytes run through the cipher again and again for SECONDS of
// processor time, the bytes per second printed.  The build is the one the
// library chooses (KESTRIN_PORTABLE=1 forces the portable one).
//
//   kestrin-aes-speed ctr|cbc-decrypt|cbc-encrypt SECONDS BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aes.h"
#include "speed.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kestrin-aes-speed ctr|cbc-decrypt|cbc-encrypt SECONDS BYTES\n");
    return 2;
  }
  const std::string mode = argv[1];
  const double seconds = std::atof(argv[2]);
  const size_t bytes = std::strtoul(argv[3], nullptr, 10) / 16 * 16;
  if ((mode != "ctr" && mode != "cbc-decrypt" && mode != "cbc-encrypt") || seconds <= 0 ||
      bytes == 0) {
    std::fprintf(stderr, "kestrin-aes-speed: bad arguments.\n");
    return 2;
  }
  uint8_t key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i * 13 + 5);
  kestrin_aes_ctx ctx;
  if (mode == "cbc-decrypt")
    kestrin_aes_set_decrypt_key(&ctx, sizeof key, key);
  else
    kestrin_aes_set_encrypt_key(&ctx, sizeof key, key);
  std::vector<uint8_t> buffer(bytes, 0x5a);

  print_throughput(seconds, bytes, [&] {
    uint8_t *p = buffer.data();
    if (mode == "ctr")
      kestrin_aes_ctr_crypt(&ctx, iv, bytes, p, p);
    else if (mode == "cbc-decrypt")
      kestrin_aes_cbc_decrypt(&ctx, iv, bytes, p, p);
    else
      kestrin_aes_cbc_encrypt(&ctx, iv, bytes, p, p);
  });
  kestrin_aes_clear(&ctx);
  return buffer[0] == 0 && buffer[1] == 0 ? 0 : 0;  // keeps the work observable
}
