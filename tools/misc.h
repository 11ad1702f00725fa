// Reporting and allocation helpers shared by symtrans, keyimport and
// kestrin-digest, and the table of S-expression token characters.
#ifndef TOOLS_MISC_H
#define TOOLS_MISC_H

#include <cstddef>

// Formats onto standard error, adding nothing, and exits with status 1.
[[noreturn]] void die(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats onto standard error, adding nothing, and returns.
void werror(const char *format, ...) __attribute__((format(printf, 1, 2)));

// malloc that never returns null: on exhausted memory it prints
// "Virtual memory exhausted.\n" on standard error and aborts.
void *xalloc(size_t size);

// 1 for the characters that may stand in a token, 0 for the rest; indexed
// by a 7-bit code (callers test the high bit first).
extern const char sexp_token_chars[0x80];

#endif
