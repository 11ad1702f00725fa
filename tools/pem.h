// keyimport's input and output layer: lines and whole inputs read into one
// growable buffer, PEM objects found there, base64 bodies decoded in place,
// and finished results written out.  Every operation prints its own
// message with werror and reports through its result.
#ifndef TOOLS_PEM_H
#define TOOLS_PEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "buffer.h"

// The most bytes one input line, one PEM object or one whole input may
// hold; no real key file comes near it.
constexpr size_t input_limit = size_t{64} << 20;

// Where the parts of one PEM object lie in the buffer, as offsets from
// `contents`.  The marker is zero-terminated in place.
struct pem_info {
  size_t marker_start;   // always 11
  size_t marker_length;  // at least 1
  size_t data_start;     // first body byte, behind the BEGIN line
  size_t data_length;    // body bytes; after decode_base64, decoded bytes
};

// Appends one line, its line feed included.  Returns 1 for a whole line,
// -1 at the end of input (bytes of an unfinished last line stay appended),
// 0 on a read error or when the buffer would pass input_limit.
int read_line(kestrin_buffer *buffer, FILE *f);

// Appends the rest of the input.  Returns 1, or 0 on a read error or when
// the buffer would pass input_limit.
int read_file(kestrin_buffer *buffer, FILE *f);

// Writes the whole buffer to `f`.  Returns 1, or 0 after a short write.
int write_file(const kestrin_buffer *buffer, FILE *f);

// Returns 1 and sets the marker's place if the line is
// "-----BEGIN MARKER-----" (trailing white space aside), else 0.
int match_pem_start(size_t length, const uint8_t *line, size_t *marker_start,
                    size_t *marker_length);

// Returns 1 if the line is "-----END MARKER-----" with the BEGIN line's
// marker, -1 if it is an END line with another marker, 0 if it is no END
// line.
int match_pem_end(size_t length, const uint8_t *line, size_t marker_length, const uint8_t *marker);

// Reads the next PEM object into the buffer (emptied first) and fills
// `info`.  Returns 1, -1 at the end of input before any BEGIN line, or 0
// on failure.
int read_pem(kestrin_buffer *buffer, FILE *f, pem_info *info);

// Decodes the base64 text of `*length` bytes at `start` in place and sets
// `*length` to the decoded count.  Returns 1, or 0 on invalid base64.
int decode_base64(kestrin_buffer *buffer, size_t start, size_t *length);

#endif
