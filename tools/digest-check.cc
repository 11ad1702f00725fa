#include "digest-check.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base16.h"

namespace {

constexpr size_t READ_SIZE = 65536;

// Tags of the line forms, by algorithm: the one --tag writes first, then
// another that peers write (openssl's SHA2-256 beside coreutils' SHA256).
struct tag_row {
  const char *alg;
  const char *tag;
  const char *alias;
};
constexpr tag_row tag_rows[] = {
    {"md5", "MD5", nullptr},
    {"sha1", "SHA1", nullptr},
    {"sha224", "SHA224", "SHA2-224"},
    {"sha256", "SHA256", "SHA2-256"},
    {"sha384", "SHA384", "SHA2-384"},
    {"sha512", "SHA512", "SHA2-512"},
    {"sha512-224", "SHA2-512/224", nullptr},
    {"sha512-256", "SHA2-512/256", nullptr},
    {"sha3-224", "SHA3-224", nullptr},
    {"sha3-256", "SHA3-256", nullptr},
    {"sha3-384", "SHA3-384", nullptr},
    {"sha3-512", "SHA3-512", nullptr},
    {"blake2b512", "BLAKE2b", "BLAKE2B-512"},
    {"blake2s256", "BLAKE2S-256", "BLAKE2s"},
    {"blake3", "BLAKE3", nullptr},
};

const kestrin_hash *find_name(std::string_view name) { return kestrin_hash_find(kestrin_hashes, name); }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t hex_run(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && hex_value(s[n]) >= 0) n++;
  return n;
}

// Decodes an even number of hex digits (all checked by the caller) onto
// the end of out->digest.
void put_hex(digest_line *out, std::string_view hex) {
  assert(hex.size() % 2 == 0);
  out->digest.resize(out->length + hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2)
    out->digest[out->length++] = static_cast<uint8_t>(hex_value(hex[i]) << 4 | hex_value(hex[i + 1]));
}

