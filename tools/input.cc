// Character input with in-line decoding, and the tokenizer.
#include "input.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "base16.h"
#include "cpu-x86.h"
#include "misc.h"

#if KESTRIN_X86_64
#include <immintrin.h>
#endif

namespace {

// Longest run read or decoded in one piece for the body of a verbatim
// string.  The string buffer grows by at most this much ahead of the bytes
// that have actually arrived.
constexpr size_t BULK_CHUNK = 64 * 1024;

// Below this many bytes still wanted, a verbatim string is read character
// by character.
constexpr size_t BULK_MIN = 64;

// Strings up to this length are copied out of the stream's buffer in one
// piece of this size.
constexpr size_t SHORT_ATOM = 16;

// The canonical form of a string converted in bulk from the advanced
// syntax exceeds its raw text by its length prefix at most.
constexpr size_t ADVANCED_SLACK = 32;

// Coded text converted in bulk is at most this long.
constexpr size_t ADVANCED_CODED = 4096;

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

// Every byte's classes, the token characters from the shared table.
const class_map byte_classes = [] {
  class_map m = base_classes;
  for (int c = 0; c < 0x80; c++)
    if (sexp_token_chars[c]) m.v[c] |= CLASS_TOKEN;
  return m;
}();

// The count of white-space bytes (TAB, LF, CR, space) at the start of the
// `n` bytes at `p`: one byte at a time, the portable way.
size_t sexp_space_span_portable(const uint8_t *p, size_t n) {
  size_t k = 0;
  while (k < n && (base_classes.v[p[k]] & CLASS_SPACE)) k++;
  return k;
}

#if KESTRIN_X86_64
// The same, 16 bytes a step with SSE2 (which every x86-64 processor has).
size_t sexp_space_span_sse2(const uint8_t *p, size_t n) {
  size_t k = 0;
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; n - k >= 16; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    __m128i is = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                              _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(is)) & 0xffff;
    if (other) return k + static_cast<size_t>(__builtin_ctz(other));
  }
  return k + sexp_space_span_portable(p + k, n - k);
}

// A bit for each of the 32 bytes at `p` that is not white space.  The four
// white-space bytes differ in their low four bits, so a table indexed by
// them gives back the byte itself exactly for white space: 0x80 stands in
// the other entries (no byte with a nonzero low half equals it), and bytes
// of 0x80 and above look up 0.
KESTRIN_TARGET_AVX2 inline uint32_t sexp_other_bits_avx2(const uint8_t *p) {
  const __m256i table = _mm256_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128,
                                         -128, '\r', -128, -128,  //
                                         ' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128,
                                         -128, '\r', -128, -128);
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  __m256i space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(space));
}

// The same, 64 bytes a step with AVX2.
KESTRIN_TARGET_AVX2 size_t sexp_space_span_avx2(const uint8_t *p, size_t n) {
  size_t k = 0;
  for (; n - k >= 64; k += 64) {
    uint64_t o = uint64_t{sexp_other_bits_avx2(p + k)} | uint64_t{sexp_other_bits_avx2(p + k + 32)} << 32;
    if (o) return k + static_cast<size_t>(__builtin_ctzll(o));
  }
  for (; n - k >= 32; k += 32)
    if (uint32_t o = sexp_other_bits_avx2(p + k)) return k + static_cast<size_t>(__builtin_ctz(o));
  return k + sexp_space_span_sse2(p + k, n - k);
}
#endif

#if KESTRIN_X86_64
// Whether the SSE2 scans are used.  SSE2 is part of every x86-64
// processor; the portable scans are left for KESTRIN_PORTABLE, which holds
// back every feature (and for the first processors, which have none of
// them).
bool sexp_sse2_scans() {
  static const bool on = [] {
    const kestrin_cpu_features &cpu = kestrin_cpu();
    return cpu.avx2 || cpu.avx_bmi || cpu.sha || cpu.aesni || cpu.pclmul;
  }();
  return on;
}
#endif

// The count of white-space bytes at the start of the `n` bytes at `p`, by
// the widest scan that the processor offers (chosen once).
size_t sexp_space_span(const uint8_t *p, size_t n) {
#if KESTRIN_X86_64
  using span_func = size_t (*)(const uint8_t *, size_t);
  static const span_func span = [] {
    const kestrin_cpu_features &cpu = kestrin_cpu();
    if (cpu.avx2) return &sexp_space_span_avx2;
    return sexp_sse2_scans() ? &sexp_space_span_sse2 : &sexp_space_span_portable;
  }();
  return span(p, n);
#else
  return sexp_space_span_portable(p, n);
#endif
}

#if KESTRIN_X86_64
// The bits of sexp_byte_forms16, SSE2 (which every x86-64 processor has).
inline void sexp_forms16(const uint8_t *p, unsigned *token, unsigned *plain) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // Bytes from 0x80 up compare below every bound.
  auto in = [v](char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // The token characters of sexp_token_chars, in ranges.
  __m128i t = _mm_or_si128(_mm_or_si128(in('*', '+'), in('-', ':')), _mm_or_si128(is('='), in('A', 'Z')));
  t = _mm_or_si128(t, _mm_or_si128(is('_'), in('a', 'z')));
  __m128i q = _mm_andnot_si128(_mm_or_si128(is('"'), is('\\')), in(' ', '~'));
  *token = static_cast<unsigned>(_mm_movemask_epi8(t));
  *plain = static_cast<unsigned>(_mm_movemask_epi8(q));
}

// The count of bytes at the start of the `n` bytes at `p` that are not a
// double quote or a backslash, 16 a step, up to the last 15 bytes.
size_t sexp_quoted_span_sse2(const uint8_t *p, size_t n) {
  size_t k = 0;
  for (; n - k >= 16; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop))) return k + static_cast<size_t>(__builtin_ctz(m));
  }
  return k;
}
#endif

// The count of bytes of class `cls` at the start of the `n` bytes at `p`.
// Token characters and quoted text go 16 bytes a step where the processor
// allows, white space by the widest scan.
size_t sexp_class_span(uint8_t cls, const uint8_t *p, size_t n) {
  if (cls == CLASS_SPACE) return sexp_space_span(p, n);
  size_t k = 0;
#if KESTRIN_X86_64
  if (!sexp_sse2_scans()) {
    // One byte at a time below.
  } else if (cls == CLASS_TOKEN) {
    for (unsigned token, plain; n - k >= 16; k += 16) {
      sexp_forms16(p + k, &token, &plain);
      if (token != 0xffff) return k + static_cast<size_t>(__builtin_ctz(~token));
    }
  } else if (cls == CLASS_QUOTED) {
    k = sexp_quoted_span_sse2(p, n);
  }
#endif
  // The rest, or what ends the run at once.
  while (k < n && (byte_classes.v[p[k]] & cls)) k++;
  return k;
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
  input->ahead_at = input->ahead_end = 0;
  input->ahead_stop = SEXP_AHEAD_MORE;
}

void sexp_input_end_coding(sexp_input *input) {
  assert(input->coding);
  assert(input->ahead_at == input->ahead_end && input->ahead_stop == SEXP_AHEAD_MORE);
  if (!input->coding->decode_final(&input->state)) die("Invalid coded data.\n");
  input->coding = nullptr;
}

