// The S-expression parser: balances lists, joins display hints to their
// strings and makes transport blocks invisible to its caller.
#ifndef TOOLS_PARSE_H
#define TOOLS_PARSE_H

#include "buffer.h"
#include "input.h"

struct sexp_parser {
  sexp_input *input;  // not owned
  sexp_mode mode;     // syntax accepted outside transport blocks
  unsigned level;     // 1 at the top, plus one per open list and transport block
  unsigned transport; // 0 outside a transport block, else the level it opened at
};

// The unit of delivery, reused for every call of sexp_parse.
struct sexp_compound_token {
  sexp_token type;
  kestrin_buffer display;  // the hint of a SEXP_DISPLAY
  kestrin_buffer string;   // the string, or the comment's text
};

// Sets `type` to SEXP_STRING and both buffers empty.
void sexp_compound_token_init(sexp_compound_token *token);

// Frees both buffers.
void sexp_compound_token_clear(sexp_compound_token *token);

// Sets up a parser over `input` that accepts `mode` outside transport
// blocks; reads nothing.
void sexp_parse_init(sexp_parser *parser, sexp_input *input, sexp_mode mode);

// Reads tokens until one compound token can be delivered into `token`: a
// string, a hinted string, a comment, a list start or end, or the end of
// input.  Stops the program on malformed input.
void sexp_parse(sexp_parser *parser, sexp_compound_token *token);

#endif
