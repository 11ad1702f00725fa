#include "pem.h"

#include <cerrno>
#include <cstring>

#include "base64.h"
#include "misc.h"
#include "ssh-text.h"

namespace {

constexpr char pem_start_pattern[11] = {'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' '};
constexpr char pem_end_pattern[9] = {'-', '-', '-', '-', '-', 'E', 'N', 'D', ' '};
constexpr char pem_trailer_pattern[5] = {'-', '-', '-', '-', '-'};

// Appends `length` bytes, unless the buffer would pass input_limit.
bool append(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  if (length > input_limit - buffer->size) {
    werror("Input too large.\n");
    return false;
  }
  return kestrin_buffer_write(buffer, length, data);
}

// The end of the input: 1, or 0 after a read error.
int read_end(FILE *f) {
  if (ferror(f)) {
    werror("Read failed: %s\n", strerror(errno));
    return 0;
  }
  return 1;
}

}  // namespace

int read_line(kestrin_buffer *buffer, FILE *f) {
  for (;;) {
    // What the stream holds goes over up to the line feed in one piece;
    // getc refills it (or, where nothing is shown, reads byte by byte).
    const uint8_t *p;
    if (size_t n = stream_read_ahead(f, &p)) {
      const void *lf = memchr(p, '\n', n);
      if (lf) n = static_cast<size_t>(static_cast<const uint8_t *>(lf) - p) + 1;
      if (!append(buffer, n, p)) return 0;
      stream_skip_ahead(f, n);
      if (lf) return 1;
      continue;
    }
    int c = getc(f);
    if (c == EOF) return read_end(f) ? -1 : 0;
    uint8_t byte = static_cast<uint8_t>(c);
    if (!append(buffer, 1, &byte)) return 0;
    if (c == '\n') return 1;
  }
}

int read_file(kestrin_buffer *buffer, FILE *f) {
  constexpr size_t chunk = 65536;
  for (;;) {
    size_t room = input_limit - buffer->size;
    if (room == 0) {
      // Full to the bound: the input may still end here.
      int c = getc(f);
      if (c == EOF) return read_end(f);
      werror("Input too large.\n");
      return 0;
    }
    size_t want = room < chunk ? room : chunk;
    if (!kestrin_buffer_grow(buffer, want)) return 0;
    size_t got = fread(buffer->contents + buffer->size, 1, want, f);
    buffer->size += got;
    if (got < want) return read_end(f);
  }
}

int write_file(const kestrin_buffer *buffer, FILE *f) {
  if (fwrite(buffer->contents, 1, buffer->size, f) < buffer->size) {
    werror("Write failed: %s.\n", strerror(errno));
    return 0;
  }
  return 1;
}

int match_pem_start(size_t length, const uint8_t *line, size_t *marker_start,
                    size_t *marker_length) {
  length = trim_line_end(length, line);
  if (length < 17 || memcmp(line, pem_start_pattern, 11) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern, 5) != 0)
    return 0;
  *marker_start = 11;
  *marker_length = length - 16;
  return 1;
}

int match_pem_end(size_t length, const uint8_t *line, size_t marker_length, const uint8_t *marker) {
  length = trim_line_end(length, line);
  if (length <= 14 || memcmp(line, pem_end_pattern, 9) != 0 ||
      memcmp(line + length - 5, pem_trailer_pattern, 5) != 0)
    return 0;
  if (length != marker_length + 14 || memcmp(line + 9, marker, marker_length) != 0) return -1;
  return 1;
}

void skip_byte_order_mark(kestrin_buffer *buffer) {
  if (buffer->size >= 3 && memcmp(buffer->contents, "\xef\xbb\xbf", 3) == 0) {
    memmove(buffer->contents, buffer->contents + 3, buffer->size - 3);
    buffer->size -= 3;
  }
}

