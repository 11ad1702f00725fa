// End-to-end tests of symtrans: options, layout, string forms, messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "kestrin-meta.h"
#include "run_tool.h"

namespace {

struct row {
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

void run_rows(const std::vector<row> &rows) {
  for (const auto &r : rows) {
    std::string label;
    for (const auto &a : r.args) label += a + " ";
    label += "<<< " + r.input;
    tool_result got = run_tool("symtrans", r.args, r.input);
    EXPECT_EQ(got.out, r.out) << label;
    EXPECT_EQ(got.err, r.err) << label;
    EXPECT_EQ(got.status, r.status) << label;
  }
}

const std::string help_text =
    "Usage: symtrans [OPTION...]\n"
    "  Conversion:     symtrans [OPTION...] <INPUT-SEXP\n"
    "  Fingerprinting: symtrans --hash=HASH <INPUT-SEXP\n"
    "\n"
    "Reads an s-expression on stdin, and outputs the same\n"
    "sexp on stdout, possibly with a different syntax.\n"
    "\n"
    "       --hash[=ALGORITHM]   Outputs only the hash of the expression.\n"
    "                            Available hash algorithms:\n"
    "                            md5, sha1, sha256 (default is sha1).\n"
    "   -s, --syntax=SYNTAX      The syntax used for the output. Available\n"
    "                            variants: advanced, hex, transport, canonical\n"
    "       --once               Process only the first s-expression.\n"
    "   -w, --width=WIDTH        Linewidth for base64 encoded data.\n"
    "                            Zero means no limit.\n"
    "       --lock               Lock output file.\n"
    "       --raw-hash           Alias for --hash, for compatibility\n"
    "                            with trelk-1.x.\n";

const std::string no_args = "symtrans: Command line takes no arguments, only options.\n";
const std::string variants = "Available syntax variants: advanced, transport, canonical\n";
const std::string combining = "symtrans: Combining --hash and -s usually makes no sense.\n";

// 30 bytes 0xff, whose base64 is 40 solidi.
const std::string ff30 = "30:" + std::string(30, '\xff');
std::string slashes(size_t n) { return std::string(n, '/'); }

TEST(SymtransTool, Options) {
  run_rows({
      {{"--help"}, "", help_text, "", 0},
      {{"--he", "-w", "x"}, "", help_text, "", 0},
      {{"-w", "x", "--help"}, "", "", "symtrans: Invalid width `x'.\n", 1},
      {{"-V"}, "", "symtrans (kestrin 2.7)\n", "", 0},
      {{"--version"}, "", "symtrans (kestrin 2.7)\n", "", 0},
      {{"x"}, "", "", no_args, 1},
      {{"--", "-s"}, "", "", no_args, 1},
      // An algorithm name as a separate word is an argument.
      {{"--hash", "md5"}, "(a)", "", no_args, 1},
      {{"--hash="}, "(a)", "", "symtrans: Unknown hash algorithm `'\n", 1},
      {{"--hash=sha512"}, "(a)", "", "symtrans: Unknown hash algorithm `sha512'\n", 1},
      {{"--hash=SHA1"}, "(a)", "", "symtrans: Unknown hash algorithm `SHA1'\n", 1},
      // Syntax values are matched exactly; option names may be abbreviated.
      {{"-s", "HEX"}, "a", "", variants, 1},
      {{"-s", "adv"}, "a", "", variants, 1},
      {{"--syn=canonical"}, "(a b)", "(1:a1:b)", "", 0},
      {{"--syntax", "transport"}, "(a b)", "{KDE6YTE6Yik=}\n", "", 0},
      {{"-shex"}, "(a \"\\x07b\")", "(a #0762#)\n", "", 0},
      // prefer_hex is never cleared.
      {{"-s", "hex", "-s", "advanced"}, "\"\\xff\"", "#ff#\n", "", 0},
      {{"-s", "advanced"}, "\"\\xff\"", "|/w==|\n", "", 0},
      // --hash selects canonical; a later -s warns and still applies.
      {{"--hash"}, "(a b)", "1ed4d7f588563c22c1e18d176214f89bbbc2b183\n", "", 0},
      {{"--raw-hash"}, "(a b)", "1ed4d7f588563c22c1e18d176214f89bbbc2b183\n", "", 0},
      {{"-s", "advanced", "--hash"}, "(a b)", "1ed4d7f588563c22c1e18d176214f89bbbc2b183\n", "", 0},
      {{"--hash", "-s", "advanced"}, "(a b)", "752848797c854b8af57db419ecd8c1fe5c00fa6f\n", combining, 0},
      {{"--hash", "-s", "bogus"}, "(a b)", "", combining + variants, 1},
      {{"--hash=md5"}, "(a)b", "c3806ab9af817a32409e3ced7ee44132\n908f0e66c983e38b5cb49a098b726c96\n", "", 0},
      {{"--ha=sha256"}, "(a)", "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n", "", 0},
      // Widths: base 0 numbers, 0 for no limit, nothing else.
      {{"-w", "0x10"}, ff30, "|" + slashes(15) + "\n " + slashes(15) + "\n " + slashes(10) + "|\n", "", 0},
      {{"-w", "010"}, ff30, "|" + slashes(10) + "\n " + slashes(10) + "\n " + slashes(10) + "\n " + slashes(10) + "|\n", "", 0},
      {{"-w", "0"}, ff30, "|" + slashes(40) + "|\n", "", 0},
      {{"--width= 0"}, ff30, "|" + slashes(40) + "|\n", "", 0},
      {{"-w", "4294967295"}, ff30, "|" + slashes(40) + "|\n", "", 0},
      {{}, ff30, "|" + slashes(40) + "|\n", "", 0},
      {{"-w", "-1"}, "a", "", "symtrans: Invalid width `-1'.\n", 1},
      {{"-w", "12abc"}, "a", "", "symtrans: Invalid width `12abc'.\n", 1},
      {{"-w", ""}, "a", "", "symtrans: Invalid width `'.\n", 1},
      {{"-w", "4294967296"}, "a", "", "symtrans: Invalid width `4294967296'.\n", 1},
      {{"-w", "99999999999999999999999"}, "a", "", "symtrans: Invalid width `99999999999999999999999'.\n", 1},
  });
}

TEST(SymtransTool, GetoptReportsBadOptions) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--h"}, {"-s"}, {"-x"}, {"--once=1"}}) {
    tool_result r = run_tool("symtrans", args, "(a)");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("symtrans: "), std::string::npos) << r.err;
  }
}

