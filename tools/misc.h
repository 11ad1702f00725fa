// Reporting and allocation helpers shared by symtrans, keyimport and
// kestrin-digest, and the table of S-expression token characters.
#ifndef TOOLS_MISC_H
#define TOOLS_MISC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// Formats onto standard error, adding nothing, and exits with status 1.
[[noreturn]] void die(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats onto standard error, adding nothing, and returns.
void werror(const char *format, ...) __attribute__((format(printf, 1, 2)));

// malloc that never returns null: on exhausted memory it prints
// "Virtual memory exhausted.\n" on standard error and aborts.
void *xalloc(size_t size);

// Writes all `n` bytes at `data` to the file descriptor, going on after
// short writes and interrupted calls.  Returns true when all were written,
// false (errno set) when a write failed or wrote nothing.
bool write_all(int fd, const void *data, size_t n);

// The bytes that the stream has read ahead and not yet handed out, for
// reading in bulk (without reading more); none where the C library does not
// show its buffer.  (Inline: the S-expression reader asks once a token.)
inline size_t stream_read_ahead(FILE *f, const uint8_t **p) {
#if defined(__GLIBC__)
  // glibc's read pointers, as gnulib's freadptr reads them.
  *p = reinterpret_cast<const uint8_t *>(f->_IO_read_ptr);
  return static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
#else
  (void)f;
  *p = nullptr;
  return 0;
#endif
}

// Takes `n` bytes from the stream: the first n that stream_read_ahead
// showed, or, where it shows none, n bytes read one at a time.
inline void stream_skip_ahead(FILE *f, size_t n) {
#if defined(__GLIBC__)
  f->_IO_read_ptr += n;
#else
  while (n--) getc_unlocked(f);
#endif
}

// The length of the line of `length` bytes at `line` without its trailing
// white space: space, TAB, and the line ends LF, VT, FF and CR.
size_t trim_line_end(size_t length, const uint8_t *line);

// Text from an input file (a PEM marker, a key type or cipher name, an
// OID) made fit to stand in a message: at most quoted_text_octets octets of
// it, "..." after them when there were more; bytes outside printable ASCII
// written as \xHH (lower-case hex) and the backslash as \\, so that no
// escape sequence reaches the terminal and every escape reads one way.
constexpr size_t quoted_text_octets = 64;
struct quoted_text {
  char text[quoted_text_octets * 4 + 4];  // every octet as \xHH, "...", the zero
};

// `text` as a message quotes it; its `text` lives to the end of the full
// expression, as in werror("... `%s'.\n", quote_text(name).text).
quoted_text quote_text(std::string_view text);

// 1 for the characters that may stand in a token, 0 for the rest; indexed
// by a 7-bit code (callers test the high bit first).
extern const char sexp_token_chars[0x80];

#endif
