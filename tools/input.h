// Character input and tokenizer of the S-expression reader.
//
// The reader holds one character of lookahead and can decode a coded run
// (hex, base64) in line, up to a terminating raw byte.  The tokenizer turns
// the characters into tokens of the canonical or the advanced syntax.
#ifndef TOOLS_INPUT_H
#define TOOLS_INPUT_H

#include <cstdint>
#include <cstdio>

#include "base16.h"
#include "base64.h"
#include "buffer.h"
#include "kestrin-meta.h"

// The S-expression syntaxes.
enum sexp_mode {
  SEXP_CANONICAL = 0,
  SEXP_ADVANCED = 1,
  SEXP_TRANSPORT = 2,
};

// Token kinds.  The tokenizer produces every kind but SEXP_DISPLAY; the
// parser delivers strings, hinted strings, comments, list starts and ends
// and the end of input.
enum sexp_token {
  SEXP_STRING = 0,
  SEXP_DISPLAY = 1,
  SEXP_COMMENT = 2,
  SEXP_LIST_START = 3,
  SEXP_LIST_END = 4,
  SEXP_EOF = 5,
  SEXP_DISPLAY_START = 6,
  SEXP_DISPLAY_END = 7,
  SEXP_TRANSPORT_START = 8,
  SEXP_CODING_END = 9,
};

// Class of the reader's current character.
enum sexp_char_type {
  SEXP_NORMAL_CHAR = 0,  // c holds a raw byte, or a decoded one in a coded run
  SEXP_EOF_CHAR = 1,     // end of file; c keeps the previous character
  SEXP_END_CHAR = 2,     // the raw terminator of the active coded run
};

// The working state of a text coding, encoder or decoder, whichever armor
// it is: the reader and the writer hand its address to the armor.
union sexp_coding_state {
  base64_encode_ctx base64_encode;
  base64_decode_ctx base64;
  base16_decode_ctx hex;
};

// What follows the bytes that a transport block has decoded ahead.
enum sexp_ahead_stop : uint8_t {
  SEXP_AHEAD_MORE = 0,     // raw text still unread
  SEXP_AHEAD_END = 1,      // the terminator, already taken from the stream
  SEXP_AHEAD_INVALID = 2,  // a byte that the decoder refused
};

struct sexp_input {
  FILE *f;  // not owned
  sexp_char_type ctype;
  uint8_t c;
  const kestrin_armor *coding;  // decoder of the active coded run, or null
  sexp_coding_state state;
  uint8_t terminator;  // raw byte that ends the active coded run
  sexp_token token;    // kind of the token last read
  // The bytes of a transport block decoded ahead of the current character,
  // in bulk from the stream's buffer: ahead[ahead_at, ahead_end), then
  // what ahead_stop says.  Delivered as the character-wise decoding would
  // deliver them, errors in their place.
  uint16_t ahead_at, ahead_end;
  sexp_ahead_stop ahead_stop;
  uint8_t ahead[4096];
};

// Sets up a reader on `f`; reads nothing.
void sexp_input_init(sexp_input *input, FILE *f);

// Reads the next character into `c` and `ctype`, through the decoder while a
// coded run is active.  Stops the program on read errors and bad coded data.
void sexp_get_char(sexp_input *input);

// Reads one token in `mode` (SEXP_CANONICAL or SEXP_ADVANCED) and sets
// `token`; a string's bytes or a comment's text go to `string`, which is
// emptied first.  The character after the token is current on return.
// Stops the program on malformed input.
void sexp_get_token(sexp_input *input, sexp_mode mode, kestrin_buffer *string);

// A bit for each of the 16 bytes at `p`: in `*token` those that may stand
// in a bare token (sexp_token_chars), in `*plain` those that stand for
// themselves in a quoted string (printable ASCII but double quote and
// backslash).  Returns 1, or 0 with nothing set where the processor's
// vector scans are not used (other processors, KESTRIN_PORTABLE).
int sexp_byte_forms16(const uint8_t *p, unsigned *token, unsigned *plain);

// Lists and their nesting as sexp_scan_canonical counts them: the parser's
// level (1 at the top), the deepest nesting a new list may reach (a list
// opened at level L nests L deep), and the lists open within the item.
struct sexp_run_count {
  unsigned level;
  unsigned max_depth;
  unsigned open;
};

// The longest run of whole canonical tokens that starts at the current
// character and lies in the stream's buffer with the character after it:
// verbatim strings with a length and parentheses, nesting no deeper than
// `count` allows, up to and including the parenthesis that closes the
// item's last open list.  Outside coded runs only; the run is at most
// `limit` bytes.  The run is the current character and the first
// `length - 1` bytes at `*rest`; it returns that `length` (0 for no
// token: another kind, one cut by the buffer's edge, or malformed
// input, left for sexp_get_token) with `count` brought past the run.
// Nothing is read: sexp_take_run_ahead takes the run.
size_t sexp_scan_canonical(const sexp_input *input, size_t limit, sexp_run_count *count, const uint8_t **rest);

// Takes the `length` bytes of a run that sexp_scan_canonical found; the
// character after them becomes current.
void sexp_take_run_ahead(sexp_input *input, size_t length);

// The advanced-syntax counterpart of sexp_scan_canonical: converts the
// longest run of tokens that starts at the current character and lies in
// the stream's buffer with the character after it into their canonical
// form at `out` (`room` bytes), and returns its size.  The run holds white
// space, parentheses (nesting as `count` allows, up to the parenthesis
// that closes the item's last open list), bare tokens, quoted strings
// without escapes, and hex and base64 strings without a length; it stops
// before anything else, before a token cut by the buffer's edge or one
// that does not fit into `out`, and before malformed input, all left for
// sexp_get_token.  Outside coded runs only.  `*taken` receives the count
// for sexp_take_run_ahead (0 for none), and `count` is brought past the
// run.  Nothing is read.
size_t sexp_convert_advanced(const sexp_input *input, uint8_t *out, size_t room, sexp_run_count *count,
                             size_t *taken);

#endif