TEST(SymtransTool, ItemsAndLayout) {
  run_rows({
      {{}, "", "", "", 0},
      {{}, " \n\t ", "", "", 0},
      {{"--once"}, "", "", "symtrans: No input expression.\n", 1},
      {{"--once"}, " \n", "", "symtrans: No input expression.\n", 1},
      {{"--once"}, "(a)(b)", "(a)\n", "", 0},
      {{"--once"}, "(a))", "(a)\n", "Unmatched end of list.\n", 1},
      // The worked examples.
      {{}, "(a b c d)", "(a b\n   c\n   d)\n", "", 0},
      {{}, "((a b c) d e)", "((a b\n    c) d\n       e)\n", "", 0},
      {{}, "(a (b (c d e) f) g)", "(a (b (c d\n         e)\n      f)\n   g)\n", "", 0},
      {{}, "(a ;note\n b)", "(a ;note\n   b)\n", "", 0},
      {{"-s", "canonical"}, "(a b)", "(1:a1:b)", "", 0},
      {{"-s", "transport"}, "(a b)", "{KDE6YTE6Yik=}\n", "", 0},
      {{}, "(a)", "(a)\n", "", 0},
      {{}, "()", "()\n", "", 0},
      // Items side by side in canonical output, one a line otherwise.
      {{"-s", "canonical"}, "(a) b [h]c", "(1:a)1:b[1:h]1:c", "", 0},
      {{"-s", "transport"}, "a (b)", "{MTph}\n{KDE6Yik=}\n", "", 0},
      {{}, "a (b) \"\"", "a\n(b)\n\"\"\n", "", 0},
      // Display hints: a pair, written without spaces, one element in a list.
      {{}, "(a [ t ] b c)", "(a [t]b\n   c)\n", "", 0},
      {{}, "[\"x y\"]|AQ==|", "[\"x y\"]|AQ==|\n", "", 0},
      // Comments: copied in advanced output, dropped in canonical output, and
      // a top-level one yields nothing in transport and hash output.
      {{}, ";top\n(a)", ";top\n(a)\n", "", 0},
      {{"--once"}, ";c\n(a)", ";c\n", "", 0},
      {{"--once", "-s", "canonical"}, ";c\n(a)", "", "", 0},
      {{"--once", "-s", "transport"}, ";c\n(a)", "", "", 0},
      {{"-s", "canonical"}, ";c\n(a ;d\n b)", "(1:a1:b)", "", 0},
      {{"-s", "transport"}, ";c\n(a)", "{KDE6YSk=}\n", "", 0},
      {{"-s", "transport"}, "(a ;c\n)", "{KDE6YSk=}\n", "", 0},
      {{"--hash"}, ";c\n(a);d", "b24dd19b78abb917b5c3618fa2e0a4f84eb3d15c\n", "", 0},
      {{}, "(;c\n a b)", "(;c\n a\n b)\n", "", 0},
      {{}, "(a b ;c\n)", "(a b\n   ;c\n   )\n", "", 0},
      {{}, ";c", ";c\n", "", 0},
      // Transport blocks stand anywhere an expression may.
      {{}, "{KDE6YTE6Yik=}", "(a b)\n", "", 0},
      {{}, "(x {KDE6YTE6Yik=} y)", "(x (a b)\n   y)\n", "", 0},
      {{}, "{MTph}{MTph}", "a\na\n", "", 0},
      {{"-s", "canonical"}, "{KDE6eDE6eSk=}", "(1:x1:y)", "", 0},
      // String forms.
      {{}, "(\"\" \"3com\" \"a b\" \"a\\tb\" \"q\\\"\\\\\")", "(\"\" \"3com\"\n    \"a b\"\n    \"a\\tb\"\n    \"q\\\"\\\\\")\n", "", 0},
      {{}, "1:\a 1:\x7f 1:\xff", "|Bw==|\n|fw==|\n|/w==|\n", "", 0},
      {{"-s", "canonical"}, "\"\"", "0:", "", 0},
      {{"-s", "canonical"}, "\"\\x41\\X\\v\"", "3:AXv", "", 0},
      {{"-s", "canonical"}, "#4142# |QUI=| 2:AB 2\"AB\" 2#4142# 2|QUI=| AB", "2:AB2:AB2:AB2:AB2:AB2:AB2:AB", "", 0},
      // Width 20 in a list: the coding starts at column 6 and breaks at 20.
      {{"-w", "20"}, "(abc " + ff30 + ")",
       "(abc |" + slashes(14) + "\n      " + slashes(14) + "\n      " + slashes(12) + "|)\n", "", 0},
  });
}

// The base64 of "100:" and 60 bytes.
const std::string long_block =
    "MTAwOnh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==";

