// keyimport: reads RSA, DSA and elliptic-curve keys (PEM objects, or DER
// or base64 when the kind of key is named) and writes each as an
// S-expression key.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <stdio_ext.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "buffer.h"
#include "convert.h"
#include "gmp-memory.h"
#include "misc.h"
#include "passphrase.h"
#include "wipe.h"

namespace {

enum {
  OPT_PRIVATE_RSA = RSA_PRIVATE_KEY,
  OPT_PUBLIC_RSA = RSA_PUBLIC_KEY,
  OPT_PRIVATE_DSA = DSA_PRIVATE_KEY,
  OPT_PUBLIC_KEY = GENERAL_PUBLIC_KEY,
  OPT_PRIVATE_KEY_INFO = PKCS8_PRIVATE_KEY,
  OPT_CERTIFICATE = CERTIFICATE,
  OPT_CERTIFICATE_REQUEST = CERTIFICATE_REQUEST,
  OPT_ENCRYPTED_PRIVATE_KEY_INFO = ENCRYPTED_PRIVATE_KEY,
  OPT_PRIVATE_EC = EC_PRIVATE_KEY,
  OPT_HELP = 768,
  OPT_PUBLIC = 769,
  OPT_PASSPHRASE_FILE = 770,
  OPT_PASSPHRASE_FD = 771,
  OPT_PASSPHRASE = 772,
};

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"private-rsa-key", no_argument, nullptr, OPT_PRIVATE_RSA},
    {"public-rsa-key", no_argument, nullptr, OPT_PUBLIC_RSA},
    {"private-dsa-key", no_argument, nullptr, OPT_PRIVATE_DSA},
    {"public-key-info", no_argument, nullptr, OPT_PUBLIC_KEY},
    {"private-key-info", no_argument, nullptr, OPT_PRIVATE_KEY_INFO},
    {"certificate", no_argument, nullptr, OPT_CERTIFICATE},
    {"certificate-request", no_argument, nullptr, OPT_CERTIFICATE_REQUEST},
    {"encrypted-private-key-info", no_argument, nullptr, OPT_ENCRYPTED_PRIVATE_KEY_INFO},
    {"private-ec-key", no_argument, nullptr, OPT_PRIVATE_EC},
    {"base-64", no_argument, nullptr, 'b'},
    {"public", no_argument, nullptr, OPT_PUBLIC},
    {"passphrase-file", required_argument, nullptr, OPT_PASSPHRASE_FILE},
    {"passphrase-fd", required_argument, nullptr, OPT_PASSPHRASE_FD},
    // Known only to be refused, so that the option parser never repeats a
    // passphrase given here in a message; an exact name is no abbreviation
    // of the two above.
    {"passphrase", optional_argument, nullptr, OPT_PASSPHRASE},
    {nullptr, 0, nullptr, 0},
};

constexpr char usage[] =
    "Usage: keyimport [OPTION]... [FILE]...\n"
    "Convert RSA, DSA and elliptic-curve keys (NIST P-256, P-384, P-521, secp256k1,\n"
    "brainpoolP256r1, brainpoolP384r1, brainpoolP512r1, Ed25519, X25519) to\n"
    "S-expressions in canonical syntax.\n"
    "\n"
    "Each FILE (standard input when none is named) is searched for keys:\n"
    "  PEM objects     RSA PRIVATE KEY, RSA PUBLIC KEY, DSA PRIVATE KEY,\n"
    "                  EC PRIVATE KEY, PUBLIC KEY, PRIVATE KEY,\n"
    "                  ENCRYPTED PRIVATE KEY, OPENSSH PRIVATE KEY, CERTIFICATE,\n"
    "                  X509 CERTIFICATE, TRUSTED CERTIFICATE, CERTIFICATE REQUEST,\n"
    "                  NEW CERTIFICATE REQUEST (EC PARAMETERS objects hold no key\n"
    "                  and are passed over)\n"
    "  SSH public keys ssh-rsa, ssh-dss, ssh-ed25519 and ecdsa-sha2-nistp256/384/521\n"
    "                  lines (.pub, authorized_keys, known_hosts) and RFC 4716 files\n"
    "                  (---- BEGIN SSH2 PUBLIC KEY ----)\n"
    "PEM objects with other markers, SSH keys of other types, and PEM certificates\n"
    "and requests whose key is of another algorithm or curve are skipped with a\n"
    "warning; a key of an unsupported algorithm or curve inside any other object\n"
    "that names its algorithm (PUBLIC KEY, PRIVATE KEY, EC PRIVATE KEY, OPENSSH\n"
    "PRIVATE KEY, and certificates and requests given with a kind option) fails\n"
    "that input, as does a named file in which no key at all is found.  Encrypted\n"
    "keys (PKCS #8 with PBES2 or PKCS #12 triple DES, traditional PEM with\n"
    "DEK-Info, OpenSSH with bcrypt) are decrypted with the passphrase, asked for\n"
    "on the terminal unless a passphrase option gives it.\n"
    "\n"
    "With a kind option the whole input is one key of that kind, in DER\n"
    "(or base64 with -b):\n"
    "      --private-rsa-key      a PKCS #1 RSAPrivateKey\n"
    "      --public-rsa-key       a PKCS #1 RSAPublicKey\n"
    "      --private-dsa-key      an OpenSSL DSA private key\n"
    "      --private-ec-key       a SEC 1 ECPrivateKey\n"
    "      --public-key-info      an X.509 SubjectPublicKeyInfo\n"
    "      --private-key-info     a PKCS #8 PrivateKeyInfo\n"
    "      --certificate          an X.509 certificate (its subject's key)\n"
    "      --certificate-request  a PKCS #10 certificate request (its key)\n"
    "      --encrypted-private-key-info\n"
    "                             a PKCS #8 EncryptedPrivateKeyInfo\n"
    "  -b, --base-64              with a kind option, the input is base64 text\n"
    "      --public               write the public key of every private key\n"
    "      --passphrase-file=FILE the passphrase of encrypted keys is FILE's first line\n"
    "      --passphrase-fd=N      the same from the open descriptor N (not 0 when\n"
    "                             the keys come from standard input)\n"
    "      --help                 print this help and exit\n"
    "  -V, --version              print the version and exit\n"
    "\n"
    "The keys are written back to back, in the layouts\n"
    "  (private-key (rsa-pkcs1 (n N)(e E)(d D)(p P)(q Q)(a A)(b B)(c C)))\n"
    "  (public-key (rsa-pkcs1 (n N)(e E)))\n"
    "  (private-key (dsa (p P)(q Q)(g G)(y Y)(x X)))\n"
    "  (public-key (dsa (p P)(q Q)(g G)(y Y)))\n"
    "  (private-key (ecc (curve \"NIST P-256\")(q Q)(d D)))\n"
    "  (private-key (ecc (curve Ed25519)(flags eddsa)(q Q)(d SEED)))\n"
    "  (private-key (ecc (curve Curve25519)(flags djb-tweak)(q Q)(d K)))\n"
    "  and their public keys, without d,\n"
    "described in keyimport(1); symtrans shows them in a readable syntax.\n"
    "Exit status: 0 when every input was converted, 1 on the first failure.\n";