// Decodes more of a transport block's raw text from the stream's buffer
// into the bytes ahead, after those still there, up to the terminator (which
// is then taken too) or a byte that the decoder refuses.  Reads nothing
// that the stream does not hold already.
void sexp_decode_ahead(sexp_input *input) {
  if (input->ahead_stop != SEXP_AHEAD_MORE) return;
  size_t kept = input->ahead_end - input->ahead_at;
  memmove(input->ahead, input->ahead + input->ahead_at, kept);
  input->ahead_at = 0;
  input->ahead_end = static_cast<uint16_t>(kept);
  const uint8_t *p;
  size_t n = stream_read_ahead(input->f, &p);
  if (!n) return;
  // At most one byte for each raw character: no more than there is room for.
  size_t room = sizeof input->ahead - kept;
  if (n > room) n = room;
  const auto *end = static_cast<const uint8_t *>(memchr(p, input->terminator, n));
  size_t text = end ? static_cast<size_t>(end - p) : n;
  size_t done = room;
  int ok = input->coding->decode_update(&input->state, &done, input->ahead + kept, text,
                                        reinterpret_cast<const char *>(p));
  input->ahead_end = static_cast<uint16_t>(kept + done);
  if (!ok) {
    // Where the character-wise decoding would stop, after the bytes before.
    input->ahead_stop = SEXP_AHEAD_INVALID;
    return;
  }
  stream_skip_ahead(input->f, end ? text + 1 : text);
  if (end) input->ahead_stop = SEXP_AHEAD_END;
}

// The next character of a transport block from the bytes decoded ahead, or
// what follows them: returns 1 with the character current (or the end of
// the block), 0 when none are left and raw text follows.
int sexp_get_ahead_char(sexp_input *input) {
  if (input->ahead_at == input->ahead_end) {
    sexp_decode_ahead(input);
    if (input->ahead_at == input->ahead_end) {
      switch (input->ahead_stop) {
        case SEXP_AHEAD_MORE:
          return 0;
        case SEXP_AHEAD_END:
          input->ahead_stop = SEXP_AHEAD_MORE;
          input->ctype = SEXP_END_CHAR;
          input->c = input->terminator;
          return 1;
        case SEXP_AHEAD_INVALID:
          die("Invalid coded data.\n");
      }
    }
  }
  input->ctype = SEXP_NORMAL_CHAR;
  input->c = input->ahead[input->ahead_at++];
  return 1;
}

// The bytes after the current character that can be taken in one piece:
// outside coded runs those in the stream's buffer, in a transport block
// those decoded ahead (none in the other coded runs).  Returns their count
// and sets `p`; sexp_window_take then takes the first `n`.
size_t sexp_window(sexp_input *input, const uint8_t **p) {
  if (!input->coding) return stream_read_ahead(input->f, p);
  *p = input->ahead + input->ahead_at;
  return static_cast<size_t>(input->ahead_end - input->ahead_at);
}

