// The S-expression writer.
#include "output.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base16.h"
#include "byte-order.h"
#include "cpu-x86.h"
#include "misc.h"

#if KESTRIN_X86_64
#include <immintrin.h>
#endif


namespace {

// The letter written after a backslash for a control character in a quoted
// string, or 0 where it has none.
constexpr char escape_names[0x20] = {
    0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0,
};

// Bytes handed to the encoder in one piece by sexp_put_data; the armors
// give at most two characters per byte.
constexpr size_t CODE_CHUNK = 3 * 1024;

// Coded lines of a long string go to the stream in pieces of this size, as
// large as the stream's buffer.
constexpr size_t GATHER_SIZE = 64 * 1024;

// Strings up to this length are assembled in their written form and
// handed on in one piece.
constexpr size_t SHORT_PIECE = 256;

// The gather for a short piece: room for its coded characters and their
// line breaks.
constexpr size_t SHORT_GATHER = 1024;

// The longest decimal length, and its colon.
constexpr size_t MAX_PREFIX = 21;

// Strings up to this length are written in one fixed-size copy, and their
// length and colon in one of SHORT_PREFIX bytes.
constexpr size_t SHORT_ATOM = 16;
constexpr size_t SHORT_PREFIX = 4;

// The longest digest of the library's hashes (SHA-512, BLAKE2b-512).
constexpr size_t MAX_DIGEST = 64;

// Lines of coded text are built with copies of this fixed size, of which
// only the bytes wanted are kept: the source must have that many bytes
// readable, and the gather that much room.
constexpr size_t SHORT_COPY = 64;

// A line feed and indentation are written from here.
constexpr std::array<char, 1 + 2 * SHORT_COPY> line_start = [] {
  std::array<char, 1 + 2 * SHORT_COPY> a{};
  a[0] = '\n';
  for (size_t i = 1; i < a.size(); i++) a[i] = ' ';
  return a;
}();

// Puts a line feed and `indent` spaces at `out`, in copies of SHORT_COPY
// spaces of which the last is cut short (`indent` + 1 + SHORT_COPY bytes
// of room); returns the end of the indentation.
inline uint8_t *sexp_fill_line(uint8_t *out, unsigned indent) {
  out[0] = '\n';
  for (uint8_t *p = out + 1, *end = out + 1 + indent;; p += SHORT_COPY) {
    memset(p, ' ', SHORT_COPY);
    if (end - p <= static_cast<ptrdiff_t>(SHORT_COPY)) return end;
  }
}

[[noreturn]] void die_write_failed() { die("Write failed: %s\n", strerror(errno)); }

// Room for `n` bytes in the stream's buffer, for writing straight there
// (sexp_stream_commit then says how far): the address of that room, or null
// where the buffer has less (a line-buffered or unbuffered stream never has
// any; neither has a C library that does not show its buffer).  The stream
// then takes the bytes as its own byte output would have.
uint8_t *sexp_stream_room(FILE *f, size_t n) {
#if defined(__GLIBC__)
  // A line-buffered stream keeps its write end at the start of its line,
  // behind the write pointer: no room.
  ptrdiff_t room = f->_IO_write_end - f->_IO_write_ptr;
  if (room > 0 && static_cast<size_t>(room) >= n) return reinterpret_cast<uint8_t *>(f->_IO_write_ptr);
#else
  (void)f;
  (void)n;
#endif
  return nullptr;
}

void sexp_stream_commit(FILE *f, uint8_t *end) {
#if defined(__GLIBC__)
  f->_IO_write_ptr = reinterpret_cast<char *>(end);
#else
  (void)f;
  (void)end;
#endif
}

// Writes `length` bytes to the stream: one copy into its buffer where
// they fit, else through the stream's own writing.
void sexp_stream_write(FILE *f, size_t length, const void *data) {
  if (uint8_t *room = sexp_stream_room(f, length)) {
    memcpy(room, data, length);
    sexp_stream_commit(f, room + length);
  } else if (fwrite_unlocked(data, 1, length, f) != length) {
    die_write_failed();
  }
}

// Bytes on their way to the stream, gathered in the caller's buffer so
// that they go out in large pieces.  Nothing is gathered across calls of
// the writer's operations.
struct sexp_gather {
  FILE *f;
  char *data;
  size_t size;
  size_t used;
};

void sexp_gather_flush(sexp_gather *g) {
  if (g->used) sexp_stream_write(g->f, g->used, g->data);
  g->used = 0;
}

void sexp_gather_put(sexp_gather *g, size_t length, const char *p) {
  if (length <= g->size - g->used) {
    memcpy(g->data + g->used, p, length);
    g->used += length;
    return;
  }
  while (length) {
    if (g->used == g->size) sexp_gather_flush(g);
    size_t n = length < g->size - g->used ? length : g->size - g->used;
    memcpy(g->data + g->used, p, n);
    g->used += n;
    p += n;
    length -= n;
  }
}

// Hands the staged bytes to the hash.
void sexp_hash_flush(sexp_output *output) {
  if (output->hash_pending) output->hash->update(output->ctx, output->hash_pending, output->hash_stage);
  output->hash_pending = 0;
}

// Passes `length` bytes into the hash, through the stage: the hash sees
// the same bytes in the same order, in larger pieces.
void sexp_hash_data(sexp_output *output, size_t length, const uint8_t *data) {
  if (length <= sizeof output->hash_stage - output->hash_pending) {
    memcpy(output->hash_stage + output->hash_pending, data, length);
    output->hash_pending += length;
    return;
  }
  sexp_hash_flush(output);
  if (length < sizeof output->hash_stage) {
    memcpy(output->hash_stage, data, length);
    output->hash_pending = length;
  } else {
    output->hash->update(output->ctx, length, data);
  }
}

// The line state.  `length` bytes other than a line break went to the
// stream: the column moves on and the line is no longer fresh.
void sexp_advance(sexp_output *output, size_t length) {
  output->pos += static_cast<unsigned>(length);
  output->soft_newline = 0;
}

// A line break: a line feed and `indent` spaces into `g`, and the column
// becomes `indent`; or nothing at all when a soft newline absorbs it.
void sexp_break_line(sexp_output *output, sexp_gather *g, unsigned indent) {
  if (output->soft_newline) {
    output->soft_newline = 0;
    return;
  }
  if (indent < SHORT_COPY && g->size - g->used >= SHORT_COPY) {
    memcpy(g->data + g->used, line_start.data(), SHORT_COPY);
    g->used += 1 + indent;
    output->pos = indent;
    return;
  }
  size_t first = indent < line_start.size() - 1 ? indent : line_start.size() - 1;
  sexp_gather_put(g, 1 + first, line_start.data());
  for (size_t left = indent - first; left;) {
    size_t n = left < line_start.size() - 1 ? left : line_start.size() - 1;
    sexp_gather_put(g, n, line_start.data() + 1);
    left -= n;
  }
  output->pos = indent;
}

// Writes one byte to the stream.
void sexp_put_raw_char(sexp_output *output, uint8_t c) {
  if (putc_unlocked(c, output->f) == EOF) die_write_failed();
  sexp_advance(output, 1);
}

// Writes `length` bytes to the stream, as sexp_put_raw_char for each.
void sexp_put_raw_data(sexp_output *output, size_t length, const void *data) {
  if (!length) return;
  sexp_stream_write(output->f, length, data);
  sexp_advance(output, length);
}

// The column from which a coded character goes on a new line, or 0 when
// coded text is never broken.  A line carries coded characters up to
// line_width - 1, and at least 10 of them after the indentation.
uint64_t sexp_break_column(const sexp_output *output) {
  if (!output->line_width) return 0;
  uint64_t least = uint64_t{output->coding_indent} + 10;
  return output->line_width > least ? output->line_width : least;
}

// Writes characters produced by the encoder into `g`, each after the
// line-break check: a break comes before a coded character once the column
// has reached the break column.  SHORT_COPY bytes after the last character
// must be readable.
void sexp_put_coded(sexp_output *output, sexp_gather *g, size_t length, const char *encoded) {
  uint64_t limit = sexp_break_column(output);
  if (!limit) {
    sexp_gather_put(g, length, encoded);
    sexp_advance(output, length);
    return;
  }
  unsigned indent = output->coding_indent;
  while (length) {
    // Room for a line break and a short line.
    if (g->size - g->used < 2 * SHORT_COPY) sexp_gather_flush(g);
    if (output->pos >= limit && !output->soft_newline && indent < SHORT_COPY && limit - indent <= SHORT_COPY) {
      // Whole lines that begin with a break, each in two fixed-size copies;
      // every one ends at the break column.
      size_t w = static_cast<size_t>(limit - indent);
      char *q = g->data + g->used, *end = g->data + g->size - 3 * SHORT_COPY;
      for (; length > w && q <= end; encoded += w, length -= w) {
        memcpy(q, line_start.data(), SHORT_COPY);
        q += 1 + indent;
        memcpy(q, encoded, SHORT_COPY);
        q += w;
      }
      g->used = static_cast<size_t>(q - g->data);
      output->pos = static_cast<unsigned>(limit);
      if (g->size - g->used < 2 * SHORT_COPY) sexp_gather_flush(g);
    }
    if (output->pos >= limit) sexp_break_line(output, g, indent);
    // After an absorbed break one character goes on the old line, and the
    // next one breaks.
    size_t room = output->pos < limit ? limit - output->pos : 1;
    size_t n = length < room ? length : room;
    if (n <= SHORT_COPY && g->size - g->used >= SHORT_COPY) {
      memcpy(g->data + g->used, encoded, SHORT_COPY);
      g->used += n;
    } else {
      sexp_gather_put(g, n, encoded);
    }
    sexp_advance(output, n);
    encoded += n;
    length -= n;
  }
}

// sexp_put_encoded through a gather, with the line-break checks; a short
// piece (a byte, an atom) needs only a small one.
[[gnu::noinline]] void sexp_put_encoded_gathered(sexp_output *output, size_t length, const uint8_t *data) {
  if (length <= SHORT_PIECE) {
    char encoded[2 * SHORT_PIECE + SHORT_COPY];
    size_t done = output->coding->encode_update(&output->state, encoded, length, data);
    assert(done <= 2 * SHORT_PIECE);
    // The last character stands below the break column: no break before
    // any of them.
    uint64_t limit = sexp_break_column(output);
    if (!limit || output->pos + uint64_t{done} <= limit) {
      sexp_put_raw_data(output, done, encoded);
      return;
    }
    char lines[SHORT_GATHER];
    sexp_gather g{output->f, lines, sizeof lines, 0};
    sexp_put_coded(output, &g, done, encoded);
    sexp_gather_flush(&g);
    return;
  }
  char lines[GATHER_SIZE];
  sexp_gather g{output->f, lines, sizeof lines, 0};
  while (length) {
    size_t n = length < CODE_CHUNK ? length : CODE_CHUNK;
    char encoded[2 * CODE_CHUNK + SHORT_COPY];
    size_t done = output->coding->encode_update(&output->state, encoded, n, data);
    assert(done <= 2 * CODE_CHUNK);
    sexp_put_coded(output, &g, done, encoded);
    data += n;
    length -= n;
  }
  sexp_gather_flush(&g);
}

// Writes `length` bytes through the active coding.  Whole pieces through
// the encoder give the same text as byte by byte.
void sexp_put_encoded(sexp_output *output, size_t length, const uint8_t *data) {
  // Most often the characters (two a byte at most) fit on the line and in
  // the stream's buffer: encoded straight into it.
  uint64_t limit = sexp_break_column(output);
  uint8_t *room;
  if (length <= SHORT_PIECE && (!limit || output->pos + 2 * uint64_t{length} <= limit) &&
      (room = sexp_stream_room(output->f, 2 * length))) {
    size_t done = output->coding->encode_update(&output->state, reinterpret_cast<char *>(room), length, data);
    assert(done <= 2 * length);
    sexp_stream_commit(output->f, room + done);
    if (done) sexp_advance(output, done);
    return;
  }
  sexp_put_encoded_gathered(output, length, data);
}
// Puts the decimal digits of `length` at `p`, most significant first, with
// no leading zeros; returns their count.
size_t sexp_format_length(uint8_t *p, size_t length) {
  if (length < 10) {
    p[0] = static_cast<uint8_t>('0' + length);
    return 1;
  }
  if (length < 100) {
    p[0] = static_cast<uint8_t>('0' + length / 10);
    p[1] = static_cast<uint8_t>('0' + length % 10);
    return 2;
  }
  size_t digit = 1, n = 0;
  while (length / digit >= 10) digit *= 10;
  for (; digit; digit /= 10) {
    p[n++] = static_cast<uint8_t>('0' + length / digit);
    length %= digit;
  }
  return n;
}

// Writes a decimal length.
void sexp_put_length(sexp_output *output, size_t length) {
  uint8_t digits[MAX_PREFIX];
  sexp_put_data(output, sexp_format_length(digits, length), digits);
}

// The verbatim form of a short string (1 to SHORT_ATOM bytes, with
// SHORT_ATOM readable at `data`) straight into the stream's buffer in
// fixed-size copies, of which only the string's own bytes count; the
// length and colon are made in a register.  Returns 0, having written
// nothing, where the bytes go elsewhere or the buffer has no room.
inline int sexp_put_short_verbatim(sexp_output *output, size_t length, const uint8_t *data) {
  if (output->coding) return 0;
  uint8_t *room;
  if (!output->hash) {
    room = sexp_stream_room(output->f, SHORT_PREFIX + SHORT_ATOM);
  } else {
    // Into the hash's stage the same way.
    room = sizeof output->hash_stage - output->hash_pending >= SHORT_PREFIX + SHORT_ATOM
               ? output->hash_stage + output->hash_pending
               : nullptr;
  }
  if (!room) return 0;
  static_assert(SHORT_ATOM < 100 && SHORT_PREFIX == sizeof(uint32_t));
  uint32_t prefix = length < 10 ? ('0' + length) | ':' << 8
                                : ('0' + length / 10) | ('0' + length % 10) << 8 | ':' << 16;
  size_t n = length < 10 ? 2 : 3;
  memcpy(room, &prefix, SHORT_PREFIX);
  memcpy(room + n, data, SHORT_ATOM);
  if (output->hash) {
    output->hash_pending += n + length;
    return 1;
  }
  sexp_stream_commit(output->f, room + n + length);
  sexp_advance(output, n + length);
  return 1;
}

// The verbatim form: the length, a colon and the bytes.  A short string
// goes on in one piece: one copy into the stream's buffer, or one call of
// the encoder or the hash.
[[gnu::noinline]] void sexp_put_verbatim(sexp_output *output, size_t length, const uint8_t *data) {
  uint8_t *room;
  uint8_t piece[MAX_PREFIX + SHORT_PIECE];
  size_t n = sexp_format_length(piece, length);
  piece[n++] = ':';
  if (!output->coding && !output->hash) {
    if ((room = sexp_stream_room(output->f, n + length))) {
      memcpy(room, piece, n);
      memcpy(room + n, data, length);
      sexp_stream_commit(output->f, room + n + length);
      sexp_advance(output, n + length);
      return;
    }
  } else if (length <= SHORT_PIECE) {
    memcpy(piece + n, data, length);
    sexp_put_data(output, n + length, piece);
    return;
  }
  sexp_put_length(output, length);
  sexp_put_char(output, ':');
  sexp_put_data(output, length, data);
}

// The forms in which a byte may be written in the advanced syntax, beside
// the coded ones.
enum : uint8_t {
  FORM_TOKEN = 1,   // in a bare token: a token character
  FORM_QUOTED = 2,  // in a quoted string: below 127, and named if a control
};

struct form_map {
  uint8_t v[256];
};

const form_map string_forms = [] {
  form_map m{};
  for (int c = 0; c < 0x80; c++) {
    if (sexp_token_chars[c]) m.v[c] |= FORM_TOKEN;
    if (c < 0x7f && (c >= 0x20 || escape_names[c])) m.v[c] |= FORM_QUOTED;
  }
  return m;
}();

// Writes `length` bytes as they are, a short run straight into the stream's
// buffer in one fixed-size copy (`readable` bytes may be read at `data`).
void sexp_put_plain(sexp_output *output, size_t length, const uint8_t *data, size_t readable) {
  uint8_t *room;
  if (!output->coding && !output->hash && length <= SHORT_ATOM && readable >= SHORT_ATOM &&
      (room = sexp_stream_room(output->f, SHORT_ATOM))) {
    memcpy(room, data, SHORT_ATOM);
    sexp_stream_commit(output->f, room + length);
    sexp_advance(output, length);
    return;
  }
  sexp_put_data(output, length, data);
}

// The coded form of a short string, delimiters and all, in one piece
// straight to the stream, where it is sure to need no line break: returns
// 0, having written nothing, when the string is longer, the bytes would go
// to a hash or a coding, or a break might fall inside.
int sexp_put_short_coded(sexp_output *output, size_t length, const uint8_t *data) {
  if (length > SHORT_PIECE || output->coding || output->hash) return 0;
  const kestrin_armor *coding = output->prefer_hex ? &kestrin_base16 : &kestrin_base64;
  uint8_t text[1 + 2 * SHORT_PIECE + 3 + 1];
  text[0] = output->prefer_hex ? '#' : '|';
  sexp_coding_state state;
  coding->encode_init(&state);
  size_t n = 1 + coding->encode_update(&state, reinterpret_cast<char *>(text + 1), length, data);
  n += coding->encode_final(&state, reinterpret_cast<char *>(text + n));
  // The coding begins after the delimiter, and every coded character
  // stands below the break column (the closing ones need not).
  uint64_t column = uint64_t{output->pos} + 1, least = column + 10;
  if (output->line_width && column + (n - 1) > (output->line_width > least ? output->line_width : least)) return 0;
  text[n++] = text[0];
  sexp_put_raw_data(output, n, text);
  return 1;
}

// Puts the escape of byte `c` of a quoted string at `p`; returns its length.
size_t sexp_format_quoted_char(uint8_t *p, uint8_t c) {
  assert(c < 0x7f);
  if (c == '\\' || c == '"') {
    p[0] = '\\';
    p[1] = c;
    return 2;
  }
  if (c < 0x20) {
    p[0] = '\\';
    p[1] = static_cast<uint8_t>(escape_names[c]);
    assert(p[1]);
    return 2;
  }
  p[0] = c;
  return 1;
}

// The quoted form: only backslash, double quote and the named control
// characters are escaped.  A short string is assembled and written in one
// piece.
void sexp_put_quoted(sexp_output *output, size_t length, const uint8_t *data) {
  if (length <= SHORT_PIECE) {
    uint8_t quoted[2 * SHORT_PIECE + 2];
    size_t n = 0;
    quoted[n++] = '"';
    for (size_t i = 0; i < length; i++) n += sexp_format_quoted_char(quoted + n, data[i]);
    quoted[n++] = '"';
    sexp_put_data(output, n, quoted);
    return;
  }
  sexp_put_char(output, '"');
  for (size_t i = 0; i < length; i++) {
    uint8_t escaped[2];
    sexp_put_data(output, sexp_format_quoted_char(escaped, data[i]), escaped);
  }
  sexp_put_char(output, '"');
}

}  // namespace