TEST(SymtransTool, InputErrors) {
  run_rows({
      // Structure.
      {{}, "(a", "(a", "Unexpected end of file.\n", 1},
      {{}, "(a (b c", "(a (b c", "Unexpected end of file.\n", 1},
      {{}, ")", "", "Unmatched end of list.\n", 1},
      {{}, "(a))", "(a)\n", "Unmatched end of list.\n", 1},
      {{}, "]", "", "Syntax error.\n", 1},
      {{}, "(a ])", "(a", "Syntax error.\n", 1},
      {{}, "[a", "", "Syntax error.\n", 1},
      {{}, "[]a", "", "Syntax error.\n", 1},
      {{}, "[a](b)", "", "Syntax error.\n", 1},
      {{}, "[a;c\n]b", "", "Syntax error.\n", 1},
      {{}, "[a]", "", "Syntax error.\n", 1},
      {{}, "[[a]b]c", "", "Syntax error.\n", 1},
      // Strings.
      {{}, "01:a", "", "Invalid string.\n", 1},
      {{}, "3 :abc", "", "Invalid string.\n", 1},
      {{}, "3x", "", "Invalid string.\n", 1},
      {{}, "3:ab", "", "Unexpected end of file.\n", 1},
      {{}, "12", "", "Unexpected end of file.\n", 1},
      {{}, "2\"abc\"", "", "Quoted string longer than expected.\n", 1},
      {{}, "3\"ab\"", "", "Unexpected end of string.\n", 1},
      {{}, "\"abc", "", "Unexpected end of file.\n", 1},
      {{}, "\"a\\", "", "Unexpected end of file.\n", 1},
      {{}, "\"\\o101\"", "", "Octal escape in quoted string not supported.\n", 1},
      {{}, "\"\\x4g\"", "", "Invalid hexadecimal escape in quoted string.\n", 1},
      {{}, "\"\\x4\"", "", "Invalid hexadecimal escape in quoted string.\n", 1},
      {{}, "\"\\x\"", "", "Invalid hexadecimal escape in quoted string.\n", 1},
      {{}, "\"\\x4", "", "Unexpected end of file.\n", 1},
      {{}, "4294967296:a", "", "String length too large.\n", 1},
      {{}, "99999999999999999999:a", "", "String length too large.\n", 1},
      {{}, "4294967295:abc", "", "Unexpected end of file.\n", 1},
      {{}, "!", "", "Invalid token.\n", 1},
      {{}, "}", "", "Invalid token.\n", 1},
      {{}, "\x80", "", "Invalid token.\n", 1},
      {{}, "\x7f", "", "Invalid token.\n", 1},
      {{}, "\v", "", "Invalid token.\n", 1},
      {{}, "(a \\b)", "(a", "Invalid token.\n", 1},
      // Hex and base64 strings.
      {{}, "#abc#", "", "Invalid coded data.\n", 1},
      {{}, "#zz#", "", "Invalid coded data.\n", 1},
      {{}, "#ab", "", "Unexpected end of file in coded data.\n", 1},
      {{}, "|YQ|", "", "Invalid coded data.\n", 1},
      {{}, "|Y!|", "", "Invalid coded data.\n", 1},
      {{}, "|YQ==", "", "Unexpected end of file in coded data.\n", 1},
      {{}, "2#616263#", "", "Coded string too long.\n", 1},
      {{}, "4#616263#", "", "Unexpected end of file.\n", 1},
      {{}, "2|YWJj|", "", "Coded string too long.\n", 1},
      // Transport blocks.
      {{}, "{KDE6YSk=", "(a", "Unexpected end of file in coded data.\n", 1},
      {{}, "{}", "", "Unexpected end of transport encoding.\n", 1},
      {{}, "{KDE6YQ==}", "(a", "Unexpected end of transport encoding.\n", 1},
      {{}, "{KQ==}", "", "Unmatched end of list in transport encoded data.\n", 1},
      {{}, "{MTphMTpi}", "", "Syntax error.\n", 1},
      {{}, "{KGEp}", "(", "Encountered advanced string in canonical mode.\n", 1},
      {{}, "{KDE6YSAp}", "(a", "Whitespace encountered in canonical mode.\n", 1},
      {{}, "{KHs=}", "(", "Unexpected transport data in canonical mode.\n", 1},
      {{}, "{Ow==}", "", "Comment encountered in canonical mode.\n", 1},
      {{}, "{MSJhIg==}", "", "Encountered quoted string in canonical mode.\n", 1},
      {{}, "{MSM2MSM=}", "", "Length-prefixed hex or base64 string in transport encoded data.\n", 1},
      {{}, "{MzphYg==}", "", "Unexpected end of file.\n", 1},
      {{}, "{!!}", "", "Invalid coded data.\n", 1},
      {{}, "{KDE6YSk}", "(a", "Invalid coded data.\n", 1},
      {{}, "(1:a{KDE6YSk=}", "(a (a)", "Unexpected end of file.\n", 1},
      // A long verbatim string in a block (read in pieces) that breaks off:
      // the block ends, a byte is refused, the input ends.
      {{}, "{" + long_block + "}", "", "Unexpected end of file.\n", 1},
      {{}, "{" + long_block.substr(0, 30) + "!" + long_block.substr(30) + "}", "", "Invalid coded data.\n", 1},
      {{}, "{" + long_block, "", "Unexpected end of file in coded data.\n", 1},
  });
}

std::string base64_of(const std::string &data) {
  std::string b64(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), data.size(), reinterpret_cast<const uint8_t *>(data.data()));
  return b64;
}

std::string repeated(const std::string &s, size_t n) {
  std::string r;
  while (n--) r += s;
  return r;
}

TEST(SymtransTool, ErrorsAfterBulkReads) {
  // Input read in one piece well past the stream's buffer (and the bytes
  // a transport block decodes ahead) fails where the character-wise
  // reading fails, with what came before it written: the atom before an
  // error is delivered only with the character after it.
  const std::string atoms = "(" + repeated("2:ab", 3002);  // 12009 bytes, no base64 padding
  const std::string spaced = "(" + repeated("2:ab", 1000) + " 2:ab)";
  const std::vector<std::string> canonical = {"-s", "canonical"};
  run_rows({
      {canonical, "{" + base64_of(atoms) + "!}", atoms.substr(0, 12005), "Invalid coded data.\n", 1},
      // The white space comes first, the bad byte after it.
      {canonical, "{" + base64_of(spaced) + "!}", spaced.substr(0, 4001), "Whitespace encountered in canonical mode.\n", 1},
      {canonical, "{" + base64_of(atoms), atoms.substr(0, 12005), "Unexpected end of file in coded data.\n", 1},
      {canonical, "{" + base64_of(atoms) + "}", atoms, "Unexpected end of transport encoding.\n", 1},
      {canonical, "(" + std::string(70000, ' ') + "x", "(1:x", "Unexpected end of file.\n", 1},
      {canonical, "(" + repeated("5:abcde", 10000) + "5:ab", "(" + repeated("5:abcde", 10000), "Unexpected end of file.\n", 1},
      {canonical, repeated("1:a", 30000) + "!", repeated("1:a", 30000), "Invalid token.\n", 1},
  });
}

