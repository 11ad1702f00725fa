// keyimport: reads RSA and DSA keys (PEM objects, or DER or base64 when
// the kind of key is named) and writes each as an S-expression key.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "convert.h"
#include "gmp-memory.h"
#include "misc.h"

namespace {

enum {
  OPT_PRIVATE_RSA = RSA_PRIVATE_KEY,
  OPT_PUBLIC_RSA = RSA_PUBLIC_KEY,
  OPT_PRIVATE_DSA = DSA_PRIVATE_KEY,
  OPT_PUBLIC_KEY = GENERAL_PUBLIC_KEY,
  OPT_PRIVATE_KEY_INFO = PKCS8_PRIVATE_KEY,
  OPT_HELP = 768,
};

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"private-rsa-key", no_argument, nullptr, OPT_PRIVATE_RSA},
    {"public-rsa-key", no_argument, nullptr, OPT_PUBLIC_RSA},
    {"private-dsa-key", no_argument, nullptr, OPT_PRIVATE_DSA},
    {"public-key-info", no_argument, nullptr, OPT_PUBLIC_KEY},
    {"private-key-info", no_argument, nullptr, OPT_PRIVATE_KEY_INFO},
    {"base-64", no_argument, nullptr, 'b'},
    {nullptr, 0, nullptr, 0},
};

// Writes out what standard output still buffers, where a failure can be
// told, and ends the run.
[[noreturn]] void finish() {
  if (fflush(stdout) != 0 || ferror(stdout)) die("Write failed: %s.\n", strerror(errno));
  exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  kestrin_buffer buffer;
  int type = 0;
  int base64 = 0;

  int c;
  while ((c = getopt_long(argc, argv, "Vb", options, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        printf("FIXME: Usage information.\n");
        finish();
      case 'V':
        printf("keyimport (kestrin 2.7)\n");
        finish();
      case 'b':
        base64 = 1;
        break;
      case OPT_PRIVATE_RSA:
      case OPT_PUBLIC_RSA:
      case OPT_PRIVATE_DSA:
      case OPT_PUBLIC_KEY:
      case OPT_PRIVATE_KEY_INFO:
        type = c;
        break;
      default:
        return 1;
    }
  }

  kestrin_gmp_set_memory_functions();
  // The buffer is released on every way out, failures included.
  kestrin_buffer_init_realloc(&buffer, nullptr, kestrin_xrealloc);
  const key_output out{&buffer, stdout};
  int ok = 1;
  if (optind == argc) {
    ok = convert_file(out, stdin, type, base64);
  } else {
    for (int k = optind; ok && k < argc; k++) {
      FILE *f = fopen(argv[k], "rb");
      if (!f) {
        int err = errno;
        kestrin_buffer_clear(&buffer);
        die("Failed to open `%s': %s.\n", argv[k], strerror(err));
      }
      ok = convert_file(out, f, type, base64);
      fclose(f);
    }
  }
  kestrin_buffer_clear(&buffer);
  if (!ok) return 1;
  finish();
}
