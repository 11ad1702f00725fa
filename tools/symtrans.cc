// symtrans: reads S-expressions on standard input in any mix of the
// canonical, advanced and transport syntaxes and writes them in one chosen
// syntax, or writes one digest line per expression.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input.h"
#include "kestrin-meta.h"
#include "misc.h"
#include "output.h"
#include "parse.h"

namespace {

struct conv_options {
  sexp_mode mode;
  int prefer_hex;  // code strings in hexadecimal in advanced output
  int once;        // stop after the first top-level item
  int lock;        // lock standard output before reading
  unsigned width;  // line width of coded output; 0: no limit
  const kestrin_hash *hash;  // write digests instead of the items
  size_t out_slack;          // memory after the output stream's buffer (sexp_output)
};

// Lists may nest this deep.  The advanced writer keeps a layout entry per
// level; the bound keeps that small.
constexpr unsigned max_nesting = 10000;

enum {
  OPT_ONCE = 300,
  OPT_HASH = 301,
  OPT_LOCK = 302,
  OPT_HELP = 303,
};

const kestrin_hash *const hashes[] = {&kestrin_md5, &kestrin_sha1, &kestrin_sha256, nullptr};

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"once", no_argument, nullptr, OPT_ONCE},
    {"syntax", required_argument, nullptr, 's'},
    {"hash", optional_argument, nullptr, OPT_HASH},
    {"raw-hash", optional_argument, nullptr, OPT_HASH},
    {"width", required_argument, nullptr, 'w'},
    {"lock", no_argument, nullptr, OPT_LOCK},
    {nullptr, 0, nullptr, 0},
};

// The help text, word for word as users and scripts know it ("Linewidth"
// and all); the hash names go between the two parts.
const char help_head[] =
    "Usage: symtrans [OPTION...]\n"
    "  Conversion:     symtrans [OPTION...] <INPUT-SEXP\n"
    "  Fingerprinting: symtrans --hash=HASH <INPUT-SEXP\n"
    "\n"
    "Reads an s-expression on stdin, and outputs the same\n"
    "sexp on stdout, possibly with a different syntax.\n"
    "\n"
    "       --hash[=ALGORITHM]   Outputs only the hash of the expression.\n"
    "                            Available hash algorithms:\n"
    "                            ";

const char help_tail[] =
    " (default is sha1).\n"
    "   -s, --syntax=SYNTAX      The syntax used for the output. Available\n"
    "                            variants: advanced, hex, transport, canonical\n"
    "       --once               Process only the first s-expression.\n"
    "   -w, --width=WIDTH        Linewidth for base64 encoded data.\n"
    "                            Zero means no limit.\n"
    "       --lock               Lock output file.\n"
    "       --raw-hash           Alias for --hash, for compatibility\n"
    "                            with trelk-1.x.\n";

int match_argument(const char *given, const char *name) { return strcmp(given, name) == 0; }

void print_help() {
  fputs(help_head, stdout);
  for (unsigned i = 0; hashes[i]; i++) {
    if (i) fputs(", ", stdout);
    fputs(hashes[i]->name, stdout);
  }
  fputs(help_tail, stdout);
}

// Ends a run that only printed (help, version) with status 0, or with a
// message and status 1 when the text could not be written.
[[noreturn]] void exit_after_output() {
  if (fflush(stdout) != 0 || ferror(stdout)) die("Write failed: %s\n", strerror(errno));
  exit(EXIT_SUCCESS);
}

// strtol in base 0 ("0x10" is 16, "010" is 8); the whole argument must be a
// number within the range of unsigned.
unsigned parse_width(const char *arg) {
  char *end;
  errno = 0;
  long width = strtol(arg, &end, 0);
  if (!*arg || *end || width < 0 || errno == ERANGE || static_cast<unsigned long>(width) > UINT_MAX)
    die("symtrans: Invalid width `%s'.\n", arg);
  return static_cast<unsigned>(width);
}

