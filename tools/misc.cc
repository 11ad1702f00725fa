/*
 * Reports errors, allocates, writes to descriptors and tidies text for the command-line tools. The
 * functions share no state and do not call one another; die and xalloc end the process on failure,
 * while write_all leaves that to its caller.
 */
#include "misc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void die(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  // exit runs the atexit handlers, among them the one with which keyimport wipes its buffers.
  exit(EXIT_FAILURE);
}

void werror(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void *xalloc(size_t size) {
  void *p = malloc(size);
  if (!p) {
    fputs("Virtual memory exhausted.\n", stderr);
    abort();
  }
  return p;
}

bool write_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // An interrupted call wrote nothing, so p and n still describe the rest.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// 1 for * + - . / 0-9 : = A-Z _ a-z, 0 for everything else.
const char sexp_token_chars[0x80] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1,  // 20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0,  // 30
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  // 50
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // 70
};

quoted_text quote_text(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  quoted_text q;
  char *out = q.text;
  size_t n = text.size() < quoted_text_octets ? text.size() : quoted_text_octets;
  for (size_t k = 0; k < n; k++) {
    // Unsigned, as a negative char would index hex out of bounds; byte 0x1b becomes \x1b.
    auto c = static_cast<unsigned char>(text[k]);
    if (c == '\\') {
      *out++ = '\\';
      *out++ = '\\';
    } else if (c >= 0x20 && c < 0x7f) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = hex[c >> 4];
      *out++ = hex[c & 15];
    }
  }
  // At worst 64 * 4 + 3 characters and the zero, 260 bytes, exactly fill q.text.
  if (text.size() > n) out = std::copy_n("...", 3, out);
  *out = 0;
  return q;
}

// For "ab \r\n", length 5 becomes 2; an all-blank line gives 0, length being tested before the
// byte is read.
size_t trim_line_end(size_t length, const uint8_t *line) {
  auto blank = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (length > 0 && blank(line[length - 1])) length--;
  return length;
}
