// Character input with in-line decoding, and the tokenizer.
#include "input.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base16.h"
#include "misc.h"

namespace {

// Longest run read or decoded in one piece for the body of a verbatim
// string.  The string buffer grows by at most this much ahead of the bytes
// that have actually arrived.
constexpr size_t BULK_CHUNK = 64 * 1024;

// Below this many bytes still wanted, a verbatim string is read character
// by character.
constexpr size_t BULK_MIN = 64;

[[noreturn]] void die_read_error() { die("Read error: %s\n", strerror(errno)); }

// Classes of raw bytes for the runs read in bulk.
enum : uint8_t {
  CLASS_SPACE = 1,    // white space between tokens: TAB, LF, CR, space
  CLASS_QUOTED = 2,   // stands for itself in a quoted string: not '"' or '\\'
  CLASS_COMMENT = 4,  // part of a comment's text: not LF
  CLASS_TOKEN = 8,    // may stand in a bare token
};

struct class_map {
  uint8_t v[256];
};

constexpr class_map make_class_map() {
  class_map m{};
  for (int c = 0; c < 256; c++) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') m.v[c] |= CLASS_SPACE;
    if (c != '"' && c != '\\') m.v[c] |= CLASS_QUOTED;
    if (c != '\n') m.v[c] |= CLASS_COMMENT;
  }
  return m;
}
constexpr class_map base_classes = make_class_map();

// The class of `c`; the token characters come from the shared table.
uint8_t byte_class(uint8_t c) {
  return static_cast<uint8_t>(base_classes.v[c] | (c < 0x80 && sexp_token_chars[c] ? CLASS_TOKEN : 0));
}

// The bytes that the stream holds in its buffer and has not yet delivered,
// for reading in bulk: at least one, read first if the buffer is empty
// (which may wait for input), or none at end of file or on a read error.
// sexp_stream_consume then takes the first `n` of them.  Only the bytes a
// character-wise reading would take are ever consumed, so what the reader
// holds of the input is what the stream would hold anyway.  Where the C
// library gives no access to its buffer, one byte at a time.
size_t sexp_stream_buffered(FILE *f, const uint8_t **p, uint8_t *spare) {
  if (size_t n = stream_read_ahead(f, p)) return n;
  int c = getc_unlocked(f);
  if (c == EOF) return 0;
  // The byte goes back where it came from, in the buffer.
  ungetc(c, f);
  if (size_t n = stream_read_ahead(f, p)) return n;
  *spare = static_cast<uint8_t>(c);
  *p = spare;
  return 1;
}

void sexp_stream_consume(FILE *f, size_t n) { stream_skip_ahead(f, n); }

// Reads one raw byte, never decoded.
void sexp_get_raw_char(sexp_input *input) {
  int c = getc_unlocked(input->f);
  if (c != EOF) {
    input->ctype = SEXP_NORMAL_CHAR;
    input->c = static_cast<uint8_t>(c);
    return;
  }
  if (ferror(input->f)) die_read_error();
  input->ctype = SEXP_EOF_CHAR;
}

// Reads a character that the syntax requires and returns it.
uint8_t sexp_next_char(sexp_input *input) {
  sexp_get_char(input);
  if (input->ctype != SEXP_NORMAL_CHAR) die("Unexpected end of file.\n");
  return input->c;
}

// Makes room for `length` more bytes in `string`.
void sexp_buffer_room(kestrin_buffer *string, size_t length) {
  // Deliberate spelling: "exhasuted" is this message's wording.
  if (!kestrin_buffer_grow(string, length)) die("Virtual memory exhasuted.\n");
}

// Appends the current character to `string`.
void sexp_push_char(sexp_input *input, kestrin_buffer *string) {
  assert(input->ctype == SEXP_NORMAL_CHAR);
  if (string->size >= string->alloc) sexp_buffer_room(string, 1);
  string->contents[string->size++] = input->c;
}

void sexp_input_start_coding(sexp_input *input, const kestrin_armor *coding, uint8_t terminator) {
  assert(!input->coding);
  input->coding = coding;
  coding->decode_init(&input->state);
  input->terminator = terminator;
}

void sexp_input_end_coding(sexp_input *input) {
  assert(input->coding);
  if (!input->coding->decode_final(&input->state)) die("Invalid coded data.\n");
  input->coding = nullptr;
}