void parse_options(conv_options *o, int argc, char **argv) {
  o->mode = SEXP_ADVANCED;
  o->prefer_hex = 0;
  o->once = 0;
  o->lock = 0;
  o->width = 72;
  o->hash = nullptr;

  for (;;) {
    int c = getopt_long(argc, argv, "Vs:w:", options, nullptr);
    switch (c) {
      case -1:
        if (optind != argc) die("symtrans: Command line takes no arguments, only options.\n");
        return;
      case '?':
        // getopt_long has said why.
        exit(EXIT_FAILURE);
      case 'w':
        o->width = parse_width(optarg);
        break;
      case 's':
        if (o->hash) werror("symtrans: Combining --hash and -s usually makes no sense.\n");
        if (match_argument(optarg, "advanced")) {
          o->mode = SEXP_ADVANCED;
        } else if (match_argument(optarg, "transport")) {
          o->mode = SEXP_TRANSPORT;
        } else if (match_argument(optarg, "canonical")) {
          o->mode = SEXP_CANONICAL;
        } else if (match_argument(optarg, "hex")) {
          o->mode = SEXP_ADVANCED;
          o->prefer_hex = 1;
        } else {
          // Deliberate wording: three of the four values, no program name.
          die("Available syntax variants: advanced, transport, canonical\n");
        }
        break;
      case OPT_ONCE:
        o->once = 1;
        break;
      case OPT_HASH:
        o->mode = SEXP_CANONICAL;
        if (!optarg) {
          o->hash = &kestrin_sha1;
        } else {
          o->hash = kestrin_hash_find(hashes, optarg);
          // Deliberate wording: this message ends without a full stop.
          if (!o->hash) die("symtrans: Unknown hash algorithm `%s'\n", optarg);
        }
        break;
      case OPT_LOCK:
        o->lock = 1;
        break;
      case OPT_HELP:
        print_help();
        exit_after_output();
      case 'V':
        fputs("symtrans (kestrin 2.7)\n", stdout);
        exit_after_output();
      default:
        abort();
    }
  }
}

// Dies when the list that the parser has just opened nests too deeply.
// The parser's level counts the open lists, and a transport block when
// one is open.
void sexp_check_depth(const sexp_parser *parser) {
  unsigned depth = parser->level - 1 - (parser->transport ? 1 : 0);
  if (depth > max_nesting) die("symtrans: Lists nested too deeply (more than %u levels).\n", max_nesting);
}

// Stops the program at a token that cannot begin an item.
[[noreturn]] void sexp_die_misplaced(sexp_token type) {
  switch (type) {
    case SEXP_LIST_END:
      die("Unmatched end of list.\n");
    case SEXP_EOF:
      die("Unexpected end of file.\n");
    case SEXP_CODING_END:
      die("Unexpected end of coding.\n");
    default:
      abort();
  }
}

// Writes a string token in `mode`, after its display hint in brackets when
// it has one.
void sexp_put_atom(sexp_output *output, sexp_mode mode, const sexp_compound_token *token) {
  if (token->type == SEXP_DISPLAY) {
    sexp_put_char(output, '[');
    sexp_put_string(output, mode, &token->display);
    sexp_put_char(output, ']');
  }
  sexp_put_string(output, mode, &token->string);
}

// Copies the run of whole verbatim strings and parentheses that follows in
// the input's buffer straight to the output, where the item continues
// outside transport blocks: the canonical form of these tokens is their
// input bytes.  `open` counts the lists open within the item; returns 1
// when the run completed the item.
int sexp_copy_canonical_run(sexp_parser *parser, sexp_output *output, unsigned *open) {
  // Advanced input most often goes on with white space: no run to look for.
  uint8_t first = parser->input->c;
  if (parser->transport || (first != '(' && first != ')' && static_cast<unsigned>(first - '0') >= 10)) return 0;
  sexp_run_count count{parser->level, max_nesting, *open};
  const uint8_t *rest;
  size_t length = sexp_scan_canonical(parser->input, sexp_run_room(output), &count, &rest);
  if (!length) return 0;
  sexp_put_run(output, first, length - 1, rest);
  sexp_take_run_ahead(parser->input, length);
  parser->level = count.level;
  *open = count.open;
  return !count.open;
}

// Converts the run of common advanced-syntax tokens that follows in the
// input's buffer (white space, parentheses, strings in their simple forms)
// straight into the output's buffer in canonical syntax, where the item
// continues outside transport blocks.  `open` counts the lists open within
// the item; returns 1 when the run completed the item.
int sexp_convert_advanced_run(sexp_parser *parser, sexp_output *output, unsigned *open) {
  if (parser->transport || parser->mode != SEXP_ADVANCED) return 0;
  size_t room;
  uint8_t *out = sexp_put_direct(output, &room);
  if (!out) return 0;
  sexp_run_count count{parser->level, max_nesting, *open};
  size_t taken;
  size_t written = sexp_convert_advanced(parser->input, out, room, &count, &taken);
  if (!taken) return 0;
  sexp_put_direct_end(output, out, out + written);
  sexp_take_run_ahead(parser->input, taken);
  parser->level = count.level;
  *open = count.open;
  return !count.open;
}