TEST(SymtransTool, WhiteSpaceScanOnEveryPath) {
  // White space is skipped 64, 32 or 16 bytes at a time by the processor's
  // vector instructions, or one byte at a time; every path must end a run
  // at the same byte.  Runs of 0 to 66 mixed white-space bytes put each
  // kind of token start at every position of a vector, and the bytes that
  // share their low four bits with white space (which the AVX2 scan looks
  // up by them, with the high bit set or not), the other control
  // characters and DEL must end a run as invalid tokens.
  const std::vector<std::vector<std::string>> paths = {
      {}, {"KESTRIN_X86_CAP=avx"}, {"KESTRIN_PORTABLE=1"}, {"KESTRIN_X86_CAP=avx2"}};
  std::vector<std::string> starts = {"0:", "5:abcde", "\"q\"", "|YQ==|", "#61#", ";c\n", "[h]v", "(x)"};
  for (int c = 0; c < 0x80; c++) {
    std::string t(1, static_cast<char>(c));
    if (isalpha(c) || (c && strchr("*+-./:=_", c))) starts.push_back(t);
  }
  auto space = [](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; i++) w += " \t\r\n"[(i * 7 + n) % 4];
    return w;
  };
  std::string input = "(";
  for (size_t n = 0; n <= 66; n++)
    for (size_t k = 0; k < starts.size(); k += 1 + n % 5) input += space(n) + starts[(k + n) % starts.size()];
  input += ")";
  tool_result reference = run_tool("symtrans", {"-s", "canonical"}, input, nullptr, paths[2]);
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const auto &env : paths) EXPECT_EQ(run_tool("symtrans", {"-s", "canonical"}, input, nullptr, env).out, reference.out);

  for (int b = 0; b < 0x100; b++) {
    bool low = b % 16 == 0 || b % 16 == 9 || b % 16 == 0xa || b % 16 == 0xd;
    if (!(low || b < 0x20 || b == 0x7f || b == 0xff) || (b && strchr("\t\n\r ()*-:=]", b)) || isalnum(b)) continue;
    // In both halves of both vectors of a 64-byte step.
    for (size_t n : {9, 31, 40, 63}) {
      std::string bad = "(a" + space(n) + static_cast<char>(b) + std::string(70, ' ') + ")";
      for (const auto &env : {paths[0], paths[1], paths[3]}) {
        tool_result r = run_tool("symtrans", {"-s", "canonical"}, bad, nullptr, env);
        EXPECT_EQ(r.err, "Invalid token.\n") << "byte " << b << " after " << n;
        EXPECT_EQ(r.status, 1);
      }
    }
  }
}

TEST(SymtransTool, TokenAndQuotedScansEndAtEveryByte) {
  // Bare tokens and quoted strings are scanned 16 bytes at a time: every
  // byte value at each place of the first three vectors must be taken into
  // the string or end it, as the byte tables say.
  const size_t places[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 40};
  std::string tokens = "(", tokens_out = "(", quoted = "(", quoted_out = "(";
  std::vector<int> others;
  for (int b = 0; b < 0x100; b++) {
    bool token = b < 0x80 && (isalnum(b) || (b && strchr("*+-./:=_", b)));
    for (size_t at : places) {
      std::string body = "z" + std::string(at, 'a') + static_cast<char>(b) + std::string(44 - at, 'a');
      if (token) {
        tokens += body + " ";
        tokens_out += "46:" + body;
      }
      if (b != '"' && b != '\\') {
        quoted += "\"" + body + "\"";
        quoted_out += "46:" + body;
      } else {
        // Escaped.
        quoted += "\"z" + std::string(at, 'a') + "\\" + static_cast<char>(b) + std::string(44 - at, 'a') + "\"";
        quoted_out += "46:" + body;
      }
    }
    if (!token && !(b && strchr("\t\n\r ()[]\"|#;{", b))) others.push_back(b);
  }
  // The vector scans and the portable ones; the advanced forms that the
  // writer chooses for the same strings agree too.
  std::string advanced;
  for (const std::vector<std::string> &env :
       {std::vector<std::string>{}, {"KESTRIN_PORTABLE=1"}, {"KESTRIN_X86_CAP=avx2"}}) {
    tool_result t = run_tool("symtrans", {"-s", "canonical"}, tokens + ")", nullptr, env);
    EXPECT_TRUE(t.out == tokens_out + ")" && t.status == 0) << t.err;
    tool_result q = run_tool("symtrans", {"-s", "canonical"}, quoted + ")", nullptr, env);
    EXPECT_TRUE(q.out == quoted_out + ")" && q.status == 0) << q.err;
    tool_result a = run_tool("symtrans", {"-s", "advanced"}, t.out + q.out, nullptr, env);
    EXPECT_EQ(a.status, 0);
    if (advanced.empty()) advanced = a.out;
    EXPECT_TRUE(a.out == advanced);
  }
  // Any other byte ends a token and is refused after it.
  for (int b : others) {
    for (size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{31}}) {
      std::string atom = "z" + std::string(at, 'a');
      tool_result r = run_tool("symtrans", {"-s", "canonical"}, "(" + atom + static_cast<char>(b) + "aaaa)");
      EXPECT_EQ(r.out, "(" + std::to_string(atom.size()) + ":" + atom) << "byte " << b << " at " << at;
      EXPECT_EQ(r.status, 1);
    }
  }
}