// Reads up to `length` raw bytes straight into `string`, in one piece.
// Returns the count appended.  Ends the program as the character-wise
// reading would: on a read error, or at end of file.
size_t sexp_get_raw_block(sexp_input *input, size_t length, kestrin_buffer *string) {
  size_t n = length < BULK_CHUNK ? length : BULK_CHUNK;
  sexp_buffer_room(string, n);
  uint8_t *p = string->contents + string->size;
  size_t got = fread_unlocked(p, 1, n, input->f);
  string->size += got;
  if (got) input->c = p[got - 1];
  if (got < n) {
    if (ferror(input->f)) die_read_error();
    input->ctype = SEXP_EOF_CHAR;
    die("Unexpected end of file.\n");
  }
  return got;
}

// Reads the base64 text of the next bytes of a verbatim string inside a
// transport block straight into `string` and decodes it there.  Returns the
// count of bytes appended, at most `length`.
//
// Each base64 character carries 6 bits and the decoder holds at most 6
// bits back between characters.  So n = ceil((4 * length - 3) / 3)
// characters give at most `length` bytes (6 + 6n < 8 * (length + 1)), and
// n - 1 of them give fewer (6n < 8 * length).  Reading n characters thus
// consumes nothing after the string in well-formed input, and a terminator
// among them always comes too early.  Errors are reported in the order in
// which the character-wise reading would meet them.
size_t sexp_get_base64_block(sexp_input *input, size_t length, kestrin_buffer *string) {
  size_t n = (4 * length - 3 + 2) / 3;
  if (n > BULK_CHUNK) n = BULK_CHUNK;
  sexp_buffer_room(string, n);
  uint8_t *p = string->contents + string->size;
  size_t got = fread_unlocked(p, 1, n, input->f);
  auto *end = static_cast<uint8_t *>(memchr(p, input->terminator, got));
  size_t text = end ? static_cast<size_t>(end - p) : got;
  // In place: the decoder reads each character before it writes a byte,
  // and writes at most one byte per character.
  size_t done = text;
  if (!input->coding->decode_update(&input->state, &done, p, text, reinterpret_cast<const char *>(p)))
    die("Invalid coded data.\n");
  assert(done <= length);
  string->size += done;
  if (done) input->c = p[done - 1];
  if (end) {
    input->ctype = SEXP_END_CHAR;
    input->c = input->terminator;
    die("Unexpected end of file.\n");
  }
  if (got < n) {
    if (ferror(input->f)) die_read_error();
    die("Unexpected end of file in coded data.\n");
  }
  return done;
}

// Appends exactly `length` required characters to `string`, whatever their
// values.
void sexp_get_verbatim(sexp_input *input, size_t length, kestrin_buffer *string) {
  while (length) {
    if (length >= BULK_MIN) {
      if (!input->coding) {
        length -= sexp_get_raw_block(input, length, string);
        continue;
      }
      if (input->coding == &kestrin_base64) {
        length -= sexp_get_base64_block(input, length, string);
        continue;
      }
    }
    sexp_next_char(input);
    sexp_push_char(input, string);
    length--;
  }
}

// Appends the decoded bytes of the active coded run, up to its terminator,
// to `string`, and leaves the terminator current (SEXP_END_CHAR).  The raw
// text is decoded in pieces straight from the stream's buffer.  The
// messages are those of the character-wise reading, in the same order:
// whatever precedes a read error or the end of file is decoded first.
void sexp_get_coded_run(sexp_input *input, kestrin_buffer *string) {
  for (;;) {
    const uint8_t *p;
    uint8_t spare;
    size_t n = sexp_stream_buffered(input->f, &p, &spare);
    if (!n) {
      if (ferror(input->f)) die_read_error();
      input->ctype = SEXP_EOF_CHAR;
      die("Unexpected end of file in coded data.\n");
    }
    if (n > BULK_CHUNK) n = BULK_CHUNK;
    const auto *end = static_cast<const uint8_t *>(memchr(p, input->terminator, n));
    size_t text = end ? static_cast<size_t>(end - p) : n;
    size_t done = input->coding->decode_length(text);
    sexp_buffer_room(string, done);
    uint8_t *dst = string->contents + string->size;
    int ok = input->coding->decode_update(&input->state, &done, dst, text, reinterpret_cast<const char *>(p));
    string->size += done;
    if (done) input->c = dst[done - 1];
    if (!ok) die("Invalid coded data.\n");
    sexp_stream_consume(input->f, end ? text + 1 : text);
    if (end) {
      input->ctype = SEXP_END_CHAR;
      input->c = input->terminator;
      return;
    }
  }
}

