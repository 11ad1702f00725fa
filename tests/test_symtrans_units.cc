// Unit tests of the S-expression reader, tokenizer, parser and writer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "input.h"
#include "kestrin-meta.h"
#include "misc.h"
#include "output.h"
#include "parse.h"

namespace {

// A stream holding `data`, read from the start.
FILE *stream_of(const std::string &data) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  rewind(f);
  return f;
}

std::string str(const kestrin_buffer &b) {
  return std::string(reinterpret_cast<const char *>(b.contents), b.size);
}

// base64 of `n` bytes 0, 1, 2, ...
std::string base64_of_counting(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; i++) data += static_cast<char>(i);
  std::string b64(BASE64_ENCODE_RAW_LENGTH(n), '\0');
  kestrin_base64_encode_raw(b64.data(), n, reinterpret_cast<const uint8_t *>(data.data()));
  return b64;
}

std::string base64_of(const std::string &data) {
  std::string b64(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), data.size(), reinterpret_cast<const uint8_t *>(data.data()));
  return b64;
}

// A stream that gives `data` in reads of at most `chunk` bytes and then
// fails with EIO, or ends cleanly when `fail` is false.
struct failing_source {
  std::string data;
  size_t at = 0;
  bool fail = true;
  size_t chunk = 7;
};

