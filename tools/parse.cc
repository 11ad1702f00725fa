// The S-expression parser.
#include "parse.h"

#include <cassert>
#include <cstdlib>

#include "misc.h"

namespace {

// Inside a transport block the decoded content is read in canonical syntax.
sexp_mode sexp_parse_mode(const sexp_parser *parser) {
  return parser->transport ? SEXP_CANONICAL : parser->mode;
}

// Reads one token into `string` and requires it to be of kind `expected`.
void sexp_check_token(sexp_parser *parser, sexp_token expected, kestrin_buffer *string) {
  sexp_get_token(parser->input, sexp_parse_mode(parser), string);
  if (parser->input->token != expected) die("Syntax error.\n");
}

// After a complete item: if it is the whole content of the open transport
// block, the block must end here.
void sexp_check_end_of_block(sexp_parser *parser, sexp_compound_token *token) {
  if (parser->level != parser->transport) return;
  // A coding end leaves the buffer alone, so the delivered string survives.
  sexp_check_token(parser, SEXP_CODING_END, &token->string);
  assert(parser->transport);
  assert(parser->level == parser->transport);
  parser->level--;
  parser->transport = 0;
}

}  // namespace

void sexp_compound_token_init(sexp_compound_token *token) {
  token->type = SEXP_STRING;
  kestrin_buffer_init(&token->display);
  kestrin_buffer_init(&token->string);
}

void sexp_compound_token_clear(sexp_compound_token *token) {
  kestrin_buffer_clear(&token->display);
  kestrin_buffer_clear(&token->string);
}

void sexp_parse_init(sexp_parser *parser, sexp_input *input, sexp_mode mode) {
  parser->input = input;
  parser->mode = mode;
  parser->level = 1;
  parser->transport = 0;
}

namespace {

// Acts on the token of kind `kind` that sexp_parse has just read: returns 1
// with `token` filled, or 0 when nothing is delivered yet and the next
// token is to be read.
[[gnu::noinline]] int sexp_deliver(sexp_parser *parser, sexp_compound_token *token, sexp_token kind) {
  switch (kind) {
    case SEXP_STRING:
      token->type = SEXP_STRING;
      sexp_check_end_of_block(parser, token);
      return 1;

    case SEXP_COMMENT:
      token->type = SEXP_COMMENT;
      return 1;

    case SEXP_LIST_START:
      parser->level++;
      token->type = SEXP_LIST_START;
      return 1;

    case SEXP_LIST_END:
      if (parser->level == parser->transport) die("Unmatched end of list in transport encoded data.\n");
      if (--parser->level == 0) die("Unmatched end of list.\n");
      token->type = SEXP_LIST_END;
      sexp_check_end_of_block(parser, token);
      return 1;

    case SEXP_EOF:
      if (parser->level > 1) die("Unexpected end of file.\n");
      token->type = SEXP_EOF;
      return 1;

    case SEXP_DISPLAY_START:
      sexp_check_token(parser, SEXP_STRING, &token->display);
      sexp_check_token(parser, SEXP_DISPLAY_END, &token->display);
      sexp_check_token(parser, SEXP_STRING, &token->string);
      token->type = SEXP_DISPLAY;
      sexp_check_end_of_block(parser, token);
      return 1;

    case SEXP_TRANSPORT_START:
      if (parser->mode == SEXP_CANONICAL) die("Base64 not allowed in canonical mode.\n");
      parser->level++;
      parser->transport = parser->level;
      return 0;

    case SEXP_CODING_END:
      die("Unexpected end of transport encoding.\n");

    case SEXP_DISPLAY_END:
      // A closing bracket that closes no display hint.
      die("Syntax error.\n");

    case SEXP_DISPLAY:
      abort();
  }
  abort();
}

}  // namespace

void sexp_parse(sexp_parser *parser, sexp_compound_token *token) {
  for (;;) {
    sexp_get_token(parser->input, sexp_parse_mode(parser), &token->string);
    sexp_token kind = parser->input->token;
    // The frequent cases first: a list start, and a string or a list end
    // that neither closes a transport block nor needs a check.
    unsigned level = parser->level;
    if (kind == SEXP_STRING && level != parser->transport) {
      token->type = SEXP_STRING;
      return;
    }
    if (kind == SEXP_LIST_START) {
      parser->level = level + 1;
      token->type = SEXP_LIST_START;
      return;
    }
    if (kind == SEXP_LIST_END && level > 1 && level != parser->transport && level - 1 != parser->transport) {
      parser->level = level - 1;
      token->type = SEXP_LIST_END;
      return;
    }
    if (sexp_deliver(parser, token, kind)) return;
  }
}