void sexp_window_take(sexp_input *input, size_t n) {
  if (!input->coding) {
    stream_skip_ahead(input->f, n);
  } else {
    input->ahead_at = static_cast<uint16_t>(input->ahead_at + n);
  }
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
    // Bytes that a transport block decoded ahead come first.
    if (size_t ahead = input->coding ? input->ahead_end - input->ahead_at : 0) {
      size_t n = length < ahead ? length : ahead;
      sexp_buffer_room(string, n);
      memcpy(string->contents + string->size, input->ahead + input->ahead_at, n);
      string->size += n;
      input->ahead_at = static_cast<uint16_t>(input->ahead_at + n);
      input->c = string->contents[string->size - 1];
      length -= n;
      continue;
    }
    if (length >= BULK_MIN && (!input->coding || input->ahead_stop == SEXP_AHEAD_MORE)) {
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
    size_t k = sexp_class_span(cls, p, n);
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

// A verbatim string that lies in the stream's buffer whole, with the
// character after it: read in one piece, that character made current, and
// 1 returned.  Anything else (another form, a string that runs past the
// buffer, a length out of range, malformed input) returns 0 with nothing
// read, for the character-wise reading.  Outside coded runs the window is
// the stream's buffer, in a transport block the bytes decoded ahead; the
// current character is the string's first digit.
int sexp_get_verbatim_ahead(sexp_input *input, kestrin_buffer *string) {
  const uint8_t *p;
  size_t n = sexp_window(input, &p);
  uint64_t length = input->c - '0';
  size_t i = 0;
  if (length) {
    // Nine more digits at most: below 10^10, far from overflow.
    size_t last = n < 9 ? n : 9;
    for (; i < last && static_cast<unsigned>(p[i] - '0') < 10; i++) length = length * 10 + (p[i] - '0');
  }
  if (i >= n || p[i] != ':') return 0;
  i++;
  // The string buffer must hold it already (the character-wise reading
  // grows it), and a short string is copied in one fixed-size piece, of
  // which only its own bytes count.
  if (length >= n - i || length > string->alloc || string->alloc < SHORT_ATOM) return 0;
  if (length <= SHORT_ATOM && n - i > SHORT_ATOM) {
    memcpy(string->contents, p + i, SHORT_ATOM);
  } else {
    memcpy(string->contents, p + i, length);
  }
  // Emptied and filled in one step.
  string->size = length;
  i += length;
  input->ctype = SEXP_NORMAL_CHAR;
  input->c = p[i];
  sexp_window_take(input, i + 1);
  return 1;
}

// Passes over white space as the character-wise reading would, taking it
// from the stream's buffer 32 or 64 bytes at a time; the first other
// character, or the end of input, becomes current.  Advanced syntax, no
// coded run; the current character is white space.
void sexp_skip_space_ahead(sexp_input *input) {
  do {
    const uint8_t *p;
    size_t n = stream_read_ahead(input->f, &p);
    size_t k = sexp_space_span(p, n);
    if (k < n) {
      input->c = p[k];
      stream_skip_ahead(input->f, k + 1);
      return;
    }
    stream_skip_ahead(input->f, n);
    sexp_get_raw_char(input);
  } while (input->ctype == SEXP_NORMAL_CHAR && (base_classes.v[input->c] & CLASS_SPACE));
}

// Takes the `k` bytes at `p` and the byte after them from the stream: the
// bytes are the rest of a string that `string` receives after `first` of
// its bytes already there, and the byte after them becomes current.
// `string` holds SHORT_ATOM + `first` bytes at least, and `avail` bytes
// are readable at `p`.
void sexp_take_ahead(sexp_input *input, kestrin_buffer *string, size_t first, const uint8_t *p, size_t k,
                     size_t avail) {
  if (k <= SHORT_ATOM && avail >= SHORT_ATOM) {
    memcpy(string->contents + first, p, SHORT_ATOM);
  } else {
    memcpy(string->contents + first, p, k);
  }
  string->size = first + k;
  input->c = p[k];
  stream_skip_ahead(input->f, k + 1);
}

// A bare token, a quoted string without escapes, or a hex or base64 string
// without a length, that lies in the stream's buffer whole with the
// character after it, and for which the string buffer has room: read in
// one piece with that character made current, and 1 returned.  Else 0 with
// nothing read, for the character-wise reading (which also grows the
// buffer and reports malformed input).  Advanced syntax, no coded run; the
// current character begins the string.
int sexp_get_string_ahead(sexp_input *input, kestrin_buffer *string) {
  const uint8_t *p;
  size_t n = stream_read_ahead(input->f, &p);
  uint8_t c = input->c;
  if (string->alloc <= SHORT_ATOM) return 0;
  if (byte_classes.v[c] & CLASS_TOKEN) {
    size_t k = sexp_class_span(CLASS_TOKEN, p, n);
    if (k >= n || k >= string->alloc - SHORT_ATOM) return 0;
    string->contents[0] = c;
    sexp_take_ahead(input, string, 1, p, k, n);
    return 1;
  }
  if (c == '"') {
    // Up to the closing quote, if no escape comes first.
    size_t k = sexp_class_span(CLASS_QUOTED, p, n);
    if (k + 1 >= n || p[k] != '"' || k > string->alloc - SHORT_ATOM) return 0;
    sexp_take_ahead(input, string, 0, p, k, n);
    stream_skip_ahead(input->f, 1);
    input->c = p[k + 1];
    return 1;
  }
  if (c == '|' || c == '#') {
    const auto *end = static_cast<const uint8_t *>(memchr(p, c, n));
    if (!end) return 0;
    size_t k = static_cast<size_t>(end - p);
    const kestrin_armor *coding = c == '#' ? &kestrin_base16 : &kestrin_base64;
    if (k + 1 >= n || coding->decode_length(k) > string->alloc) return 0;
    sexp_coding_state state;
    coding->decode_init(&state);
    size_t done = string->alloc;
    if (!coding->decode_update(&state, &done, string->contents, k, reinterpret_cast<const char *>(p)) ||
        !coding->decode_final(&state))
      return 0;
    string->size = done;
    input->c = p[k + 1];
    stream_skip_ahead(input->f, k + 2);
    return 1;
  }
  return 0;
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

int sexp_byte_forms16(const uint8_t *p, unsigned *token, unsigned *plain) {
#if KESTRIN_X86_64
  if (!sexp_sse2_scans()) return 0;
  sexp_forms16(p, token, plain);
  return 1;
#else
  (void)p;
  (void)token;
  (void)plain;
  return 0;
#endif
}

void sexp_input_init(sexp_input *input, FILE *f) {
  input->f = f;
  input->coding = nullptr;
  input->ahead_at = input->ahead_end = 0;
  input->ahead_stop = SEXP_AHEAD_MORE;
}

void sexp_get_char(sexp_input *input) {
  if (!input->coding) {
    sexp_get_raw_char(input);
    return;
  }
  // A transport block is decoded ahead in bulk.
  if (input->terminator == '}' && sexp_get_ahead_char(input)) return;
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

namespace {

// sexp_get_token, one character at a time.
[[gnu::noinline]] void sexp_get_token_by_char(sexp_input *input, sexp_mode mode, kestrin_buffer *string) {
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

}  // namespace

void sexp_get_token(sexp_input *input, sexp_mode mode, kestrin_buffer *string) {
  // The most frequent tokens in one piece, outside coded runs and in
  // transport blocks: verbatim strings, parentheses, and in the advanced
  // syntax white space and the strings without a length.  Everything else,
  // and whatever the window does not hold whole, character by character.
  if (input->ctype == SEXP_NORMAL_CHAR && (!input->coding || input->terminator == '}')) {
    // In a transport block, enough decoded ahead for a short atom.
    if (input->coding && static_cast<size_t>(input->ahead_end - input->ahead_at) < BULK_MIN) sexp_decode_ahead(input);
    for (bool spaced = false;; spaced = true) {
      uint8_t c = input->c;
      if (static_cast<unsigned>(c - '0') < 10) {
        if (!sexp_get_verbatim_ahead(input, string)) break;
        input->token = SEXP_STRING;
        return;
      }
      if (c == '(' || c == ')') {
        input->token = c == '(' ? SEXP_LIST_START : SEXP_LIST_END;
        const uint8_t *p;
        if (sexp_window(input, &p)) {
          input->c = p[0];
          sexp_window_take(input, 1);
        } else {
          sexp_get_char(input);
        }
        return;
      }
      if (mode != SEXP_ADVANCED || input->coding) break;
      if (!spaced && (base_classes.v[c] & CLASS_SPACE)) {
        sexp_skip_space_ahead(input);
        if (input->ctype != SEXP_NORMAL_CHAR) break;
        continue;
      }
      if (!sexp_get_string_ahead(input, string)) break;
      input->token = SEXP_STRING;
      return;
    }
  }
  sexp_get_token_by_char(input, mode, string);
}

size_t sexp_scan_canonical(const sexp_input *input, size_t limit, sexp_run_count *count, const uint8_t **rest) {
  if (input->coding || input->ctype != SEXP_NORMAL_CHAR) return 0;
  const uint8_t *p;
  size_t n = stream_read_ahead(input->f, &p);
  if (n > limit) n = limit;
  *rest = p;
  unsigned level = count->level, open = count->open;
  // The current character is the run's first, then p[done - 1].
  uint8_t c = input->c;
  size_t done = 0;
  while (done < n) {
    if (static_cast<unsigned>(c - '0') < 10) {
      uint64_t length = c - '0';
      size_t i = done;
      if (length) {
        // Nine more digits at most: below 10^10, far from overflow.
        size_t last = n - done < 9 ? n : done + 9;
        for (; i < last && static_cast<unsigned>(p[i] - '0') < 10; i++) length = length * 10 + (p[i] - '0');
      }
      if (i >= n || p[i] != ':' || length >= n - i - 1) break;
      done = i + 2 + length;
    } else if (c == '(') {
      if (level > count->max_depth) break;
      level++;
      open++;
      done++;
    } else if (c == ')' && open) {
      assert(level > 1);
      level--;
      open--;
      done++;
      if (!open) break;
    } else {
      break;
    }
    c = p[done - 1];
  }
  count->level = level;
  count->open = open;
  return done;
}

void sexp_take_run_ahead(sexp_input *input, size_t length) {
  assert(!input->coding && length);
  const uint8_t *p;
  stream_read_ahead(input->f, &p);
  input->c = p[length - 1];
  stream_skip_ahead(input->f, length);
}

namespace {

// The count of bytes of class `cls` at the start of the `n` bytes at `p`,
// as sexp_class_span gives it, the first 16 bytes of a bare token in one
// step where the processor allows.
inline size_t sexp_short_span(uint8_t cls, const uint8_t *p, size_t n) {
#if KESTRIN_X86_64
  if (cls == CLASS_TOKEN && n >= 16 && sexp_sse2_scans()) {
    unsigned token, plain;
    sexp_forms16(p, &token, &plain);
    if (token != 0xffff) return static_cast<size_t>(__builtin_ctz(~token));
  }
#endif
  return sexp_class_span(cls, p, n);
}

// Copies `k` bytes from `p` (`readable` bytes there) to `out`, which has
// room for SHORT_ATOM bytes at least: a short run in one fixed-size copy.
inline void sexp_copy_short(uint8_t *out, const uint8_t *p, size_t k, size_t readable) {
  if (k <= SHORT_ATOM && readable >= SHORT_ATOM) {
    memcpy(out, p, SHORT_ATOM);
  } else {
    memcpy(out, p, k);
  }
}

// The canonical length prefix of a string of `length` bytes (below 10^10)
// at `out`, the colon included; returns its size.
inline size_t sexp_put_prefix(uint8_t *out, size_t length) {
  if (length < 10) {
    out[0] = static_cast<uint8_t>('0' + length);
    out[1] = ':';
    return 2;
  }
  if (length < 100) {
    out[0] = static_cast<uint8_t>('0' + length / 10);
    out[1] = static_cast<uint8_t>('0' + length % 10);
    out[2] = ':';
    return 3;
  }
  size_t n = 0;
  for (size_t digit = 1; length / digit >= 10; digit *= 10) n++;
  for (size_t i = n + 1, v = length; i--; v /= 10) out[i] = static_cast<uint8_t>('0' + v % 10);
  out[n + 1] = ':';
  return n + 2;
}

// sexp_convert_string for a hex or base64 string, whose delimiter is `c`.
[[gnu::noinline]] size_t sexp_convert_coded(uint8_t c, const uint8_t *p, size_t n, uint8_t *out, size_t *written) {
  const auto *end = static_cast<const uint8_t *>(memchr(p, c, n < ADVANCED_CODED ? n : ADVANCED_CODED));
  if (!end) return 0;
  size_t k = static_cast<size_t>(end - p);
  const kestrin_armor *coding = c == '#' ? &kestrin_base16 : &kestrin_base64;
  uint8_t decoded[ADVANCED_CODED];
  sexp_coding_state state;
  coding->decode_init(&state);
  size_t done = sizeof decoded;
  if (k + 1 >= n || coding->decode_length(k) > sizeof decoded ||
      !coding->decode_update(&state, &done, decoded, k, reinterpret_cast<const char *>(p)) ||
      !coding->decode_final(&state))
    return 0;
  size_t pre = sexp_put_prefix(out, done);
  sexp_copy_short(out + pre, decoded, done, sizeof decoded);
  *written = pre + done;
  return k + 2;
}

// One string of the advanced syntax without a length, whose first
// character is `c` and whose other bytes begin at `p` (`n` of them in the
// buffer): its canonical form goes to `out` (room for ADVANCED_SLACK bytes
// more than the `n` at least) and the count of bytes it takes at `p`,
// those after `c` up to and including the byte after the string, is
// returned.  0 for a string that the buffer does not hold whole with the
// byte after it, one with an escape, or coded text that the decoder
// refuses: left for sexp_get_token.  `*written` receives the size of the
// canonical form.
[[gnu::always_inline]] inline size_t sexp_convert_string(uint8_t c, const uint8_t *p, size_t n, uint8_t *out,
                                                         size_t *written) {
  if (byte_classes.v[c] & CLASS_TOKEN) {
    if (static_cast<unsigned>(c - '0') < 10) return 0;
    size_t k = sexp_short_span(CLASS_TOKEN, p, n);
    if (k >= n) return 0;
    size_t pre = sexp_put_prefix(out, k + 1);
    out[pre] = c;
    sexp_copy_short(out + pre + 1, p, k, n);
    *written = pre + 1 + k;
    return k + 1;
  }
  if (c == '"') {
    size_t k = sexp_class_span(CLASS_QUOTED, p, n);
    if (k + 1 >= n || p[k] != '"') return 0;
    size_t pre = sexp_put_prefix(out, k);
    sexp_copy_short(out + pre, p, k, n);
    *written = pre + k;
    return k + 2;
  }
  if (c == '|' || c == '#') return sexp_convert_coded(c, p, n, out, written);
  return 0;
}

// The loop of sexp_convert_advanced over the `n` bytes at `p`, white
// space scanned by `Span`; returns the bytes written, with `*taken` set.
template <size_t (*Span)(const uint8_t *, size_t)>
[[gnu::always_inline]] inline size_t sexp_convert_loop(uint8_t c, const uint8_t *p, size_t n, uint8_t *out,
                                                       size_t room, sexp_run_count *count, size_t *taken) {
  unsigned level = count->level, open = count->open;
  // The current character is `c`, the bytes after it p[done, n).
  size_t done = 0, written = 0;
  while (done < n) {
    size_t k;
    if (base_classes.v[c] & CLASS_SPACE) {
      k = Span(p + done, n - done);
      if (done + k == n) {
        done = n;
        break;
      }
      k++;
    } else if (written == room) {
      break;
    } else if (c == '(') {
      if (level > count->max_depth) break;
      level++;
      open++;
      out[written++] = c;
      k = 1;
    } else if (c == ')' && open) {
      level--;
      open--;
      out[written++] = c;
      k = 1;
    } else {
      // A string's canonical form is at most ADVANCED_SLACK bytes longer
      // than its raw text: the window for it is cut to the room left.
      size_t w = 0, m = n - done;
      if (room - written < ADVANCED_SLACK) break;
      if (m > room - written - ADVANCED_SLACK) m = room - written - ADVANCED_SLACK;
      if (!(k = sexp_convert_string(c, p + done, m, out + written, &w))) break;
      written += w;
    }
    done += k;
    c = p[done - 1];
    if (!open) break;
  }
  count->level = level;
  count->open = open;
  *taken = done;
  return written;
}

size_t sexp_convert_portable(uint8_t c, const uint8_t *p, size_t n, uint8_t *out, size_t room, sexp_run_count *count,
                             size_t *taken) {
  return sexp_convert_loop<sexp_space_span>(c, p, n, out, room, count, taken);
}

#if KESTRIN_X86_64
// The canonical length prefixes of the lengths below 100, the colon
// included, a word each: the prefix's bytes, then its size.
struct prefix_table {
  uint32_t v[100];
};
constexpr prefix_table short_prefixes = [] {
  prefix_table t{};
  for (uint32_t i = 0; i < 100; i++)
    t.v[i] = i < 10 ? ('0' + i) | uint32_t{':'} << 8 | uint32_t{2} << 24
                    : ('0' + i / 10) | ('0' + i % 10) << 8 | uint32_t{':'} << 16 | uint32_t{3} << 24;
  return t;
}();

// The canonical length prefix of a string of fewer than 100 bytes at `out`,
// the colon included, without a branch on the length; returns its size.
// Writes four bytes whatever the size.
inline size_t sexp_put_short_prefix(uint8_t *out, size_t length) {
  uint32_t word = short_prefixes.v[length];
  memcpy(out, &word, 4);
  return word >> 24;
}

// The bytes of `v` equal to `c`, as a mask.
KESTRIN_TARGET_AVX2 inline __m256i sexp_is_avx2(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

// A bit for each of the 32 bytes at `p` that may stand in a bare token
// (sexp_token_chars: * + - . / 0-9 : = A-Z _ a-z), by the byte's two
// halves: the table of the low half has a bit for each high half with which
// it makes a token character (2, 3, 4 and 6, 5, 7), and halves from 8 up
// have none.
KESTRIN_TARGET_AVX2 inline uint32_t sexp_token_bits_avx2(const uint8_t *p) {
  const __m256i low = _mm256_setr_epi8(26, 30, 30, 30, 30, 30, 30, 30, 30, 30, 31, 5, 4, 7, 5, 13,  //
                                       26, 30, 30, 30, 30, 30, 30, 30, 30, 30, 31, 5, 4, 7, 5, 13);
  const __m256i high = _mm256_setr_epi8(0, 0, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        0, 0, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
  __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

// A bare token of at most 32 bytes whose first byte is `c` and whose
// others begin at `p` (`n` > 32 readable there), converted as
// sexp_convert_string does; 0 for a longer one, left to it.
KESTRIN_TARGET_AVX2 inline size_t sexp_convert_token_avx2(uint8_t c, const uint8_t *p, uint8_t *out,
                                                          size_t *written) {
  uint32_t other = ~sexp_token_bits_avx2(p);
  if (!other) return 0;
  size_t k = static_cast<size_t>(__builtin_ctz(other));
  size_t pre = sexp_put_short_prefix(out, k + 1);
  out[pre] = c;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + pre + 1),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
  *written = pre + 1 + k;
  return k + 1;
}

// The bytes of `v` that are characters of the base64 alphabet (A-Z a-z 0-9
// + /), as a mask, by the byte's two halves: the table of the high half
// gives a bit for each group of bytes (2, 3, 4 and 6, 5 and 7, the others),
// that of the low half a bit for each group where it makes no letter.
KESTRIN_TARGET_AVX2 inline __m256i sexp_alphabet_avx2(__m256i v) {
  const __m256i low = _mm256_setr_epi8(21, 17, 17, 17, 17, 17, 17, 17, 17, 17, 19, 26, 27, 27, 27, 26,  //
                                       21, 17, 17, 17, 17, 17, 17, 17, 17, 17, 19, 26, 27, 27, 27, 26);
  const __m256i high = _mm256_setr_epi8(16, 16, 1, 2, 4, 8, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16,  //
                                        16, 16, 1, 2, 4, 8, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16);
  __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
  __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
}

// The 32 bytes of `v` as the text of a base64 string up to its closing
// bar, when the bar is among them and before it stand only characters of
// the alphabet and their padding, as the decoder takes them: decoded to
// its canonical form at `out` (room for 64 bytes), returning the count of
// characters before the bar plus one.  0 for every other text (white
// space, a bad character or padding, no bar), left to the decoder, which
// decides.
[[gnu::always_inline]] KESTRIN_TARGET_AVX2 inline size_t sexp_base64_text_avx2(__m256i v, uint8_t *out,
                                                                                size_t *written) {
  __m256i valid = sexp_alphabet_avx2(v);
  uint32_t bar = static_cast<uint32_t>(_mm256_movemask_epi8(sexp_is_avx2(v, '|')));
  uint32_t letters = static_cast<uint32_t>(_mm256_movemask_epi8(valid));
  uint32_t pad = static_cast<uint32_t>(_mm256_movemask_epi8(sexp_is_avx2(v, '=')));
  if (!bar || !~letters) return 0;
  // k characters: `length` of the alphabet, then only "=" up to the bar.
  unsigned k = static_cast<unsigned>(__builtin_ctz(bar)), length = static_cast<unsigned>(__builtin_ctz(~letters));
  if (length > k) return 0;
  uint32_t tail = ((uint32_t{1} << k) - 1) & ~((uint32_t{1} << length) - 1);
  unsigned padding = k - length;
  // Whole groups, or a group of two values and "==", or of three and "=".
  if ((pad & tail) != tail || padding != (4 - length % 4) % 4 || length % 4 == 1) return 0;
  // The 6-bit values, 0 outside the alphabet: an offset for each high half
  // of the byte, "/" taken one below the other bytes from 0x20 to 0x2f.
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0f));
  __m256i offset = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, sexp_is_avx2(v, '/')));
  __m256i values = _mm256_and_si256(_mm256_add_epi8(v, offset), valid);
  // Four values to three bytes: 12 bits a pair, 24 a group, then the
  // groups' bytes in order, 12 a lane and the lanes joined.
  __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  __m256i bytes = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  size_t decoded = length * 3 / 4;
  size_t pre = sexp_put_short_prefix(out, decoded);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + pre), bytes);
  *written = pre + decoded;
  return k + 1;
}

// The count of base64 alphabet characters at the start of `v`'s bytes.
KESTRIN_TARGET_AVX2 inline size_t sexp_map_letters(__m256i v) {
  return __builtin_ia32_tzcnt_u32(~static_cast<uint32_t>(_mm256_movemask_epi8(sexp_alphabet_avx2(v))));
}

KESTRIN_TARGET_AVX2 size_t sexp_space_run_avx2(const uint8_t *p, size_t n);
KESTRIN_TARGET_AVX2 size_t sexp_convert_broken_base64_avx2(const uint8_t *p, size_t n, uint8_t *out,
                                                           size_t *written);

// The base64 string between bars whose text begins at `p` (`n` > 32
// readable there), of at most 31 characters of the alphabet and their
// padding, cut by one run of white space at most (as the writer breaks
// long lines): decoded to its canonical form at `out` (room for 64 bytes)
// as sexp_convert_coded would, returning the same count.  0 for every
// other text, left to sexp_convert_coded, which decides as the decoder
// does.
KESTRIN_TARGET_AVX2 inline size_t sexp_convert_base64_avx2(const uint8_t *p, size_t n, uint8_t *out,
                                                           size_t *written) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  if (size_t k = sexp_base64_text_avx2(v, out, written)) return k + 1;
  return sexp_convert_broken_base64_avx2(p, n, out, written);
}

// sexp_convert_base64_avx2 for a text cut by white space, out of line.
[[gnu::noinline]] KESTRIN_TARGET_AVX2 size_t sexp_convert_broken_base64_avx2(const uint8_t *p, size_t n, uint8_t *out,
                                                                               size_t *written) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  // The characters before the white space, then those after it.
  size_t first = sexp_map_letters(v);
  if (first >= 32 || !(base_classes.v[p[first]] & CLASS_SPACE)) return 0;
  size_t next = first + sexp_space_run_avx2(p + first, n - first);
  if (n - next <= 32) return 0;
  uint8_t joined[64];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(joined), v);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(joined + first),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + next)));
  size_t k = sexp_base64_text_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(joined)), out, written);
  return k ? next + (k - first) + 1 : 0;
}