FILE *failing_stream(failing_source *source) {
  cookie_io_functions_t io{};
  io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
    auto *s = static_cast<failing_source *>(cookie);
    if (s->at == s->data.size()) {
      if (!s->fail) return 0;
      errno = EIO;
      return -1;
    }
    size_t n = std::min({size, s->data.size() - s->at, s->chunk});
    memcpy(buf, s->data.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(source, "r", io);
}

// The tokens on `f` read in `mode` up to the end of input, each as its
// kind and, for strings and comments, its content.  Closes `f`.
std::vector<std::pair<sexp_token, std::string>> tokens_of(FILE *f, sexp_mode mode) {
  sexp_input input;
  sexp_input_init(&input, f);
  kestrin_buffer string;
  kestrin_buffer_init(&string);
  std::vector<std::pair<sexp_token, std::string>> out;
  sexp_get_char(&input);
  for (;;) {
    sexp_get_token(&input, mode, &string);
    bool content = input.token == SEXP_STRING || input.token == SEXP_COMMENT;
    out.emplace_back(input.token, content ? str(string) : "");
    if (input.token == SEXP_EOF) break;
  }
  kestrin_buffer_clear(&string);
  fclose(f);
  return out;
}

// A reader, a parser in advanced mode and a token on `f`, the first
// character loaded.
struct parsing {
  sexp_input input;
  sexp_parser parser;
  sexp_compound_token token;
  explicit parsing(FILE *f) {
    sexp_input_init(&input, f);
    sexp_parse_init(&parser, &input, SEXP_ADVANCED);
    sexp_compound_token_init(&token);
    sexp_get_char(&input);
  }
  ~parsing() { sexp_compound_token_clear(&token); }
  parsing(const parsing &) = delete;
  parsing &operator=(const parsing &) = delete;
};

// What the parser delivers from `f` up to the end of input, each as its
// kind and, for strings, its content.  Closes `f`.
std::vector<std::pair<sexp_token, std::string>> parsed_of(FILE *f) {
  std::vector<std::pair<sexp_token, std::string>> out;
  {
    parsing p(f);
    do {
      sexp_parse(&p.parser, &p.token);
      out.emplace_back(p.token.type, p.token.type == SEXP_STRING ? str(p.token.string) : "");
    } while (p.token.type != SEXP_EOF);
  }
  fclose(f);
  return out;
}

std::vector<std::pair<sexp_token, std::string>> tokens(const std::string &data, sexp_mode mode) {
  return tokens_of(stream_of(data), mode);
}

using T = std::vector<std::pair<sexp_token, std::string>>;

TEST(SymtransTokenizer, Rules) {
  struct row {
    const char *input;
    T expected;
  };
  const row rows[] = {
      // A bare token ends at "(", a double quote or "#"; it may start with
      // a colon or a full stop and hold digits after its first character.
      {"ab(", {{SEXP_STRING, "ab"}, {SEXP_LIST_START, ""}, {SEXP_EOF, ""}}},
      {"ab\"c\"", {{SEXP_STRING, "ab"}, {SEXP_STRING, "c"}, {SEXP_EOF, ""}}},
      {"ab#6364#", {{SEXP_STRING, "ab"}, {SEXP_STRING, "cd"}, {SEXP_EOF, ""}}},
      {":x .y a1", {{SEXP_STRING, ":x"}, {SEXP_STRING, ".y"}, {SEXP_STRING, "a1"}, {SEXP_EOF, ""}}},
      {"0:", {{SEXP_STRING, ""}, {SEXP_EOF, ""}}},
      {"0\"\"", {{SEXP_STRING, ""}, {SEXP_EOF, ""}}},
      {"\"\" ## ||", {{SEXP_STRING, ""}, {SEXP_STRING, ""}, {SEXP_STRING, ""}, {SEXP_EOF, ""}}},
      {"3:a b", {{SEXP_STRING, "a b"}, {SEXP_EOF, ""}}},
      {"3|YWJj|", {{SEXP_STRING, "abc"}, {SEXP_EOF, ""}}},
      {"3|YWJj\n|", {{SEXP_STRING, "abc"}, {SEXP_EOF, ""}}},
      {"2#61\n 62#", {{SEXP_STRING, "ab"}, {SEXP_EOF, ""}}},
      {"|YW Jj|", {{SEXP_STRING, "abc"}, {SEXP_EOF, ""}}},
      // Square brackets and braces are tokens of their own; the LF after a
      // comment is white space, a CR before it belongs to the comment.
      {"[a]b", {{SEXP_DISPLAY_START, ""}, {SEXP_STRING, "a"}, {SEXP_DISPLAY_END, ""}, {SEXP_STRING, "b"}, {SEXP_EOF, ""}}},
      {";x y\r\n)", {{SEXP_COMMENT, ";x y\r"}, {SEXP_LIST_END, ""}, {SEXP_EOF, ""}}},
      {";end", {{SEXP_COMMENT, ";end"}, {SEXP_EOF, ""}}},
      {" \t\r\n", {{SEXP_EOF, ""}}},
  };
  for (const auto &r : rows) EXPECT_EQ(tokens(r.input, SEXP_ADVANCED), r.expected) << r.input;
  // Bytes 0x00 and 0xff are ordinary string bytes.
  EXPECT_EQ(tokens(std::string("2:\0\xff", 4), SEXP_ADVANCED),
            (T{{SEXP_STRING, std::string("\0\xff", 2)}, {SEXP_EOF, ""}}));
}

TEST(SymtransTokenizer, TransportBlockIsReadDecoded) {
  // {KDE6eCk=} holds (1:x); the tokens inside are read in canonical mode.
  EXPECT_EQ(tokens("{KDE6eCk=}a", SEXP_ADVANCED).front().first, SEXP_TRANSPORT_START);
  FILE *f = stream_of("{KDE6eCk=}a");
  sexp_input input;
  sexp_input_init(&input, f);
  kestrin_buffer s;
  kestrin_buffer_init(&s);
  sexp_get_char(&input);
  sexp_get_token(&input, SEXP_ADVANCED, &s);
  EXPECT_EQ(input.token, SEXP_TRANSPORT_START);
  std::vector<sexp_token> kinds;
  for (int i = 0; i < 4; i++) {
    sexp_get_token(&input, SEXP_CANONICAL, &s);
    kinds.push_back(input.token);
  }
  EXPECT_EQ(kinds, (std::vector<sexp_token>{SEXP_LIST_START, SEXP_STRING, SEXP_LIST_END, SEXP_CODING_END}));
  EXPECT_EQ(str(s), "x");
  // After the block the next character is read raw.
  EXPECT_EQ(input.ctype, SEXP_NORMAL_CHAR);
  EXPECT_EQ(input.c, 'a');
  kestrin_buffer_clear(&s);
  fclose(f);
}

TEST(SymtransTokenizer, QuotedStringEscapes) {
  struct row {
    std::string input, value;
  };
  const row rows[] = {
      {R"("\b\t\n\f\r\\\"")", "\b\t\n\f\r\\\""},
      {R"("\v\a\q")", "vaq"},                      // any other byte stands for itself
      {R"("\x41\x7a\xFf\x00")", std::string("Az\xff\0", 4)},
      {"\"a\\\nb\\\rc\\\r\nd\\\n\re\"", "abcde"},  // continuations: LF, CR, CR LF, LF CR
      {"\"a\\\n\"", "a"},                          // the quote after a continuation ends it
      {"\"a\\\n\\tb\"", "a\tb"},                   // ... and a backslash there starts an escape
      {"\"raw\ttab\nline\x80\"", "raw\ttab\nline\x80"},
      {"3\"a\\\"b\"", "a\"b"},                     // the length counts escaped characters
      {"2\"\\x41\\n\"", "A\n"},
  };
  for (const auto &r : rows) {
    auto t = tokens(r.input, SEXP_ADVANCED);
    ASSERT_EQ(t.size(), 2u) << r.input;
    EXPECT_EQ(t[0], std::make_pair(SEXP_STRING, r.value)) << r.input;
  }
}

TEST(SymtransTokenizer, RunsAcrossBufferRefills) {
  // Tokens, white space, quoted text, comments and coded runs are read in
  // bulk from the stream's buffer; a stream that gives 7 bytes a read
  // splits each of them many times, and the tokens stay the same.
  std::string b64 = base64_of_counting(300), wrapped;
  for (size_t i = 0; i < b64.size(); i += 31) wrapped += b64.substr(i, 31) + "\n" + std::string(40, ' ');
  const std::string inputs[] = {
      "(" + std::string(200, 'k') + " " + std::string(100, '\t') + "x:y.z)",
      "\"" + std::string(50, 'p') + "\\\"" + std::string(30, 'q') + "\\\n\\x41" + std::string(20, 'r') + "\"",
      ";" + std::string(100, 'c') + "\r\n" + std::string(60, ' ') + ";end",
      "|" + wrapped + "| #" + std::string(100, 'a') + "\n  " + std::string(100, 'B') + "#",
  };
  for (const auto &in : inputs) {
    failing_source source{in};
    source.fail = false;
    EXPECT_EQ(tokens_of(failing_stream(&source), SEXP_ADVANCED), tokens(in, SEXP_ADVANCED)) << in;
  }
}

