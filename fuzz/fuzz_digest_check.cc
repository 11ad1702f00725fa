// The digest list reader and line parser on arbitrary bytes.  The first byte
// picks the algorithm given with -a (0 none, else one of the library's) and,
// with its high bit, a short line limit; the rest is the list.  Every line
// that parses must hold a known algorithm, a digest of a length that
// algorithm has and a name without NUL bytes, and must parse back the same
// when written again in the own form and, for whole digests, tagged, by
// hand and by the tool's line writer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "digest-check.h"
#include "fuzz_seam.h"

namespace {

void check_same(const digest_line &a, const std::string &line, const kestrin_hash *forced) {
  digest_line b;
  if (digest_parse_line(line, forced, &b) != DIGEST_LINE_OK || a.alg != b.alg || a.length != b.length ||
      a.digest != b.digest || a.name != b.name)
    abort();
}

void check_line(const digest_line &l, const kestrin_hash *forced) {
  if (!l.alg || (forced && l.alg != forced) || l.length == 0 || l.length > digest_length_limit(l.alg) ||
      l.name.empty() || l.name.find('\0') != std::string::npos)
    abort();
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < l.length; i++) {
    hex.push_back(digits[l.digest[i] >> 4]);
    hex.push_back(digits[l.digest[i] & 15]);
  }
  std::string own = l.name + ":";
  for (size_t i = 0; i < hex.size(); i += 16) own += " " + hex.substr(i, 16);
  check_same(l, own + " " + l.alg->name, forced);
  bool whole = l.length == l.alg->digest_size || digest_is_xof(l.alg);
  if (whole) {
    std::string tagged = "\\" + std::string(digest_tag(l.alg)) + " (";
    digest_append_escaped(&tagged, l.name);
    check_same(l, tagged + ") = " + hex, forced);
  }
  // The writer's own lines, the form the tool prints and, for whole
  // digests, the tagged one, read back the same too.
  for (digest_form form : {DIGEST_FORM_DEFAULT, DIGEST_FORM_TAG}) {
    if (form == DIGEST_FORM_TAG && !whole) continue;
    std::string written;
    digest_format_line(&written, form, l.alg, l.name.c_str(), l.digest.data(), l.length);
    if (written.empty() || written.back() != '\n') abort();
    written.pop_back();
    check_same(l, written, forced);
  }
  std::string shown;
  digest_append_result_name(&shown, l.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const kestrin_hash *forced = nullptr;
  size_t count = 0;
  while (kestrin_hashes[count]) count++;
  unsigned pick = (data[0] & 0x7f) % (count + 1);
  if (pick) forced = kestrin_hashes[pick - 1];
  size_t line_max = data[0] & 0x80 ? 1 + (data[0] & 0x3f) : DIGEST_LINE_MAX;
  int fd = memfd_create("list", 0);
  if (fd < 0) return 0;
  if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  lseek(fd, 0, SEEK_SET);
  digest_list_reader r;
  digest_list_init(&r, fd, line_max);
  digest_line l;
  while (digest_list_read(&r) == 1) {
    if (r.overlong) continue;
    if (r.length > line_max) abort();
    if (digest_parse_line(std::string_view(r.line.data(), r.length), forced, &l) == DIGEST_LINE_OK)
      check_line(l, forced);
  }
  close(fd);
  return 0;
}
