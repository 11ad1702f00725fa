// Throughput of DES-EDE3 in the manner of `openssl speed -evp`: one buffer
// of BYTES bytes run through the cipher again and again for SECONDS of
// processor time, the bytes per second printed.  The build is the one the
// library chooses (KESTRIN_PORTABLE=1 and KESTRIN_X86_CAP narrow it).
//
//   kestrin-des-speed cbc-decrypt|cbc-encrypt|ecb-encrypt SECONDS BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "des.h"
#include "speed.h"

int main(int argc, char **argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "cbc-decrypt" && mode != "cbc-encrypt" && mode != "ecb-encrypt") {
    std::fprintf(stderr,
                 "usage: kestrin-des-speed cbc-decrypt|cbc-encrypt|ecb-encrypt SECONDS BYTES\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const size_t bytes = std::strtoul(argv[3], nullptr, 10) / 8 * 8;
  if (seconds <= 0 || bytes == 0) {
    std::fprintf(stderr, "kestrin-des-speed: bad arguments.\n");
    return 2;
  }
  uint8_t key[24], iv[8];
  for (int i = 0; i < 24; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(i * 13 + 5);
  kestrin_des3_ctx ctx;
  kestrin_des3_set_key(&ctx, key);
  std::vector<uint8_t> buffer(bytes, 0x5a);

  print_throughput(seconds, bytes, [&] {
    uint8_t *p = buffer.data();
    if (mode == "cbc-decrypt")
      kestrin_des3_cbc_decrypt(&ctx, iv, bytes, p, p);
    else if (mode == "cbc-encrypt")
      kestrin_des3_cbc_encrypt(&ctx, iv, bytes, p, p);
    else
      kestrin_des3_encrypt(&ctx, bytes, p, p);
  });
  kestrin_des3_clear(&ctx);
  return 0;
}