void sexp_output_init(sexp_output *output, FILE *f, unsigned width, int prefer_hex) {
  output->f = f;
  output->line_width = width;
  output->coding = nullptr;
  output->prefer_hex = prefer_hex;
  output->hash = nullptr;
  output->ctx = nullptr;
  output->pos = 0;
  output->soft_newline = 0;
  output->hash_pending = 0;
  output->slack = 0;
}

void sexp_output_hash_init(sexp_output *output, const kestrin_hash *hash, void *ctx) {
  output->hash = hash;
  output->ctx = ctx;
  hash->init(ctx);
}

void sexp_put_char(sexp_output *output, uint8_t c) {
  if (output->coding) {
    sexp_put_encoded(output, 1, &c);
  } else if (output->hash) {
    sexp_hash_data(output, 1, &c);
  } else {
    sexp_put_raw_char(output, c);
  }
}

void sexp_put_data(sexp_output *output, size_t length, const uint8_t *data) {
  if (output->coding) {
    sexp_put_encoded(output, length, data);
  } else if (output->hash) {
    sexp_hash_data(output, length, data);
  } else {
    sexp_put_raw_data(output, length, data);
  }
}

size_t sexp_run_room(const sexp_output *output) {
  if (output->coding || output->hash) return SIZE_MAX;
#if defined(__GLIBC__)
  ptrdiff_t room = output->f->_IO_write_end - output->f->_IO_write_ptr;
  return room > 0 ? static_cast<size_t>(room) : 0;
#else
  return 0;
#endif
}

