// kestrin-digest: hashes files or standard input with a chosen algorithm.
#include <fcntl.h>
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base16.h"
#include "kestrin-meta.h"
#include "misc.h"

namespace {

enum { OPT_HELP = 768, OPT_RAW, OPT_LIST };

constexpr size_t BUFSIZE = 16384;

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, OPT_LIST},
    {"raw", no_argument, nullptr, OPT_RAW},
    {nullptr, 0, nullptr, 0},
};

const char help_text[] =
    "kestrin-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n";

// Any failed write on standard output ends the run; a full disk or a closed
// pipe must never pass as success.
void check_output() {
  if (ferror(stdout)) die("Write failed: %s\n", strerror(errno ? errno : EIO));
}

void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    printf("%10s %d (%d)\n", (*h)->name, static_cast<int>((*h)->digest_size),
           static_cast<int>((*h)->block_size));
}

const kestrin_hash *find_algorithm(const char *name) {
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    if (strcmp((*h)->name, name) == 0) return *h;
  return nullptr;
}

// atoi's reading of a number (leading white space, sign, leading digits),
// with values beyond int clamped instead of undefined.
int parse_int(const char *s) {
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Feeds the whole stream to ctx.  Returns 1 at end of input, 0 on a read
// error (the bytes of the failing read are not fed).
int hash_file(const kestrin_hash *hash, void *ctx, FILE *f) {
  static uint8_t buffer[BUFSIZE];
  for (;;) {
    size_t n = fread(buffer, 1, sizeof buffer, f);
    if (ferror(f)) return 0;
    hash->update(ctx, n, buffer);
    if (feof(f)) return 1;
  }
}

// Hashes f and prints the digest.  Returns 1 on success, 0 on a read error
// with nothing printed.
int digest_file(const kestrin_hash *alg, unsigned digest_length, int raw, FILE *f) {
  void *ctx = xalloc(alg->context_size);
  alg->init(ctx);
  if (!hash_file(alg, ctx, f)) {
    free(ctx);
    return 0;
  }
  auto *digest = static_cast<uint8_t *>(xalloc(digest_length));
  alg->digest(ctx, digest_length, digest);
  free(ctx);

  if (raw) {
    fwrite(digest, 1, digest_length, stdout);
  } else {
    char hex[17];
    unsigned i;
    for (i = 0; i + 8 < digest_length; i += 8) {
      kestrin_base16_encode_update(hex, 8, digest + i);
      hex[16] = 0;
      printf("%s ", hex);
    }
    kestrin_base16_encode_update(hex, digest_length - i, digest + i);
    hex[BASE16_ENCODE_LENGTH(digest_length - i)] = 0;
    printf("%s %s\n", hex, alg->name);
  }
  free(digest);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *alg_name = nullptr;
  unsigned length = 0;
  int raw = 0;

  int c;
  while ((c = getopt_long(argc, argv, "Va:l:", options, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        printf("%s", help_text);
        return EXIT_SUCCESS;
      case 'V':
        printf("kestrin-digest (kestrin 2.7)\n");
        return EXIT_SUCCESS;
      case 'a':
        alg_name = optarg;
        break;
      case 'l': {
        int arg = parse_int(optarg);
        if (arg <= 0) die("Invalid length argument: `%s'\n", optarg);
        length = static_cast<unsigned>(arg);
        break;
      }
      case OPT_LIST:
        list_algorithms();
        return EXIT_SUCCESS;
      case OPT_RAW:
        raw = 1;
        break;
      default:
        return EXIT_FAILURE;
    }
  }

  if (!alg_name)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrin-digest --help for further information.\n");
  const kestrin_hash *alg = find_algorithm(alg_name);
  if (!alg)
    die("Hash algorithm `%s' not supported or .\n"
        "Use kestrin-digest --list to list available algorithms.\n",
        alg_name);
  if (length == 0)
    length = alg->digest_size;
  else if (length > alg->digest_size)
    die("Length argument %d too large for selected algorithm.\n", static_cast<int>(length));

  if (optind == argc) {
    if (!digest_file(alg, length, raw, stdin))
      die("Reading standard input failed: %s\n", strerror(errno));
    check_output();
  } else {
    for (int i = optind; i < argc; i++) {
      const char *name = argv[i];
      FILE *f = fopen(name, "rb");
      if (!f) die("Cannot open `%s': %s\n", name, strerror(errno));
      posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
      printf("%s: ", name);
      if (!digest_file(alg, length, raw, f)) die("Reading `%s' failed: %s\n", name, strerror(errno));
      fclose(f);
      check_output();
    }
  }
  if (fflush(stdout) != 0) die("Write failed: %s\n", strerror(errno));
  check_output();
  return EXIT_SUCCESS;
}