// Appends to `string` (unless it is null) the bytes ahead in the stream as
// long as they are of class `cls`, taken straight from the stream's buffer.
// The first byte of another class stays unread.  No coded run may be
// active.
void sexp_take_run(sexp_input *input, uint8_t cls, kestrin_buffer *string) {
  assert(!input->coding);
  for (;;) {
    const uint8_t *p;
    uint8_t spare;
    size_t n = sexp_stream_buffered(input->f, &p, &spare);
    if (!n) return;
    size_t k = 0;
    while (k < n && (byte_class(p[k]) & cls)) k++;
    if (string && k) {
      sexp_buffer_room(string, k);
      memcpy(string->contents + string->size, p, k);
      string->size += k;
    }
    sexp_stream_consume(input->f, k);
    if (k < n) return;
  }
}

// The same, and then the next character is read: the first of another
// class, or the end of input.
void sexp_get_run(sexp_input *input, uint8_t cls, kestrin_buffer *string) {
  sexp_take_run(input, cls, string);
  sexp_get_raw_char(input);
}

// Reads one character of a quoted string, escapes resolved.  Returns 1 with
// the character in `c`, or 0 when the closing double quote was read.
int sexp_get_quoted_char(sexp_input *input) {
  sexp_next_char(input);
  for (;;) {
    if (input->c == '"') return 0;
    if (input->c != '\\') return 1;
    switch (sexp_next_char(input)) {
      case 'b':
        input->c = '\b';
        return 1;
      case 't':
        input->c = '\t';
        return 1;
      case 'n':
        input->c = '\n';
        return 1;
      case 'f':
        input->c = '\f';
        return 1;
      case 'r':
        input->c = '\r';
        return 1;
      case '\n':
        // A line continuation swallows LF, LF CR, CR or CR LF; the character
        // after it is looked at afresh.
        if (sexp_next_char(input) == '\r') sexp_next_char(input);
        continue;
      case '\r':
        if (sexp_next_char(input) == '\n') sexp_next_char(input);
        continue;
      case 'o':
        die("Octal escape in quoted string not supported.\n");
      case 'x': {
        // Exactly two hexadecimal digits, either case.
        int high = kestrin_base16_digit_value(sexp_next_char(input));
        if (high < 0) die("Invalid hexadecimal escape in quoted string.\n");
        int low = kestrin_base16_digit_value(sexp_next_char(input));
        if (low < 0) die("Invalid hexadecimal escape in quoted string.\n");
        input->c = static_cast<uint8_t>(high << 4 | low);
        return 1;
      }
      default:
        // The backslash itself, a double quote, or any other byte stands for
        // itself.
        return 1;
    }
  }
}

// A string with a decimal length prefix; the current character is its first
// digit.
void sexp_get_string_length(sexp_input *input, sexp_mode mode, kestrin_buffer *string) {
  kestrin_buffer_reset(string);
  assert(static_cast<unsigned>(input->c - '0') < 10);
  uint64_t length = input->c - '0';
  if (length == 0) {
    sexp_next_char(input);
  } else {
    for (;;) {
      uint8_t c = sexp_next_char(input);
      if (c < '0' || c > '9') break;
      length = length * 10 + (c - '0');
      if (length > UINT32_MAX) die("String length too large.\n");
    }
  }

  switch (input->c) {
    case ':':
      sexp_get_verbatim(input, length, string);
      break;

    case '"':
      if (mode != SEXP_ADVANCED) die("Encountered quoted string in canonical mode.\n");
      for (; length; length--) {
        if (!sexp_get_quoted_char(input)) die("Unexpected end of string.\n");
        sexp_push_char(input, string);
      }
      if (sexp_get_quoted_char(input)) die("Quoted string longer than expected.\n");
      break;

    case '#':
    case '|':
      // Inside a transport block the block's own base64 run is active, and
      // runs do not nest.
      if (input->coding) die("Length-prefixed hex or base64 string in transport encoded data.\n");
      sexp_input_start_coding(input, input->c == '#' ? &kestrin_base16 : &kestrin_base64, input->c);
      for (; length; length--) {
        sexp_next_char(input);
        sexp_push_char(input, string);
      }
      sexp_get_char(input);
      if (input->ctype != SEXP_END_CHAR) die("Coded string too long.\n");
      sexp_input_end_coding(input);
      break;

    default:
      die("Invalid string.\n");
  }
  sexp_get_char(input);
}

