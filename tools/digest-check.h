// The line forms of kestrin-digest, read and written: reading a digest list
// line by line with bounded memory, the three line forms it checks (its
// own, coreutils' and the tagged form of `sha256sum --tag` and `openssl
// dgst`), and the writing of digest lines and check results in the forms
// it prints.
#ifndef TOOLS_DIGEST_CHECK_H
#define TOOLS_DIGEST_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin-meta.h"

// The longest digest of an algorithm with extendable output (BLAKE3), in
// octets, that -l asks for and a list line holds.
constexpr unsigned DIGEST_XOF_MAX = 65536;

// The longest list line kept, in bytes without its line end: room for the
// longest digest in the tool's own form (131,072 digits and their group
// spaces) and a name; no name that open() accepts comes near it (PATH_MAX
// is 4096 bytes, twice that when escaped).  A longer line is read through
// without being stored and is improperly formatted.
constexpr size_t DIGEST_LINE_MAX = 262144;

// Whether `alg` has an extendable output: any length from 1 to
// DIGEST_XOF_MAX octets is a whole digest of its own (BLAKE3), not a
// shortened one.
bool digest_is_xof(const kestrin_hash *alg);

// The longest digest of `alg` in octets: DIGEST_XOF_MAX for an extendable
// output, digest_size for the others.
unsigned digest_length_limit(const kestrin_hash *alg);

// Reads a list from a file descriptor, one line at a time, through a fixed
// read buffer and a line buffer of line_max + 1 bytes: memory does not grow
// with the list.
struct digest_list_reader {
  int fd = -1;
  size_t line_max = DIGEST_LINE_MAX;
  std::vector<char> buffer;  // read buffer; [start, end) not yet consumed
  size_t start = 0, end = 0;
  bool at_eof = false;
  std::vector<char> line;  // the current line, without its line end
  size_t length = 0;
  bool overlong = false;  // the line was longer than line_max (not stored)
  uintmax_t number = 0;   // 1 for the first line
};

// Sets up `r` to read from `fd` (which the caller owns), keeping lines of
// at most `line_max` bytes.
void digest_list_init(digest_list_reader *r, int fd, size_t line_max = DIGEST_LINE_MAX);

// Reads the next line: 1 with the line in r->line[0, r->length) (a final
// CR before the line feed removed; r->overlong set instead for a line over
// line_max), 0 at the end of the list, -1 on a read error with errno set.
// A last line without a line feed is a line.
int digest_list_read(digest_list_reader *r);

// What a list line holds.
enum digest_line_result {
  DIGEST_LINE_OK,
  DIGEST_LINE_IMPROPER,  // improperly formatted
  // A coreutils line (HEX  NAME): properly formatted only when the
  // algorithm is given with -a.
  DIGEST_LINE_NEEDS_ALGORITHM,
  DIGEST_LINE_BLANK,  // empty, or a comment (#) that holds no line: skipped
  // A line of `b2sum -l N` (a BLAKE2b-N tag, or with -a blake2b512 a
  // shorter digest): BLAKE2b of another length, not a prefix of ours.
  DIGEST_LINE_UNSUPPORTED,
};

struct digest_line {
  const kestrin_hash *alg = nullptr;
  unsigned length = 0;  // octets of the listed digest
  std::vector<uint8_t> digest;  // `length` octets
  std::string name;  // unescaped
  unsigned unsupported_bits = 0;  // DIGEST_LINE_UNSUPPORTED: the digest's length in bits
};

// Parses one list line (without its line end).  The tagged and coreutils
// forms hold the whole digest, of any length for an extendable output.
// The line forms, tried in this order:
//   NAME: HHHHHHHHHHHHHHHH ... HH ALG   kestrin-digest's own (also shortened)
//   [\]TAG (NAME) = HEX  or  [\]TAG(NAME)= HEX   tagged
//   [\]HEX  NAME  or  [\]HEX *NAME      coreutils (needs `forced`)
//   [\]HEX NAME                         BSD -r (needs `forced`)
// A leading backslash marks a name escaped as coreutils escapes it.  With
// `forced` set, a line naming another algorithm is improperly formatted.
// Tagged lines are matched with the tags of digest_find_tag.
// On DIGEST_LINE_OK, *out holds the algorithm, the digest and the name.
digest_line_result digest_parse_line(std::string_view line, const kestrin_hash *forced,
                                     digest_line *out);

// The tag that --tag writes for `alg`: the coreutils tool's where there is
// one, otherwise the one `openssl dgst` writes.
const char *digest_tag(const kestrin_hash *alg);

// The algorithm of a tag (coreutils', openssl's or our own name), matched
// without regard to case; null when none.
const kestrin_hash *digest_find_tag(std::string_view tag);

// Whether a name written in a coreutils or tagged line needs escaping (it
// holds a backslash, a line feed or a carriage return).
bool digest_name_needs_escape(std::string_view name);

// Appends `name` with \\, \n and \r for backslash, line feed and carriage
// return.
void digest_append_escaped(std::string *out, std::string_view name);

// Appends `name` as a result line of a check shows it: escaped, after a
// backslash, when it holds a line feed; as it is otherwise.
void digest_append_result_name(std::string *out, std::string_view name);

// How a hashing run writes its digests: "NAME: " and groups of 16 hex
// digits, then the algorithm's name (the default); the raw octets after
// "NAME: " (--raw); TAG (NAME) = HEX (--tag); HEX  NAME (--plain).
enum digest_form { DIGEST_FORM_DEFAULT, DIGEST_FORM_RAW, DIGEST_FORM_TAG, DIGEST_FORM_PLAIN };

// Appends the "NAME: " that begins a default or raw line of a named file;
// nothing for standard input (name null) or the other forms.
void digest_format_prefix(std::string *out, digest_form form, const char *name);

// Appends the line (for --raw, the bytes) that tells the first `length`
// octets of `digest`, by `alg`, of the file `name` (null for standard
// input, shown as "-" in the tagged and plain forms), in the given form.
void digest_format_line(std::string *out, digest_form form, const kestrin_hash *alg,
                        const char *name, const uint8_t *digest, unsigned length);

// Appends a check's result line: the name as digest_append_result_name
// writes it, then `verdict` (": OK\n", ": FAILED\n" ...).
void digest_format_result(std::string *out, std::string_view name, const char *verdict);

#endif