namespace {

// Reads lines until one starts an object: 1 for a BEGIN line (PEM or RFC
// 4716, whose body follows), 2 for a line that holds an SSH public key
// (the whole object), -1 at the end of input, 0 on failure.
int find_object_start(kestrin_buffer *buffer, key_source *in, pem_info *info) {
  for (;;) {
    kestrin_buffer_reset(buffer);
    int res = read_line(buffer, in->f);
    if (res == 0) return 0;
    if (in->at_start) {
      skip_byte_order_mark(buffer);
      in->at_start = false;
    }
    // BEGIN lines need their line feed; a key line may be the last line
    // without one.
    if (res == 1 &&
        match_pem_start(buffer->size, buffer->contents, &info->marker_start, &info->marker_length)) {
      info->form = FORM_PEM;
      return 1;
    }
    if (res == 1 && match_ssh2_start(buffer->size, buffer->contents)) {
      info->form = FORM_SSH2;
      info->marker_start = 11;
      info->marker_length = 15;  // "SSH2 PUBLIC KEY"
      return 1;
    }
    if (find_ssh_key_line(buffer->size, buffer->contents, &info->marker_start, &info->marker_length,
                          &info->data_start, &info->data_length)) {
      info->form = FORM_SSH_LINE;
      return 2;
    }
    if (res == -1) return -1;
  }
}

// The body of an RFC 4716 file, up to its END line.  Section 3.3: header
// lines come first, each "Tag: value", continued on the next line after a
// final backslash; they are dropped.
int read_ssh2_body(kestrin_buffer *buffer, FILE *f, pem_info *info) {
  bool in_header = true, continued = false;
  for (;;) {
    size_t line_start = buffer->size;
    int res = read_line(buffer, f);
    if (res == 0) return 0;
    size_t length = buffer->size - line_start;
    const uint8_t *line = buffer->contents + line_start;
    if (match_ssh2_end(length, line)) {
      info->data_length = line_start - info->data_start;
      return 1;
    }
    if (res == -1) {
      werror("SSH2 public key cut short: no END line.\n");
      return 0;
    }
    if (in_header) {
      int header = ssh2_header_line(length, line, continued);
      if (header) {
        continued = header == 2;
        buffer->size = line_start;
        info->data_start = line_start;
        continue;
      }
      in_header = false;
    }
  }
}

// The body of a PEM object, up to the END line of its marker.
int read_pem_body(kestrin_buffer *buffer, FILE *f, pem_info *info) {
  for (;;) {
    size_t line_start = buffer->size;
    int res = read_line(buffer, f);
    if (res == 0) return 0;
    // An END line may also be the last line of the input without its line
    // feed (matching or not); any other unfinished line cuts the object
    // short.
    const uint8_t *line = buffer->contents + line_start;
    const uint8_t *marker = buffer->contents + info->marker_start;
    int end = match_pem_end(buffer->size - line_start, line, info->marker_length, marker);
    if (res == -1 && end == 0) {
      werror("PEM object cut short: no END line.\n");
      return 0;
    }
    if (end == -1) {
      werror("PEM END line doesn't match BEGIN.\n");
      return 0;
    }
    if (end == 1) {
      info->data_length = line_start - info->data_start;
      return 1;
    }
  }
}

}  // namespace

int read_pem(kestrin_buffer *buffer, key_source *in, pem_info *info) {
  int res = find_object_start(buffer, in, info);
  if (res != 1) return res == 2 ? 1 : res;
  buffer->contents[info->marker_start + info->marker_length] = 0;
  info->data_start = buffer->size;
  return info->form == FORM_SSH2 ? read_ssh2_body(buffer, in->f, info) : read_pem_body(buffer, in->f, info);
}

int read_pem_encryption_header(const kestrin_buffer *buffer, pem_info *info, std::string_view *dek_info) {
  constexpr std::string_view proc_type = "Proc-Type: 4,ENCRYPTED", dek = "DEK-Info: ";
  std::string_view body(reinterpret_cast<const char *>(buffer->contents + info->data_start), info->data_length);
  size_t first = body.find('\n');
  if (first == std::string_view::npos) return 0;
  size_t second = body.find('\n', first + 1);
  if (second == std::string_view::npos) return 0;
  auto trimmed = [&](size_t start, size_t end) {
    auto *line = reinterpret_cast<const uint8_t *>(body.data() + start);
    return body.substr(start, trim_line_end(end - start, line));
  };
  std::string_view line1 = trimmed(0, first), line2 = trimmed(first + 1, second);
  if (line1 != proc_type || !line2.starts_with(dek)) return 0;
  *dek_info = line2.substr(dek.size());
  info->data_start += second + 1;
  info->data_length -= second + 1;
  return 1;
}

int decode_base64(kestrin_buffer *buffer, size_t start, size_t *length) {
  if (!kestrin_base64_decode_in_place(length, buffer->contents + start)) {
    // "date" is the message's established wording; kept.
    werror("Invalid base64 date.\n");
    return 0;
  }
  return 1;
}