// A quoted string with escapes of at most 61 bytes whose text begins at
// `p` (`n` bytes there), decoded as sexp_get_quoted_char decodes it: its
// canonical form at `out` (room for 64 bytes), returning the count that
// sexp_convert_string would for a string without escapes.  0 for a longer
// string, one that the window does not hold with the byte after it, and
// for the rare escapes (line continuations, octal, hex digits that are
// not), left to sexp_get_token.
[[gnu::noinline]] size_t sexp_convert_escaped(const uint8_t *p, size_t n, uint8_t *out, size_t *written) {
  uint8_t text[64];
  size_t limit = n - 1 < 61 ? n - 1 : 61, i = 0, m = 0;
  while (i < limit) {
    uint8_t b = p[i++];
    if (b == '"') {
      size_t pre = sexp_put_prefix(out, m);
      memcpy(out + pre, text, m);
      *written = pre + m;
      return i + 1;
    }
    if (b == '\\') {
      if (i >= limit) return 0;
      switch (b = p[i++]) {
        case 'b':
          b = '\b';
          break;
        case 't':
          b = '\t';
          break;
        case 'n':
          b = '\n';
          break;
        case 'f':
          b = '\f';
          break;
        case 'r':
          b = '\r';
          break;
        case 'x': {
          int high = i + 2 <= limit ? kestrin_base16_digit_value(p[i]) : -1;
          int low = i + 2 <= limit ? kestrin_base16_digit_value(p[i + 1]) : -1;
          if (high < 0 || low < 0) return 0;
          b = static_cast<uint8_t>(high << 4 | low);
          i += 2;
          break;
        }
        case '\n':
        case '\r':
        case 'o':
          return 0;
        default:
          break;
      }
    }
    text[m++] = b;
  }
  return 0;
}

