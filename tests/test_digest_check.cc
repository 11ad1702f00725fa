// kestrin-digest -c and the output forms: the line forms one by one, the
// list reader, whole runs with their options and statuses, round trips,
// lists written by coreutils and openssl, and -j against the serial run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "digest-check.h"
#include "run_tool.h"

namespace {

// Tests list checking at two levels. The parser, the tag lookup and the list reader are called in
// process, while whole runs start the kestrin-digest program and compare its output, messages and
// exit status with expected text. Tests that need files build them in a scratch folder of their
// own, removed when the test ends. Where output is too long to spell out, another run is the
// reference: the serial run for -j, and sha256sum for the way names are shown. The last test puts
// standard error on a pseudo-terminal so that the progress line appears.
const std::string MD5_ABC = "900150983cd24fb0d6963f7d28e17f72";
const std::string SHA1_ABC = "a9993e364706816aba3e25717850c26c9cd0d89d";
// Also used in rows for sha512-256 and blake2s256: parsing checks the number of digits and hashes
// nothing, so another algorithm's 64 digits serve as well.
const std::string SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Walks the table up to its null entry. An unknown name gives nullptr, which LineForms passes on
// as "no -a", so a misspelt name in a row would silently test the unforced case.
const kestrin_hash *named(const std::string &name) {
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    if (name == (*h)->name) return *h;
  return nullptr;
}

// Turns the parsed octets back into lower-case digits, so upper-case input compares equal to the
// lower-case constants. Only l.length octets are used: a line written with -l 1 gives just "90".
std::string hex_of(const digest_line &l) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < l.length; i++) {
    s.push_back(digits[l.digest[i] >> 4]);
    s.push_back(digits[l.digest[i] & 15]);
  }
  return s;
}

// One input line with the expected parse. The last three fields default to empty because they are
// compared only when both the expected and the actual result are OK.
struct line_case {
  // A std::string and not a C string, since some rows hold a NUL inside the line.
  std::string line;
  const char *forced;  // -a, or null
  digest_line_result result;
  std::string name = "", alg = "", hex = "";  // when OK
};