void sexp_put_run(sexp_output *output, uint8_t first, size_t length, const uint8_t *rest) {
  uint8_t *room;
  if (!output->coding && !output->hash && (room = sexp_stream_room(output->f, length + 1))) {
    room[0] = first;
    memcpy(room + 1, rest, length);
    sexp_stream_commit(output->f, room + 1 + length);
    sexp_advance(output, length + 1);
    return;
  }
  sexp_put_char(output, first);
  sexp_put_data(output, length, rest);
}

uint8_t *sexp_put_direct(sexp_output *output, size_t *room) {
  *room = 0;
  if (output->coding || output->hash) return nullptr;
#if defined(__GLIBC__)
  ptrdiff_t n = output->f->_IO_write_end - output->f->_IO_write_ptr;
  if (n <= 0) return nullptr;
  *room = static_cast<size_t>(n);
  return reinterpret_cast<uint8_t *>(output->f->_IO_write_ptr);
#else
  return nullptr;
#endif
}

void sexp_put_direct_end(sexp_output *output, uint8_t *start, uint8_t *end) {
  if (end == start) return;
  sexp_stream_commit(output->f, end);
  sexp_advance(output, static_cast<size_t>(end - start));
}

void sexp_put_newline(sexp_output *output, unsigned indent) {
  // Most often straight into the stream's buffer.
  uint8_t *room;
  if (!output->soft_newline && (room = sexp_stream_room(output->f, size_t{indent} + 1 + SHORT_COPY))) {
    sexp_stream_commit(output->f, sexp_fill_line(room, indent));
    output->pos = indent;
    return;
  }
  char lines[256];
  sexp_gather g{output->f, lines, sizeof lines, 0};
  sexp_break_line(output, &g, indent);
  sexp_gather_flush(&g);
}

void sexp_put_soft_newline(sexp_output *output, unsigned indent) {
  sexp_put_newline(output, indent);
  output->soft_newline = 1;
}

void sexp_put_code_start(sexp_output *output, const kestrin_armor *coding) {
  assert(!output->coding);
  output->coding_indent = output->pos;
  output->coding = coding;
  coding->encode_init(&output->state);
}

void sexp_put_code_end(sexp_output *output) {
  assert(output->coding);
  char encoded[3];
  size_t done = output->coding->encode_final(&output->state, encoded);
  assert(done <= sizeof(encoded));
  output->coding = nullptr;
  // Routed as plain bytes, without a break check.
  sexp_put_data(output, done, reinterpret_cast<const uint8_t *>(encoded));
}