// The ways symtrans meets its input: a file read through the tool's
// 64 KiB buffer, a pipe that another process feeds in pieces of 997 bytes,
// and reads of `chunk` bytes.
enum class source_kind { file, pipe, reads };

using reader = std::vector<std::pair<sexp_token, std::string>> (*)(FILE *);

std::vector<std::pair<sexp_token, std::string>> advanced_tokens_of(FILE *f) { return tokens_of(f, SEXP_ADVANCED); }

// Reads `data` from a source of `kind` with `read` (the tokens in advanced
// mode by default).
std::vector<std::pair<sexp_token, std::string>> tokens_from(source_kind kind, const std::string &data,
                                                            size_t chunk = 1, reader read = advanced_tokens_of) {
  static char buffer[64 * 1024];
  if (kind == source_kind::reads) {
    failing_source source{data};
    source.fail = false;
    source.chunk = chunk;
    return read(failing_stream(&source));
  }
  if (kind == source_kind::file) {
    FILE *f = stream_of(data);
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return read(f);
  }
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (size_t at = 0; at < data.size(); at += 997)
      if (write(fds[1], data.data() + at, std::min<size_t>(997, data.size() - at)) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  FILE *f = fdopen(fds[0], "r");
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  auto t = read(f);
  int status;
  waitpid(pid, &status, 0);
  return t;
}

TEST(SymtransTokenizer, TokensAcrossTheBufferEdge) {
  // Tokens are read in one piece where the stream's buffer holds them
  // whole, and character by character where its edge cuts them.  Each
  // token below follows a verbatim filler that puts the edge of the first
  // 64 KiB at every offset within it, and the tokens stay the same from a
  // file, a pipe, and reads of one byte.
  std::string bytes;
  for (int i = 0; i < 20; i++) bytes += static_cast<char>(0xf0 + i % 16);
  std::string b64 = base64_of_counting(20), hex;
  for (int i = 0; i < 20; i++) hex += "0123456789abcdef"[i / 16] + std::string(1, "0123456789abcdef"[i % 16]);
  std::string counting;
  for (int i = 0; i < 20; i++) counting += static_cast<char>(i);
  struct row {
    std::string text;
    T tokens;
  };
  const row rows[] = {
      {"12:abcdefghijkl", {{SEXP_STRING, "abcdefghijkl"}}},
      {"20:" + bytes, {{SEXP_STRING, bytes}}},
      {"0:(1:a)", {{SEXP_STRING, ""}, {SEXP_LIST_START, ""}, {SEXP_STRING, "a"}, {SEXP_LIST_END, ""}}},
      {"\n" + std::string(90, ' ') + "\t\r", {}},
      {"key:id.x509/*+=_", {{SEXP_STRING, "key:id.x509/*+=_"}}},
      {"\"quoted text\"", {{SEXP_STRING, "quoted text"}}},
      {"\"esc\\\"aped\"", {{SEXP_STRING, "esc\"aped"}}},
      {"|" + b64 + "|", {{SEXP_STRING, counting}}},
      {"#" + hex + "#", {{SEXP_STRING, counting.substr(0, 20)}}},
      {";note\n", {{SEXP_COMMENT, ";note"}}},
  };
  for (const auto &r : rows) {
    for (size_t d = 0; d <= r.text.size() + 1; d++) {
      // "N:" and N bytes end d bytes before the edge.
      size_t n = 65536 - d - 6;
      std::string filler = std::to_string(n) + ":" + std::string(n, 'f');
      ASSERT_EQ(filler.size(), 65536 - d);
      T expected{{SEXP_STRING, std::string(n, 'f')}};
      expected.insert(expected.end(), r.tokens.begin(), r.tokens.end());
      expected.insert(expected.end(), {{SEXP_STRING, "z"}, {SEXP_EOF, ""}});
      std::string input = filler + r.text + " z";
      EXPECT_EQ(tokens_from(source_kind::file, input), expected) << r.text << " at " << d;
      if (d < 3) {
        EXPECT_EQ(tokens_from(source_kind::pipe, input), expected) << r.text << " at " << d;
        EXPECT_EQ(tokens_from(source_kind::reads, input, 1), expected) << r.text << " at " << d;
      }
    }
  }
}

TEST(SymtransScanner, CanonicalRunsEndWhereTheTokensDo) {
  // A run takes whole verbatim strings and parentheses with the byte after
  // them in the buffer, and stops before anything else: other kinds, a
  // token that the end of input or the limit cuts, malformed lengths, a
  // list too deep, and after the parenthesis that closes the item.
  struct row {
    std::string text;
    unsigned level, max_depth, open;
    size_t limit;
    size_t length;  // of the run
    unsigned level_after, open_after;
  };
  const row rows[] = {
      {"3:abc4:defg)x", 2, 10, 1, SIZE_MAX, 12, 1, 0},
      {"(2:ab)(1:c))z", 2, 10, 1, SIZE_MAX, 12, 1, 0},
      {"3:abc)", 1, 10, 0, SIZE_MAX, 5, 1, 0},  // a ")" that no list of the item opened
      {"3:abc", 1, 10, 0, SIZE_MAX, 0, 1, 0},   // nothing after the string
      {"1:a1:b", 2, 10, 1, SIZE_MAX, 3, 2, 1},
      {"(((", 1, 10, 0, SIZE_MAX, 2, 3, 2},
      {"0:)", 2, 10, 1, SIZE_MAX, 2, 2, 1},
      {"1:a 1:b", 2, 10, 1, SIZE_MAX, 3, 2, 1},
      {"1:a[1:b]1:c", 2, 10, 1, SIZE_MAX, 3, 2, 1},
      {"1:a{KQ==}", 2, 10, 1, SIZE_MAX, 3, 2, 1},
      {"1:aabc", 2, 10, 1, SIZE_MAX, 3, 2, 1},
      {"3;abc)", 2, 10, 1, SIZE_MAX, 0, 2, 1},
      {"03:abc)", 2, 10, 1, SIZE_MAX, 0, 2, 1},
      {"1234567890:x)", 2, 10, 1, SIZE_MAX, 0, 2, 1},
      {"5:ab)", 2, 10, 1, SIZE_MAX, 0, 2, 1},
      {"1:a(1:b(1:c(1:d))))", 3, 4, 1, SIZE_MAX, 11, 5, 3},  // the third list would nest 5 deep
      {"1:a1:b1:c)", 2, 10, 1, 7, 6, 2, 1},
      {"1:a1:b1:c)", 2, 10, 1, 2, 0, 2, 1},
  };
  for (const auto &r : rows) {
    FILE *f = stream_of(r.text);
    sexp_input input;
    sexp_input_init(&input, f);
    sexp_get_char(&input);
    sexp_run_count count{r.level, r.max_depth, r.open};
    const uint8_t *rest;
    size_t length = sexp_scan_canonical(&input, r.limit, &count, &rest);
    EXPECT_EQ(length, r.length) << r.text;
    EXPECT_EQ(count.level, r.level_after) << r.text;
    EXPECT_EQ(count.open, r.open_after) << r.text;
    if (length) {
      EXPECT_EQ(std::string(1, static_cast<char>(input.c)) + std::string(reinterpret_cast<const char *>(rest), length - 1),
                r.text.substr(0, length));
      sexp_take_run_ahead(&input, length);
      // The byte after the run is current; the stream goes on after it.
      EXPECT_EQ(input.c, r.text[length]) << r.text;
      int next = getc(f);
      EXPECT_EQ(next, length + 1 < r.text.size() ? r.text[length + 1] : EOF) << r.text;
    }
    fclose(f);
  }
}

TEST(SymtransScanner, AdvancedRunsConvertTheCommonTokens) {
  // A run converts white space, parentheses, bare tokens, quoted strings
  // without escapes and hex and base64 strings without a length, each with
  // the byte after it in the buffer and its canonical form in the room
  // given, and stops before anything else: the byte where it stops is
  // current afterwards, for the character-wise reading and its errors.
  struct row {
    std::string text;
    unsigned level, max_depth, open;
    size_t room;
    std::string canonical;
    size_t taken;  // the index in `text` of the byte current afterwards
    unsigned level_after, open_after;
  };
  const size_t any = 4096;
  const row rows[] = {
      {" a (b) c)x", 2, 10, 1, any, "1:a(1:b)1:c)", 9, 1, 0},
      {"(\"x y\"\n\t|YWJj| #6364#\r\"\")z", 1, 10, 0, any, "(3:x y3:abc2:cd0:)", 25, 1, 0},
      {"(\"\xc3\xa9\nb\" -.:/*+=_Z9)x", 1, 10, 0, any, "(4:\xc3\xa9\nb10:-.:/*+=_Z9)", 19, 1, 0},
      {"(a(b(c(d))))", 3, 4, 1, any, "(1:a(1:b", 4, 5, 3},  // the third list would nest 5 deep
      {"a))", 2, 10, 1, any, "1:a)", 2, 1, 0},              // no further than the item's end
      {"a bc", 2, 10, 1, any, "1:a", 2, 2, 1},              // "bc" may go on past the buffer
      {"a   ", 2, 10, 1, any, "1:a", 3, 2, 1},              // white space up to the last byte
      {"a \"b\\nc\")", 2, 10, 1, any, "1:a", 2, 2, 1},      // an escape
      {"a \"bc", 2, 10, 1, any, "1:a", 2, 2, 1},            // no closing quote
      {"a 3:abc)", 2, 10, 1, any, "1:a", 2, 2, 1},          // a length
      {"a ;c\n)", 2, 10, 1, any, "1:a", 2, 2, 1},
      {"a [b]c)", 2, 10, 1, any, "1:a", 2, 2, 1},
      {"a {KQ==})", 2, 10, 1, any, "1:a", 2, 2, 1},
      {"a |!!|)", 2, 10, 1, any, "1:a", 2, 2, 1},           // base64 that the decoder refuses
      {"a #616#)", 2, 10, 1, any, "1:a", 2, 2, 1},          // an odd count of hex digits
      {"a \x01)", 2, 10, 1, any, "1:a", 2, 2, 1},
      {"a }", 2, 10, 1, any, "1:a", 2, 2, 1},
      {"abc def)", 2, 10, 1, 36, "3:abc", 4, 2, 1},         // "def" would not fit into the room left
      {"abc def)", 2, 10, 1, 34, "", 0, 2, 1},
      {"(((", 2, 10, 1, 2, "((", 2, 4, 3},
  };
  for (const auto &r : rows) {
    FILE *f = stream_of(r.text);
    sexp_input input;
    sexp_input_init(&input, f);
    sexp_get_char(&input);
    sexp_run_count count{r.level, r.max_depth, r.open};
    std::string out(r.room, '\0');
    size_t taken;
    size_t written = sexp_convert_advanced(&input, reinterpret_cast<uint8_t *>(out.data()), r.room, &count, &taken);
    EXPECT_EQ(out.substr(0, written), r.canonical) << r.text;
    EXPECT_EQ(taken, r.taken) << r.text;
    EXPECT_EQ(count.level, r.level_after) << r.text;
    EXPECT_EQ(count.open, r.open_after) << r.text;
    if (taken) {
      sexp_take_run_ahead(&input, taken);
      EXPECT_EQ(input.c, static_cast<uint8_t>(r.text[taken])) << r.text;
      int next = getc(f);
      EXPECT_EQ(next, taken + 1 < r.text.size() ? static_cast<uint8_t>(r.text[taken + 1]) : EOF) << r.text;
    }
    fclose(f);
  }
}

TEST(SymtransParser, TransportBlocksDecodedAhead) {
  // A transport block is decoded ahead in bulk and its atoms taken in one
  // piece from the decoded bytes; blocks of many small atoms, wrapped and
  // not, give the same tokens from every source and read size.
  std::string inner = "(";
  T expected{{SEXP_LIST_START, ""}};
  for (int i = 0; i < 3000; i++) {
    std::string atom = std::string(1 + i % 16, static_cast<char>('a' + i % 26));
    if (i % 7 == 0) atom[0] = static_cast<char>(i);
    inner += std::to_string(atom.size()) + ":" + atom;
    expected.emplace_back(SEXP_STRING, atom);
    if (i % 50 == 49) {
      inner += "(1:x)";
      expected.insert(expected.end(), {{SEXP_LIST_START, ""}, {SEXP_STRING, "x"}, {SEXP_LIST_END, ""}});
    }
  }
  inner += ")";
  expected.emplace_back(SEXP_LIST_END, "");
  std::string b64(BASE64_ENCODE_RAW_LENGTH(inner.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), inner.size(), reinterpret_cast<const uint8_t *>(inner.data()));
  std::string wrapped;
  for (size_t i = 0; i < b64.size(); i += 61) wrapped += b64.substr(i, 61) + "\n   ";
  T twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  twice.emplace_back(SEXP_STRING, "z");
  twice.emplace_back(SEXP_EOF, "");
  std::string input = "{" + b64 + "}\n{" + wrapped + "} z";
  EXPECT_EQ(tokens_from(source_kind::file, input, 1, parsed_of), twice);
  EXPECT_EQ(tokens_from(source_kind::pipe, input, 1, parsed_of), twice);
  for (size_t chunk : {1, 5, 4093}) EXPECT_EQ(tokens_from(source_kind::reads, input, chunk, parsed_of), twice) << chunk;
}

TEST(SymtransTokenizer, LongVerbatimStrings) {
  // Long string bodies are read in pieces, raw and inside transport blocks.
  std::string body;
  for (int i = 0; i < 200000; i++) body += static_cast<char>(i * 7 + i / 251);
  std::string canonical = std::to_string(body.size()) + ":" + body;
  EXPECT_EQ(tokens(canonical + "x", SEXP_ADVANCED),
            (T{{SEXP_STRING, body}, {SEXP_STRING, "x"}, {SEXP_EOF, ""}}));

  std::string inner = "(" + canonical + "1:z)";
  std::string b64(BASE64_ENCODE_RAW_LENGTH(inner.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), inner.size(), reinterpret_cast<const uint8_t *>(inner.data()));
  // Line breaks and indentation inside the block, as the writer makes them.
  std::string wrapped;
  for (size_t i = 0; i < b64.size(); i += 71) wrapped += b64.substr(i, 71) + "\n ";
  EXPECT_EQ(parsed_of(stream_of("{" + wrapped + "}")),
            (T{{SEXP_LIST_START, ""}, {SEXP_STRING, body}, {SEXP_STRING, "z"}, {SEXP_LIST_END, ""}, {SEXP_EOF, ""}}));
}

TEST(SymtransParser, CountersAndDisplayHints) {
  // (a {B} c) with B the base64 of (1:x1:y), then a hinted string and a
  // plain one: display is left as the last hint left it.
  FILE *f = stream_of("(a {KDE6eDE6eSk=} c) [ h ] v w");
  parsing p(f);
  sexp_parser &parser = p.parser;
  sexp_compound_token &token = p.token;
  struct step {
    sexp_token type;
    const char *string;
    unsigned level, transport;
  };
  const step steps[] = {
      {SEXP_LIST_START, nullptr, 2, 0}, {SEXP_STRING, "a", 2, 0},         {SEXP_LIST_START, nullptr, 4, 3},
      {SEXP_STRING, "x", 4, 3},         {SEXP_STRING, "y", 4, 3},         {SEXP_LIST_END, nullptr, 2, 0},
      {SEXP_STRING, "c", 2, 0},         {SEXP_LIST_END, nullptr, 1, 0},   {SEXP_DISPLAY, "v", 1, 0},
      {SEXP_STRING, "w", 1, 0},         {SEXP_EOF, nullptr, 1, 0},        {SEXP_EOF, nullptr, 1, 0},
  };
  for (const auto &s : steps) {
    sexp_parse(&parser, &token);
    EXPECT_EQ(token.type, s.type);
    if (s.string) {
      EXPECT_EQ(str(token.string), s.string);
    }
    EXPECT_EQ(parser.level, s.level);
    EXPECT_EQ(parser.transport, s.transport);
    if (s.type == SEXP_DISPLAY) {
      EXPECT_EQ(str(token.display), "h");
    }
  }
  EXPECT_EQ(str(token.display), "h");
  fclose(f);
}

TEST(SymtransReaderDeathTest, ReadError) {
  EXPECT_EXIT(
      {
        FILE *f = fopen("/", "r");
        sexp_input input;
        sexp_input_init(&input, f);
        sexp_get_char(&input);
      },
      testing::ExitedWithCode(1), "^Read error: Is a directory\n$");
}

// A writer on a memory stream; the test reads what it wrote.
struct memory_output {
  char *data = nullptr;
  size_t size = 0;
  FILE *f;
  sexp_output out;
  memory_output(unsigned width, int prefer_hex) {
    f = open_memstream(&data, &size);
    sexp_output_init(&out, f, width, prefer_hex);
  }
  ~memory_output() {
    if (f) fclose(f);
    free(data);
  }
  std::string text() {
    fflush(f);
    return std::string(data, size);
  }
};

void put(sexp_output *out, const std::string &s) {
  sexp_put_data(out, s.size(), reinterpret_cast<const uint8_t *>(s.data()));
}

void put_string(sexp_output *out, sexp_mode mode, const std::string &s) {
  kestrin_buffer b;
  kestrin_buffer_init(&b);
  kestrin_buffer_write(&b, s.size(), reinterpret_cast<const uint8_t *>(s.data()));
  sexp_put_string(out, mode, &b);
  kestrin_buffer_clear(&b);
}

TEST(SymtransWriter, StringForms) {
  struct row {
    std::string value;
    std::string advanced, hex, canonical;
  };
  const row rows[] = {
      {"", "\"\"", "\"\"", "0:"},
      {"abc", "abc", "abc", "3:abc"},
      {"3com", "\"3com\"", "\"3com\"", "4:3com"},
      {":a.b/c*d+e-f=g_h", ":a.b/c*d+e-f=g_h", ":a.b/c*d+e-f=g_h", "16::a.b/c*d+e-f=g_h"},
      {"a b", "\"a b\"", "\"a b\"", "3:a b"},
      {"a\tb\n\b\f\r", "\"a\\tb\\n\\b\\f\\r\"", "\"a\\tb\\n\\b\\f\\r\"", "7:a\tb\n\b\f\r"},
      {"q\"\\", "\"q\\\"\\\\\"", "\"q\\\"\\\\\"", "3:q\"\\"},
      {"~#|;", "\"~#|;\"", "\"~#|;\"", "4:~#|;"},
      {"\a", "|Bw==|", "#07#", "1:\a"},
      {"\v", "|Cw==|", "#0b#", "1:\v"},
      {std::string("\0", 1), "|AA==|", "#00#", std::string("1:\0", 3)},
      {"\x7f", "|fw==|", "#7f#", "1:\x7f"},
      {"\xff\xfe", "|//4=|", "#fffe#", "2:\xff\xfe"},
      {"abcdefghij", "abcdefghij", "abcdefghij", "10:abcdefghij"},
  };
  for (const auto &r : rows) {
    memory_output a(72, 0), h(72, 1), c(72, 0), t(72, 0);
    put_string(&a.out, SEXP_ADVANCED, r.value);
    put_string(&h.out, SEXP_ADVANCED, r.value);
    put_string(&c.out, SEXP_CANONICAL, r.value);
    put_string(&t.out, SEXP_TRANSPORT, r.value);
    EXPECT_EQ(a.text(), r.advanced);
    EXPECT_EQ(h.text(), r.hex);
    EXPECT_EQ(c.text(), r.canonical);
    EXPECT_EQ(t.text(), r.canonical);
  }
}

TEST(SymtransWriter, ShortStringFormsOfEveryByte) {
  // Strings of up to 16 bytes take their advanced form from a vector scan
  // of all their bytes; every byte value at every place of such a string,
  // and after its end, must choose the form that the byte table does.
  auto is_token = [](uint8_t c) { return c < 0x80 && sexp_token_chars[c]; };
  auto quoted = [](uint8_t c) -> std::string {
    if (c == '"' || c == '\\') return std::string("\\") + static_cast<char>(c);
    const char *names = "\bb\tt\nn\ff\rr";
    for (int i = 0; names[i]; i += 2)
      if (c == static_cast<uint8_t>(names[i])) return std::string("\\") + names[i + 1];
    return std::string(1, static_cast<char>(c));
  };
  static char buffer[64 * 1024];
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  sexp_output out;
  sexp_output_init(&out, f, 0, 0);
  std::string expected;
  for (int b = 0; b < 0x100; b++) {
    for (size_t at = 0; at < 16; at++) {
      for (size_t length : {at + 1, size_t{16}}) {
        std::string value(length, 'a');
        value[at] = static_cast<char>(b);
        kestrin_buffer string;
        kestrin_buffer_init(&string);
        kestrin_buffer_write(&string, value.size(), reinterpret_cast<const uint8_t *>(value.data()));
        // After the string's end, where the scan reads too, a byte that
        // fits no form.
        ASSERT_TRUE(kestrin_buffer_grow(&string, 16));
        string.contents[length] = 0x01;
        bool token = !isdigit(static_cast<uint8_t>(value[0])), plain = true;
        std::string q = "\"";
        for (char c : value) {
          auto u = static_cast<uint8_t>(c);
          token = token && is_token(u);
          plain = plain && u < 0x7f && (u >= 0x20 || quoted(u)[0] == '\\');
          q += quoted(u);
        }
        expected += token ? value : plain ? q + "\"" : "|" + base64_of(value) + "|";
        expected += " ";
        sexp_put_string(&out, SEXP_ADVANCED, &string);
        sexp_put_char(&out, ' ');
        kestrin_buffer_clear(&string);
      }
    }
  }
  fflush(f);
  rewind(f);
  std::string got;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) got.append(chunk, n);
  fclose(f);
  size_t diff = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_TRUE(got == expected) << "from byte " << diff << ": " << got.substr(diff > 20 ? diff - 20 : 0, 60) << " vs "
                               << expected.substr(diff > 20 ? diff - 20 : 0, 60);
}

