// Fuzz target for symtrans: the whole pipeline (reader, tokenizer, parser,
// converter, writer) on arbitrary bytes, in every output syntax and in hash
// mode.  Input that converts to canonical syntax must also come back to the
// same canonical bytes from every other syntax the writer produces.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_seam.h"

// The driver's own set-up, converter and item loop.
#define main symtrans_main
#include "symtrans.cc"
#undef main

namespace {

struct fuzz_config {
  sexp_mode mode;
  int prefer_hex;
  unsigned width;
  const kestrin_hash *hash;
  int once;
};

const fuzz_config configs[] = {
    {SEXP_ADVANCED, 0, 72, nullptr, 0},  {SEXP_ADVANCED, 1, 20, nullptr, 0}, {SEXP_ADVANCED, 0, 1, nullptr, 1},
    {SEXP_TRANSPORT, 0, 72, nullptr, 0}, {SEXP_TRANSPORT, 0, 0, nullptr, 0}, {SEXP_CANONICAL, 0, 72, nullptr, 0},
    {SEXP_CANONICAL, 0, 72, &kestrin_sha1, 0}, {SEXP_CANONICAL, 0, 8, &kestrin_md5, 1},
    // --hash followed by -s advanced: advanced rendering into the hash.
    {SEXP_ADVANCED, 0, 72, &kestrin_sha256, 0},
};

// The null device, with a small buffer that has memory after it for the
// advanced writer's runs (as symtrans gives standard output), so that
// they often reach the buffer's end.
constexpr size_t null_buffer = 4096, null_slack = 4096;

FILE *null_output() {
  static FILE *f = [] {
    static char buffer[null_buffer + null_slack];
    FILE *n = fopen("/dev/null", "w");
    if (!n || setvbuf(n, buffer, _IOFBF, null_buffer) != 0) abort();
    return n;
  }();
  return f;
}

// Converts `data` as symtrans would with `config`, writing to `out`.
// Returns false when the run stopped on bad input.
bool convert(const std::string &data, const fuzz_config &config, FILE *out) {
  FILE *in = data.empty() ? fopen("/dev/null", "r")
                          : fmemopen(const_cast<char *>(data.data()), data.size(), "r");
  if (!in) abort();
  conv_options o{config.mode, config.prefer_hex, config.once, 0, config.width, config.hash,
                 out == null_output() ? null_slack : 0};
  bool ok = true;
  try {
    sexp_convert(&o, in, out);
  } catch (const fuzz_exit &) {
    ok = false;
  }
  fclose(in);
  return ok;
}

// Converts into memory; returns false when the run stopped on bad input.
bool convert_to_string(const std::string &data, const fuzz_config &config, std::string *result) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  if (!out) abort();
  bool ok = convert(data, config, out);
  fclose(out);
  result->assign(buf, size);
  free(buf);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  for (const auto &config : configs) convert(input, config, null_output());

  const fuzz_config canonical = {SEXP_CANONICAL, 0, 72, nullptr, 0};
  std::string c;
  if (!convert_to_string(input, canonical, &c)) return 0;
  for (const auto &config : configs) {
    if (config.hash || config.once) continue;
    std::string rendered, back;
    // What the writer produces, the reader must take back unchanged.
    if (!convert_to_string(c, config, &rendered)) abort();
    if (!convert_to_string(rendered, canonical, &back)) abort();
    if (back != c) abort();
  }
  return 0;
}