namespace {

// sexp_put_string, every form.
[[gnu::noinline]] void sexp_put_string_form(sexp_output *output, sexp_mode mode, const kestrin_buffer *string) {
  size_t length = string->size;
  const uint8_t *data = string->contents;
  if (!length) {
    sexp_put_data(output, 2, reinterpret_cast<const uint8_t *>(mode == SEXP_ADVANCED ? "\"\"" : "0:"));
    return;
  }
  if (mode != SEXP_ADVANCED) {
    sexp_put_verbatim(output, length, data);
    return;
  }

  // A string that begins with a digit is never a token: the reader would
  // take the digits for a length.
  unsigned forms = data[0] >= '0' && data[0] <= '9' ? FORM_QUOTED : FORM_TOKEN | FORM_QUOTED;
  // Binary data settles both within a few bytes.
  for (size_t i = 0; i < length && forms; i++) forms &= string_forms.v[data[i]];

  if (forms & FORM_TOKEN) {
    sexp_put_plain(output, length, data, string->alloc);
  } else if (forms & FORM_QUOTED) {
    sexp_put_quoted(output, length, data);
  } else if (!sexp_put_short_coded(output, length, data)) {
    uint8_t delimiter = output->prefer_hex ? '#' : '|';
    sexp_put_char(output, delimiter);
    sexp_put_code_start(output, output->prefer_hex ? &kestrin_base16 : &kestrin_base64);
    sexp_put_data(output, length, data);
    sexp_put_code_end(output);
    sexp_put_char(output, delimiter);
  }
}


// The advanced form of a short string (1 to SHORT_ATOM bytes, SHORT_ATOM
// readable at `data`) as a bare token or a quoted string without escapes,
// straight into the stream's buffer.  Returns 0, having written nothing,
// for the other forms, or where the buffer has no room.
int sexp_put_short_advanced(sexp_output *output, size_t length, const uint8_t *data) {
  uint8_t *room;
  unsigned token, plain, want = (1u << length) - 1;
  if (output->coding || output->hash || !(room = sexp_stream_room(output->f, SHORT_ATOM + 2)) ||
      !sexp_byte_forms16(data, &token, &plain))
    return 0;
  // A string that begins with a digit is never a token.
  bool bare = (token & want) == want && static_cast<unsigned>(data[0] - '0') >= 10;
  if (!bare && (plain & want) != want) return 0;
  // Either form without a branch on which: the quotes stand around the
  // string, or are overwritten or left beyond its end.
  size_t quoted = !bare;
  room[0] = '"';
  memcpy(room + quoted, data, SHORT_ATOM);
  room[quoted + length] = '"';
  size_t n = length + 2 * quoted;
  sexp_stream_commit(output->f, room + n);
  sexp_advance(output, n);
  return 1;
}

}  // namespace

void sexp_put_string(sexp_output *output, sexp_mode mode, const kestrin_buffer *string) {
  // The frequent short string in one piece.
  size_t length = string->size;
  if (length && length <= SHORT_ATOM && string->alloc >= SHORT_ATOM &&
      (mode == SEXP_ADVANCED ? sexp_put_short_advanced(output, length, string->contents)
                             : sexp_put_short_verbatim(output, length, string->contents)))
    return;
  sexp_put_string_form(output, mode, string);
}

void sexp_put_digest(sexp_output *output) {
  assert(output->hash);
  uint8_t digest[MAX_DIGEST];
  size_t size = output->hash->digest_size;
  assert(size <= sizeof digest);
  sexp_hash_flush(output);
  output->hash->digest(output->ctx, size, digest);
  // The hexadecimal digits pass through a coding, so they reach the stream
  // although the hash is set.
  sexp_put_code_start(output, &kestrin_base16);
  sexp_put_data(output, size, digest);
  sexp_put_code_end(output);
}

namespace {

// The advanced forms of a string as sexp_put_string_form chooses them: a
// bare token, a quoted string without or with escapes, or coded text.
enum run_form : uint8_t {
  RUN_BARE,
  RUN_QUOTED,
  RUN_ESCAPED,
  RUN_CODED,
};

// Whether sexp_byte_forms16 works here (chosen once).
bool sexp_run_vector_forms() {
  static const bool on = [] {
    uint8_t probe[SHORT_ATOM] = {};
    unsigned token, plain;
    return sexp_byte_forms16(probe, &token, &plain) == 1;
  }();
  return on;
}

#if KESTRIN_X86_64
// The bytes of `v` from `low` to `high` (at most 127 apart): shifted so
// that the range begins at -128, one signed comparison.
inline __m128i sexp_bytes_in(__m128i v, uint8_t low, uint8_t high) {
  __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (high - low) + 1)));
}

// The forms of the 16 bytes at `p`, a bit for each: in `*token` those that
// may stand in a bare token (sexp_token_chars), in `*plain` those that
// stand for themselves in a quoted string (printable ASCII but double
// quote and backslash); the return value has those that may stand in a
// quoted string at all (FORM_QUOTED: printable ASCII and the named
// controls).
inline unsigned sexp_forms16(const uint8_t *p, unsigned *token, unsigned *plain) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Letters of either case in one range.
  __m128i letter = sexp_bytes_in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  __m128i t = _mm_or_si128(_mm_or_si128(sexp_bytes_in(v, '*', '+'), sexp_bytes_in(v, '-', ':')),
                           _mm_or_si128(_mm_or_si128(is('='), is('_')), letter));
  __m128i printable = sexp_bytes_in(v, ' ', '~');
  __m128i q = _mm_andnot_si128(_mm_or_si128(is('"'), is('\\')), printable);
  __m128i named = _mm_or_si128(sexp_bytes_in(v, '\b', '\n'), sexp_bytes_in(v, '\f', '\r'));
  *token = static_cast<unsigned>(_mm_movemask_epi8(t));
  *plain = static_cast<unsigned>(_mm_movemask_epi8(q));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, named)));
}
#endif

// The processor features that sexp_put_advanced_run's loop is built for.
#if KESTRIN_X86_64
#define SEXP_RUN_TARGET KESTRIN_TARGET_AVX2
#else
#define SEXP_RUN_TARGET
#endif

#if KESTRIN_X86_64
// The token and plain classes (as sexp_forms16 gives them) by the bytes'
// halves: for each low half, a bit for each high half (0 to 7) that makes
// a byte of the class; and the bit of each high half.
struct nibble_tables {
  alignas(16) uint8_t token[16];
  alignas(16) uint8_t plain[16];
  alignas(16) uint8_t quotable[16];
  alignas(16) uint8_t high[16];
};

const nibble_tables form_nibbles = [] {
  nibble_tables t{};
  for (unsigned c = 0; c < 0x80; c++) {
    if (string_forms.v[c] & FORM_TOKEN) t.token[c & 15] |= static_cast<uint8_t>(1u << (c >> 4));
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') t.plain[c & 15] |= static_cast<uint8_t>(1u << (c >> 4));
    if (string_forms.v[c] & FORM_QUOTED) t.quotable[c & 15] |= static_cast<uint8_t>(1u << (c >> 4));
  }
  for (unsigned h = 0; h < 8; h++) t.high[h] = static_cast<uint8_t>(1u << h);
  return t;
}();

// sexp_forms16 with two table lookups a class.
[[gnu::always_inline]] KESTRIN_TARGET_SSE41 inline unsigned sexp_forms16_ssse3(const uint8_t *p, unsigned *token,
                                                                              unsigned *plain) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i halves = _mm_set1_epi8(0x0f), zero = _mm_setzero_si128();
  __m128i low = _mm_and_si128(v, halves), high = _mm_and_si128(_mm_srli_epi16(v, 4), halves);
  __m128i rows = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(form_nibbles.high)), high);
  __m128i t = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(form_nibbles.token)), low);
  __m128i q = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(form_nibbles.plain)), low);
  // A class's bit for the byte's high half, or none.
  *token = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(t, rows), zero))) & 0xffff;
  *plain = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(q, rows), zero))) & 0xffff;
  __m128i e = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(form_nibbles.quotable)), low);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(e, rows), zero))) & 0xffff;
}
#endif

// The form of the `length` bytes at `data` (1 at least; `readable` bytes
// may be read there), a short string in one vector step
// (`vector`: sexp_run_vector_forms).
inline run_form sexp_run_form(const uint8_t *data, size_t length, size_t readable, bool vector) {
  bool digit = static_cast<unsigned>(data[0] - '0') < 10;
#if KESTRIN_X86_64
  if (vector && length <= SHORT_ATOM && readable >= SHORT_ATOM) {
    unsigned token, plain, want = (1u << length) - 1;
    unsigned quotable = sexp_forms16(data, &token, &plain);
    if ((token & want) == want && !digit) return RUN_BARE;
    if ((plain & want) == want) return RUN_QUOTED;
    return (quotable & want) == want ? RUN_ESCAPED : RUN_CODED;
  }
#else
  (void)readable;
  (void)vector;
#endif
  unsigned forms = digit ? FORM_QUOTED : FORM_TOKEN | FORM_QUOTED;
  for (size_t i = 0; i < length && forms; i++) forms &= string_forms.v[data[i]];
  if (forms & FORM_TOKEN) return RUN_BARE;
  return forms & FORM_QUOTED ? RUN_ESCAPED : RUN_CODED;
}

