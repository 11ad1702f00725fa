// Runs one key derivation once, for bench/kdf.sh to time as a whole
// process:
//   kestrin-kdf-speed pbkdf2-sha256 ITERATIONS
//   kestrin-kdf-speed scrypt N R P
// Password "password", salt "salt", 32 bytes out; prints them in hex.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrin-meta.h"
#include "pbkdf2.h"
#include "scrypt.h"

int main(int argc, char **argv) {
  static const uint8_t password[] = "password", salt[] = "salt";
  uint8_t out[32];
  if (argc == 3 && std::strcmp(argv[1], "pbkdf2-sha256") == 0) {
    auto iterations = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (!kestrin_pbkdf2(&kestrin_sha256, 8, password, 4, salt, iterations, sizeof out, out))
      return 1;
  } else if (argc == 5 && std::strcmp(argv[1], "scrypt") == 0) {
    if (kestrin_scrypt(8, password, 4, salt, std::strtoull(argv[2], nullptr, 10),
                       static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                       static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), SIZE_MAX,
                       sizeof out, out) != KESTRIN_SCRYPT_OK)
      return 1;
  } else {
    std::fprintf(stderr, "usage: kestrin-kdf-speed pbkdf2-sha256 ITERATIONS | scrypt N R P\n");
    return 1;
  }
  for (uint8_t b : out) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