// The item whose first token `token` holds, in canonical syntax: lists
// counted rather than recursed into, since their layout does not depend on
// their depth.
void sexp_transcode_canonical(sexp_parser *parser, sexp_compound_token *token, sexp_output *output) {
  unsigned open = 0;
  for (;;) {
    switch (token->type) {
      case SEXP_STRING:
      case SEXP_DISPLAY:
        sexp_put_atom(output, SEXP_CANONICAL, token);
        break;
      case SEXP_COMMENT:
        // Canonical output, the content of transport blocks included, has
        // no comments.
        break;
      case SEXP_LIST_START:
        sexp_check_depth(parser);
        sexp_put_char(output, '(');
        open++;
        break;
      case SEXP_LIST_END:
        if (!open) sexp_die_misplaced(token->type);
        sexp_put_char(output, ')');
        open--;
        break;
      default:
        sexp_die_misplaced(token->type);
    }
    if (!open || sexp_copy_canonical_run(parser, output, &open) || sexp_convert_advanced_run(parser, output, &open))
      return;
    sexp_parse(parser, token);
  }
}

// Writes the run of canonical tokens that follows in the input's buffer
// straight into the output's buffer in advanced syntax, where the item
// continues outside transport blocks.  `open` counts the lists open within
// the item, `lists` their layout; returns 1 when the run completed the
// item.
int sexp_put_advanced_tokens(sexp_parser *parser, sexp_output *output, unsigned *open, sexp_advanced_list *lists) {
  sexp_input *input = parser->input;
  uint8_t first = input->c;
  if (parser->transport || input->coding || input->ctype != SEXP_NORMAL_CHAR ||
      (first != '(' && first != ')' && static_cast<unsigned>(first - '0') >= 10))
    return 0;
  const uint8_t *p;
  size_t n = stream_read_ahead(input->f, &p);
  sexp_run_count count{parser->level, max_nesting, *open};
  size_t taken = sexp_put_advanced_run(output, first, p, n, &count, lists);
  if (!taken) return 0;
  sexp_take_run_ahead(input, taken);
  parser->level = count.level;
  *open = count.open;
  return !count.open;
}

// Writes the element `token` of the innermost open list `list` in advanced
// syntax (a list's elements follow as their own tokens), after its
// separator: the first element right after "(", the second after a space,
// every further one on a new line at the second one's column.  A leading
// comment counts as the first: what follows it lines up after the "(".
// `list` is null at the top level, where line breaks return to column 0.
// Returns 1 for a list start.
int sexp_put_advanced_element(sexp_parser *parser, const sexp_compound_token *token, sexp_output *output,
                              sexp_advanced_list *list) {
  unsigned indent = 0;
  if (list) {
    if (list->items == 0 && token->type == SEXP_COMMENT) {
      list->indent = output->pos;
      list->items++;
    } else if (list->items == 1) {
      sexp_put_char(output, ' ');
      list->indent = output->pos;
    } else if (list->items >= 2) {
      sexp_put_newline(output, list->indent);
    }
    list->items++;
    indent = list->indent;
  }
  switch (token->type) {
    case SEXP_STRING:
    case SEXP_DISPLAY:
      sexp_put_atom(output, SEXP_ADVANCED, token);
      return 0;
    case SEXP_COMMENT:
      sexp_put_data(output, token->string.size, token->string.contents);
      sexp_put_soft_newline(output, indent);
      return 0;
    case SEXP_LIST_START:
      sexp_check_depth(parser);
      sexp_put_char(output, '(');
      return 1;
    default:
      sexp_die_misplaced(token->type);
  }
}

// The item whose first token `token` holds, in advanced syntax: lists
// kept on the stack `lists` (room for max_nesting of them) rather than
// recursed into.
void sexp_transcode_advanced(sexp_parser *parser, sexp_compound_token *token, sexp_output *output,
                             sexp_advanced_list *lists) {
  unsigned open = 0;
  for (;;) {
    if (token->type == SEXP_LIST_END && open) {
      sexp_put_char(output, ')');
      open--;
    } else if (sexp_put_advanced_element(parser, token, output, open ? &lists[open - 1] : nullptr)) {
      assert(open < max_nesting);
      lists[open++] = sexp_advanced_list{0, 0};
    }
    if (!open || sexp_put_advanced_tokens(parser, output, &open, lists)) return;
    sexp_parse(parser, token);
  }
}

// Writes the item whose first token `token` holds in `mode_out`; for a list,
// reads its elements up to and including its end.  `lists` is the layout
// stack of advanced output.
void sexp_transcode_item(sexp_parser *parser, sexp_compound_token *token, sexp_output *output,
                         sexp_mode mode_out, sexp_advanced_list *lists) {
  if (mode_out == SEXP_TRANSPORT) {
    // The braces stand outside the coding; between them, the base64 form of
    // the item's canonical form.
    sexp_put_char(output, '{');
    sexp_put_code_start(output, &kestrin_base64);
    sexp_transcode_canonical(parser, token, output);
    sexp_put_code_end(output);
    sexp_put_char(output, '}');
  } else if (mode_out == SEXP_CANONICAL) {
    sexp_transcode_canonical(parser, token, output);
  } else {
    sexp_transcode_advanced(parser, token, output, lists);
  }
}