// Puts the `length` bytes at `data` (1 up to SHORT_PIECE, `readable` of
// them readable there) at `out` as a bare token or a quoted string;
// returns the size written.  `out` has room for 2 * length + SHORT_COPY
// bytes.
inline size_t sexp_format_run_text(uint8_t *out, run_form form, const uint8_t *data, size_t length,
                                   size_t readable) {
  static_assert(SHORT_COPY >= 2 * SHORT_ATOM);
  if (form == RUN_ESCAPED) {
    size_t n = 0;
    out[n++] = '"';
    for (size_t i = 0; i < length; i++) n += sexp_format_quoted_char(out + n, data[i]);
    out[n++] = '"';
    return n;
  }
  // The quotes stand around the string, or are overwritten or left beyond
  // its end.
  size_t quoted = form == RUN_QUOTED;
  out[0] = '"';
  if (length <= SHORT_ATOM && readable >= SHORT_ATOM) {
    memcpy(out + quoted, data, SHORT_ATOM);
  } else {
    memcpy(out + quoted, data, length);
  }
  out[quoted + length] = '"';
  return length + 2 * quoted;
}

// The layout of a coded string (1 to SHORT_PIECE bytes) whose delimiter
// stands at column `pos`, as sexp_put_string_form lays it out: the
// characters that the encoder gives before its final ones break into lines
// of `width` (a line break returns to the column after the delimiter), the
// final ones follow on the last line.
struct run_coded {
  size_t chars;  // coded characters, the final ones included
  size_t whole;  // those before the final ones
  uint64_t width;
  size_t breaks;
  size_t size;  // bytes written, delimiters and line breaks included
};

inline run_coded sexp_run_coded_layout(const sexp_output *output, unsigned pos, size_t length) {
  run_coded k;
  k.chars = output->prefer_hex ? BASE16_ENCODE_LENGTH(length) : BASE64_ENCODE_RAW_LENGTH(length);
  k.whole = output->prefer_hex ? k.chars : length * 8 / 6;
  k.width = UINT64_MAX;
  k.breaks = 0;
  unsigned indent = pos + 1;
  if (output->line_width) {
    uint64_t least = uint64_t{indent} + 10;
    k.width = (output->line_width > least ? output->line_width : least) - indent;
    // Short strings break once or twice (the width is 10 at least).
    if (k.whole > k.width)
      k.breaks = k.whole <= 2 * k.width ? 1 : k.whole <= 3 * k.width ? 2 : static_cast<size_t>((k.whole - 1) / k.width);
  }
  k.size = k.chars + 2 + k.breaks * (1 + size_t{indent});
  return k;
}

// The base64 alphabet, as kestrin_base64 writes it, and its letters for
// each 12-bit value, two at a time.
constexpr char base64_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct base64_pair_map {
  char v[4096][2];
};

constexpr base64_pair_map base64_pairs = [] {
  base64_pair_map m{};
  for (unsigned i = 0; i < 4096; i++) {
    m.v[i][0] = base64_letters[i >> 6];
    m.v[i][1] = base64_letters[i & 0x3f];
  }
  return m;
}();

// The padded base64 form of the `length` bytes at `data` (1 to SHORT_ATOM,
// SHORT_ATOM readable there) at `out`, as kestrin_base64_encode_raw writes
// it, in steps of a fixed count: 4 * 6 bytes are written at `out`, of
// which BASE64_ENCODE_RAW_LENGTH(length) count.
inline void sexp_base64_short(char *out, const uint8_t *data, size_t length) {
  static_assert(SHORT_ATOM == 16);
  // The string's bytes, zeros after them, in two words (the first byte
  // lowest), kept in registers.
  uint64_t lo = kestrin_load64_le(data), hi = kestrin_load64_le(data + 8);
  unsigned bits = 8 * static_cast<unsigned>(length);
  lo &= bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  hi = bits <= 64 ? 0 : hi & (bits == 128 ? ~uint64_t{0} : (uint64_t{1} << (bits - 64)) - 1);
  // Bytes 0 to 5, 6 to 11 and 12 to 17, each as a 48-bit number, the
  // first byte highest; two groups of three bytes each.
  const uint64_t groups[3] = {kestrin_byte_swap(lo) >> 16, kestrin_byte_swap(lo >> 48 | hi << 16) >> 16,
                              kestrin_byte_swap(hi >> 32) >> 16};
  for (size_t g = 0; g < 3; g++) {
    uint64_t w = groups[g];
    memcpy(out + 8 * g, base64_pairs.v[w >> 36], 2);
    memcpy(out + 8 * g + 2, base64_pairs.v[(w >> 24) & 0xfff], 2);
    memcpy(out + 8 * g + 4, base64_pairs.v[(w >> 12) & 0xfff], 2);
    memcpy(out + 8 * g + 6, base64_pairs.v[w & 0xfff], 2);
  }
  // The padding of a last group of one or two bytes.
  size_t chars = BASE64_ENCODE_RAW_LENGTH(length), rest = length % 3;
  out[chars - 2] = rest == 1 ? '=' : out[chars - 2];
  out[chars - 1] = rest ? '=' : out[chars - 1];
}

// Puts the delimiter `delimiter` and the coded text `coded` (k.chars
// characters, SHORT_COPY readable after each line's start within
// `text_size`) at `out` as `k` lays it out for a delimiter at column
// `pos`; returns the column after it.  `out` has room for k.size +
// SHORT_COPY bytes.
inline unsigned sexp_lay_run_coded(uint8_t *out, const run_coded &k, unsigned pos, const char *coded,
                                   size_t text_size, uint8_t delimiter) {
  unsigned indent = pos + 1;
  uint8_t *q = out + 1;
  out[0] = delimiter;
  size_t line = static_cast<size_t>(k.width);
  for (size_t at = 0;;) {
    size_t n = k.whole - at < line ? k.whole - at : line;
    // A line in one fixed-size copy where the text and the room allow.
    if (n <= SHORT_COPY && at + SHORT_COPY <= text_size) {
      memcpy(q, coded + at, SHORT_COPY);
    } else {
      memcpy(q, coded + at, n);
    }
    q += n;
    pos = indent + static_cast<unsigned>(n);
    if ((at += n) == k.whole) break;
    q = sexp_fill_line(q, indent);
  }
  size_t last = k.chars - k.whole;
  for (size_t i = 0; i < last; i++) q[i] = static_cast<uint8_t>(coded[k.whole + i]);
  q[last] = delimiter;
  return pos + static_cast<unsigned>(last + 1);
}

// Puts the coded form of the `length` bytes at `data` at `out` as `k`
// lays it out for a delimiter at column `pos`; returns the column after
// it.  `out` has room for k.size + SHORT_COPY bytes.
inline unsigned sexp_format_run_coded(uint8_t *out, const run_coded &k, unsigned pos, const uint8_t *data,
                                      size_t length, size_t readable, int hex) {
  char text[BASE16_ENCODE_LENGTH(SHORT_PIECE)];
  static_assert(BASE64_ENCODE_RAW_LENGTH(SHORT_PIECE) <= sizeof text && SHORT_COPY >= 24);
  char *coded = k.breaks ? text : reinterpret_cast<char *>(out + 1);
  uint8_t delimiter = hex ? '#' : '|';
  if (!hex && length <= SHORT_ATOM && readable >= SHORT_ATOM) {
    sexp_base64_short(coded, data, length);
  } else if (hex) {
    kestrin_base16_encode_update(coded, length, data);
  } else {
    kestrin_base64_encode_raw(coded, length, data);
  }
  if (!k.breaks) {
    out[0] = delimiter;
    out[1 + k.chars] = delimiter;
    return pos + static_cast<unsigned>(k.chars + 2);
  }
  return sexp_lay_run_coded(out, k, pos, coded, sizeof text, delimiter);
}

#if KESTRIN_X86_64
// The token and plain classes of sexp_forms16_ssse3 side by side: one
// table for each lane.
struct nibble_tables2 {
  alignas(32) uint8_t classes[32];
  alignas(32) uint8_t high[32];
};

const nibble_tables2 form_nibbles2 = [] {
  nibble_tables2 t{};
  for (unsigned i = 0; i < 16; i++) {
    t.classes[i] = form_nibbles.token[i];
    t.classes[16 + i] = form_nibbles.plain[i];
    t.high[i] = t.high[16 + i] = form_nibbles.high[i];
  }
  return t;
}();