// Undoes coreutils' escaping: \\, \n and \r; any other backslash fails.
bool unescape(std::string_view s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

bool set_name(digest_line *out, std::string_view name, bool escaped) {
  if (name.empty()) return false;
  if (escaped) return unescape(name, &out->name) && !out->name.empty();
  out->name.assign(name);
  return true;
}

// NAME ": " GROUP (" " GROUP)* " " ALG, where every group but the last has
// 16 digits and the last 2 to 16; the name is the text before the last
// ": " (groups and algorithm names hold no colon).
bool parse_own(std::string_view line, const kestrin_hash *forced, digest_line *out) {
  size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  const kestrin_hash *alg = find_name(line.substr(space + 1));
  if (!alg || (forced && alg != forced)) return false;
  std::string_view rest = line.substr(0, space);
  size_t colon = rest.rfind(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view groups = rest.substr(colon + 2);
  out->alg = alg;
  out->length = 0;
  for (;;) {
    size_t n = hex_run(groups);
    bool last = n == groups.size();
    if (last ? n < 2 || n > 16 || n % 2 : n != 16 || groups[n] != ' ') return false;
    if (out->length + n / 2 > digest_length_limit(alg)) return false;
    put_hex(out, groups.substr(0, n));
    if (last) break;
    groups.remove_prefix(n + 1);
  }
  return set_name(out, rest.substr(0, colon), false);
}

// The number N of a "BLAKE2b-N" tag (any case), as `b2sum -l N` writes;
// 0 for any other tag.
unsigned blake2b_bits(std::string_view tag) {
  constexpr std::string_view prefix = "blake2b-";
  if (tag.size() <= prefix.size() || tag.size() > prefix.size() + 4 ||
      !equal_nocase(tag.substr(0, prefix.size()), prefix))
    return 0;
  unsigned n = 0;
  for (char c : tag.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The parts of [\]TAG (NAME) = HEX or [\]TAG(NAME)= HEX.  The tag ends at
// the first parenthesis, the name at the separator before the `digits` hex
// digits that end the line (hex digits hold no parenthesis).
struct tagged_parts {
  bool escaped = false, spaced = false;
  std::string_view tag, rest;  // rest: what follows the "("
};

bool split_tagged(std::string_view line, tagged_parts *t) {
  t->escaped = !line.empty() && line[0] == '\\';
  if (t->escaped) line.remove_prefix(1);
  size_t paren = line.find('(');
  if (paren == std::string_view::npos) return false;
  t->spaced = paren > 0 && line[paren - 1] == ' ';
  t->tag = line.substr(0, t->spaced ? paren - 1 : paren);
  t->rest = line.substr(paren + 1);
  return !t->tag.empty() && t->tag.find(' ') == std::string_view::npos;
}

// With `digits` 0, the digest is the run of hex digits that ends the line
// (an extendable output's, of any even length up to the algorithm's limit
// `most`).
bool tagged_tail(const tagged_parts &t, size_t digits, size_t most, std::string_view *name,
                 std::string_view *hex) {
  std::string_view separator = t.spaced ? ") = " : ")= ";
  if (digits == 0) {
    while (digits < t.rest.size() && hex_value(t.rest[t.rest.size() - 1 - digits]) >= 0) digits++;
    if (digits % 2 || digits > most) return false;
  }
  if (digits == 0 || t.rest.size() < separator.size() + digits) return false;
  *hex = t.rest.substr(t.rest.size() - digits);
  if (hex_run(*hex) != digits) return false;
  std::string_view inner = t.rest.substr(0, t.rest.size() - digits);
  if (inner.substr(inner.size() - separator.size()) != separator) return false;
  *name = inner.substr(0, inner.size() - separator.size());
  return true;
}

// A tagged line with the whole digest; DIGEST_LINE_UNSUPPORTED for a
// well-formed BLAKE2b line of another length.
digest_line_result parse_tagged(std::string_view line, const kestrin_hash *forced, digest_line *out) {
  tagged_parts t;
  if (!split_tagged(line, &t)) return DIGEST_LINE_IMPROPER;
  std::string_view name, hex;
  const kestrin_hash *alg = digest_find_tag(t.tag);
  if (!alg) {
    unsigned bits = blake2b_bits(t.tag);
    const kestrin_hash *blake2b = find_name("blake2b512");
    if (bits == 0 || bits % 8 || bits > 512 || (forced && forced != blake2b)) return DIGEST_LINE_IMPROPER;
    if (!tagged_tail(t, bits / 4, bits / 4, &name, &hex)) return DIGEST_LINE_IMPROPER;
    out->unsupported_bits = bits;
    return DIGEST_LINE_UNSUPPORTED;
  }
  if (forced && alg != forced) return DIGEST_LINE_IMPROPER;
  size_t most = 2 * size_t{digest_length_limit(alg)};
  if (!tagged_tail(t, digest_is_xof(alg) ? 0 : most, most, &name, &hex)) return DIGEST_LINE_IMPROPER;
  out->alg = alg;
  out->length = 0;
  put_hex(out, hex);
  return set_name(out, name, t.escaped) ? DIGEST_LINE_OK : DIGEST_LINE_IMPROPER;
}

// [\]HEX "  " NAME or [\]HEX " *" NAME, with the whole digest of `forced`;
// also [\]HEX " " NAME, as the BSD tools write with -r (the character after
// the one space is the text/binary marker when it is a space or "*").  With
// -a blake2b512, a shorter digest is a line of `b2sum -l`.
digest_line_result parse_coreutils(std::string_view line, const kestrin_hash *forced,
                                   digest_line *out) {
  bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  size_t n = hex_run(line);
  if (line.size() < n + 2 || line[n] != ' ') return DIGEST_LINE_IMPROPER;
  size_t name_at = line[n + 1] == ' ' || line[n + 1] == '*' ? n + 2 : n + 1;
  if (!forced) {
    for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
      if (n == 2 * (*h)->digest_size) return DIGEST_LINE_NEEDS_ALGORITHM;
    return DIGEST_LINE_IMPROPER;
  }
  std::string_view name = line.substr(name_at);
  bool whole = digest_is_xof(forced) ? n >= 2 && n % 2 == 0 && n <= 2 * size_t{DIGEST_XOF_MAX}
                                     : n == 2 * forced->digest_size;
  if (!whole) {
    // b2sum writes two characters between digest and name, never one.
    if (forced != find_name("blake2b512") || n == 0 || n % 2 || n > 2 * forced->digest_size ||
        name_at != n + 2 || name.empty())
      return DIGEST_LINE_IMPROPER;
    out->unsupported_bits = static_cast<unsigned>(4 * n);
    return DIGEST_LINE_UNSUPPORTED;
  }
  out->alg = forced;
  out->length = 0;
  put_hex(out, line.substr(0, n));
  return set_name(out, name, escaped) ? DIGEST_LINE_OK : DIGEST_LINE_IMPROPER;
}

}  // namespace

void digest_list_init(digest_list_reader *r, int fd, size_t line_max) {
  r->fd = fd;
  r->line_max = line_max;
  r->buffer.resize(READ_SIZE);
  r->start = r->end = 0;
  r->at_eof = false;
  r->line.resize(line_max + 1);
  r->length = 0;
  r->overlong = false;
  r->number = 0;
}

int digest_list_read(digest_list_reader *r) {
  r->length = 0;
  r->overlong = false;
  bool any = false;
  for (;;) {
    if (r->start == r->end) {
      if (r->at_eof) break;
      ssize_t n;
      do n = read(r->fd, r->buffer.data(), r->buffer.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) return -1;
      if (n == 0) {
        r->at_eof = true;
        break;
      }
      r->start = 0;
      r->end = static_cast<size_t>(n);
    }
    any = true;
    const char *from = r->buffer.data() + r->start;
    size_t avail = r->end - r->start;
    const void *lf = memchr(from, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const char *>(lf) - from) : avail;
    if (!r->overlong) {
      if (take > r->line_max - r->length) {
        r->overlong = true;
        r->length = 0;
      } else {
        memcpy(r->line.data() + r->length, from, take);
        r->length += take;
      }
    }
    r->start += take;
    if (lf) {
      r->start++;
      break;
    }
  }
  if (!any) return 0;
  r->number++;
  if (!r->overlong && r->length > 0 && r->line[r->length - 1] == '\r') r->length--;
  return 1;
}

bool digest_is_xof(const kestrin_hash *alg) { return alg == &kestrin_blake3; }

unsigned digest_length_limit(const kestrin_hash *alg) {
  return digest_is_xof(alg) ? DIGEST_XOF_MAX : alg->digest_size;
}

digest_line_result digest_parse_line(std::string_view line, const kestrin_hash *forced,
                                     digest_line *out) {
  if (line.empty()) return DIGEST_LINE_BLANK;
  // No file name holds a NUL byte.
  if (line.find('\0') != std::string_view::npos) return DIGEST_LINE_IMPROPER;
  if (parse_own(line, forced, out)) return DIGEST_LINE_OK;
  digest_line_result r = parse_tagged(line, forced, out);
  if (r == DIGEST_LINE_IMPROPER) r = parse_coreutils(line, forced, out);
  if (r != DIGEST_LINE_OK && line[0] == '#') return DIGEST_LINE_BLANK;
  return r;
}

const char *digest_tag(const kestrin_hash *alg) {
  for (const tag_row &row : tag_rows)
    if (strcmp(row.alg, alg->name) == 0) return row.tag;
  return alg->name;
}

const kestrin_hash *digest_find_tag(std::string_view tag) {
  for (const tag_row &row : tag_rows)
    if (equal_nocase(tag, row.tag) || (row.alias && equal_nocase(tag, row.alias)))
      return find_name(row.alg);
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    if (equal_nocase(tag, (*h)->name)) return *h;
  return nullptr;
}

bool digest_name_needs_escape(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

void digest_append_escaped(std::string *out, std::string_view name) {
  for (char c : name) {
    switch (c) {
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
}

void digest_append_result_name(std::string *out, std::string_view name) {
  if (name.find('\n') == std::string_view::npos) {
    out->append(name);
    return;
  }
  out->push_back('\\');
  digest_append_escaped(out, name);
}

void digest_format_prefix(std::string *out, digest_form form, const char *name) {
  if (!name || (form != DIGEST_FORM_DEFAULT && form != DIGEST_FORM_RAW)) return;
  out->append(name);
  out->append(": ");
}

namespace {

// TAG (NAME) = HEX or HEX  NAME, the name escaped after a backslash when
// it needs it.
void format_coreutils(std::string *out, bool tagged, const kestrin_hash *alg, const char *name,
                      std::string_view hex) {
  std::string_view shown = name ? name : "-";
  bool escape = digest_name_needs_escape(shown);
  if (escape) out->push_back('\\');
  if (tagged) {
    out->append(digest_tag(alg));
    out->append(" (");
  } else {
    out->append(hex);
    out->append("  ");
  }
  if (escape)
    digest_append_escaped(out, shown);
  else
    out->append(shown);
  if (tagged) {
    out->append(") = ");
    out->append(hex);
  }
  out->push_back('\n');
}

}  // namespace

void digest_format_line(std::string *out, digest_form form, const kestrin_hash *alg,
                        const char *name, const uint8_t *digest, unsigned length) {
  std::string hex(2 * static_cast<size_t>(length), '\0');
  kestrin_base16_encode_update(hex.data(), length, digest);
  if (form == DIGEST_FORM_TAG || form == DIGEST_FORM_PLAIN) {
    format_coreutils(out, form == DIGEST_FORM_TAG, alg, name, hex);
    return;
  }
  digest_format_prefix(out, form, name);
  if (form == DIGEST_FORM_RAW) {
    out->append(reinterpret_cast<const char *>(digest), length);
    return;
  }
  // Groups of 16 digits; the last holds the 2 to 16 that are left.
  unsigned i;
  for (i = 0; i + 8 < length; i += 8) {
    out->append(hex, 2 * i, 16);
    out->push_back(' ');
  }
  out->append(hex, 2 * i, 2 * (length - i));
  out->push_back(' ');
  out->append(alg->name);
  out->push_back('\n');
}

void digest_format_result(std::string *out, std::string_view name, const char *verdict) {
  digest_append_result_name(out, name);
  out->append(verdict);
}