// Key bytes pass through the stdio buffers of the inputs (a private key
// in the clear) and of standard output (every private S-expression), so
// these are the program's own, and are wiped.
char input_buffer[65536];
char output_buffer[8192];

// What an exit from anywhere in the run (exhausted memory in the buffer or
// in GMP, a failed write, a file that does not open) wipes first: the
// passphrase, the run's buffer and the stdio buffers.  An exit handler
// has no other way to them than this one piece of state.
struct run_secrets {
  passphrase *pass;
  kestrin_buffer *buffer;
};
run_secrets *volatile exit_wipe = nullptr;

void wipe_at_exit() {
  if (run_secrets *r = exit_wipe) {
    passphrase_wipe(r->pass);
    if (r->buffer->contents) kestrin_wipe(r->buffer->contents, r->buffer->alloc);
  }
  // What standard output still holds is written first (a failure no longer
  // changes the status); whatever a failed write leaves is dropped, so
  // that the wiped bytes are never written.
  fflush(stdout);
  __fpurge(stdout);
  kestrin_wipe(output_buffer, sizeof output_buffer);
  kestrin_wipe(input_buffer, sizeof input_buffer);
}

// Writes out what standard output still buffers, where a failure can be
// told, and ends the run.
[[noreturn]] void finish() {
  if (fflush(stdout) != 0 || ferror(stdout)) die("Write failed: %s.\n", strerror(errno));
  exit(0);
}

// The descriptor of --passphrase-fd: a decimal number.
int descriptor(const char *arg) {
  char *end;
  errno = 0;
  long fd = strtol(arg, &end, 10);
  if (end == arg || *end || errno || fd < 0 || fd > INT_MAX) die("Invalid descriptor `%s'.\n", arg);
  return static_cast<int>(fd);
}

// The row of `options` that getopt_long takes "--NAME" for, as it decides:
// the exact name, else the one option (or several alike) that NAME
// abbreviates.  Null when NAME is unknown or ambiguous.
const option *long_option(std::string_view name) {
  const option *found = nullptr;
  bool ambiguous = false;
  for (const option *o = options; o->name; o++) {
    std::string_view n = o->name;
    if (n == name) return o;
    if (!n.starts_with(name)) continue;
    if (found && (found->has_arg != o->has_arg || found->flag != o->flag || found->val != o->val)) ambiguous = true;
    if (!found) found = o;
  }
  return ambiguous ? nullptr : found;
}