// The bytes of the 16 at `p` that may not stand in a bare token (the low
// half of the result) and that do not stand for themselves in a quoted
// string (the high half), as sexp_forms16_ssse3 classes them.
[[gnu::always_inline]] SEXP_RUN_TARGET inline uint32_t sexp_forms_not(const uint8_t *p, __m256i halves,
                                                                      __m256i classes, __m256i high_bits) {
  __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  __m256i low = _mm256_and_si256(v, halves), high = _mm256_and_si256(_mm256_srli_epi16(v, 4), halves);
  __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(classes, low), _mm256_shuffle_epi8(high_bits, high));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, _mm256_setzero_si256())));
}

// The padded base64 form of the `length` bytes at `data` (1 to SHORT_ATOM,
// SHORT_ATOM readable there), as sexp_base64_short writes it, in vector
// steps: 32 bytes are written at `out`, of which
// BASE64_ENCODE_RAW_LENGTH(length) count.
[[gnu::always_inline]] SEXP_RUN_TARGET inline void sexp_base64_short32(uint8_t *out, const uint8_t *data,
                                                                      size_t length) {
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
  v = _mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), _mm256_castsi256_si128(places)));
  // Bytes 0 to 11 in the low lane, 12 to 17 (16 and 17 zero) in the high
  // one, each group of three as (1, 0, 2, 1).
  __m256i in = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v),
                                   _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 13, 12, 14, 13,
                                                    -1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
  __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
  // The 6-bit groups, one a byte.
  __m256i six = _mm256_or_si256(high, low);
  // 0 to 25 pick 13, 26 to 51 pick 0, 52 to 63 pick 1 to 12: the offset
  // from the group's value to its letter.
  __m256i pick = _mm256_subs_epu8(six, _mm256_set1_epi8(51));
  pick = _mm256_or_si256(pick, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), six), _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  __m256i letters = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, pick), six);
  // Letters past the last group with bits become padding.
  __m256i bits = _mm256_set1_epi8(static_cast<char>((8 * length + 5) / 6));
  letters = _mm256_blendv_epi8(_mm256_set1_epi8('='), letters, _mm256_cmpgt_epi8(bits, places));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), letters);
}
#endif

// The spaces that sexp_run_fill writes whatever the indentation: most
// lines of deep lists are indented less, and their fill then takes no
// branch on its length.
constexpr size_t RUN_FILL = 256;

// sexp_fill_line for the run: a line feed and `indent` spaces at `out`,
// with 1 + max(indent + SHORT_COPY, RUN_FILL) bytes of room.
[[gnu::always_inline]] SEXP_RUN_TARGET inline uint8_t *sexp_run_fill(uint8_t *out, unsigned indent) {
  out[0] = '\n';
#if KESTRIN_X86_64
  // Whole vectors, in stores the compiler leaves as they are.
  static_assert(RUN_FILL == 8 * sizeof(__m256i));
  const __m256i spaces = _mm256_set1_epi8(' ');
  __m256i *v = reinterpret_cast<__m256i *>(out + 1);
  _mm256_storeu_si256(v, spaces);
  _mm256_storeu_si256(v + 1, spaces);
  _mm256_storeu_si256(v + 2, spaces);
  _mm256_storeu_si256(v + 3, spaces);
  _mm256_storeu_si256(v + 4, spaces);
  _mm256_storeu_si256(v + 5, spaces);
  _mm256_storeu_si256(v + 6, spaces);
  _mm256_storeu_si256(v + 7, spaces);
#else
  memset(out + 1, ' ', RUN_FILL);
#endif
  uint8_t *end = out + 1 + indent;
  if (indent > RUN_FILL)
    for (uint8_t *p = out + 1 + RUN_FILL;; p += SHORT_COPY) {
#if KESTRIN_X86_64
      static_assert(SHORT_COPY == 2 * sizeof(__m256i));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), spaces);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(p) + 1, spaces);
#else
      memset(p, ' ', SHORT_COPY);
#endif
      if (end - p <= static_cast<ptrdiff_t>(SHORT_COPY)) break;
    }
  return end;
}

// The parser's and writer's state within sexp_put_advanced_run.
struct advanced_run {
  uint8_t *out;  // the next byte of the stream's buffer
  unsigned pos;  // the output column
  unsigned level, open;
};

// The separator before a new element of the innermost open list `list`:
// nothing before the first, a space before the second (whose column
// becomes the list's indentation), a line break before every further one.
SEXP_RUN_TARGET inline void sexp_run_separate(advanced_run *r, sexp_advanced_list *list) {
  unsigned items = list->items++;
  if (items >= 2) {
    r->out = sexp_run_fill(r->out, list->indent);
    r->pos = list->indent;
  } else {
    // The first and the second without a branch on which: the space that
    // the first overwrites, and an indentation that only the second's
    // counts (a list's indentation is read from its third element on).
    r->out[0] = ' ';
    r->out += items;
    r->pos += items;
    list->indent = r->pos;
  }
}

// The column at which the next element of `list` begins.
inline unsigned sexp_run_column(const advanced_run *r, const sexp_advanced_list *list) {
  return list->items == 0 ? r->pos : list->items == 1 ? r->pos + 1 : list->indent;
}

// The canonical string whose first length digit is `c` and whose other
// bytes begin at `p` (`n` of them): sets `*length` and returns the count
// of bytes at `p` up to the start of its contents, or 0 where the bytes
// hold no whole string with the byte after it.
inline size_t sexp_run_length(uint8_t c, const uint8_t *p, size_t n, size_t *length) {
  // Most often one digit or two, told apart without a branch.
  if (n >= 3) {
    unsigned second = static_cast<unsigned>(p[0] - '0');
    bool two = second < 10;
    size_t head = two ? 2 : 1, short_length = two ? (c - '0') * 10 + second : c - '0';
    if (p[head - 1] == ':' && !(two && c == '0') && short_length < n - head) {
      *length = short_length;
      return head;
    }
  }
  uint64_t v = c - '0';
  size_t i = 0;
  if (v) {
    // Nine more digits at most: below 10^10, far from overflow.
    for (size_t last = n < 9 ? n : 9; i < last && static_cast<unsigned>(p[i] - '0') < 10; i++)
      v = v * 10 + (p[i] - '0');
  }
  if (i >= n || p[i] != ':' || v >= n - i - 1) return 0;
  *length = static_cast<size_t>(v);
  return i + 1;
}

// A string of sexp_put_advanced_run in its coded form, as sexp_run_string
// writes it.
SEXP_RUN_TARGET int sexp_run_coded_string(const sexp_output *output, advanced_run *r, const uint8_t *end,
                                          sexp_advanced_list *list, const uint8_t *p, size_t length, size_t n) {
  unsigned column = sexp_run_column(r, list);
  run_coded k = sexp_run_coded_layout(output, column, length);
  if (static_cast<size_t>(end - r->out) < size_t{list->indent} + 1 + k.size + SHORT_COPY) return 0;
  sexp_run_separate(r, list);
  uint8_t *start = r->out;
  r->pos = sexp_format_run_coded(start, k, column, p, length, n, output->prefer_hex);
  r->out = start + k.size;
  return 1;
}

// Where the writing of a run stands, for the strings written out of line.
struct run_place {
  uint8_t *out;
  unsigned pos;
};

// sexp_run_string for the strings other than the short tokens and quoted
// strings without escapes: out of line, so that the loop keeps its state
// in registers.  Returns the place after the string, or a null `out`
// where the room is short.
[[gnu::noinline]] SEXP_RUN_TARGET run_place sexp_run_string_other(const sexp_output *output, run_place at,
                                                                  const uint8_t *end, sexp_advanced_list *list,
                                                                  const uint8_t *p, size_t length, size_t n,
                                                                  bool vector) {
  advanced_run r{at.out, at.pos, 0, 0};
  if (!length) {
    sexp_run_separate(&r, list);
    memcpy(r.out, "\"\"", 2);
    return run_place{r.out + 2, r.pos + 2};
  }
  run_form form = sexp_run_form(p, length, n, vector);
  if (form != RUN_CODED) {
    sexp_run_separate(&r, list);
    size_t written = sexp_format_run_text(r.out, form, p, length, n);
    return run_place{r.out + written, r.pos + static_cast<unsigned>(written)};
  }
  if (!sexp_run_coded_string(output, &r, end, list, p, length, n)) return run_place{nullptr, 0};
  return run_place{r.out, r.pos};
}