// Writes `prefix` raw, then `n` counting bytes through base64, byte by byte
// or in one piece.
std::string coded_run(unsigned width, const std::string &prefix, size_t n, bool bytewise) {
  memory_output m(width, 0);
  put(&m.out, prefix);
  sexp_put_code_start(&m.out, &kestrin_base64);
  std::string data;
  for (size_t i = 0; i < n; i++) data += static_cast<char>(i);
  if (bytewise) {
    for (char c : data) sexp_put_char(&m.out, static_cast<uint8_t>(c));
  } else {
    put(&m.out, data);
  }
  sexp_put_code_end(&m.out);
  sexp_put_char(&m.out, '|');
  return m.text();
}

TEST(SymtransWriter, LineBreakingAtWidth20) {
  std::string b = base64_of_counting(45);  // 60 characters
  ASSERT_EQ(b.size(), 60u);
  for (bool bytewise : {true, false}) {
    // Coding from column 4: 16 coded characters a line, continuation lines
    // indented by 4 spaces.
    EXPECT_EQ(coded_run(20, "abc|", 45, bytewise),
              "abc|" + b.substr(0, 16) + "\n    " + b.substr(16, 16) + "\n    " + b.substr(32, 16) + "\n    " +
                  b.substr(48) + "|");
    // Coding from column 15: 10 characters a line (up to column 24), each
    // continuation line indented by 15 spaces.
    std::string expected = "(abcdefghijkl |";
    std::string pad(15, ' ');
    for (size_t i = 0; i < 60; i += 10) expected += (i ? "\n" + pad : "") + b.substr(i, 10);
    EXPECT_EQ(coded_run(20, "(abcdefghijkl |", 45, bytewise), expected + "|");
    // Width 0: never broken.
    EXPECT_EQ(coded_run(0, "|", 45, bytewise), "|" + b + "|");
  }
  // The closing characters and the delimiter are not checked: 14 coded
  // characters fill the line from column 6, and the last one with its "=",
  // and the "|", run past the width.
  std::string b11 = base64_of_counting(11);
  ASSERT_EQ(b11.size(), 16u);
  EXPECT_EQ(coded_run(20, "abcde|", 11, false), "abcde|" + b11 + "|");
}