// A quoted string without escapes of at most 31 bytes whose text begins
// at `p` (`n` > 32 readable there): its canonical form at `out` (room for
// 64 bytes), returning the count that sexp_convert_string would.  0 for
// every other string, left to it.
KESTRIN_TARGET_AVX2 inline size_t sexp_convert_quoted_avx2(const uint8_t *p, size_t n, uint8_t *out,
                                                           size_t *written) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  uint32_t quote = static_cast<uint32_t>(_mm256_movemask_epi8(sexp_is_avx2(v, '"')));
  uint32_t stop = quote | static_cast<uint32_t>(_mm256_movemask_epi8(sexp_is_avx2(v, '\\')));
  if (!stop) return 0;
  // The first stop must be the closing quote, or an escape.
  if ((stop & -stop) != (quote & -quote)) return sexp_convert_escaped(p, n, out, written);
  size_t k = static_cast<size_t>(__builtin_ctz(stop));
  size_t pre = sexp_put_short_prefix(out, k);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + pre), v);
  *written = pre + k;
  return k + 2;
}

// sexp_convert_string out of line, its window cut to the room at `out`
// (`room` bytes) as sexp_convert_loop cuts it.
[[gnu::noinline]] size_t sexp_convert_string_cut(uint8_t c, const uint8_t *p, size_t n, uint8_t *out, size_t room,
                                                 size_t *written) {
  if (room < ADVANCED_SLACK) return 0;
  return sexp_convert_string(c, p, n < room - ADVANCED_SLACK ? n : room - ADVANCED_SLACK, out, written);
}