#if KESTRIN_X86_64
// sexp_run_string for a string of 1 to SHORT_ATOM bytes (SHORT_ATOM
// readable at `p`) in base64: out of line, as sexp_run_string_other.
[[gnu::noinline]] SEXP_RUN_TARGET run_place sexp_run_base64_short(const sexp_output *output, run_place at,
                                                                  const uint8_t *end, sexp_advanced_list *list,
                                                                  const uint8_t *p, size_t length) {
  advanced_run r{at.out, at.pos, 0, 0};
  unsigned column = sexp_run_column(&r, list);
  run_coded k = sexp_run_coded_layout(output, column, length);
  if (static_cast<size_t>(end - r.out) < size_t{list->indent} + 1 + k.size + SHORT_COPY) return run_place{nullptr, 0};
  sexp_run_separate(&r, list);
  if (!k.breaks) {
    r.out[0] = '|';
    sexp_base64_short32(r.out + 1, p, length);
    r.out[1 + k.chars] = '|';
    return run_place{r.out + k.size, column + static_cast<unsigned>(k.size)};
  }
  char text[24 + SHORT_COPY];
  sexp_base64_short32(reinterpret_cast<uint8_t *>(text), p, length);
  unsigned pos = sexp_lay_run_coded(r.out, k, column, text, sizeof text, '|');
  return run_place{r.out + k.size, pos};
}
#endif

// One string of sexp_put_advanced_run, `head` bytes of length prefix and
// `length` bytes at `p` (`n` readable there) after the current character:
// written after its separator with the room left before `end`.  Returns
// 0, having written nothing, where the room is short or the string long.
SEXP_RUN_TARGET inline int sexp_run_string(const sexp_output *output, advanced_run *r, const uint8_t *end,
                           sexp_advanced_list *list, const uint8_t *p, size_t length, size_t n, bool vector) {
  if (length > SHORT_PIECE) return 0;
  size_t separator = size_t{list->indent} + 1;
  if (static_cast<size_t>(end - r->out) < separator + 2 * length + 2 * SHORT_COPY) return 0;
#if KESTRIN_X86_64
  // The frequent short token or quoted string without escapes, either one
  // without a branch on which: the quotes stand around the string, or are
  // overwritten or left beyond its end.
  if (length && length <= SHORT_ATOM && n >= SHORT_ATOM) {
    unsigned token, plain, want = (1u << length) - 1;
    unsigned quotable = sexp_forms16_ssse3(p, &token, &plain);
    bool bare = (token & want) == want && static_cast<unsigned>(p[0] - '0') >= 10;
    if (bare || (plain & want) == want) {
      sexp_run_separate(r, list);
      size_t quoted = !bare;
      r->out[0] = '"';
      memcpy(r->out + quoted, p, SHORT_ATOM);
      r->out[quoted + length] = '"';
      r->out += length + 2 * quoted;
      r->pos += static_cast<unsigned>(length + 2 * quoted);
      return 1;
    }
    if ((quotable & want) != want && !output->prefer_hex) {
      run_place at = sexp_run_base64_short(output, run_place{r->out, r->pos}, end, list, p, length);
      if (!at.out) return 0;
      r->out = at.out;
      r->pos = at.pos;
      return 1;
    }
  }
#endif
  run_place at = sexp_run_string_other(output, run_place{r->out, r->pos}, end, list, p, length, n, vector);
  if (!at.out) return 0;
  r->out = at.out;
  r->pos = at.pos;
  return 1;
}

// A string of sexp_put_advanced_run that the loop's own path does not
// take, whose first length digit is `c` and whose other bytes begin at `*q`
// (`n` of them): out of line, as sexp_run_string_other.  Brings `*q` past
// the string and the character after it; returns as sexp_run_string_other.
[[gnu::noinline]] SEXP_RUN_TARGET run_place sexp_run_atom_other(const sexp_output *output, run_place at,
                                                                const uint8_t *end, sexp_advanced_list *list,
                                                                uint8_t c, const uint8_t **q, size_t n, bool vector) {
  advanced_run r{at.out, at.pos, 0, 0};
  size_t length, head = sexp_run_length(c, *q, n, &length);
  if (!head || !sexp_run_string(output, &r, end, list, *q + head, length, n - head, vector))
    return run_place{nullptr, 0};
  *q += head + length + 1;
  return run_place{r.out, r.pos};
}

#if KESTRIN_X86_64
// A string of 1 to SHORT_ATOM bytes at `p` (SHORT_ATOM readable there)
// that is neither a bare token nor a quoted string without escapes, and
// not in base64 on one line: in base64 with line breaks where it is not
// quotable and hex is not preferred, else as sexp_run_string_other writes
// it.
[[gnu::noinline]] SEXP_RUN_TARGET run_place sexp_run_short_other(const sexp_output *output, run_place at,
                                                                 const uint8_t *end, sexp_advanced_list *list,
                                                                 const uint8_t *p, size_t length, bool vector) {
  unsigned token, plain, want = (1u << length) - 1;
  if ((sexp_forms16_ssse3(p, &token, &plain) & want) == want || output->prefer_hex)
    return sexp_run_string_other(output, at, end, list, p, length, SHORT_ATOM, vector);
  // Base64 as sexp_run_coded_layout lays it out: the letters before the
  // final ones in lines of the layout's width, the final ones on the last
  // line.
  advanced_run r{at.out, at.pos, 0, 0};
  unsigned column = sexp_run_column(&r, list), indent = column + 1;
  run_coded k = sexp_run_coded_layout(output, column, length);
  unsigned whole = static_cast<unsigned>(k.whole), chars = static_cast<unsigned>(k.chars);
  if (static_cast<size_t>(end - r.out) < size_t{list->indent} + 1 + k.size + SHORT_COPY) return run_place{nullptr, 0};
  sexp_run_separate(&r, list);
  alignas(32) uint8_t letters[64];
  sexp_base64_short32(letters, p, length);
  uint8_t *w = r.out + 1;
  r.out[0] = '|';
  unsigned done = 0;
  for (;;) {
    // A line, and after the last one the final letters, in one copy.
    unsigned n = whole - done < k.width ? whole - done : static_cast<unsigned>(k.width);
    memcpy(w, letters + done, 32);
    w += n;
    r.pos = indent + n;
    if ((done += n) == whole) break;
    w = sexp_run_fill(w, indent);
  }
  w[chars - whole] = '|';
  return run_place{w + chars - whole + 1, r.pos + chars - whole + 1};
}

// The length prefix of a short atom by its first digit and the byte
// after it: one digit or two, the length (0 where the atom does not take
// the short path: a length of 0 or above SHORT_ATOM, a leading zero), and
// the mask of its bytes.
struct atom_head {
  uint8_t length;
  uint8_t two;
  uint16_t want;
};

struct atom_head_map {
  atom_head v[10 * 256];
};

constexpr atom_head_map atom_heads = [] {
  atom_head_map m{};
  for (unsigned d = 0; d < 10; d++)
    for (unsigned b = 0; b < 256; b++) {
      bool two = b >= '0' && b <= '9';
      unsigned length = two ? (d ? d * 10 + (b - '0') : 0) : d;
      if (length > SHORT_ATOM) length = 0;
      m.v[d * 256 + b] = atom_head{static_cast<uint8_t>(length), static_cast<uint8_t>(two),
                                   static_cast<uint16_t>((1u << length) - 1)};
    }
  return m;
}();

// Whether the string of 1 to SHORT_ATOM bytes at `p` (SHORT_ATOM readable
// there), the next element of `list` with the writing at `out` and column
// `pos`, goes in base64 on one line: it is not quotable, hex is not
// preferred, and the line width leaves room for its letters.
[[gnu::always_inline]] SEXP_RUN_TARGET inline bool sexp_run_base64_fits(const sexp_output *output, uint8_t *out,
                                                                      unsigned pos, const sexp_advanced_list *list,
                                                                      const uint8_t *p, size_t length) {
  unsigned token, plain, want = (1u << length) - 1;
  if ((sexp_forms16_ssse3(p, &token, &plain) & want) == want || output->prefer_hex) return false;
  advanced_run r{out, pos, 0, 0};
  return !sexp_run_coded_layout(output, sexp_run_column(&r, list), length).breaks;
}
#endif