TEST(SymtransWriter, LineBufferedAndUnbufferedStreams) {
  // The writer puts short atoms, coded text and indentation straight into
  // the stream's buffer where it has room; a line-buffered or unbuffered
  // stream must still get every byte in order, and no more than its
  // buffer holds at a time.
  std::string expected;
  for (int mode : {_IOLBF, _IONBF, _IOFBF}) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // 100 bytes for the stream, and a guard after them.
    std::vector<char> buffer(100 + 400, '#');
    setvbuf(f, mode == _IONBF ? nullptr : buffer.data(), mode, 100);
    sexp_output out;
    sexp_output_init(&out, f, 20, 0);
    for (int i = 0; i < 200; i++) {
      put_string(&out, SEXP_CANONICAL, "atom" + std::to_string(i));
      put_string(&out, SEXP_ADVANCED, i % 3 ? "tok" : "\x01\x02\x03\x04\x05");
      sexp_put_newline(&out, static_cast<unsigned>(i % 150));
      sexp_put_char(&out, '{');
      sexp_put_code_start(&out, &kestrin_base64);
      put_string(&out, SEXP_CANONICAL, "abcdefghijklmnop");
      sexp_put_code_end(&out);
      sexp_put_char(&out, '}');
    }
    fflush(f);
    std::string got(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    ASSERT_EQ(fread(got.data(), 1, got.size(), f), got.size());
    fclose(f);
    if (expected.empty()) expected = got;
    EXPECT_EQ(got, expected) << mode;
    EXPECT_EQ(std::string(buffer.begin() + 100, buffer.end()), std::string(400, '#')) << mode;
  }
  EXPECT_EQ(expected.substr(0, 50), "5:atom0|AQIDBAU=|\n{MTY6YWJjZGVmZ2hpamt\n sbW5vcA==}");
}

