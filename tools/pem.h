// keyimport's input and output layer: lines and whole inputs read into one
// growable buffer, PEM objects found there, base64 bodies decoded in place,
// and finished results written out.  Every operation prints its own
// message with werror and reports through its result.
#ifndef TOOLS_PEM_H
#define TOOLS_PEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "buffer.h"

// The most bytes one input line, one PEM object or one whole input may
// hold; no real key file comes near it.
constexpr size_t input_limit = size_t{64} << 20;

// The framings that read_pem finds.
enum object_form {
  FORM_PEM,       // "-----BEGIN MARKER-----" ... "-----END MARKER-----"
  FORM_SSH2,      // an RFC 4716 public key, marker "SSH2 PUBLIC KEY"
  FORM_SSH_LINE,  // an SSH public key line, the key type as marker
};

// Where the parts of one object lie in the buffer, as offsets from
// `contents`.  The marker is zero-terminated in place.
struct pem_info {
  size_t marker_start;   // 11, except for an SSH key line
  size_t marker_length;  // at least 1
  size_t data_start;     // first body byte, behind the BEGIN line (and
                         // an RFC 4716 file's header lines)
  size_t data_length;    // body bytes; after decode_base64, decoded bytes;
                         // an SSH key line's blob is decoded already
  object_form form;
};

// An input that is searched for objects.
struct key_source {
  FILE *f;
  bool at_start;  // nothing read yet: a UTF-8 byte order mark is skipped
};

// Removes a UTF-8 byte order mark from the start of the buffer.
void skip_byte_order_mark(kestrin_buffer *buffer);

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

// Reads the next object into the buffer (emptied first) and fills `info`:
// a PEM object, an RFC 4716 public key (its header lines dropped), or a
// line that holds an SSH public key (find_ssh_key_line).  Returns 1, -1 at
// the end of input before any object, or 0 on failure.
int read_pem(kestrin_buffer *buffer, key_source *in, pem_info *info);

// The encryption header of a traditional PEM key: when the body of the
// object in `info` starts with the lines "Proc-Type: 4,ENCRYPTED" and
// "DEK-Info: VALUE" (RFC 1421 4.6.1), sets `*dek_info` to VALUE (in the
// buffer, before the body), moves the body's start past the two lines and
// returns 1; else 0, nothing changed.
int read_pem_encryption_header(const kestrin_buffer *buffer, pem_info *info, std::string_view *dek_info);

// Decodes the base64 text of `*length` bytes at `start` in place and sets
// `*length` to the decoded count.  Returns 1, or 0 on invalid base64.
int decode_base64(kestrin_buffer *buffer, size_t start, size_t *length);

#endif