TEST(DigestCheck, LineForms) {
  const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  // In the tool's own form the digits stand in groups of 16 and only the last may be shorter, with
  // an even count: "900150983cd24fb0 d6" is nine octets. Tagged and coreutils lines need the
  // algorithm's full length instead. A row's second value stands for -a: it supplies the algorithm
  // for a coreutils line and makes a line that names a different one improper.
  const line_case cases[] = {
      // kestrin-digest's own lines, parsed from the right.
      {"f: 900150983cd24fb0 d6963f7d28e17f72 md5", nullptr, DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {"f: 900150983CD24FB0 D6963F7D28E17F72 md5", nullptr, DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {"f: 90 md5", nullptr, DIGEST_LINE_OK, "f", "md5", "90"},  // written with -l 1
      {"f: 900150983cd24fb0 d6 md5", nullptr, DIGEST_LINE_OK, "f", "md5", "900150983cd24fb0d6"},
      {"a: b c: 90 md5", nullptr, DIGEST_LINE_OK, "a: b c", "md5", "90"},  // the last ": " ends the name
      {"a:: 90 md5", nullptr, DIGEST_LINE_OK, "a:", "md5", "90"},
      {" f : 90 md5", nullptr, DIGEST_LINE_OK, " f ", "md5", "90"},
      {"\\f: 90 md5", nullptr, DIGEST_LINE_OK, "\\f", "md5", "90"},  // own lines are not escaped
      {"#f: 90 md5", nullptr, DIGEST_LINE_OK, "#f", "md5", "90"},    // a file, not a comment
      {"f: 90 md5", "md5", DIGEST_LINE_OK, "f", "md5", "90"},
      {"900150983cd24fb0 d6963f7d28e17f72 md5", nullptr, DIGEST_LINE_IMPROPER},  // standard input's
      {": 90 md5", nullptr, DIGEST_LINE_IMPROPER},                              // empty name
      {"f: 900150983cd24fb0 d6963f7d28e17f72 00 md5", nullptr, DIGEST_LINE_IMPROPER},  // 17 octets
      {"f: 9 md5", nullptr, DIGEST_LINE_IMPROPER},    // odd number of digits
      {"f: 900 md5", nullptr, DIGEST_LINE_IMPROPER},
      {"f: 900150983cd24fb0d6 md5", nullptr, DIGEST_LINE_IMPROPER},   // a group of 18
      {"f: 900150983cd24f b0 md5", nullptr, DIGEST_LINE_IMPROPER},    // a first group of 14
      {"f: 900150983cd24fb0  d6 md5", nullptr, DIGEST_LINE_IMPROPER}, // two spaces
      {"f: 90  md5", nullptr, DIGEST_LINE_IMPROPER},
      {"f: 9g md5", nullptr, DIGEST_LINE_IMPROPER},
      {"f: 90 MD5", nullptr, DIGEST_LINE_IMPROPER},   // our names are exact
      {"f: 90 md6", nullptr, DIGEST_LINE_IMPROPER},
      {"f: 90 md5", "sha1", DIGEST_LINE_IMPROPER},    // -a names another algorithm
      {"f:90 md5", nullptr, DIGEST_LINE_IMPROPER},
      // Tagged lines, as coreutils and openssl write them.
      {"MD5 (f) = " + MD5_ABC, nullptr, DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {"MD5(f)= " + MD5_ABC, nullptr, DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {"md5 (f) = " + upper, nullptr, DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {"SHA2-256(f)= " + SHA256_ABC, "sha256", DIGEST_LINE_OK, "f", "sha256", SHA256_ABC},
      {"sha256 (f) = " + SHA256_ABC, nullptr, DIGEST_LINE_OK, "f", "sha256", SHA256_ABC},
      {"SHA2-512/256(f)= " + SHA256_ABC, nullptr, DIGEST_LINE_OK, "f", "sha512-256", SHA256_ABC},
      {"SHA512-256 (f) = " + SHA256_ABC, nullptr, DIGEST_LINE_OK, "f", "sha512-256", SHA256_ABC},
      {"BLAKE2S-256(f)= " + SHA256_ABC, nullptr, DIGEST_LINE_OK, "f", "blake2s256", SHA256_ABC},
      {"MD5 (a (1)) = " + MD5_ABC, nullptr, DIGEST_LINE_OK, "a (1)", "md5", MD5_ABC},
      {"MD5 (x) = y) = " + MD5_ABC, nullptr, DIGEST_LINE_OK, "x) = y", "md5", MD5_ABC},
      {"\\MD5 (b\\\\c\\nd\\re) = " + MD5_ABC, nullptr, DIGEST_LINE_OK, "b\\c\nd\re", "md5", MD5_ABC},
      {"MD5 (b\\c) = " + MD5_ABC, nullptr, DIGEST_LINE_OK, "b\\c", "md5", MD5_ABC},  // not escaped
      {"MD5 (f)= " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},  // the two forms are not mixed
      {"MD5(f) = " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},
      {"MD5 (f) =  " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},
      {"MD5  (f) = " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},
      {"MD5 (f) = " + MD5_ABC.substr(2), nullptr, DIGEST_LINE_IMPROPER},  // wrong length
      {"MD5 (f) = " + MD5_ABC + "00", nullptr, DIGEST_LINE_IMPROPER},
      {"MD6 (f) = " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},               // unknown tag
      {"BLAKE2s (f) = " + SHA256_ABC, nullptr, DIGEST_LINE_OK, "f", "blake2s256", SHA256_ABC},
      {"BLAKE2b-128 (f) = " + MD5_ABC, nullptr, DIGEST_LINE_UNSUPPORTED},    // b2sum -l 128
      {"BLAKE2b-128 (f) = " + MD5_ABC, "sha1", DIGEST_LINE_IMPROPER},        // another algorithm
      {"BLAKE2b-128 (f) = " + SHA256_ABC, nullptr, DIGEST_LINE_IMPROPER},    // not 128 bits
      {"BLAKE2b-12 (f) = 000", nullptr, DIGEST_LINE_IMPROPER},               // b2sum takes octets
      {"MD5 () = " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},                // no name
      {"MD5 (f) = " + MD5_ABC, "sha1", DIGEST_LINE_IMPROPER},
      {"\\MD5 (b\\x) = " + MD5_ABC, nullptr, DIGEST_LINE_IMPROPER},          // unknown escape
      // coreutils lines: the algorithm comes from -a.
      {MD5_ABC + "  f", "md5", DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {MD5_ABC + " *f", "md5", DIGEST_LINE_OK, "f", "md5", MD5_ABC},
      {upper + "  f g", "md5", DIGEST_LINE_OK, "f g", "md5", MD5_ABC},
      {MD5_ABC + "  a\\b", "md5", DIGEST_LINE_OK, "a\\b", "md5", MD5_ABC},
      {"\\" + MD5_ABC + "  a\\\\b\\nc\\rd", "md5", DIGEST_LINE_OK, "a\\b\nc\rd", "md5", MD5_ABC},
      {MD5_ABC + "  f: 90 md5", "md5", DIGEST_LINE_OK, MD5_ABC + "  f", "md5", "90"},  // own form first
      {MD5_ABC + "  f", nullptr, DIGEST_LINE_NEEDS_ALGORITHM},
      {SHA256_ABC + " *f", nullptr, DIGEST_LINE_NEEDS_ALGORITHM},
      {MD5_ABC.substr(2) + "  f", nullptr, DIGEST_LINE_IMPROPER},  // no algorithm this long
      {SHA1_ABC + "  f", "md5", DIGEST_LINE_IMPROPER},
      {MD5_ABC + " f", "md5", DIGEST_LINE_OK, "f", "md5", MD5_ABC},  // BSD -r, one space
      {MD5_ABC + "   f", "md5", DIGEST_LINE_OK, " f", "md5", MD5_ABC},
      {MD5_ABC + " f", nullptr, DIGEST_LINE_NEEDS_ALGORITHM},
      {MD5_ABC + "  f", "blake2b512", DIGEST_LINE_UNSUPPORTED},  // b2sum -l 128
      {"\\" + MD5_ABC + "  a\\nb", "blake2b512", DIGEST_LINE_UNSUPPORTED},
      {MD5_ABC + " f", "blake2b512", DIGEST_LINE_IMPROPER},      // b2sum writes two characters
      {"ab cd", "blake2b512", DIGEST_LINE_IMPROPER},
      {MD5_ABC + " ", "md5", DIGEST_LINE_IMPROPER},
      {MD5_ABC + "\tf", "md5", DIGEST_LINE_IMPROPER},
      {" " + MD5_ABC + "  f", "md5", DIGEST_LINE_IMPROPER},
      {MD5_ABC + "  ", "md5", DIGEST_LINE_IMPROPER},
      {"\\" + MD5_ABC + "  a\\x", "md5", DIGEST_LINE_IMPROPER},
      {"\\" + MD5_ABC + "  a\\", "md5", DIGEST_LINE_IMPROPER},
      // Neither.
      {"", nullptr, DIGEST_LINE_BLANK},
      {"# made by hand", "md5", DIGEST_LINE_BLANK},
      {"garbage", nullptr, DIGEST_LINE_IMPROPER},
      {std::string("f\0g: 90 md5", 11), nullptr, DIGEST_LINE_IMPROPER},  // no name holds a NUL
      {MD5_ABC + std::string("  f\0", 4), "md5", DIGEST_LINE_IMPROPER},
      {"-----BEGIN PGP SIGNED MESSAGE-----", nullptr, DIGEST_LINE_IMPROPER},
  };
  for (const auto &c : cases) {
    digest_line out;
    const kestrin_hash *forced = c.forced ? named(c.forced) : nullptr;
    digest_line_result r = digest_parse_line(c.line, forced, &out);
    EXPECT_EQ(r, c.result) << c.line;
    // The UNSUPPORTED rows all carry 32 digits, and 32 * 4 is 128 bits. The caller needs this
    // number for its message about the digest length.
    if (r == DIGEST_LINE_UNSUPPORTED) {
      EXPECT_EQ(out.unsupported_bits, 128u) << c.line;
    }
    // The name, algorithm and digest are looked at only after OK. When the result is not the
    // expected one, the check above has already reported it, and going on could dereference an
    // algorithm that was not set.
    if (r != DIGEST_LINE_OK || c.result != DIGEST_LINE_OK) continue;
    // The name is compared after unescaping, so it may hold real line feeds and carriage returns.
    EXPECT_EQ(out.name, c.name) << c.line;
    EXPECT_STREQ(out.alg->name, c.alg.c_str()) << c.line;
    EXPECT_EQ(hex_of(out), c.hex) << c.line;
  }
}

// Compares table pointers, so two algorithms that shared a tag would fail here: the lookup could
// return just one of them.
TEST(DigestCheck, TagsOfEveryAlgorithmAreReadBack) {
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    EXPECT_EQ(digest_find_tag(digest_tag(*h)), *h) << (*h)->name;
}

// Lines as the reader splits them; "!" for an overlong line.
std::vector<std::string> read_lines(const std::string &bytes, size_t line_max) {
  // The reader takes a file descriptor, so the bytes go through a temporary file.
  FILE *f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  // The reader bypasses the stdio buffer, so the data must be flushed to the file first. The
  // rewind then moves the offset back to the start; without it reading would begin at the end.
  fflush(f);
  rewind(f);
  digest_list_reader r;
  digest_list_init(&r, fileno(f), line_max);
  std::vector<std::string> lines;
  int got;
  // A return of 1 means a line was delivered and 0 means the end of input. Any other value also
  // ends the loop and is caught by the check after it.
  while ((got = digest_list_read(&r)) == 1) {
    // The string is built from r.length because a line may contain NULs.
    lines.push_back(r.overlong ? "!" : std::string(r.line.data(), r.length));
    // Numbers start at 1 and count empty and overlong lines too, which keeps the line numbers in
    // warnings right. The comparison relies on the push_back coming first.
    EXPECT_EQ(r.number, lines.size());
  }
  EXPECT_EQ(got, 0);
  fclose(f);
  return lines;
}

TEST(DigestCheck, ReaderSplitsLines) {
  using v = std::vector<std::string>;
  // Empty input has no lines at all, not one empty line.
  EXPECT_EQ(read_lines("", 8), v{});
  EXPECT_EQ(read_lines("a\r\nb\n\nc", 8), (v{"a", "b", "", "c"}));  // CR LF; no final LF
  // One carriage return is dropped per line end. Of the two before the line feed one stays, and
  // the lone one at the end of input leaves an empty line.
  EXPECT_EQ(read_lines("a\rb\r\r\n\r", 8), (v{"a\rb\r", ""}));      // only the CR before LF goes
  // The explicit length 4 keeps the NUL and what follows it, which a plain literal would cut off.
  EXPECT_EQ(read_lines(std::string("a\0b\n", 4), 8), (v{std::string("a\0b", 3)}));
  // The limit is inclusive: with 8, a line of eight characters is kept and one of nine is
  // overlong. The x shows that the line after an overlong one is still read whole.
  EXPECT_EQ(read_lines("12345678\n123456789\nx\n", 8), (v{"12345678", "!", "x"}));
  // Across the 64 KiB read buffer: a line just within the limit and one of
  // a megabyte, which is read through without being kept.
  std::string kept(DIGEST_LINE_MAX, 'k');
  std::string bytes = std::string(30000, 'a') + "\n" + kept + "\n" + std::string(1 << 20, 'm') + "\nz";
  // The final z proves that reading resumes right after the line feed of the discarded line.
  EXPECT_EQ(read_lines(bytes, DIGEST_LINE_MAX), (v{std::string(30000, 'a'), kept, "!", "z"}));
}

// A scratch folder; @NAME in a row stands for the path of NAME in it.
struct scratch {
  std::string dir;
  // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
  // array. The subfolder is there for cases that name a directory where a file is expected.
  scratch() {
    char tmpl[] = "/tmp/kestrin-digest-check.XXXXXX";
    dir = mkdtemp(tmpl);
    mkdir((dir + "/folder").c_str(), 0755);
  }
  ~scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  // The contents are expanded but the name is not, so any @ in the data turns into the folder's
  // path. The temporary stream is closed at the end of the statement, and the data is in the file
  // before a tool is started.
  void write(const std::string &name, const std::string &data) const {
    std::ofstream(path(name), std::ios::binary) << expand(data);
  }
  std::string expand(std::string s) const {
    // The search continues after the inserted text, dir.size() + 1 characters on, so the
    // replacement is not scanned again. "@abc" becomes the folder, a slash and "abc".
    for (size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += dir.size() + 1)
      s.replace(at, 1, dir + "/");
    return s;
  }
  // Runs a shell command in the folder and returns its standard output.
  std::string shell(const std::string &command) const {
    // Expects status 0 itself, so a command that fails or is not installed shows up under its own
    // text.
    int status;
    std::string out = shell_output(dir, command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
};

// The arguments, the input and both expected texts go through expand, so rows can name scratch
// files with @ everywhere, also inside error messages.
struct run_case {
  std::vector<std::string> args;
  std::string in, out, err;
  int status;
};

TEST(DigestCheck, Runs) {
  scratch s;
  s.write("abc", "abc");
  s.write("empty", "");
  s.write("n\nl", "abc");
  const std::string own_abc = "@abc: 900150983cd24fb0 d6963f7d28e17f72 md5\n";
  // The first digit is 0 where the right digest has 9, so the line is well formed and fails only
  // in the comparison.
  const std::string bad_abc = "@abc: 000150983cd24fb0 d6963f7d28e17f72 md5\n";
  const std::string own_missing = "@missing: 900150983cd24fb0 d6963f7d28e17f72 md5\n";
  // Mixes the tool's own form with a tagged line, both of which name their algorithm, so the list
  // can be checked without -a.
  s.write("good.list", own_abc + "MD5 (@empty) = d41d8cd98f00b204e9800998ecf8427e\n");
  s.write("bad.list", own_abc + bad_abc);
  s.write("missing.list", own_missing + own_abc);
  s.write("onlymissing.list", own_missing);
  s.write("mixed.list", "junk\n" + own_abc + "\n# note\nmore junk\n");
  s.write("plain.list", MD5_ABC + "  @abc\n");
  s.write("crlf.list", "@abc: 900150983cd24fb0 d6963f7d28e17f72 md5\r\n");
  // The length 14 counts the NUL after the name; without it the literal would end at "@abc".
  s.write("nul.list", std::string("@abc\0: 90 md5\n", 14));
  // The leading backslash marks the name as escaped. The backslash and n inside it stand for the
  // line feed in the name of the file written above.
  s.write("newline.list", "\\" + MD5_ABC + "  @n\\nl\n");
  // A directory can be opened but not read, so it takes another error path than a missing file and
  // is not excused by --ignore-missing.
  s.write("folderline.list", "@folder: 90 md5\n");
  s.write("empty.list", "");
  s.write("stdin.list", "MD5 (-) = " + MD5_ABC + "\n");
  s.write("b2.list", "BLAKE2b-128 (@abc) = " + MD5_ABC + "\n" + own_abc);
  mkfifo(s.path("fifo").c_str(), 0600);  // opening it blocks: no writer ever comes
  const std::string ok = "@abc: OK\n";
  const std::string improper1 = "kestrin-digest: WARNING: 1 line is improperly formatted.\n";
  const std::string mismatch1 = "kestrin-digest: WARNING: 1 computed digest did NOT match.\n";
  const std::string unread1 = "kestrin-digest: WARNING: 1 listed file could not be read.\n";
  const std::string cannot_missing = "Cannot open `@missing': No such file or directory\n";
  const std::string hint = "kestrin-digest: A line without an algorithm name needs -a ALGORITHM.\n";
  // Status 1 follows from a mismatch, an unreadable or uncheckable file, a list without a proper
  // line, or nothing verified under --ignore-missing. Improper lines beside good ones leave it at
  // 0 unless --strict is given. The --status option silences results and summary warnings, but the
  // message for a file that cannot be opened remains. Messages are compared in full, so their
  // order matters as well.
  const run_case cases[] = {
      {{"-c", "@good.list"}, "", ok + "@empty: OK\n", "", 0},
      {{"--check", "-a", "md5", "@good.list"}, "", ok + "@empty: OK\n", "", 0},
      {{"-c"}, own_abc, ok, "", 0},  // the list on standard input
      {{"-c", "@good.list", "@good.list"}, "", ok + "@empty: OK\n" + ok + "@empty: OK\n", "", 0},
      {{"-c", "@crlf.list"}, "", ok, "", 0},
      {{"-c", "@bad.list"}, "", ok + "@abc: FAILED\n", mismatch1, 1},
      {{"-c", "--quiet", "@bad.list"}, "", "@abc: FAILED\n", mismatch1, 1},
      {{"-c", "--status", "@bad.list"}, "", "", "", 1},
      {{"-c", "--status", "@good.list"}, "", "", "", 0},
      {{"-c", "@missing.list"}, "", "@missing: FAILED open or read\n" + ok, cannot_missing + unread1, 1},
      {{"-c", "--status", "@missing.list"}, "", "", cannot_missing, 1},
      {{"-c", "--ignore-missing", "@missing.list"}, "", ok, "", 0},
      {{"-c", "--ignore-missing", "@onlymissing.list"}, "", "",
       "kestrin-digest: No file was verified from `@onlymissing.list'.\n", 1},
      {{"-c", "--ignore-missing", "@folderline.list"}, "", "@folder: FAILED open or read\n",
       "Reading `@folder' failed: Is a directory\n"
       "kestrin-digest: No file was verified from `@folderline.list'.\n" + unread1,
       1},
      {{"-c", "@mixed.list"}, "", ok, "kestrin-digest: WARNING: 2 lines are improperly formatted.\n", 0},
      {{"-c", "--strict", "@mixed.list"}, "", ok, "kestrin-digest: WARNING: 2 lines are improperly formatted.\n", 1},
      {{"-c", "-w", "@mixed.list"}, "", ok,
       "kestrin-digest: `@mixed.list', line 1: improperly formatted digest line.\n"
       "kestrin-digest: `@mixed.list', line 5: improperly formatted digest line.\n"
       "kestrin-digest: WARNING: 2 lines are improperly formatted.\n",
       0},
      {{"-c", "-w"}, "x\n", "",
       "kestrin-digest: standard input, line 1: improperly formatted digest line.\n"
       "kestrin-digest: standard input holds no properly formatted digest line.\n" + improper1,
       1},
      {{"-c", "@plain.list"}, "", "",
       "kestrin-digest: `@plain.list' holds no properly formatted digest line.\n" + improper1 + hint, 1},
      {{"-c", "-a", "md5", "@plain.list"}, "", ok, "", 0},
      {{"-c", "-a", "sha1", "@good.list"}, "", "",
       "kestrin-digest: `@good.list' holds no properly formatted digest line.\n"
       "kestrin-digest: WARNING: 2 lines are improperly formatted.\n",
       1},
      {{"-c", "@nul.list"}, "", "", "kestrin-digest: `@nul.list' holds no properly formatted digest line.\n" + improper1, 1},
      {{"-c", "-a", "md5", "@newline.list"}, "", "\\@n\\nl: OK\n", "", 0},
      {{"-c", "@empty.list", "@good.list"}, "", ok + "@empty: OK\n",
       "kestrin-digest: `@empty.list' holds no properly formatted digest line.\n", 1},
      // Every list is checked, also after one that cannot be read.
      {{"-c", "@nolist", "@folder", "@good.list"}, "", ok + "@empty: OK\n",
       "Cannot open `@nolist': No such file or directory\nReading `@folder' failed: Is a directory\n", 1},
      // "-" is standard input: as the list, and as a listed file when the
      // list is not read from it.
      {{"-c", "-"}, own_abc, ok, "", 0},
      {{"-c", "@stdin.list"}, "abc", "-: OK\n", "", 0},
      {{"-c", "-j4", "@good.list", "@stdin.list", "@good.list"}, "abd",
       ok + "@empty: OK\n-: FAILED\n" + ok + "@empty: OK\n", mismatch1, 1},
      {{"-c", "-"}, "MD5 (-) = " + MD5_ABC + "\n", "",
       "kestrin-digest: standard input, line 1: `-' cannot be checked: standard input holds the list.\n"
       "kestrin-digest: WARNING: 1 listed file could not be checked.\n",
       1},
      {{"-a", "md5", "-"}, "abc", "", "Cannot open `-': No such file or directory\n", 1},  // hashing: a file
      // A list of b2sum -l: its reason, whatever --warn says, and a failure.
      {{"-c", "@b2.list"}, "", ok,
       "kestrin-digest: `@b2.list', line 1: BLAKE2b with a 128-bit digest is not supported.\n"
       "kestrin-digest: WARNING: 1 listed file could not be checked.\n",
       1},
      {{"-c", "--status", "@b2.list"}, "", "", "", 1},
      // Usage errors.
      {{"-c", "--raw"}, "", "", "Option `--raw' cannot be used with `--check'.\n", 1},
      {{"-c", "--tag"}, "", "", "Option `--tag' cannot be used with `--check'.\n", 1},
      {{"--plain", "-c"}, "", "", "Option `--plain' cannot be used with `--check'.\n", 1},
      {{"-c", "-l", "4"}, "", "", "Option `--length' cannot be used with `--check'.\n", 1},
      {{"-a", "md5", "--quiet"}, "", "", "Option `--quiet' is meaningful only with `--check'.\n", 1},
      {{"-a", "md5", "--tag", "--raw"}, "", "", "Option `--raw' cannot be used with `--tag'.\n", 1},
      {{"-a", "md5", "--tag", "-l", "4"}, "", "", "Option `--length' cannot be used with `--tag'.\n", 1},
      {{"-a", "md5", "-j", "2x"}, "", "", "Invalid jobs argument: `2x'\n", 1},
      {{"-a", "md5", "-j", ""}, "", "", "Invalid jobs argument: `'\n", 1},
      // The output forms.
      {{"-a", "md5", "--tag"}, "abc", "MD5 (-) = " + MD5_ABC + "\n", "", 0},
      {{"-a", "md5", "--plain"}, "abc", MD5_ABC + "  -\n", "", 0},
      {{"-a", "blake2b512", "--tag", "@empty"}, "",
       "BLAKE2b (@empty) = 786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce\n",
       "", 0},
      {{"-a", "md5", "--plain", "@n\nl", "@abc"}, "", "\\" + MD5_ABC + "  @n\\nl\n" + MD5_ABC + "  @abc\n", "", 0},
      {{"-a", "md5", "--tag", "@abc", "@missing"}, "", "MD5 (@abc) = " + MD5_ABC + "\n", cannot_missing, 1},
      {{"-a", "md5", "--progress", "@abc"}, "", own_abc, "", 0},  // standard error is no terminal
      {{"-a", "md5", "-j", "4", "@abc", "@folder", "@abc"}, "", own_abc + "@folder: ",
       "Reading `@folder' failed: Is a directory\n", 1},
      // A worker blocked on a file that the serial run never reaches does
      // not hold up the end of the run.
      {{"-a", "md5", "-j", "4", "@abc", "@missing", "@fifo"}, "", own_abc, cannot_missing, 1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args;
    for (const auto &a : c.args) args.push_back(s.expand(a));
    auto r = run_tool("kestrin-digest", args, s.expand(c.in));
    // Shows the arguments with @ unexpanded, which makes the failing row easy to find in the
    // table.
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.out, s.expand(c.out)) << what;
    EXPECT_EQ(r.err, s.expand(c.err)) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST(DigestCheck, EveryAlgorithmRoundTrips) {
  scratch s;
  s.write("abc", "abc");
  // The name contains a colon and a space, so reading back the tool's own line depends on the last
  // such pair ending the name.
  s.write("sp ace: x", std::string(20000, 'x'));
  s.write("back\\slash", "");
  s.write("line\nfeed\rcr", "y");
  auto r = run_tool("kestrin-digest", {"--list"});
  std::vector<std::string> algorithms;
  // Starts after the heading line. Names are padded on the left, so each one runs from the first
  // non-space to the next space. The line feed that ends the listing brings the index to the size
  // and stops the loop.
  for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1) {
    size_t start = r.out.find_first_not_of(' ', at);
    algorithms.push_back(r.out.substr(start, r.out.find(' ', start) - start));
  }
  // The count includes blake3. It stops the test if the listing was split wrongly, and has to
  // change when an algorithm is added.
  ASSERT_EQ(algorithms.size(), 15u);
  for (const auto &alg : algorithms) {
    // The empty form and -l9 both give the tool's own lines. With -l9 the list holds nine octets,
    // shown as 16 digits and 2, and checking must compare just those.
    for (const char *form : {"--tag", "--plain", "", "-l9"}) {
      std::vector<std::string> args = {"-a", alg};
      // An empty form is left out altogether, since it would otherwise reach the tool as an empty
      // argument.
      if (*form) args.push_back(form);
      bool own = strcmp(form, "") == 0 || strcmp(form, "-l9") == 0;
      std::string expected;
      for (const char *f : {"abc", "sp ace: x", "back\\slash", "line\nfeed\rcr"}) {
        if (own && strchr(f, '\n')) continue;  // a line of its own cannot hold a line feed
        args.push_back(s.path(f));
        std::string name = s.path(f);
        // Results show a name escaped, behind a leading backslash, when it holds a line feed. The
        // name with just a backslash is printed as it is.
        if (name.find('\n') != std::string::npos) {
          std::string shown = "\\";
          digest_append_escaped(&shown, name);
          name = shown;
        }
        expected += name + ": OK\n";
      }
      auto list = run_tool("kestrin-digest", args);
      ASSERT_EQ(list.status, 0) << alg << form;
      std::vector<std::string> check = {"-c"};
      // Plain lines carry no algorithm name, so checking them needs -a. The other forms name it
      // themselves.
      if (strcmp(form, "--plain") == 0) check = {"-c", "-a", alg};
      // The list goes back in on standard input, while the listed files are opened by the full
      // paths used above.
      auto back = run_tool("kestrin-digest", check, list.out);
      EXPECT_EQ(back.out, expected) << alg << form << "\n" << list.out;
      EXPECT_EQ(back.err, "") << alg << form;
      EXPECT_EQ(back.status, 0) << alg << form;
    }
  }
}

TEST(DigestCheck, ListsOfThePeersAreRead) {
  // Lists written by coreutils and openssl here (test oracles), with names
  // that coreutils escapes.
  scratch s;
  s.write("abc", "abc");
  s.write("big", std::string(100000, 'b'));
  s.write("back\\slash", "q");
  s.write("line\nfeed", "r");
  const std::string d = s.dir + "/";
  // The single quotes keep the shell from consuming the backslash in the name.
  const std::string plain = d + "abc " + d + "big '" + d + "back\\slash'";
  // The shell's printf turns the two characters into a real line feed, and the double quotes
  // around the substitution keep it inside one argument.
  const std::string all = plain + " \"" + d + "$(printf 'line\\nfeed')\"";
  struct peer {
    // Empty where the list names its own algorithm, as tagged lines do; the coreutils and -r forms
    // have only digits and a name.
    std::string command, alg;  // alg: for -a, or empty
    // Four for commands given all the names, three for those given the set without the line feed.
    int files;
  } peers[] = {
      {"sha256sum " + all, "sha256", 4},
      {"sha256sum -b " + all, "sha256", 4},
      {"md5sum " + all, "md5", 4},
      {"sha512sum " + all, "sha512", 4},
      {"sha256sum --tag " + all, "", 4},
      {"sha1sum --tag " + all, "", 4},
      {"b2sum --tag " + all, "", 4},
      {"openssl dgst -sha256 " + plain, "", 3},
      {"openssl dgst -sha512-256 " + plain, "", 3},
      {"openssl dgst -sha3-384 " + plain, "", 3},
      {"openssl dgst -blake2s256 " + plain, "", 3},
      {"openssl dgst -blake2b512 " + plain, "", 3},
      {"openssl dgst -md5 -r " + plain, "md5", 3},
  };
  for (const auto &p : peers) {
    std::string list = s.shell(p.command);
    std::vector<std::string> args = {"-c"};
    if (!p.alg.empty()) args = {"-c", "-a", p.alg};
    auto r = run_tool("kestrin-digest", args, list);
    EXPECT_EQ(r.err, "") << p.command << "\n" << list;
    EXPECT_EQ(r.status, 0) << p.command;
    size_t oks = 0;
    // Counts result lines, not just the status, so a listed file that was silently passed over
    // would be noticed.
    for (size_t at = 0; (at = r.out.find(": OK\n", at)) != std::string::npos; at++) oks++;
    EXPECT_EQ(oks, static_cast<size_t>(p.files)) << p.command << "\n" << r.out;
  }
  // The names as sha256sum -c shows them.
  std::string list = s.shell("sha256sum " + all);
  auto ours = run_tool("kestrin-digest", {"-c", "-a", "sha256"}, list);
  // The quoted EOF stops the shell from interpreting the backslashes in escaped names. The list
  // ends with a line feed, so the closing EOF stands on a line of its own.
  EXPECT_EQ(ours.out, s.shell("sha256sum -c <<'EOF'\n" + list + "EOF"));
}

// The run without -j is the reference for output, messages and status; no digest is spelled out
// except that of the empty second read. The serial digest lines are then damaged in places to make
// the list for the checking half.
TEST(DigestCheck, JobsGiveTheSerialOutput) {
  scratch s;
  std::vector<std::string> files;
  std::string list, bad_list;
  for (int i = 0; i < 300; i++) {
    std::string name = "f" + std::to_string(i);
    // Sizes jump about between 0 and 69999 octets (file 71 has 69367, file 72 has 344), so workers
    // finish out of order and the output has to be put back in argument order.
    s.write(name, std::string(static_cast<size_t>(i * 977 % 70000), static_cast<char>('a' + i % 26)));
    files.push_back(s.path(name));
  }
  std::vector<std::string> args = {"-a", "sha256"};
  args.insert(args.end(), files.begin(), files.end());
  auto serial = run_tool("kestrin-digest", args);
  ASSERT_EQ(serial.status, 0);
  list = serial.out;
  // A failure in the middle: the lines before it, its message, nothing after.
  std::vector<std::string> failing = args;
  // The first two elements are -a and sha256, so position 150 puts the missing file after 148 real
  // ones.
  failing.insert(failing.begin() + 150, s.path("missing"));
  auto serial_failing = run_tool("kestrin-digest", failing);
  EXPECT_EQ(serial_failing.status, 1);
  // Covers fewer workers than files, the value 0, and 1000, which is more than the 300 files.
  for (const char *j : {"-j8", "-j0", "-j3", "--jobs=1000"}) {
    for (const auto *a : {&args, &failing}) {
      std::vector<std::string> with = *a;
      with.insert(with.begin(), j);
      auto r = run_tool("kestrin-digest", with);
      // The pointer tells which argument list is in use, which works because the loop copies into
      // with and leaves the originals alone.
      const auto &expected = a == &args ? serial : serial_failing;
      EXPECT_EQ(r.out, expected.out) << j;
      EXPECT_EQ(r.err, expected.err) << j;
      EXPECT_EQ(r.status, expected.status) << j;
    }
  }
  // One pipe under two names: the first reads it all, the second nothing.
  const std::string piped(1 << 20, 'p');
  // Both names open the same pipe. Two workers reading it at once would share out the data and
  // change both digests, so the parallel runs must also read it in argument order. The second
  // digest is that of empty input.
  auto serial_piped = run_tool("kestrin-digest", {"-a", "md5", "/dev/stdin", "/dev/stdin"}, piped);
  EXPECT_EQ(serial_piped.out.substr(serial_piped.out.find('\n') + 1),
            "/dev/stdin: d41d8cd98f00b204 e9800998ecf8427e md5\n");
  for (const char *j : {"-j2", "-j8"})
    EXPECT_EQ(run_tool("kestrin-digest", {j, "-a", "md5", "/dev/stdin", "/dev/stdin"}, piped).out,
              serial_piped.out)
        << j;
  // Checking: mismatches, missing files and bad lines in the middle.
  std::string mixed;
  size_t line = 0;
  for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1, line++) {
    std::string l = list.substr(at, list.find('\n', at) + 1 - at);
    // Flips the lowest bit of the first digit. For 0 to 9 and b to e the result is another hex
    // digit and a mismatch; a becomes a backquote and f becomes g, which makes the line improper
    // instead.
    if (line % 37 == 5) l[l.find(": ") + 2] ^= 1;
    if (line % 41 == 7) l = s.path("missing") + l.substr(l.find(": "));
    if (line % 43 == 9) l = "junk\n";
    mixed += l;
  }
  s.write("list", mixed);
  // Naming the list twice makes results cross from one list to the next, and -w adds a numbered
  // warning for each improper line, so the order of both streams is compared.
  auto check_serial = run_tool("kestrin-digest", {"-c", "-w", s.path("list"), s.path("list")});
  EXPECT_EQ(check_serial.status, 1);
  for (const char *j : {"-j8", "-j2"}) {
    auto r = run_tool("kestrin-digest", {j, "-c", "-w", s.path("list"), s.path("list")});
    EXPECT_EQ(r.out, check_serial.out) << j;
    EXPECT_EQ(r.err, check_serial.err) << j;
    EXPECT_EQ(r.status, check_serial.status) << j;
  }
}

// Runs kestrin-digest with standard error on a terminal and standard input
// a pipe that gets `first`, then after a pause `second`, so that the
// progress line is drawn.  Standard output goes to `stdout_path`, or is
// captured into *out.  Returns the exit status, or -1.
int run_on_terminal(const std::vector<std::string> &args, const std::string &first,
                    const std::string &second, const char *stdout_path, std::string *out,
                    std::string *err) {
  int master, slave;
  // Returns -2 when there is no pseudo-terminal, so that the caller can skip the test; -1 covers a
  // failed pipe, fork or write and a child ended by a signal. The callers compare line feeds
  // exactly, so the terminal must not turn them into CR LF.
  if (!open_raw_pty(&master, &slave)) return -2;
  int in[2], pout[2];
  if (pipe(in) != 0 || pipe(pout) != 0) return -1;
  std::string path = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest";
  // The argument array is built before the fork, which leaves the child nothing to allocate. Its
  // pointers refer to the strings in args, which outlive the call.
  std::vector<char *> argv = {const_cast<char *>("kestrin-digest")};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(in[0], 0);
    if (stdout_path) {
      int fd = open(stdout_path, O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(pout[1], 1);
    }
    dup2(slave, 2);
    // The child must drop its copy of in[1] above all: while it held a write end of its own
    // standard input, it would never see the end of it.
    for (int fd : {in[0], in[1], pout[0], pout[1], master, slave}) close(fd);
    execv(path.c_str(), argv.data());
    // Reached only if execv fails. Using _exit keeps the copied test process from running exit
    // handlers or flushing inherited buffers.
    _exit(127);
  }
  // The parent gives up the child's ends. If it kept pout[1], reading pout[0] would never reach
  // end of file and the loop below would wait until its timeout.
  close(slave);
  close(in[0]);
  close(pout[1]);
  if (write(in[1], first.data(), first.size()) != static_cast<ssize_t>(first.size())) return -1;
  // With the input still open and only the first part sent, the tool has to wait here, which gives
  // it time to draw a progress line before any file is finished.
  usleep(300000);
  if (write(in[1], second.data(), second.size()) != static_cast<ssize_t>(second.size())) return -1;
  usleep(50000);
  close(in[1]);
  pollfd p[2] = {{pout[0], POLLIN, 0}, {master, POLLIN, 0}};
  // The wait only guards against a hang.
  while (poll(p, 2, 10000) > 0) {
    char buf[256];
    // The terminal is drained along with the pipe, so the child cannot block on a full terminal
    // buffer while the parent waits for standard output.
    if (p[1].revents & POLLIN) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) err->append(buf, static_cast<size_t>(n));
    }
    // The end of the output may arrive as POLLHUP without POLLIN, and the read then returns 0 and
    // ends the loop. With stdout_path the pipe has no writer once the child has closed its copy,
    // so the loop ends early and the terminal text is collected after waitpid.
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(pout[0], buf, sizeof buf);
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
  }
  int status;
  waitpid(pid, &status, 0);
  // The terminal's last bytes may follow the end of standard output.
  pollfd rest{master, POLLIN, 0};
  // Stops after 200 ms of silence, or when the read fails or returns nothing because the slave
  // side is closed.
  while (poll(&rest, 1, 200) > 0) {
    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    err->append(buf, static_cast<size_t>(n));
  }
  close(pout[0]);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DigestCheck, ProgressLineIsErasedAndLeavesOutputAlone) {
  std::string out, err;
  int status = run_on_terminal({"-a", "md5", "--progress"}, "ab", "c", nullptr, &out, &err);
  if (status == -2) GTEST_SKIP() << "no usable pseudo-terminal on this machine";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "900150983cd24fb0 d6963f7d28e17f72 md5\n");
  // A prefix test: rfind limited to position 0 matches only at the start. The count is 0 because
  // the single input was still open when the line was drawn.
  EXPECT_EQ(err.rfind("\r0 files, ", 0), 0u) << err;
  // Each drawing ends by clearing to the end of the line, so a shorter text leaves nothing of a
  // longer one behind.
  EXPECT_NE(err.find(" B/s\033[K"), std::string::npos) << err;
  // Stops the test on a short text, where size() - 4 would wrap around and substr would throw.
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << err;
  // A failed write in the middle of a check: the line is erased before the
  // message.
  scratch s;
  s.write("abc", "abc");
  std::string line = s.path("abc") + ": 900150983cd24fb0 d6963f7d28e17f72 md5\n", lines;
  // Each line has 76 characters, so 600 of them make 45600, under the 65536 a Linux pipe holds by
  // default. The parent can write them in one go even if the child is not reading.
  for (int i = 0; i < 600; i++) lines += line;  // within the pipe's buffer
  // run_on_terminal appends to both strings, so what the first run left must go.
  out.clear();
  err.clear();
  // Writing to /dev/full fails with ENOSPC, the error whose text the expected message ends with.
  status = run_on_terminal({"-c", "--progress"}, line, lines, "/dev/full", &out, &err);
  EXPECT_EQ(status, 1);
  const std::string message = "\r\033[KWrite failed: No space left on device\n";
  ASSERT_GE(err.size(), message.size()) << err;
  // Only the end is compared, since the number of progress drawings before the failure depends on
  // timing.
  EXPECT_EQ(err.substr(err.size() - message.size()), message) << err;
}

}  // namespace
