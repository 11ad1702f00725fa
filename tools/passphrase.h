// The passphrase of keyimport's encrypted keys: from a file or an open
// descriptor named on the command line, or asked for on the controlling
// terminal with echo off.  It is read once per run and kept only in its
// record, which kestrin_wipe clears.
#ifndef TOOLS_PASSPHRASE_H
#define TOOLS_PASSPHRASE_H

#include <cstddef>
#include <cstdint>

// The longest passphrase read, in bytes (as openssl and OpenSSH take).
constexpr size_t passphrase_max = 1024;

struct passphrase {
  uint8_t text[passphrase_max];
  size_t length;
  bool have;          // text holds the passphrase
  bool asked;         // the terminal was tried (once per run)
  bool nothing_read;  // the last source read ended before its first byte
  const char *file;   // the file that gave it, or null
  int fd;             // the descriptor that gave it, or -1
};

// An empty record: no passphrase yet.  The record is locked in memory
// where the limit allows.
void passphrase_init(passphrase *p);

// Reads the first line of the file `path` (without its line end, LF or
// CR LF).  Returns 1, or 0 with a message.  A file without a single byte
// (empty, /dev/null) gives no passphrase: passphrase_get refuses it.  An
// empty first line is the empty passphrase.
int passphrase_from_file(passphrase *p, const char *path);

// The same from the open descriptor `fd`, read byte by byte so that nothing
// after the line is taken from it; a terminal is read with echo off, as at
// the prompt.  An end of input at once is refused as for a file.
int passphrase_from_fd(passphrase *p, int fd);

// Makes sure the record holds the passphrase for the input `name` (a file
// name or "standard input"): unless a file or descriptor gave it, it is
// asked for on the controlling terminal, the first time only.  While echo
// is off, a stop gives the terminal back until the program continues and
// asks again, and an ending signal restores it first.  Returns 1, or 0
// with a message when there is no terminal, reading fails, or the file or
// descriptor ended before its first byte ("The passphrase from `FILE' is
// empty.", the descriptor named `descriptor N').
int passphrase_get(passphrase *p, const char *name);

// Wipes the record.
void passphrase_wipe(passphrase *p);

#endif
