// The S-expression writer.
#include "output.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "base16.h"
#include "misc.h"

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

[[noreturn]] void die_write_failed() { die("Write failed: %s\n", strerror(errno)); }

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
  if (g->used && fwrite_unlocked(g->data, 1, g->used, g->f) != g->used) die_write_failed();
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
  if (fwrite_unlocked(data, 1, length, output->f) != length) die_write_failed();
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
  while (length) {
    // Room for a line break and a short line.
    if (g->size - g->used < 2 * SHORT_COPY) sexp_gather_flush(g);
    if (output->pos >= limit) sexp_break_line(output, g, output->coding_indent);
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

// Writes `length` bytes through the active coding.  Whole pieces through
// the encoder give the same text as byte by byte.
void sexp_put_encoded(sexp_output *output, size_t length, const uint8_t *data) {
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

// Writes a decimal length, most significant digit first.
void sexp_put_length(sexp_output *output, size_t length) {
  size_t digit = 1;
  while (length / digit >= 10) digit *= 10;
  for (; digit; digit /= 10) {
    sexp_put_char(output, static_cast<uint8_t>('0' + length / digit));
    length %= digit;
  }
}

// The quoted form: only backslash, double quote and the named control
// characters are escaped.
void sexp_put_quoted(sexp_output *output, size_t length, const uint8_t *data) {
  sexp_put_char(output, '"');
  for (size_t i = 0; i < length; i++) {
    uint8_t c = data[i];
    assert(c < 0x7f);
    if (c == '\\' || c == '"') {
      sexp_put_char(output, '\\');
      sexp_put_char(output, c);
    } else if (c < 0x20) {
      c = static_cast<uint8_t>(escape_names[c]);
      assert(c);
      sexp_put_char(output, '\\');
      sexp_put_char(output, c);
    } else {
      sexp_put_char(output, c);
    }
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
}

void sexp_output_hash_init(sexp_output *output, const kestrin_hash *hash, void *ctx) {
  output->hash = hash;
  output->ctx = ctx;
  hash->init(ctx);
}

void sexp_put_char(sexp_output *output, uint8_t c) {
  if (output->coding) {
    char encoded[2 + SHORT_COPY];
    size_t done = output->coding->encode_update(&output->state, encoded, 1, &c);
    assert(done <= 2);
    char lines[256];
    sexp_gather g{output->f, lines, sizeof lines, 0};
    sexp_put_coded(output, &g, done, encoded);
    sexp_gather_flush(&g);
  } else if (output->hash) {
    output->hash->update(output->ctx, 1, &c);
  } else {
    sexp_put_raw_char(output, c);
  }
}

void sexp_put_data(sexp_output *output, size_t length, const uint8_t *data) {
  if (output->coding) {
    sexp_put_encoded(output, length, data);
  } else if (output->hash) {
    output->hash->update(output->ctx, length, data);
  } else {
    sexp_put_raw_data(output, length, data);
  }
}

void sexp_put_newline(sexp_output *output, unsigned indent) {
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

void sexp_put_string(sexp_output *output, sexp_mode mode, const kestrin_buffer *string) {
  size_t length = string->size;
  const uint8_t *data = string->contents;
  if (!length) {
    sexp_put_data(output, 2, reinterpret_cast<const uint8_t *>(mode == SEXP_ADVANCED ? "\"\"" : "0:"));
    return;
  }
  if (mode != SEXP_ADVANCED) {
    sexp_put_length(output, length);
    sexp_put_char(output, ':');
    sexp_put_data(output, length, data);
    return;
  }

  // A string that begins with a digit is never a token: the reader would
  // take the digits for a length.
  bool token = !(data[0] >= '0' && data[0] <= '9');
  bool quote_friendly = true;
  // Binary data settles both flags within a few bytes.
  for (size_t i = 0; i < length && (token || quote_friendly); i++) {
    uint8_t c = data[i];
    token &= c < 0x80 && sexp_token_chars[c];
    quote_friendly &= c < 0x7f && (c >= 0x20 || escape_names[c]);
  }

  if (token) {
    sexp_put_data(output, length, data);
  } else if (quote_friendly) {
    sexp_put_quoted(output, length, data);
  } else {
    uint8_t delimiter = output->prefer_hex ? '#' : '|';
    sexp_put_char(output, delimiter);
    sexp_put_code_start(output, output->prefer_hex ? &kestrin_base16 : &kestrin_base64);
    sexp_put_data(output, length, data);
    sexp_put_code_end(output);
    sexp_put_char(output, delimiter);
  }
}

void sexp_put_digest(sexp_output *output) {
  assert(output->hash);
  uint8_t digest[MAX_DIGEST];
  size_t size = output->hash->digest_size;
  assert(size <= sizeof digest);
  output->hash->digest(output->ctx, size, digest);
  // The hexadecimal digits pass through a coding, so they reach the stream
  // although the hash is set.
  sexp_put_code_start(output, &kestrin_base16);
  sexp_put_data(output, size, digest);
  sexp_put_code_end(output);
}
