// The S-expression writer: string forms, the output column, line breaking
// of coded text, and the routing of bytes into a hash for fingerprints.
#ifndef TOOLS_OUTPUT_H
#define TOOLS_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "buffer.h"
#include "input.h"
#include "kestrin-meta.h"

struct sexp_output {
  FILE *f;              // not owned: neither flushed nor closed here
  unsigned line_width;  // column at which coded text is broken; 0: never
  const kestrin_armor *coding;  // the active text coding, or null
  unsigned coding_indent;       // column at which the active coding began
  int prefer_hex;               // code strings in hexadecimal, not base64
  const kestrin_hash *hash;     // receives the uncoded bytes, when set
  void *ctx;                    // the hash context, owned by the caller
  sexp_coding_state state;      // encoder state of the active coding
  unsigned pos;                 // bytes on the current output line
  int soft_newline;             // a soft newline is the last thing written
  // Bytes after the end of the stream's buffer that are the writer's to
  // fill before it hands them to the stream (0 unless the caller gave the
  // stream a buffer with that much more memory after it).
  size_t slack;
  // Bytes on their way into the hash, handed to it in large pieces: the
  // first `hash_pending` of `hash_stage`.
  size_t hash_pending;
  uint8_t hash_stage[4096];
};

void sexp_output_init(sexp_output *output, FILE *f, unsigned width, int prefer_hex);

// From now on the bytes written outside a coding go into `hash` (context
// `ctx`, initialised here) instead of the stream.
void sexp_output_hash_init(sexp_output *output, const kestrin_hash *hash, void *ctx);

// Writes one byte: through the active coding to the stream, else into the
// hash if one is set, else to the stream.  Stops the program when the
// stream reports a write error, as every operation here does.
void sexp_put_char(sexp_output *output, uint8_t c);

// sexp_put_char for each of the `length` bytes at `data`.
void sexp_put_data(sexp_output *output, size_t length, const uint8_t *data);

// Room for a run that sexp_put_run writes in one piece: what the stream's
// buffer has left when the bytes go straight there, else no limit.
size_t sexp_run_room(const sexp_output *output);

// sexp_put_char for `first`, then sexp_put_data for `length` bytes at
// `rest`.
void sexp_put_run(sexp_output *output, uint8_t first, size_t length, const uint8_t *rest);

// The free part of the stream's buffer, for bytes that go to the stream
// as they are (outside a coding, without a hash): its address, with its
// size in `*room`, or null where the bytes go elsewhere or the buffer
// shows no room.  sexp_put_direct_end then says how far it was filled.
uint8_t *sexp_put_direct(sexp_output *output, size_t *room);

// Takes the bytes from what sexp_put_direct returned up to `end` as
// written, as sexp_put_data would have written them.
void sexp_put_direct_end(sexp_output *output, uint8_t *start, uint8_t *end);

// A line feed and `indent` spaces, unless a soft newline absorbs it.
void sexp_put_newline(sexp_output *output, unsigned indent);

// As sexp_put_newline; the next newline request is then absorbed unless a
// byte reaches the stream first.
void sexp_put_soft_newline(sexp_output *output, unsigned indent);

// Switches `coding` on at the current column; no coding may be active.
void sexp_put_code_start(sexp_output *output, const kestrin_armor *coding);

// Writes the coding's closing characters and switches it off.
void sexp_put_code_end(sexp_output *output);

// Writes `string` in the form that `mode` calls for: verbatim with a length
// in canonical and transport syntax; in advanced syntax a bare token, a
// quoted string, or hex or base64 text.
void sexp_put_string(sexp_output *output, sexp_mode mode, const kestrin_buffer *string);

// The layout of a list open in advanced output: the column to which its
// line breaks return, and the count of its elements so far.
struct sexp_advanced_list {
  unsigned indent;
  unsigned items;
};

// Writes the run of whole canonical tokens (verbatim strings with a
// length, parentheses) that the first `n` bytes at `p` hold after the
// current character `first`, in advanced syntax and layout, straight into
// the stream's buffer (and on into its slack, handed on to the stream
// after the full buffer): the elements of the open lists `lists[0, open)` of
// `count` (one at least) as sexp_put_newline, sexp_put_string and
// sexp_put_char would lay them out, up to and including the parenthesis
// that closes the last one.  New lists nest no deeper than `count`
// allows.  The run stops before a token that the bytes do not hold whole
// with the byte after it, a string longer than 256 bytes, another kind of
// token, and where the buffer has no room; outside a
// coding, without a hash and a pending soft newline only.  Returns the
// count of bytes taken after `first` (as sexp_take_run_ahead takes them;
// 0 for none), with `count` and `lists` brought past the run.
size_t sexp_put_advanced_run(sexp_output *output, uint8_t first, const uint8_t *p, size_t n,
                             sexp_run_count *count, sexp_advanced_list *lists);

// Writes the digest of the bytes hashed so far in hexadecimal and leaves
// the hash ready for the next expression.
void sexp_put_digest(sexp_output *output);

#endif