// The count of white-space bytes at the start of the `n` bytes at `p`,
// 32 a step in line.
KESTRIN_TARGET_AVX2 size_t sexp_space_run_avx2(const uint8_t *p, size_t n) {
  size_t k = 0;
  if (n >= 256) {
    // The first 256 bytes without a branch on where the run ends in them:
    // indentation is that long most often, and of every length.
    uint64_t m[4];
    for (int i = 0; i < 4; i++)
      m[i] = uint64_t{sexp_other_bits_avx2(p + 64 * i)} | uint64_t{sexp_other_bits_avx2(p + 64 * i + 32)} << 32;
    uint64_t t0 = static_cast<uint64_t>(__builtin_ia32_tzcnt_u64(m[0])), t1 = __builtin_ia32_tzcnt_u64(m[1]);
    uint64_t t2 = __builtin_ia32_tzcnt_u64(m[2]), t3 = __builtin_ia32_tzcnt_u64(m[3]);
    uint64_t r = t2 + (m[2] ? 0 : t3);
    r = t1 + (m[1] ? 0 : r);
    r = t0 + (m[0] ? 0 : r);
    if (r < 256) return r;
    k = 256;
  }
  for (; n - k >= 32; k += 32)
    if (uint32_t o = sexp_other_bits_avx2(p + k)) return k + static_cast<size_t>(__builtin_ctz(o));
  return k + sexp_space_span_sse2(p + k, n - k);
}

// The room that sexp_convert_avx2 keeps at the end of its output for one
// token converted in one step: a length prefix, the token's first byte
// and a 32-byte store.
constexpr size_t AVX2_TOKEN_ROOM = 64;

// One string as sexp_convert_string converts it, the short forms of the
// most frequent ones in one step; `out` has AVX2_TOKEN_ROOM bytes at least,
// `room` in all.
KESTRIN_TARGET_AVX2 inline size_t sexp_convert_string_avx2(uint8_t c, const uint8_t *p, size_t n, uint8_t *out,
                                                           size_t room, size_t *written) {
  if (n > 32) {
    if (byte_classes.v[c] & CLASS_TOKEN) {
      if (static_cast<unsigned>(c - '0') < 10) return 0;
      if (size_t k = sexp_convert_token_avx2(c, p, out, written)) return k;
    } else if (c == '|') {
      if (size_t k = sexp_convert_base64_avx2(p, n, out, written)) return k;
    } else if (c == '"') {
      if (size_t k = sexp_convert_quoted_avx2(p, n, out, written)) return k;
    }
  }
  return sexp_convert_string_cut(c, p, n, out, room, written);
}

// A bitmap of a stretch of the window, 64 bytes a word from `base`, with a
// bit for each white-space byte.  Made ahead for a stretch, it lets the
// loops below find where white space ends by bit operations, not by a
// vector scan from each token.
constexpr size_t MAP_WORDS = 32;
struct sexp_byte_map {
  size_t base, end;  // the bytes mapped: [base, end) at the window's start
  uint64_t space[MAP_WORDS];
  uint64_t ends;  // a bit for each word with a byte that is not white space
};

// Maps the whole words of the `n` bytes at `p` from `at` on, MAP_WORDS at
// most (none when fewer than 64 bytes are left).
KESTRIN_TARGET_AVX2 inline void sexp_map_bytes(sexp_byte_map *m, const uint8_t *p, size_t n, size_t at) {
  size_t words = (n - at) / 64;
  if (words > MAP_WORDS) words = MAP_WORDS;
  uint64_t ends = 0;
  for (size_t w = 0; w < words; w++) {
    const uint8_t *q = p + at + 64 * w;
    uint64_t space = ~(uint64_t{sexp_other_bits_avx2(q)} | uint64_t{sexp_other_bits_avx2(q + 32)} << 32);
    m->space[w] = space;
    ends |= uint64_t{~space != 0} << w;
  }
  m->ends = ends;
  m->base = at;
  m->end = at + 64 * words;
}

// The count of white-space bytes from `at` (which the map holds) on;
// SIZE_MAX when they go on to the end of the map.  Without a branch on
// where the run ends.
inline size_t sexp_map_span(const sexp_byte_map *m, size_t at) {
  size_t rel = at - m->base, w = rel / 64;
  uint64_t here = ~m->space[w] >> (rel % 64);
  // The next word where a run ends, if any.
  static_assert(MAP_WORDS < 64);
  uint64_t later = m->ends >> (w + 1);
  size_t next = w + 1 + static_cast<size_t>(__builtin_ia32_tzcnt_u64(later));
  size_t far = next * 64 + static_cast<size_t>(__builtin_ia32_tzcnt_u64(~m->space[next % MAP_WORDS])) - rel;
  size_t k = here ? static_cast<size_t>(__builtin_ia32_tzcnt_u64(here)) : far;
  return here || later ? k : SIZE_MAX;
}

// The count of white-space bytes from `at` (which the map holds) on in the
// `n` bytes at `p`, the map made anew further on where the run goes on.
KESTRIN_TARGET_AVX2 inline size_t sexp_space_map_run(sexp_byte_map *m, const uint8_t *p, size_t n, size_t at) {
  size_t k = sexp_map_span(m, at);
  if (k != SIZE_MAX) return k;
  for (;;) {
    k = m->end - at;
    sexp_map_bytes(m, p, n, m->end);
    if (m->base == m->end) return k + sexp_space_run_avx2(p + at + k, n - at - k);
    size_t more = sexp_map_span(m, m->base);
    if (more != SIZE_MAX) return k + more;
  }
}

// A bare token whose first byte is `c` and whose `k` other bytes (fewer
// than 32) begin at `p`, with 32 bytes readable there: its canonical form
// at `out`, whose size it returns.
KESTRIN_TARGET_AVX2 inline size_t sexp_put_token_avx2(uint8_t c, const uint8_t *p, size_t k, uint8_t *out) {
  size_t pre = sexp_put_short_prefix(out, k + 1);
  out[pre] = c;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + pre + 1),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
  return pre + 1 + k;
}

// What the inner loop of sexp_convert_avx2 does with a byte that begins a
// token: a bare token (a token character but a digit), a parenthesis, a
// base64 or quoted string, or none (WALK_OTHER: left to the outer loop).
enum : uint8_t { WALK_OTHER = 0, WALK_BARE = 1, WALK_OPEN = 2, WALK_CLOSE = 3, WALK_BASE64 = 4, WALK_QUOTED = 5 };

const class_map walk_kinds = [] {
  class_map m{};
  for (int c = 0; c < 0x80; c++)
    if (sexp_token_chars[c] && (c < '0' || c > '9')) m.v[c] = WALK_BARE;
  m.v[static_cast<uint8_t>('(')] = WALK_OPEN;
  m.v[static_cast<uint8_t>(')')] = WALK_CLOSE;
  m.v[static_cast<uint8_t>('|')] = WALK_BASE64;
  m.v[static_cast<uint8_t>('"')] = WALK_QUOTED;
  return m;
}();