TEST(SymtransTool, NestingDepth) {
  // A thousand levels convert; a million stop with a message, not a crash.
  std::string deep = std::string(1000, '(') + "x" + std::string(1000, ')');
  tool_result r = run_tool("symtrans", {"-s", "canonical"}, deep);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(1000, '(') + "1:x" + std::string(1000, ')'));
  r = run_tool("symtrans", {"-s", "transport"}, deep);
  EXPECT_EQ(r.status, 0);
  r = run_tool("symtrans", {"-s", "canonical"}, r.out);
  EXPECT_EQ(r.out, std::string(1000, '(') + "1:x" + std::string(1000, ')'));

  std::string limit = std::string(10000, '(') + std::string(10000, ')');
  r = run_tool("symtrans", {"-s", "canonical"}, limit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, limit);

  const std::string message = "symtrans: Lists nested too deeply (more than 10000 levels).\n";
  for (const char *mode : {"advanced", "canonical", "transport"}) {
    r = run_tool("symtrans", {"-s", mode}, std::string(1000000, '('));
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err, message) << mode;
  }
  r = run_tool("symtrans", {"--hash"}, std::string(10001, '(') + std::string(10001, ')'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
}

TEST(SymtransTool, WriteErrors) {
  // A small output fails at the final flush, a large one while writing;
  // the help and version texts are checked as well.
  struct row {
    std::vector<std::string> args;
    std::string input, err;
  };
  const std::string full = "No space left on device";
  const row rows[] = {
      {{}, "(a)", "Final fflush failed: " + full + ".\n"},
      {{"-s", "canonical"}, "100000:" + std::string(100000, 'x'), "Write failed: " + full + "\n"},
      {{"--help"}, "", "Write failed: " + full + "\n"},
      {{"--version"}, "", "Write failed: " + full + "\n"},
  };
  for (const auto &r : rows) {
    tool_result got = run_tool("symtrans", r.args, r.input, "/dev/full");
    EXPECT_EQ(got.status, 1) << r.err;
    EXPECT_EQ(got.err, r.err);
  }
}

// A temporary file holding `contents`; removed by the destructor.
struct temp_file {
  std::string path;
  explicit temp_file(const std::string &contents) {
    char name[] = "/tmp/symtrans-test-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    path = name;
  }
  ~temp_file() { unlink(path.c_str()); }
};

// Starts symtrans with `args`, standard input and output on `in` and `out`,
// standard error into a pipe whose reading end goes to `*err`.  The
// caller's descriptors are opened close-on-exec, so that a child holds
// none but its own three.
pid_t start_symtrans(const std::vector<std::string> &args, int in, int out, int *err) {
  std::string path = std::string(KESTRIN_BIN_DIR) + "/symtrans";
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int e[2];
  EXPECT_EQ(pipe2(e, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(e[1], 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(e[1]);
  *err = e[0];
  return pid;
}

// Reads `fd` to its end and closes it.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

int exit_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs symtrans with `args` on a file holding `input`, its output into
// another file (both with the buffering of regular files), and returns
// what it wrote and how it ended.
tool_result run_on_files(const std::vector<std::string> &args, const std::string &input) {
  temp_file in(input);
  temp_file out("");
  int i = open(in.path.c_str(), O_RDONLY | O_CLOEXEC), o = open(out.path.c_str(), O_WRONLY | O_CLOEXEC);
  int err;
  pid_t pid = start_symtrans(args, i, o, &err);
  close(i);
  close(o);
  tool_result r;
  r.err = drain(err);
  r.status = exit_status(pid);
  r.out = read_file_bytes(out.path);
  return r;
}

// The SHA-256 digest of `data` in hexadecimal, as --hash writes it.
std::string sha256_hex(const std::string &data) {
  std::vector<uint8_t> ctx(kestrin_sha256.context_size), digest(kestrin_sha256.digest_size);
  kestrin_sha256.init(ctx.data());
  kestrin_sha256.update(ctx.data(), data.size(), reinterpret_cast<const uint8_t *>(data.data()));
  kestrin_sha256.digest(ctx.data(), digest.size(), digest.data());
  std::string hex;
  for (uint8_t b : digest) hex += std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
  return hex;
}

TEST(SymtransTool, AdvancedRunsFailAtTheBufferEnd) {
  // The advanced writer's runs write on past the end of the output buffer
  // and hand that part to the stream, which writes out the full buffer
  // first: on a full device, output that just fills the buffer fails at
  // the final flush and one byte more while writing, as on the general
  // path (AVX2 held back).
  std::string abc;
  for (size_t k = 0; k < 7281; k++) abc += "3:abc";
  size_t sizes[2] = {0, 0};
  for (size_t m = 1; m <= 16; m++) {
    // 65,528 to 65,543 bytes of output.
    std::string input = "(" + abc + std::to_string(m) + ":" + std::string(m, 'a') + ")";
    tool_result general = run_tool("symtrans", {}, input, "/dev/full", {"KESTRIN_X86_CAP=avx"});
    tool_result r = run_tool("symtrans", {}, input, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, general.err) << m;
    sizes[general.err.rfind("Final", 0) == 0]++;
  }
  // Both messages were met.
  EXPECT_TRUE(sizes[0] && sizes[1]);
}

TEST(SymtransTool, CanonicalRunsAtBufferEdges) {
  // Canonical input is copied to canonical, transport and hash output in
  // runs as long as the input's buffer holds whole tokens.  A filler puts
  // the edge of the first 64 KiB of a file at every offset of an item, and
  // leading white space (read, not written) moves the output buffer's edge
  // against it; the output stays the same.
  const std::string item = "(2:ab(1:c)(0:)((12:abcdefghijkl))1:z)", last = "3:xyz";
  for (size_t space : {0, 5}) {
    for (size_t d = 0; d <= item.size() + 1; d++) {
      size_t n = 65536 - space - d - 6;
      std::string filler = std::to_string(n) + ":" + std::string(n, 'f');
      ASSERT_EQ(space + filler.size(), 65536 - d);
      struct mode {
        std::vector<std::string> args;
        std::string out;
      };
      const mode modes[] = {
          {{"-s", "canonical"}, filler + item + last},
          {{"-s", "transport", "-w", "0"},
           "{" + base64_of(filler) + "}\n{" + base64_of(item) + "}\n{" + base64_of(last) + "}\n"},
          {{"--hash=sha256"}, sha256_hex(filler) + "\n" + sha256_hex(item) + "\n" + sha256_hex(last) + "\n"},
      };
      for (const auto &m : modes) {
        tool_result r = run_on_files(m.args, std::string(space, ' ') + filler + item + last);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == m.out) << m.args[0] << " edge " << d << " space " << space;
      }
    }
  }
}

TEST(SymtransTool, AdvancedRunsAtBufferEdges) {
  // Advanced input is converted to canonical output in runs as long as the
  // input's buffer holds whole tokens.  A filler puts the edge of the first
  // 64 KiB at every offset of an item, leading white space moves the
  // output buffer's edge against it, and a bad byte after the last item
  // stops the conversion with what came before it written.
  const std::string item = "(ab (c) \"\"\n  (#6162# |YWJj|)\t\"q r\" z)", item_out = "(2:ab(1:c)0:(2:ab3:abc)3:q r1:z)";
  for (size_t space : {0, 5}) {
    for (size_t d = 0; d <= item.size() + 1; d++) {
      size_t n = 65536 - space - d - 1;
      std::string filler(n, 'f');
      tool_result r = run_on_files({"-s", "canonical"}, std::string(space, ' ') + filler + " " + item + " (a b!)");
      EXPECT_EQ(r.err, "Invalid token.\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out == std::to_string(n) + ":" + filler + item_out + "(1:a1:b") << "edge " << d << " space " << space;
    }
  }
}

TEST(SymtransTool, ShortAtomsInWideWindows) {
  // With the buffer holding far more than a token, short bare tokens and
  // short base64 strings are converted in one step: each must end where
  // the byte after it says, and base64 must be taken or refused as the
  // decoder takes or refuses it (white space inside, padding, bad bytes).
  const std::string pad(70, ' ');
  const std::vector<std::string> canonical = {"-s", "canonical"};
  for (const std::vector<std::string> &env :
       {std::vector<std::string>{}, {"KESTRIN_PORTABLE=1"}, {"KESTRIN_X86_CAP=avx2"}}) {
    // Every byte after tokens of 1 to 31 bytes.
    for (int b = 0; b < 0x100; b++) {
      bool token = b < 0x80 && (isalnum(b) || (b && strchr("*+-./:=_", b)));
      bool space = b && strchr("\t\n\r ", b);
      if (!token && !space && strchr("()[]\"|#;{", b)) continue;
      for (size_t at : {0, 15, 29, 30}) {
        std::string atom = "z" + std::string(at, 'a');
        tool_result r = run_tool("symtrans", canonical, "(" + pad + atom + static_cast<char>(b) + "q x)" + pad, nullptr, env);
        std::string want = "(" + std::to_string(atom.size()) + ":" + atom;
        if (token) want = "(" + std::to_string(atom.size() + 2) + ":" + atom + static_cast<char>(b) + "q1:x)";
        if (space) want += "1:q1:x)";
        EXPECT_TRUE(r.out == want && r.status == (token || space ? 0 : 1)) << "byte " << b << " at " << at;
      }
    }
    struct coded {
      std::string text, decoded;  // "!" for refused
    };
    const coded rows[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"YW Jj", "abc"},
        {"YWJj\n  ", "abc"},
        {"Y", "!"},
        {"YQ", "!"},
        {"YWI", "!"},
        {"YQ=", "!"},
        {"YQ===", "!"},
        {"YWI==", "!"},
        {"YW=I", "!"},
        {"Y=Q=", "!"},
        {"=", "!"},
        {"YW\n   Jj", "abc"},  // as the writer breaks long lines
        {"YWJj\n  ZA==", "abcd"},
        {"YWJjZGVm\n      Z2hpamts", "abcdefghijkl"},
        {"YWJjZGVmZ2hpamtsbW5v\n    cHFyc3R1dnd4", "abcdefghijklmnopqrstuvwx"},
        {"YW \n\t\r Jj", "abc"},
        {"YW\v Jj", "abc"},
        {"YW\n Jj\n ZA==", "abcd"},
        {"YQ=\n =", "a"},
        {"YQ\n ==", "a"},
        {"YW\n !j", "!"},
        {"YW\n =j", "!"},
        {"YW!j", "!"},
        {"YW-j", "!"},
        {"YW\xc3j", "!"},
        // The bytes next to the alphabet's ranges.
        {"YW@j", "!"},
        {"YW[j", "!"},
        {"YW`j", "!"},
        {"YW{j", "!"},
        {"YW:j", "!"},
        {"YW,j", "!"},
        {"YW.j", "!"},
        {"YW\x7fj", "!"},
        {"YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4", "abcdefghijklmnopqrstuvwx"},
        {"YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eQ==", "abcdefghijklmnopqrstuvwxy"},
        {"YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=", "abcdefghijklmnopqrstuvwxyz"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string(3, '\0')},
        {"////", "\xff\xff\xff"},
        // Every character of the alphabet, in strings converted in one step.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZab", std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b", 21)},
        {"cdefghijklmnopqrstuvwxyz0123", std::string("\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7", 21)},
        {"456789+/ABCDEFGHIJKLMNOPQRST", std::string("\xe3\x9e\xbb\xf3\xdf\xbf\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93", 21)},
    };
    for (const auto &r : rows) {
      tool_result t = run_tool("symtrans", canonical, "(" + pad + "|" + r.text + "| x)" + pad, nullptr, env);
      if (r.decoded == "!") {
        EXPECT_TRUE(t.out == "(" && t.err == "Invalid coded data.\n" && t.status == 1) << r.text;
      } else {
        EXPECT_TRUE(t.out == "(" + std::to_string(r.decoded.size()) + ":" + r.decoded + "1:x)" && t.status == 0) << r.text;
      }
    }
  }
}

TEST(SymtransTool, AdvancedTokensAcrossScanStretches) {
  // With AVX-512, where tokens begin is marked for a stretch of the buffer
  // (256 bytes, then 2 KiB) before they are converted.  Lines indented
  // one more byte each put every kind of token across every edge of a
  // stretch: bare tokens up to the longest taken in one step and past it,
  // strings with white space and parentheses inside, strings and tokens
  // with no white space between them, and base64 broken over lines.  The
  // other paths convert the same text.
  const std::vector<std::string> tokens = {
      "a",           "()",          "((b) )",   "(b)",     std::string(31, 'c'), std::string(32, 'd'),
      std::string(33, 'e'), "\"q r\"",   "\"(\"",  "\")x\"", "\"a\\\"b\"",   "\"\"",
      "|YWJj|",      "|YW\n  Jj|", "|YQ==|f",  "g\"h\"", "\"i\"j",             "|YWI=|(k)",
      "l|bQ==|",     "#6d#",        "[n]o",     "(p)(q)",  "r;s\n",             "{KDE6dCk=}"};
  std::string input = "(";
  for (size_t line = 0; line < 600; line++) {
    input += "\n" + std::string(line % 300, ' ');
    input += line % 2 ? "(" : "";
    for (size_t k = 0; k <= line % 3; k++) input += tokens[(line * 7 + k * 5) % tokens.size()] + " ";
    input += line % 2 ? ")" : "";
  }
  input += ")";
  const std::vector<std::string> canonical = {"-s", "canonical"};
  tool_result reference = run_tool("symtrans", canonical, input, nullptr, {"KESTRIN_PORTABLE=1"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const std::vector<std::string> &env : {std::vector<std::string>{}, {"KESTRIN_X86_CAP=avx2"}}) {
    tool_result r = run_tool("symtrans", canonical, input, nullptr, env);
    EXPECT_TRUE(r.out == reference.out && r.status == 0) << r.err;
  }
}

TEST(SymtransTool, AdvancedRunsStopAtErrors) {
  // A run of advanced tokens stops before the token that fails or that it
  // leaves to the character-wise reading; what came before it is written.
  const std::vector<std::string> canonical = {"-s", "canonical"};
  const std::string deep = "symtrans: Lists nested too deeply (more than 10000 levels).\n";
  run_rows({
      {canonical, "(a (b", "(1:a(1:b", "Unexpected end of file.\n", 1},
      {canonical, "(a \"b", "(1:a", "Unexpected end of file.\n", 1},
      {canonical, "(a \"b\\xg\")", "(1:a", "Invalid hexadecimal escape in quoted string.\n", 1},
      {canonical, "(a |YW!=|)", "(1:a", "Invalid coded data.\n", 1},
      {canonical, "(a #616#)", "(1:a", "Invalid coded data.\n", 1},
      {canonical, "(a 3;ab)", "(1:a", "Invalid string.\n", 1},
      {canonical, "(a b))", "(1:a1:b)", "Unmatched end of list.\n", 1},
      {canonical, "(a } b)", "(1:a", "Invalid token.\n", 1},
      {canonical, "(a ] b)", "(1:a", "Syntax error.\n", 1},
      {canonical, "(a \"b\\n\" ;c\n [d]e {KDE6eik=} 2:fg)", "(1:a2:b\n[1:d]1:e(1:z)2:fg)", "", 0},
      {canonical, repeated("(a ", 10001), repeated("(1:a", 10000), deep, 1},
  });
}

TEST(SymtransTool, CanonicalRunsStopAtErrors) {
  // A run stops before the token that fails; what came before it is
  // written, in every output form.
  const std::vector<std::string> canonical = {"-s", "canonical"}, transport = {"-s", "transport"},
                                 hash = {"--hash=sha256"};
  const std::string atoms = "(" + repeated("2:ab", 3002);  // 12009 bytes, no base64 padding
  const std::string deep = "symtrans: Lists nested too deeply (more than 10000 levels).\n";
  run_rows({
      {canonical, "(1:a(1:b", "(1:a(1:b", "Unexpected end of file.\n", 1},
      {transport, "(1:a(1:b", "{KDE6YSgxOm", "Unexpected end of file.\n", 1},
      {canonical, "(1:a3:ab", "(1:a", "Unexpected end of file.\n", 1},
      {transport, "(1:a3:ab", "{KDE6Y", "Unexpected end of file.\n", 1},
      {canonical, "(1:a01:b)", "(1:a", "Invalid string.\n", 1},
      {transport, "(1:a01:b)", "{KDE6Y", "Invalid string.\n", 1},
      {canonical, "(1:a))", "(1:a)", "Unmatched end of list.\n", 1},
      {transport, "(1:a))", "{KDE6YSk=}\n", "Unmatched end of list.\n", 1},
      {hash, "(1:a))", "e4eff4a2db39e6b96836fac9d8717537a467e9a3005841f1d4c43c25b299b676\n", "Unmatched end of list.\n", 1},
      {canonical, "(2:ab(1:c)1:d!", "(2:ab(1:c)1:d", "Invalid token.\n", 1},
      {transport, "(2:ab(1:c)1:d!", "{KDI6YWIoMTpjKTE6Z", "Invalid token.\n", 1},
      {transport, "(1:a[1:b]1:c)", "{KDE6YVsxOmJdMTpjKQ==}\n", "", 0},
      {hash, "(1:a[1:b]1:c)", "b852475203a7dcb51c95520a93bad2ba9530ae710ca67e02edcce725dfde5129\n", "", 0},
      {{"-s", "transport", "-w", "0"}, atoms + "!", "{" + base64_of(atoms), "Invalid token.\n", 1},
      {canonical, repeated("(1:a", 10001), repeated("(1:a", 10000), deep, 1},
      // 40000 bytes: 13333 groups and one character of the last byte.
      {{"-s", "transport", "-w", "0"}, repeated("(1:a", 10001), "{" + base64_of(repeated("(1:a", 10000)).substr(0, 53333), deep, 1},
  });
}

TEST(SymtransTool, AdvancedOutputRunsAtBufferEdges) {
  using namespace std::string_literals;
  // Canonical input is written in advanced syntax in runs as long as the
  // input's buffer holds whole tokens and the output's buffer has room.  A
  // filler puts the edge of the first 64 KiB of the input, and with it the
  // output buffer's edge, at every offset of an item whose strings take
  // every form (a line break inside coded text at width 20 too) and whose
  // display hint and long string the runs leave to the general path.
  // Coded text at column 12 breaks into lines of `width`.
  auto lines = [](const std::string &text, size_t width) {
    std::string s;
    for (size_t at = 0; at < text.size(); at += width) s += (at ? "\n" + std::string(12, ' ') : "") + text.substr(at, width);
    return s;
  };
  const std::string item = "(4:name(3:abc2:12(2:ab3:a\"b0:(1:x9:\0\1\2\3\4\5\6\7\10"s +
                           "[1:h]1:v16:\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0)((1:p))3:a\tb)" +
                           "300:" + std::string(300, '\xff') + "2:zz))";
  const std::string advanced = "(name (abc \"12\"\n           (ab \"a\\\"b\"\n               \"\"\n"
                               "               (x |AAECAwQFBgcI|\n                  [h]v\n"
                               "                  |//79/Pv6+fj39vX08/Lx8A==|)\n               ((p))\n"
                               "               \"a\\tb\")\n           |" + lines(slashes(400), 60) + "|\n           zz))\n";
  std::string hex = "(name (abc \"12\"\n           (ab \"a\\\"b\"\n               \"\"\n"
                    "               (x #0001020304\n                   05060708#\n                  [h]v\n"
                    "                  #fffefdfcfb\n                   faf9f8f7f6\n"
                    "                   f5f4f3f2f1\n                   f0#)\n               ((p))\n"
                    "               \"a\\tb\")\n           #";
  hex += lines(std::string(600, 'f'), 10) + "#\n           zz))\n";
  struct mode {
    std::vector<std::string> args;
    std::string out;
  };
  const mode modes[] = {{{"-s", "advanced"}, advanced}, {{"-s", "hex", "-w", "20"}, hex}};
  for (const auto &m : modes) {
    ASSERT_EQ(run_tool("symtrans", m.args, item).out, m.out) << m.args[1];
    for (size_t space : {0, 5}) {
      for (size_t d = 0; d <= item.size() + 1; d++) {
        size_t n = 65536 - space - d - 6;
        std::string filler = std::to_string(n) + ":" + std::string(n, 'f');
        tool_result r = run_on_files(m.args, std::string(space, ' ') + filler + item);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == std::string(n, 'f') + "\n" + m.out) << m.args[1] << " edge " << d << " space " << space;
      }
    }
  }
}

TEST(SymtransTool, AdvancedOutputRunsStopAtErrors) {
  using namespace std::string_literals;
  // A run of canonical tokens written in advanced syntax stops before the
  // token that fails or that it leaves to the general path; what came
  // before it is written, separators up to the failing token's included.
  const std::vector<std::string> advanced = {"-s", "advanced"};
  const std::string deep = "symtrans: Lists nested too deeply (more than 10000 levels).\n";
  run_rows({
      {advanced, "(1:a(1:b", "(a (b", "Unexpected end of file.\n", 1},
      {advanced, "(1:a1:b1:c3:ab", "(a b\n   c", "Unexpected end of file.\n", 1},
      {advanced, "(1:a1:b1:c01:b)", "(a b\n   c", "Invalid string.\n", 1},
      {advanced, "(1:a1:b)1:c)", "(a b)\nc\n", "Unmatched end of list.\n", 1},
      {advanced, "(2:ab(1:c)1:d!", "(ab (c)\n    d", "Invalid token.\n", 1},
      {advanced, "(1:a1:b[1:h]", "(a b", "Syntax error.\n", 1},
      {{"-s", "advanced", "-w", "20"}, "(4:name(1:x12:\0\1\2\3\4\5\6\7\10\t\n\v1:y(3:ab"s,
       "(name (x |AAECAwQFBg\n          cICQoL|\n         y\n         (", "Unexpected end of file.\n", 1},
      {{"-s", "hex"}, "(1:a1:b2:\0\1)1:c)"s, "(a b\n   #0001#)\nc\n", "Unmatched end of list.\n", 1},
      // Comments between canonical tokens, and the soft line break after
      // them.
      {advanced, "(1:a ;c\n1:b (1:d) 1:e)", "(a ;c\n   b\n   (d)\n   e)\n", "", 0},
      {advanced, "(;c\n1:a1:b)", "(;c\n a\n b)\n", "", 0},
      {advanced, "(1:a1:b;c\n)1:z", "(a b\n   ;c\n   )\nz\n", "", 0},
      {advanced, repeated("(1:a", 10001), repeated("(a ", 10000), deep, 1},
  });
}

TEST(SymtransTool, AdvancedOutputShortAtomsMatchTheGeneralPath) {
  // Short atoms (one or two length digits, up to 16 bytes) take the run's
  // own path when written in advanced syntax: every byte at the first, a
  // middle and the last place of atoms of 1 to 17 bytes, as the first,
  // second and further elements of lists, at columns from 0 to past the
  // 256 spaces a line break fills at once.  With AVX2 held back the
  // general path writes them, and the output is the same.
  auto atom = [](const std::string &s) { return std::to_string(s.size()) + ":" + s; };
  std::string input, group;
  size_t groups = 0;
  for (int b = 0; b < 0x100; b++) {
    for (size_t length : {1, 2, 3, 8, 9, 10, 15, 16, 17}) {
      for (size_t at : {size_t{0}, length / 2, length - 1}) {
        std::string s(length, b % 3 ? 'a' : '7');
        s[at] = static_cast<char>(b);
        group += atom(s);
      }
    }
    if (b % 8 == 7) {
      // A chain of lists that moves the group's column on, some of them
      // led by base64 (broken into lines deep in the chain), whose end
      // places the list's second element.
      size_t depth = groups++ % 40;
      for (size_t d = 0; d < depth; d++)
        input += "(" + atom(std::string(d % 11 + 1, d % 4 == 3 ? '\xf0' : 'k')) + atom("v");
      input += "(" + group + ")" + std::string(depth, ')');
      group.clear();
    }
  }
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-s", "advanced"},
                                               {"-s", "advanced", "-w", "0"},
                                               {"-s", "advanced", "-w", "20"},
                                               {"-s", "hex"}}) {
    tool_result general = run_tool("symtrans", args, input, nullptr, {"KESTRIN_X86_CAP=avx"});
    ASSERT_EQ(general.status, 0) << general.err;
    tool_result r = run_tool("symtrans", args, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == general.out) << args.back();
  }
}

TEST(SymtransTool, InputFileIsOutputFile) {
  // symtrans < f >> f would grow f without end; another file, or a device
  // on both sides, is fine.
  temp_file f("(a)"), g("");
  int in = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  int err;
  pid_t pid = start_symtrans({}, in, out, &err);
  EXPECT_EQ(drain(err), "symtrans: Input file is output file.\n");
  EXPECT_EQ(exit_status(pid), 1);
  close(out);
  EXPECT_EQ(read_file_bytes(f.path), "(a)");

  out = open(g.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  pid = start_symtrans({}, in, out, &err);
  EXPECT_EQ(drain(err), "");
  EXPECT_EQ(exit_status(pid), 0);
  close(out);
  close(in);
  EXPECT_EQ(read_file_bytes(g.path), "(a)\n");

  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid = start_symtrans({}, null, null, &err);
  EXPECT_EQ(drain(err), "");
  EXPECT_EQ(exit_status(pid), 0);
  close(null);
}

TEST(SymtransTool, LockMakesASecondWriterWait) {
  temp_file f("");
  int out = open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(out, 0);
  // The first writer takes the lock and then waits for its input.
  int feed[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  int err_a, err_b;
  pid_t a = start_symtrans({"--lock", "-s", "canonical"}, feed[0], out, &err_a);
  close(feed[0]);
  // Until the lock is seen taken (the wait only guards against a hang).
  int probe = open(f.path.c_str(), O_RDWR | O_CLOEXEC);
  for (int i = 0; i < 10000; i++) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(probe, F_GETLK, &fl), 0);
    if (fl.l_type != F_UNLCK) {
      EXPECT_EQ(fl.l_pid, a);
      break;
    }
    usleep(1000);
  }
  close(probe);

  // The second writer has all its input, and must wait all the same.
  temp_file input("(b)");
  int in = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  pid_t b = start_symtrans({"--lock", "-s", "canonical"}, in, out, &err_b);
  close(in);
  usleep(300000);
  int status;
  EXPECT_EQ(waitpid(b, &status, WNOHANG), 0) << "the second writer did not wait";
  EXPECT_EQ(read_file_bytes(f.path), "");

  ASSERT_EQ(write(feed[1], "(a)", 3), 3);
  close(feed[1]);
  EXPECT_EQ(exit_status(a), 0);
  EXPECT_EQ(exit_status(b), 0);
  EXPECT_EQ(drain(err_a), "");
  EXPECT_EQ(drain(err_b), "");
  close(out);
  EXPECT_EQ(read_file_bytes(f.path), "(1:a)(1:b)");
}

TEST(SymtransTool, TerminalShowsEachItemAtOnce) {
  // With a terminal on both sides, each canonical item (which ends in no
  // newline) shows while the tool waits for the next line of input.
  int master, slave;
  if (!open_raw_pty(&master, &slave)) GTEST_SKIP() << "no usable pseudo-terminal on this machine";
  std::string path = std::string(KESTRIN_BIN_DIR) + "/symtrans";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(slave, 0);
    dup2(slave, 1);
    close(master);
    close(slave);
    execl(path.c_str(), "symtrans", "-s", "canonical", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(slave);
  ASSERT_EQ(write(master, "(a)\n", 4), 4);
  std::string got;
  pollfd p{master, POLLIN, 0};
  // The wait only guards against a hang.
  while (got.find("(1:a)") == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[64];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(master);
  EXPECT_EQ(got, "(1:a)");
}

}  // namespace