#if KESTRIN_X86_64
// The tables of sexp_forms_not, kept in registers by the loop.
struct run_forms {
  __m256i halves, classes, high_bits;
};

// The short atom of sexp_put_advanced_run (a length of one or two digits,
// 1 to SHORT_ATOM bytes) whose first length digit is the current
// character `c`, the bytes after it from `*q` on (SHORT_ATOM + 4 of them
// at least), with room for it after a line break at `*out`: written after
// its separator, with `*q`, `*out` and `*pos` brought past it.  Returns 1
// for an atom written, 0 for a token that is not such an atom, -1 where
// the room is short.
[[gnu::always_inline]] SEXP_RUN_TARGET inline int sexp_run_short_atom(const sexp_output *output,
                                                                     const run_forms &forms, const uint8_t *end,
                                                                     sexp_advanced_list *list, uint8_t c,
                                                                     const uint8_t **q, uint8_t **out, unsigned *pos,
                                                                     bool vector) {
  atom_head head = atom_heads.v[static_cast<unsigned>(c - '0') * 256 + (*q)[0]];
  unsigned two = head.two, length = head.length, want = head.want;
  const uint8_t *s = *q + 1 + two;
  if (!((*q)[two] == ':') | (length == 0)) return 0;
  uint32_t unfit = sexp_forms_not(s, forms.halves, forms.classes, forms.high_bits);
  unsigned bare = ((unfit & want) == 0) & (static_cast<unsigned>(s[0] - '0') >= 10);
  if (bare | (((unfit >> 16) & want) == 0)) {
    // A bare token or a quoted string without escapes, without a branch
    // on which: the quotes stand around the string, or are overwritten or
    // left beyond its end.
    advanced_run r{*out, *pos, 0, 0};
    sexp_run_separate(&r, list);
    unsigned quoted = bare ^ 1;
    r.out[0] = '"';
    memcpy(r.out + quoted, s, SHORT_ATOM);
    r.out[quoted + length] = '"';
    *out = r.out + length + 2 * quoted;
    *pos = r.pos + length + 2 * quoted;
  } else if (sexp_run_base64_fits(output, *out, *pos, list, s, length)) {
    advanced_run r{*out, *pos, 0, 0};
    unsigned column = sexp_run_column(&r, list);
    sexp_run_separate(&r, list);
    unsigned chars = static_cast<unsigned>(BASE64_ENCODE_RAW_LENGTH(length));
    r.out[0] = '|';
    sexp_base64_short32(r.out + 1, s, length);
    r.out[1 + chars] = '|';
    *out = r.out + chars + 2;
    *pos = column + chars + 2;
  } else {
    run_place at = sexp_run_short_other(output, run_place{*out, *pos}, end, list, s, length, vector);
    if (!at.out) return -1;
    *out = at.out;
    *pos = at.pos;
  }
  *q = s + length + 1;
  return 1;
}
#endif

// The loop of sexp_put_advanced_run: writes from `start` on, leaving in
// `*written` the end of what it wrote, for the caller to hand to the
// stream.
SEXP_RUN_TARGET size_t sexp_advanced_run_loop(sexp_output *output, uint8_t *start, const uint8_t *end, uint8_t first,
                                              const uint8_t *p, size_t n, sexp_run_count *count,
                                              sexp_advanced_list *lists, uint8_t **written) {
  const bool vector = sexp_run_vector_forms();
  assert(count->open && count->level >= count->open);
  uint8_t *out = start;
  unsigned pos = output->pos, open = count->open;
  // The parser's level stays `open` above this through the run, and new
  // lists may open while `open` is at most `deepest`.
  unsigned base = count->level - open;
  unsigned deepest = count->max_depth >= base ? count->max_depth - base : 0;
  // The current character is `c`, the bytes after it [q, limit).
  uint8_t c = first;
  const uint8_t *q = p, *limit = p + n;
  sexp_advanced_list *list = &lists[open - 1];
#if KESTRIN_X86_64
  // Where the next token may take the short atom path: SHORT_ATOM + 4
  // bytes after the current character, room for the atom after a line
  // break.
  const uint8_t *q_fast = p + (n >= SHORT_ATOM + 4 ? n - (SHORT_ATOM + 4) : 0);
  const uintptr_t out_fast = reinterpret_cast<uintptr_t>(end) - (1 + 2 * SHORT_ATOM + 2 * SHORT_COPY);
  const run_forms forms{_mm256_set1_epi8(0x0f),
                        _mm256_load_si256(reinterpret_cast<const __m256i *>(form_nibbles2.classes)),
                        _mm256_load_si256(reinterpret_cast<const __m256i *>(form_nibbles2.high))};
#endif
  for (;;) {
#if KESTRIN_X86_64
    // Whether the bytes and the room suffice for any token of the loop's
    // own paths.
    bool fast = q < q_fast && reinterpret_cast<uintptr_t>(out) + list->indent <= out_fast;
#else
    const bool fast = false;
#endif
    if (!fast && q >= limit) break;
    if (static_cast<unsigned>(c - '0') < 10) {
#if KESTRIN_X86_64
      // The frequent atom: a length of one or two digits, 1 to SHORT_ATOM
      // bytes.
      if (fast) {
        int taken = sexp_run_short_atom(output, forms, end, list, c, &q, &out, &pos, vector);
        if (taken < 0) break;
        if (taken) {
          c = q[-1];
          continue;
        }
      }
#endif
      const uint8_t *after = q;
      run_place at = sexp_run_atom_other(output, run_place{out, pos}, end, list, c, &after,
                                         static_cast<size_t>(limit - q), vector);
      if (!at.out) break;
      out = at.out;
      pos = at.pos;
      q = after;
    } else if (c == ')') {
      if (!fast && out == end) break;
      *out++ = ')';
      pos++;
      q++;
      if (!--open) break;
      list--;
    } else if (c == '(') {
      if (open > deepest || (!fast && static_cast<size_t>(end - out) < size_t{list->indent} + 2 * SHORT_COPY)) break;
      advanced_run r{out, pos, 0, 0};
      sexp_run_separate(&r, list);
      r.out[0] = '(';
      out = r.out + 1;
      pos = r.pos + 1;
      *++list = sexp_advanced_list{0, 0};
      open++;
      q++;
    } else {
      break;
    }
    c = q[-1];
  }
  if (out != start) {
    output->pos = pos;
    output->soft_newline = 0;
  }
  *written = out;
  count->level = base + open;
  count->open = open;
  return static_cast<size_t>(q - p);
}

}  // namespace

size_t sexp_put_advanced_run(sexp_output *output, uint8_t first, const uint8_t *p, size_t n,
                             sexp_run_count *count, sexp_advanced_list *lists) {
  if (output->soft_newline) return 0;
#if KESTRIN_X86_64
  // The run is built for AVX2; without it every token takes the general
  // path.
  static const bool wide = kestrin_cpu().avx2;
  if (!wide) return 0;
#endif
  size_t done = 0;
  for (;;) {
    size_t room;
    uint8_t *start = sexp_put_direct(output, &room);
    if (!start) break;
    // The run may write on into the slack after the buffer's end; that
    // part then goes to the stream through its own writing, which first
    // writes out the full buffer, as the general path would have.  The
    // run's fills may write RUN_FILL bytes beyond what its room checks
    // count.
    size_t reach = room + output->slack;
    if (reach <= RUN_FILL + 1) break;
    uint8_t *written, *buffer_end = start + room;
    size_t taken = sexp_advanced_run_loop(output, start, start + reach - RUN_FILL - 1, first, p + done, n - done,
                                          count, lists, &written);
    done += taken;
    if (written <= buffer_end) {
      if (written != start) sexp_stream_commit(output->f, written);
      break;
    }
    sexp_stream_commit(output->f, buffer_end);
    sexp_stream_write(output->f, static_cast<size_t>(written - buffer_end), buffer_end);
    // Where it stopped for room, the run goes on in the buffer written
    // out.
    if (!count->open || done == n) break;
    first = p[done - 1];
  }
  return done;
}