// Where the inner loop stands: the current character is p[at], the output
// goes on at `o`, and the counts of the lists.
struct sexp_walk {
  size_t at;
  uint8_t *o;
  unsigned level, open;
};

// The inner loop of sexp_convert_avx2, for the most frequent tokens: white
// space, then a bare token of fewer than 33 bytes or a parenthesis, each
// such step without a branch on which it was or how long, or the short
// forms of base64 and quoted strings.  Goes on while the
// map, the window and the output leave room for a whole step and open
// lists remain; returns with the character where it stopped current (the
// byte after white space it took, or the byte after a token).
KESTRIN_TARGET_AVX2 inline void sexp_walk_avx2(sexp_walk *wk, sexp_byte_map *map, const uint8_t *p, size_t n,
                                               uint8_t *out_end, unsigned max_depth) {
  size_t at = wk->at;
  uint8_t *o = wk->o;
  unsigned level = wk->level, open = wk->open;
  while (open && n - at > 64 && out_end - o >= static_cast<ptrdiff_t>(AVX2_TOKEN_ROOM)) {
    if (at + 64 >= map->end) sexp_map_bytes(map, p, n, at);
    size_t space = sexp_map_span(map, at);
    if (space == SIZE_MAX || n - at - space <= 33 || at + space + 1 >= map->end) break;
    at += space;
    uint8_t c = p[at], kind = walk_kinds.v[c];
    if (kind == WALK_OTHER || (kind == WALK_OPEN && level > max_depth)) break;
    if (kind >= WALK_BASE64) {
      // The short forms of the other frequent strings, in one step.
      size_t w = 0, k = kind == WALK_BASE64 ? sexp_convert_base64_avx2(p + at + 1, n - at - 1, o, &w)
                                            : sexp_convert_quoted_avx2(p + at + 1, n - at - 1, o, &w);
      if (!k) break;
      o += w;
      at += k;
      continue;
    }
    // All ones for a bare token, zero for a parenthesis, which has neither
    // a prefix nor more bytes.
    size_t bare = size_t{0} - (kind == WALK_BARE);
    size_t k = static_cast<size_t>(__builtin_ia32_tzcnt_u32(~sexp_token_bits_avx2(p + at + 1))) & bare;
    if (k >= 32) break;
    unsigned up = kind == WALK_OPEN, down = kind == WALK_CLOSE;
    level = level + up - down;
    open = open + up - down;
    size_t pre = sexp_put_short_prefix(o, k + 1) & bare;
    o[pre] = c;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + pre + 1),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at + 1)));
    o += pre + 1 + k;
    at += 1 + k;
  }
  wk->at = at;
  wk->o = o;
  wk->level = level;
  wk->open = open;
}

// The tokens of a stretch of the window, CHUNK_BLOCKS blocks of 64 bytes
// at most: where each begins, as offsets from the stretch's start, and a
// bit for each byte that carries on a bare token begun before it.  A
// token is a run of bare-token characters or any other single byte that
// is not white space.  The offsets have room for the 64 entries that one
// block's stores may write past the last, the bits for a word read past
// the last block.
constexpr size_t CHUNK_BLOCKS = 32;
struct sexp_token_marks {
  uint16_t start[CHUNK_BLOCKS * 64 + 64];
  uint64_t more[CHUNK_BLOCKS + 1];
};

// The classes of the bytes below 0x80 for a byte permute: 1 for white
// space, 2 for a bare-token character.
struct alignas(64) mark_table {
  uint8_t v[128];
};
const mark_table mark_kinds = [] {
  mark_table t{};
  for (int c = 0; c < 0x80; c++) t.v[c] = (base_classes.v[c] & CLASS_SPACE ? 1 : 0) | (sexp_token_chars[c] ? 2 : 0);
  return t;
}();

// Appends the offsets of the set bits of `bits`, plus the block's offset
// that each word of `base` holds, at `to`; returns their count.
KESTRIN_TARGET_AVX512VBMI inline size_t sexp_put_marks(uint16_t *to, uint64_t bits, __m512i base) {
  const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                       43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                       23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                       1, 0);
  // The offsets' bytes to words: byte i of the first or the second 32
  // into the low half of word i (a permute reads the low six bits of
  // each index byte), the high halves cleared.
  const __m512i first = _mm512_srli_epi16(iota, 1), second = _mm512_add_epi8(first, _mm512_set1_epi8(32));
  const __mmask64 low_halves = 0x5555555555555555;
  __m512i at = _mm512_maskz_compress_epi8(bits, iota);
  _mm512_storeu_si512(to, _mm512_add_epi16(_mm512_maskz_permutexvar_epi8(low_halves, first, at), base));
  size_t count = static_cast<size_t>(__builtin_popcountll(bits));
  if (count > 32)
    _mm512_storeu_si512(to + 32, _mm512_add_epi16(_mm512_maskz_permutexvar_epi8(low_halves, second, at), base));
  return count;
}

// Marks the tokens of the `blocks` blocks of 64 bytes at `q` (the byte
// before them taken as white space) without a branch on the bytes;
// returns the count of tokens begun.
[[gnu::noinline]] KESTRIN_TARGET_AVX512VBMI size_t sexp_mark_tokens(sexp_token_marks *m, const uint8_t *q,
                                                                   size_t blocks) {
  const __m512i low = _mm512_load_si512(mark_kinds.v), high = _mm512_load_si512(mark_kinds.v + 64);
  const __m512i space_bit = _mm512_set1_epi8(1), bare_bit = _mm512_set1_epi8(2);
  uint64_t bare_before = 0;
  size_t starts = 0;
  for (size_t b = 0; b < blocks; b++) {
    __m512i v = _mm512_loadu_si512(q + 64 * b);
    __mmask64 ascii = ~_mm512_movepi8_mask(v);
    __m512i kind = _mm512_permutex2var_epi8(low, v, high);
    uint64_t token = ~_mm512_mask_test_epi8_mask(ascii, kind, space_bit);
    uint64_t bare = _mm512_mask_test_epi8_mask(ascii, kind, bare_bit);
    uint64_t more = bare & (bare << 1 | bare_before);
    m->more[b] = more;
    starts += sexp_put_marks(m->start + starts, token & ~more, _mm512_set1_epi16(static_cast<short>(64 * b)));
    bare_before = bare >> 63;
  }
  m->more[blocks] = 0;
  return starts;
}

// The length of the token that begins at offset `s` of the stretch that
// `m` marks: the byte at `s` and those that carry it on after it.  The
// stretch must hold the token's end.
inline size_t sexp_mark_length(const sexp_token_marks *m, size_t s) {
  uint64_t bits;
  memcpy(&bits, reinterpret_cast<const uint8_t *>(m->more) + (s + 1) / 8, 8);
  return 1 + static_cast<size_t>(__builtin_ia32_tzcnt_u64(~(bits >> ((s + 1) % 8))));
}

// A base64 or quoted string of sexp_walk_avx512 at `p` (`n` > 64 bytes
// there), converted at `out` as sexp_walk_avx2 converts it.  Returns the
// count of bytes taken, 0 for a string left to the outer loop, and sets
// `*written`.
[[gnu::noinline]] KESTRIN_TARGET_AVX2 size_t sexp_walk_string(uint8_t kind, const uint8_t *p, size_t n, uint8_t *out,
                                                              size_t *written) {
  if (kind == WALK_BASE64) return sexp_convert_base64_avx2(p + 1, n - 1, out, written);
  return sexp_convert_quoted_avx2(p + 1, n - 1, out, written);
}

