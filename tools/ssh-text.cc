#include "ssh-text.h"

#include <cstring>

#include "base64.h"
#include "misc.h"

namespace {

constexpr std::string_view type_prefixes[] = {"ssh-", "ecdsa-sha2-", "sk-", "x509v3-"};
constexpr std::string_view ssh2_begin = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr std::string_view ssh2_end = "---- END SSH2 PUBLIC KEY ----";

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

bool is_base64_char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The end of the word that starts at `k`: at an unquoted space or tab.
size_t word_end(size_t length, const uint8_t *line, size_t k) {
  bool quoted = false;
  for (; k < length; k++) {
    if (quoted && line[k] == '\\' && k + 1 < length) {
      k++;
    } else if (line[k] == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[k])) {
      break;
    }
  }
  return k;
}

// Decodes the base64 word of `length` bytes at `word` in place.  Returns
// -1, with the word untouched, when a byte of it is no base64 character;
// otherwise the word is overwritten and the result is 1 when it decoded
// completely (`length` then holds the decoded size), 0 when it did not.
int decode_word(uint8_t *word, size_t *length) {
  for (size_t k = 0; k < *length; k++)
    if (!is_base64_char(word[k])) return -1;
  return kestrin_base64_decode_in_place(length, word);
}

bool same_line(size_t length, const uint8_t *line, std::string_view pattern) {
  return trim_line_end(length, line) == pattern.size() && memcmp(line, pattern.data(), pattern.size()) == 0;
}

}  // namespace

bool is_ssh_type_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (c <= ' ' || c >= 0x7f || c == ',') return false;
  for (auto prefix : type_prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

int find_ssh_key_line(size_t length, uint8_t *line, size_t *type_start, size_t *type_length,
                      size_t *blob_start, size_t *blob_length) {
  length = trim_line_end(length, line);
  // The words: [start, end) each, the previous one kept.
  size_t prev_start = 0, prev_end = 0;
  bool have_prev = false, first = true;
  for (size_t k = 0; k < length;) {
    if (is_blank(line[k])) {
      k++;
      continue;
    }
    size_t end = word_end(length, line, k);
    if (first && line[k] == '#') return 0;
    first = false;
    std::string_view prev(reinterpret_cast<const char *>(line + prev_start), prev_end - prev_start);
    bool touched = false;
    if (have_prev && is_ssh_type_name(prev)) {
      size_t decoded = end - k;
      int result = decode_word(line + k, &decoded);
      touched = result >= 0;
      if (result == 1) {
        // The blob starts with the string of the type name.
        size_t n = prev.size();
        if (decoded >= 4 + n && line[k] == 0 && line[k + 1] == 0 && line[k + 2] == n >> 8 &&
            line[k + 3] == (n & 0xff) && memcmp(line + k + 4, prev.data(), n) == 0) {
          line[prev_end] = 0;
          *type_start = prev_start;
          *type_length = n;
          *blob_start = k;
          *blob_length = decoded;
          return 1;
        }
      }
    }
    prev_start = k;
    prev_end = end;
    // A word that went through the decoder (all base64, hence no type name,
    // and now overwritten) cannot start the next pair.
    have_prev = !touched;
    k = end;
  }
  return 0;
}

int match_ssh2_start(size_t length, const uint8_t *line) { return same_line(length, line, ssh2_begin); }

int match_ssh2_end(size_t length, const uint8_t *line) { return same_line(length, line, ssh2_end); }

int ssh2_header_line(size_t length, const uint8_t *line, bool continued) {
  length = trim_line_end(length, line);
  if (!continued && !memchr(line, ':', length)) return 0;
  return length > 0 && line[length - 1] == '\\' ? 2 : 1;
}
