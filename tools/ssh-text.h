// The text forms of SSH public keys that keyimport finds while it searches
// an input for PEM objects: key lines as in authorized_keys, known_hosts
// and .pub files ("ssh-rsa AAAA... comment"), and RFC 4716 files
// ("---- BEGIN SSH2 PUBLIC KEY ----").
#ifndef TOOLS_SSH_TEXT_H
#define TOOLS_SSH_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// 1 if `name` can name an SSH key type: 1 to 64 characters of RFC 4251
// section 6 (printable ASCII, no space or comma) that begin as the key
// types do ("ssh-", "ecdsa-sha2-", "sk-", "x509v3-").
bool is_ssh_type_name(std::string_view name);

// Looks for an SSH public key in the `length` bytes of `line` (which may
// end in a line feed): a word that is a type name followed by a word of
// base64 whose decoded blob starts with that name; the first such pair
// counts.  Words are separated by spaces and tabs, double quotes (with
// backslash escapes) keep spaces inside a word, and a line whose first
// word starts with "#" is a comment.  On success the base64 word is
// decoded in place, the byte after the type name is set to zero, and the
// offsets of the type name and of the blob are stored; returns 1, else 0
// (the line may then have been changed).
int find_ssh_key_line(size_t length, uint8_t *line, size_t *type_start, size_t *type_length,
                      size_t *blob_start, size_t *blob_length);

// 1 if the line is "---- BEGIN SSH2 PUBLIC KEY ----" (trailing white space
// aside); the marker "SSH2 PUBLIC KEY" stands at offset 11 as in a PEM
// BEGIN line.
int match_ssh2_start(size_t length, const uint8_t *line);

// 1 if the line is "---- END SSH2 PUBLIC KEY ----" (trailing white space
// aside).
int match_ssh2_end(size_t length, const uint8_t *line);

// For a line at the start of an RFC 4716 body: 0 if it is no header line,
// 1 if it is a header line ("Tag: value", or any line when `continued`:
// the previous header line ended in a backslash), 2 if it is one that
// continues on the next line (it ends in a backslash).
int ssh2_header_line(size_t length, const uint8_t *line, bool continued);

#endif