// The inner loop of sexp_convert_avx2 with AVX-512 (sexp_walk_avx2's
// tokens and stops): the tokens of a stretch of the window marked first,
// then converted from the marks in a second pass, so that no step waits
// for the end of the one before.  A base64 or quoted string is converted
// as sexp_walk_avx2 converts it, the marks within it passed over.
KESTRIN_TARGET_AVX512VBMI void sexp_walk_avx512(sexp_walk *wk, const uint8_t *p, size_t n, uint8_t *out_end,
                                               unsigned max_depth) {
  sexp_token_marks marks;
  size_t at = wk->at, open = wk->open;
  uint8_t *o = wk->o;
  // The depth is `open` plus `outer` throughout, and a list may begin
  // while `open` is `deepest` at most.
  const ptrdiff_t outer = static_cast<ptrdiff_t>(wk->level) - static_cast<ptrdiff_t>(wk->open);
  const ptrdiff_t deepest = static_cast<ptrdiff_t>(max_depth) - outer;
  // Every token marked has 64 bytes readable after its first.  The first
  // stretch is short, since the walk may stop soon.
  for (size_t most = 4; open && n - at >= 128; most = CHUNK_BLOCKS) {
    size_t blocks = (n - at - 64) / 64 < most ? (n - at - 64) / 64 : most;
    size_t count = sexp_mark_tokens(&marks, p + at, blocks);
    const uint8_t *q = p + at;
    // The last token begun may go on past the stretch: it begins the
    // next (and ends the walk when it is the first).
    size_t next = count ? marks.start[count - 1] : 64 * blocks;
    for (size_t i = 0; i + 1 < count;) {
      size_t s = marks.start[i], length = sexp_mark_length(&marks, s);
      uint8_t kind = walk_kinds.v[q[s]];
      bool room = static_cast<size_t>(out_end - o) >= AVX2_TOKEN_ROOM;
      if (kind == WALK_OTHER || kind >= WALK_BASE64 || length > 32 || !room ||
          (kind == WALK_OPEN && static_cast<ptrdiff_t>(open) > deepest)) {
        // A string in one step, the marks within it passed over; anything
        // else ends the walk.
        size_t w = 0, k = kind >= WALK_BASE64 && room ? sexp_walk_string(kind, q + s, n - at - s, o, &w) : 0;
        if (!k) {
          at += s;
          goto stop;
        }
        o += w;
        for (s += k; i < count && marks.start[i] < s;) i++;
        next = s > next ? s : next;
        continue;
      }
      // All ones for a bare token, zero for a parenthesis, which has
      // neither a prefix nor more bytes.
      size_t bare = size_t{0} - (kind == WALK_BARE);
      open = open + (kind == WALK_OPEN) - (kind == WALK_CLOSE);
      size_t pre = sexp_put_short_prefix(o, length) & bare;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + pre),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + s)));
      o += pre + length;
      i++;
      if (!open) {
        at += s + length;
        goto stop;
      }
    }
    if (!next) break;
    at += next;
  }
stop:
  wk->at = at;
  wk->o = o;
  wk->level = static_cast<unsigned>(static_cast<ptrdiff_t>(open) + outer);
  wk->open = static_cast<unsigned>(open);
}

// One token of sexp_convert_avx2's outer loop, whose first byte `c` is
// not white space and whose other bytes begin at p[done] (`n` bytes in
// the window): converted at `wk->o` with the counts brought past it, as
// sexp_convert_loop converts it.  Returns the count of bytes it takes at
// p[done], 0 for none (the run stops before it).
KESTRIN_TARGET_AVX2 inline size_t sexp_convert_token_step(sexp_walk *wk, uint8_t c, const uint8_t *p, size_t n,
                                                          size_t done, uint8_t *out_end, unsigned max_depth) {
  uint8_t *o = wk->o;
  bool wide = out_end - o >= static_cast<ptrdiff_t>(AVX2_TOKEN_ROOM);
  if (o == out_end) return 0;
  if (c == '(' || (c == ')' && wk->open)) {
    if (c == '(' && wk->level > max_depth) return 0;
    unsigned up = c == '(';
    wk->level = wk->level + up + up - 1;
    wk->open = wk->open + up + up - 1;
    *wk->o++ = c;
    return 1;
  }
  size_t k;
  if (wide && (byte_classes.v[c] & CLASS_TOKEN) && static_cast<unsigned>(c - '0') >= 10 && n - done > 32 &&
      (k = static_cast<size_t>(__builtin_ia32_tzcnt_u32(~sexp_token_bits_avx2(p + done)))) < 32) {
    wk->o += sexp_put_token_avx2(c, p + done, k, o);
    return k + 1;
  }
  size_t w = 0, left = static_cast<size_t>(out_end - o);
  k = wide ? sexp_convert_string_avx2(c, p + done, n - done, o, left, &w)
           : sexp_convert_string_cut(c, p + done, n - done, o, left, &w);
  wk->o += w;
  return k;
}

// The loop of sexp_convert_advanced with the AVX2 scans in line: the ends
// of white space from the byte map, the most frequent tokens in the inner
// loop, the others one at a time.
KESTRIN_TARGET_AVX2 size_t sexp_convert_avx2(uint8_t c, const uint8_t *p, size_t n, uint8_t *out, size_t room,
                                             sexp_run_count *count, size_t *taken) {
  static const bool avx512 = kestrin_cpu().avx512vbmi;
  sexp_walk wk{0, out, count->level, count->open};
  uint8_t *const out_end = out + room;
  // Words past a map's end may be read, their bits unused: zero at first.
  sexp_byte_map map{};
  // The current character is `c`, the bytes after it p[done, n).
  size_t done = 0;
  while (done < n) {
    if (done) {
      wk.at = done - 1;
      if (avx512)
        sexp_walk_avx512(&wk, p, n, out_end, count->max_depth);
      else
        sexp_walk_avx2(&wk, &map, p, n, out_end, count->max_depth);
      done = wk.at + 1;
      c = p[wk.at];
      if (!wk.open) break;
    }
    if (done >= map.end) sexp_map_bytes(&map, p, n, done);
    if (base_classes.v[c] & CLASS_SPACE) {
      // White space, then at once the token after it.
      done += 1 + (done < map.end ? sexp_space_map_run(&map, p, n, done) : sexp_space_run_avx2(p + done, n - done));
      if (done >= n) {
        done = n;
        break;
      }
      c = p[done - 1];
      if (!wk.open) break;
      if (done >= map.end) sexp_map_bytes(&map, p, n, done);
    }
    size_t k = sexp_convert_token_step(&wk, c, p, n, done, out_end, count->max_depth);
    if (!k) break;
    done += k;
    c = p[done - 1];
    if (!wk.open) break;
  }
  count->level = wk.level;
  count->open = wk.open;
  *taken = done;
  return static_cast<size_t>(wk.o - out);
}
#endif

}  // namespace

size_t sexp_convert_advanced(const sexp_input *input, uint8_t *out, size_t room, sexp_run_count *count,
                             size_t *taken) {
  *taken = 0;
  if (input->coding || input->ctype != SEXP_NORMAL_CHAR) return 0;
  const uint8_t *p;
  size_t n = stream_read_ahead(input->f, &p);
#if KESTRIN_X86_64
  static const bool avx2 = kestrin_cpu().avx2;
  if (avx2) return sexp_convert_avx2(input->c, p, n, out, room, count, taken);
#endif
  return sexp_convert_portable(input->c, p, n, out, room, count, taken);
}