// getopt_long repeats an unknown or ambiguous "--NAME=VALUE" whole in its
// message, and VALUE may be a passphrase (--pass=SECRET): such arguments
// are cut at the "=", so that the message names the option alone.  It
// rejects them either way; the arguments it takes stay as they are, and
// so does the word after an option that takes it as its argument.  With
// POSIXLY_CORRECT set the options end at the first other word, as they do
// for getopt_long: the words after it are file names.
void hide_rejected_values(int argc, char **argv) {
  bool posix = getenv("POSIXLY_CORRECT") != nullptr;
  for (int k = 1; k < argc; k++) {
    std::string_view arg = argv[k];
    if (arg == "--" || (posix && (!arg.starts_with("-") || arg == "-"))) return;
    if (!arg.starts_with("--") || arg.size() == 2) continue;
    size_t eq = arg.find('=');
    std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    if (name.empty()) {
      // "--=VALUE": the empty name abbreviates every option, and the
      // parser repeats the whole word; cut after the "=".
      if (eq != std::string_view::npos) argv[k][eq + 1] = 0;
      continue;
    }
    const option *o = long_option(name);
    if (!o && eq != std::string_view::npos)
      argv[k][eq] = 0;
    else if (o && o->has_arg == required_argument && eq == std::string_view::npos)
      k++;
  }
}

// What the command line asks for.
struct run_options {
  int type = 0;  // a kind option, or 0 for PEM objects
  int base64 = 0;
  bool public_only = false;
  const char *passphrase_file = nullptr;
  int passphrase_fd = -1;
};

// Reads the options into `opt`; --help and --version end the run here.
// Returns false after getopt's message for an unknown or incomplete option.
bool parse_options(int argc, char **argv, run_options *opt) {
  hide_rejected_values(argc, argv);
  int c;
  while ((c = getopt_long(argc, argv, "Vb", options, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        fputs(usage, stdout);
        finish();
      case 'V':
        printf("keyimport (kestrin 2.7)\n");
        finish();
      case 'b':
        opt->base64 = 1;
        break;
      case OPT_PUBLIC:
        opt->public_only = true;
        break;
      case OPT_PASSPHRASE_FILE:
        opt->passphrase_file = optarg;
        opt->passphrase_fd = -1;
        break;
      case OPT_PASSPHRASE_FD:
        opt->passphrase_fd = descriptor(optarg);
        opt->passphrase_file = nullptr;
        break;
      case OPT_PASSPHRASE:
        die("A passphrase on the command line is visible to other users; use --passphrase-file or "
            "--passphrase-fd.\n");
      case OPT_PRIVATE_RSA:
      case OPT_PUBLIC_RSA:
      case OPT_PRIVATE_DSA:
      case OPT_PUBLIC_KEY:
      case OPT_PRIVATE_KEY_INFO:
      case OPT_CERTIFICATE:
      case OPT_CERTIFICATE_REQUEST:
      case OPT_ENCRYPTED_PRIVATE_KEY_INFO:
      case OPT_PRIVATE_EC:
        opt->type = c;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Converts the inputs named from `argv[optind]` on in turn, or standard
// input when none is named.  Returns 1 when every input was converted, 0
// at the first failure.
int convert_inputs(const key_output &out, const run_options &opt, int argc, char **argv) {
  if (optind == argc) {
    setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
    return convert_file(out, stdin, nullptr, opt.type, opt.base64);
  }
  int ok = 1;
  for (int k = optind; ok && k < argc; k++) {
    FILE *f = fopen(argv[k], "rb");
    if (!f) {
      int err = errno;
      kestrin_buffer_clear(out.buffer);
      passphrase_wipe(out.decrypt.pass);
      die("Failed to open `%s': %s.\n", argv[k], strerror(err));
    }
    setvbuf(f, input_buffer, _IOFBF, sizeof input_buffer);
    ok = convert_file(out, f, argv[k], opt.type, opt.base64);
    fclose(f);
    kestrin_wipe(input_buffer, sizeof input_buffer);
  }
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // No core dump and no other process of the user (through /proc/PID/mem
  // or a debugger) sees the passphrase or a key: the program is not
  // dumpable from its first step.
  prctl(PR_SET_DUMPABLE, 0);
  setvbuf(stdout, output_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof output_buffer);
  atexit(wipe_at_exit);
  run_options opt;
  if (!parse_options(argc, argv, &opt)) return 1;
  // Without a FILE the keys are read from standard input, which then
  // cannot give the passphrase too.
  if (opt.passphrase_fd == 0 && optind == argc)
    die("The passphrase and the keys cannot both come from standard input.\n");

  // The passphrase, read once for the whole run, and the buffer are wiped
  // and released on every way out, failures included.
  kestrin_buffer buffer;
  passphrase pass;
  passphrase_init(&pass);
  kestrin_buffer_init_realloc(&buffer, &buffer, key_buffer_realloc);
  if ((opt.passphrase_file && !passphrase_from_file(&pass, opt.passphrase_file)) ||
      (opt.passphrase_fd >= 0 && !passphrase_from_fd(&pass, opt.passphrase_fd)))
    return 1;
  // From here every way out is an exit from within main.
  run_secrets secrets{&pass, &buffer};
  exit_wipe = &secrets;
  kestrin_gmp_set_memory_functions(memory_exhausted);
  const key_output out{&buffer, stdout, opt.public_only, {&pass, &default_kdf_limits, nullptr}, false, false};
  int ok = convert_inputs(out, opt, argc, argv);
  kestrin_buffer_clear(&buffer);
  passphrase_wipe(&pass);
  if (!ok) exit(EXIT_FAILURE);
  finish();
}