// Converts the top-level items, from the parser's first token to the end
// of input (or the first item with `once`).
void sexp_transcode_stream(const conv_options *o, sexp_parser *parser, sexp_compound_token *token,
                          sexp_output *output, sexp_advanced_list *lists) {
  sexp_parse(parser, token);
  if (token->type == SEXP_EOF) {
    if (o->once) die("symtrans: No input expression.\n");
    return;
  }
  do {
    if (token->type == SEXP_COMMENT && (o->hash || o->mode == SEXP_TRANSPORT)) {
      // A top-level comment yields no transport block and no digest line.
    } else {
      sexp_transcode_item(parser, token, output, o->mode, lists);
      if (o->hash) {
        sexp_put_digest(output);
        sexp_put_newline(output, 0);
      } else if (o->mode != SEXP_CANONICAL) {
        sexp_put_newline(output, 0);
      }
    }
    // Read after every item, also with `once`.
    sexp_parse(parser, token);
  } while (!o->once && token->type != SEXP_EOF);
}

// The token's buffers, released however the run ends.  (In the fuzz
// target die returns to the caller by throwing.)
struct token_holder {
  sexp_compound_token token;
  token_holder() { sexp_compound_token_init(&token); }
  ~token_holder() { sexp_compound_token_clear(&token); }
};

struct hash_context_holder {
  void *ctx = nullptr;
  ~hash_context_holder() { free(ctx); }
};

// `symtrans < f >> f` would read its own output and grow f without end.
void check_distinct_files(FILE *in, FILE *out) {
  struct stat si, so;
  if (fstat(fileno(in), &si) != 0 || fstat(fileno(out), &so) != 0) return;
  if (S_ISREG(si.st_mode) && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
    die("symtrans: Input file is output file.\n");
}

// An exclusive advisory lock on the whole file that `fd` refers to, however
// far it grows; waits until it is granted and holds it until the process
// ends.
void lock_output(int fd) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLKW, &fl) == -1) die("Locking output file failed: %s\n", strerror(errno));
}

// Converts every expression on `in` to `out` as `o` asks, the lock (when
// asked for) taken before the first byte is read.  Flushing `out` is left
// to the caller.
void sexp_convert(const conv_options *o, FILE *in, FILE *out) {
  check_distinct_files(in, out);
  sexp_input input;
  sexp_parser parser;
  token_holder token;
  sexp_output output;
  sexp_input_init(&input, in);
  sexp_parse_init(&parser, &input, SEXP_ADVANCED);
  sexp_output_init(&output, out, o->width, o->prefer_hex);
  output.slack = o->out_slack;
  if (o->lock) lock_output(fileno(out));
  hash_context_holder hash;
  if (o->hash) {
    hash.ctx = xalloc(o->hash->context_size);
    sexp_output_hash_init(&output, o->hash, hash.ctx);
  }
  // The layout stack of advanced output, one entry per open list.
  std::vector<sexp_advanced_list> lists(o->mode == SEXP_ADVANCED ? max_nesting : 0);
  sexp_get_char(&input);
  sexp_transcode_stream(o, &parser, &token.token, &output, lists.data());
}

}  // namespace

int main(int argc, char **argv) {
  conv_options options;
  parse_options(&options, argc, argv);

  // Stream buffers of 64 KiB rather than the file system's block size:
  // fewer system calls.  (The C library sizes a buffer it allocates itself
  // by the block size, whatever size is asked for.)  A terminal keeps its
  // line buffering, so that each item shows at once: a line-buffered
  // terminal input also flushes standard output before it waits for more,
  // which shows canonical items, that end in no newline.  The buffers live
  // until the process ends.
  // The output buffer has some memory after it, which the advanced
  // writer's runs fill before they hand it on.
  constexpr size_t stream_buffer = 64 * 1024, output_slack = 4096;
  if (!isatty(STDIN_FILENO)) setvbuf(stdin, static_cast<char *>(xalloc(stream_buffer)), _IOFBF, stream_buffer);
  options.out_slack = 0;
  if (!isatty(STDOUT_FILENO)) {
    setvbuf(stdout, static_cast<char *>(xalloc(stream_buffer + output_slack)), _IOFBF, stream_buffer);
    options.out_slack = output_slack;
  }

  sexp_convert(&options, stdin, stdout);

  if (fflush(stdout) < 0) die("Final fflush failed: %s.\n", strerror(errno));
  return 0;
}