TEST(SymtransWriter, SoftNewlines) {
  memory_output a(72, 0);
  put(&a.out, ";c");
  sexp_put_soft_newline(&a.out, 2);
  sexp_put_newline(&a.out, 5);  // absorbed
  put(&a.out, "x");
  sexp_put_soft_newline(&a.out, 1);
  sexp_put_soft_newline(&a.out, 4);  // absorbed as well
  put(&a.out, "y");
  sexp_put_newline(&a.out, 0);
  EXPECT_EQ(a.text(), ";c\n  x\n y\n");
  EXPECT_EQ(a.out.pos, 0u);
}

TEST(SymtransWriter, DigestRoutesBytesIntoTheHash) {
  memory_output m(72, 0);
  std::vector<uint8_t> ctx(kestrin_sha1.context_size);
  sexp_output_hash_init(&m.out, &kestrin_sha1, ctx.data());
  put_string(&m.out, SEXP_CANONICAL, "abc");
  sexp_put_char(&m.out, '(');
  EXPECT_EQ(m.text(), "");
  sexp_put_digest(&m.out);
  sexp_put_newline(&m.out, 0);
  // The context is ready for the next item.
  put(&m.out, "abc");
  sexp_put_digest(&m.out);
  // SHA-1 of "3:abc(" and of "abc" (FIPS 180 example).
  EXPECT_EQ(m.text(),
            "142972595cca2882873a094b4f57e82bc6b65d3f\n"
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  // With a narrow width the digits are broken, indented to where they began.
  memory_output n(20, 0);
  sexp_output_hash_init(&n.out, &kestrin_sha1, ctx.data());
  put(&n.out, "abc");
  sexp_put_digest(&n.out);
  EXPECT_EQ(n.text(), "a9993e364706816aba3e\n25717850c26c9cd0d89d");
}

TEST(SymtransReaderDeathTest, ReadErrorInsideStrings) {
  // A read error part-way through a string is reported as such, unless the
  // bytes before it already settle the outcome.
  std::string b64_200 = base64_of_counting(200);  // 200 bytes in a verbatim string
  std::string inner = "(300:" + std::string(200, 'x');
  std::string inner_b64(BASE64_ENCODE_RAW_LENGTH(inner.size()), '\0');
  kestrin_base64_encode_raw(inner_b64.data(), inner.size(), reinterpret_cast<const uint8_t *>(inner.data()));
  struct row {
    std::string data, message;
  };
  const row rows[] = {
      {"300:" + std::string(200, 'x'), "Read error: Input/output error\n"},
      {"{" + inner_b64.substr(0, 200), "Read error: Input/output error\n"},
      {"{" + inner_b64.substr(0, 200) + "}", "Unexpected end of file.\n"},
      {"{" + inner_b64.substr(0, 100) + "!" + inner_b64.substr(100, 100), "Invalid coded data.\n"},
      {"|" + b64_200.substr(0, 120), "Read error: Input/output error\n"},
      {"|" + b64_200.substr(0, 120) + "!", "Invalid coded data.\n"},
      {"#616263", "Read error: Input/output error\n"},
      {"\"abc", "Read error: Input/output error\n"},
      {";comment", "Read error: Input/output error\n"},
  };
  for (const auto &r : rows) {
    EXPECT_EXIT(
        {
          failing_source source{r.data};
          parsed_of(failing_stream(&source));
          exit(0);
        },
        testing::ExitedWithCode(1), "^" + r.message + "$")
        << r.data;
  }
}

}  // namespace