// A bare token; the current character is its first.
void sexp_get_token_string(sexp_input *input, kestrin_buffer *string) {
  if (input->c >= 0x80 || !sexp_token_chars[input->c]) die("Invalid token.\n");
  assert(!input->coding);
  sexp_push_char(input, string);
  sexp_get_run(input, CLASS_TOKEN, string);
}

// A string of the advanced syntax without a length prefix: quoted, hex,
// base64 or a bare token.
void sexp_get_string(sexp_input *input, kestrin_buffer *string) {
  kestrin_buffer_reset(string);
  switch (input->c) {
    case '"':
      // The plain runs in bulk; escapes and the closing quote character by
      // character.
      for (;;) {
        sexp_take_run(input, CLASS_QUOTED, string);
        if (!sexp_get_quoted_char(input)) break;
        sexp_push_char(input, string);
      }
      break;
    case '#':
    case '|':
      sexp_input_start_coding(input, input->c == '#' ? &kestrin_base16 : &kestrin_base64, input->c);
      sexp_get_coded_run(input, string);
      sexp_input_end_coding(input);
      break;
    default:
      sexp_get_token_string(input, string);
      return;
  }
  sexp_get_char(input);
}

// A comment: the ";" and the rest of the line, without the LF, read raw.
void sexp_get_comment(sexp_input *input, kestrin_buffer *string) {
  kestrin_buffer_reset(string);
  sexp_push_char(input, string);
  // The rest of the line; its line feed (or the end of input) becomes
  // current.
  sexp_get_run(input, CLASS_COMMENT, string);
}

}  // namespace

void sexp_input_init(sexp_input *input, FILE *f) {
  input->f = f;
  input->coding = nullptr;
}

void sexp_get_char(sexp_input *input) {
  if (!input->coding) {
    sexp_get_raw_char(input);
    return;
  }
  for (;;) {
    sexp_get_raw_char(input);
    if (input->ctype == SEXP_EOF_CHAR) die("Unexpected end of file in coded data.\n");
    if (input->c == input->terminator) {
      input->ctype = SEXP_END_CHAR;
      return;
    }
    size_t done = 1;
    if (!input->coding->decode_update(&input->state, &done, &input->c, 1,
                                      reinterpret_cast<const char *>(&input->c)))
      die("Invalid coded data.\n");
    if (done) return;
  }
}

void sexp_get_token(sexp_input *input, sexp_mode mode, kestrin_buffer *string) {
  for (;;) {
    if (input->ctype == SEXP_EOF_CHAR) {
      input->token = SEXP_EOF;
      return;
    }
    if (input->ctype == SEXP_END_CHAR) {
      input->token = SEXP_CODING_END;
      sexp_input_end_coding(input);
      sexp_get_char(input);
      return;
    }
    switch (input->c) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        if (mode == SEXP_CANONICAL) die("Whitespace encountered in canonical mode.\n");
        if (input->coding) {
          sexp_get_char(input);
        } else {
          sexp_get_run(input, CLASS_SPACE, nullptr);
        }
        continue;
      case '(':
        input->token = SEXP_LIST_START;
        break;
      case ')':
        input->token = SEXP_LIST_END;
        break;
      case '[':
        input->token = SEXP_DISPLAY_START;
        break;
      case ']':
        input->token = SEXP_DISPLAY_END;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        sexp_get_string_length(input, mode, string);
        input->token = SEXP_STRING;
        return;
      case ';':
        if (mode == SEXP_CANONICAL) die("Comment encountered in canonical mode.\n");
        sexp_get_comment(input, string);
        input->token = SEXP_COMMENT;
        return;
      case '{':
        if (mode == SEXP_CANONICAL) die("Unexpected transport data in canonical mode.\n");
        sexp_input_start_coding(input, &kestrin_base64, '}');
        input->token = SEXP_TRANSPORT_START;
        break;
      default:
        if (mode != SEXP_ADVANCED) die("Encountered advanced string in canonical mode.\n");
        sexp_get_string(input, string);
        input->token = SEXP_STRING;
        return;
    }
    // Single-character tokens: the character after them becomes current.
    sexp_get_char(input);
    return;
  }
}
