// kestrin-digest end to end: options, digest lines, raw output, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestrin-meta.h"
#include "run_tool.h"

namespace {

// Expected on standard error when no -a was given, even if another option such as -l 4 was.
const char MANDATORY[] =
    "Algorithm argument (-a option) is mandatory.\n"
    "See kestrin-digest --help for further information.\n";
// Must match the start of the real help text byte for byte. The help test also uses sizeof HELP as
// an offset, so this has to stay an array and not become a pointer.
const char HELP[] =
    "kestrin-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n";
const char VERSION[] = "kestrin-digest (kestrin 2.7)\n";
const char LIST_HEADER[] = "      name digestsize (internal block size), in units of octets\n";

// The name appears in the message exactly as it was typed. Names are case sensitive, so MD5 is
// refused while md5 works.
std::string unsupported(const std::string &name) {
  return "Hash algorithm `" + name +
         "' not supported or .\nUse kestrin-digest --list to list available algorithms.\n";
}

// A scratch folder with a few files; @NAME in a case stands for its path.
struct files {
  std::string dir;
  // mkdtemp writes the final name over the six X characters, so the template has to be a writable
  // local array; dir keeps a copy after it is gone.
  files() {
    char tmpl[] = "/tmp/kestrin-digest-test.XXXXXX";
    dir = mkdtemp(tmpl);
    write("abc", "abc");
    write("empty", "");
    // A folder can be opened but not read, which gives the cases a read error distinct from an
    // open error.
    mkdir((dir + "/folder").c_str(), 0755);
  }
  // Removes whatever the tests added later too, such as the FIFO or captured output. A copy of
  // this struct would delete the folder when it went out of scope, so keep one object per test.
  ~files() { std::system(("rm -rf " + dir).c_str()); }
  void write(const std::string &name, const std::string &data) const {
    // The temporary stream closes at the end of this statement, so the data is on file before a
    // tool run starts.
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
  }
  std::string expand(std::string s) const {
    // "@abc" becomes dir + "/abc". Every @ is replaced, so no case can hold a literal one. The
    // loop ends because the folder path itself contains none.
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir + "/");
    return s;
  }
};

// Filled by position: arguments, standard input, expected standard output, expected standard
// error, exit status.
struct digest_case {
  std::vector<std::string> args;
  std::string in, out, err;
  int status;
};

TEST(DigestTool, Cases) {
  files f;
  // 16 octets make 32 hex digits, hence two full groups; the 20 octets of sha1 make 40 digits,
  // split 16, 16 and 8.
  const std::string md5_abc = "900150983cd24fb0 d6963f7d28e17f72 md5\n";
  const std::string sha1_abc = "a9993e364706816a ba3e25717850c26c 9cd0d89d sha1\n";
  const std::string sha256_abc =
      "ba7816bf8f01cfea 414140de5dae2223 b00361a396177a9c b410ff61f20015ad sha256\n";
  // Expected strings come from C literals and would end at a zero byte, so the raw cases use
  // digests whose first bytes have none. The name prefix is printed between opening and reading: a
  // failed open leaves no output for that file, a failed read leaves "name: " without a newline.
  // An oversized -l is reported as 2147483647, the largest 32-bit int, and not as typed.
  const digest_case cases[] = {
      // Digest lines: groups of 16 digits, the last one shorter.
      {{"-a", "md5"}, "abc", md5_abc, "", 0},
      {{"-a", "sha1"}, "abc", sha1_abc, "", 0},
      {{"--algorithm=sha256"}, "abc", sha256_abc, "", 0},
      {{"-a", "md5"}, "", "d41d8cd98f00b204 e9800998ecf8427e md5\n", "", 0},
      {{"-a", "md5", "-l", "1"}, "abc", "90 md5\n", "", 0},
      {{"-a", "md5", "-l", "8"}, "abc", "900150983cd24fb0 md5\n", "", 0},
      {{"-a", "md5", "-l", "9"}, "abc", "900150983cd24fb0 d6 md5\n", "", 0},
      {{"-a", "md5", "-l", "16"}, "abc", md5_abc, "", 0},
      {{"-a", "md5", "--length=4x"}, "abc", "90015098 md5\n", "", 0},  // leading digits count
      {{"-a", "sha1", "-a", "md5"}, "abc", md5_abc, "", 0},           // the last -a wins
      {{"--raw", "-a", "md5", "-l", "3"}, "abc", "\x90\x01\x50", "", 0},
      // Named files: a prefix for each, options may follow them.
      {{"@abc", "-a", "md5"}, "", "@abc: " + md5_abc, "", 0},
      {{"-a", "md5", "@abc", "@empty", "@abc"}, "",
       "@abc: " + md5_abc + "@empty: d41d8cd98f00b204 e9800998ecf8427e md5\n@abc: " + md5_abc, "", 0},
      {{"-a", "md5", "--raw", "-l", "2", "@abc"}, "", "@abc: \x90\x01", "", 0},
      // Failures: output already printed stays.
      {{"-a", "md5", "@abc", "@missing"}, "", "@abc: " + md5_abc,
       "Cannot open `@missing': No such file or directory\n", 1},
      {{"-a", "md5", "@folder"}, "", "@folder: ", "Reading `@folder' failed: Is a directory\n", 1},
      {{"-a", "md5", "/proc/self/mem"}, "", "/proc/self/mem: ",
       "Reading `/proc/self/mem' failed: Input/output error\n", 1},
      {{}, "abc", "", MANDATORY, 1},
      {{"-l", "4"}, "abc", "", MANDATORY, 1},
      {{"-a", "MD5"}, "", "", unsupported("MD5"), 1},
      {{"-a", "sha"}, "", "", unsupported("sha"), 1},
      {{"-a", "nope", "@missing"}, "", "", unsupported("nope"), 1},  // checked before any input
      {{"-a", "md5", "-l", "17"}, "", "", "Length argument 17 too large for selected algorithm.\n", 1},
      {{"-a", "md5", "-l", "99999999999"}, "", "",
       "Length argument 2147483647 too large for selected algorithm.\n", 1},
      {{"-a", "md5", "-l", "0"}, "", "", "Invalid length argument: `0'\n", 1},
      {{"-a", "md5", "-l", "-3"}, "", "", "Invalid length argument: `-3'\n", 1},
      {{"-a", "md5", "-l", "x1"}, "", "", "Invalid length argument: `x1'\n", 1},
      {{"-a", "md5", "-l", ""}, "", "", "Invalid length argument: `'\n", 1},
      {{"-l", "0", "--list"}, "", "", "Invalid length argument: `0'\n", 1},  // options act in order
      // Help, version and list end the run at once, whichever comes first.
      {{"-V", "--list"}, "", VERSION, "", 0},
      {{"--version"}, "", VERSION, "", 0},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args;
    for (const auto &a : c.args) args.push_back(f.expand(a));
    auto r = run_tool("kestrin-digest", args, c.in);
    // Uses the unexpanded arguments, so a failure shows @abc and not a random folder name.
    std::string what = testing::PrintToString(c.args);
    // Output and messages repeat the paths given, so the expected text needs the same expansion as
    // the arguments.
    EXPECT_EQ(r.out, f.expand(c.out)) << what;
    EXPECT_EQ(r.err, f.expand(c.err)) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST(DigestTool, HelpKeepsItsFirstParagraph) {
  // The original text byte for byte, then a paragraph on the newer options.
  for (auto args : {std::vector<std::string>{"--help"}, {"--help", "--version", "-a", "nope"}}) {
    auto r = run_tool("kestrin-digest", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The extra newline demands a blank line after the old text.
    ASSERT_EQ(r.out.rfind(std::string(HELP) + "\n", 0), 0u) << r.out;
    // sizeof HELP counts the terminating zero, which equals the text plus that newline. The search
    // therefore starts after the blank line, and each option has to appear in the later part.
    for (const char *o : {"--check", "--quiet", "--status", "--warn", "--strict", "--ignore-missing",
                          "--tag", "--plain", "--jobs", "--progress", "--recursive"})
      EXPECT_NE(r.out.find(o, sizeof HELP), std::string::npos) << o;
  }
}

// An unknown -a before --list does no harm, because the name is looked up after all options are
// read. A bad -l is refused on the spot, as the Cases table shows.
TEST(DigestTool, ListNeedsNoAlgorithm) {
  for (auto args : {std::vector<std::string>{"--list"}, {"-a", "nope", "--list", "-V"}}) {
    auto r = run_tool("kestrin-digest", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(LIST_HEADER, 0), 0u) << r.out;
    // Names are right-aligned to ten columns. The leading newline ties the match to a line start,
    // and md5 and sha1 must be neighbours in this order.
    EXPECT_NE(r.out.find("\n       md5 16 (64)\n      sha1 20 (64)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    sha256 32 (64)\n"), std::string::npos) << r.out;
  }
}

// Covers an unknown long option, -a and -l without their values, and an unknown short option. The
// wording of the message is left open.
TEST(DigestTool, BadOptionsEndWithStatusOne) {
  for (auto args : {std::vector<std::string>{"--bogus"}, {"-a"}, {"-a", "md5", "-l"}, {"-x"}}) {
    auto r = run_tool("kestrin-digest", args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST(DigestTool, WriteFailuresAreReported) {
  // Every write to /dev/full fails with "No space left on device". /proc/self/exe is a readable
  // file that needs no scratch folder.
  auto r = run_tool("kestrin-digest", {"-a", "sha256", "/proc/self/exe"}, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Write failed: No space left on device\n");
  r = run_tool("kestrin-digest", {"-a", "md5", "--raw"}, "abc", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Write failed: No space left on device\n");
  // Checking stops at the first failed write, long before the FIFO at the
  // end of the list, whose opening would block for ever.
  files f;
  // No one opens this FIFO for writing, so a tool that got as far as opening it would hang the
  // test instead of failing it.
  mkfifo((f.dir + "/fifo").c_str(), 0600);
  std::string list;
  // Each entry is correct for "abc", so the write is the sole failure. The length gives the tool
  // enough to print that buffered output is written well before the last entry.
  for (int i = 0; i < 4000; i++) list += f.dir + "/abc: 900150983cd24fb0 d6963f7d28e17f72 md5\n";
  list += f.dir + "/fifo: 90 md5\n";
  // With several jobs, the other workers have to stop as well and not run on to the FIFO.
  for (const char *jobs : {"-j1", "-j4"}) {
    r = run_tool("kestrin-digest", {jobs, "-c"}, list, "/dev/full");
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.err, "Write failed: No space left on device\n") << jobs;
  }
}

// These texts are short enough to sit in a buffer until the end, so an error may first show at the
// final flush and must still change the exit status.
TEST(DigestTool, FullDiskIsReportedForEveryOutput) {
  for (auto args : {std::vector<std::string>{"--help"}, {"--version"}, {"--list"}}) {
    auto r = run_tool("kestrin-digest", args, "", "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Write failed: No space left on device\n") << args[0];
  }
}

TEST(DigestTool, ReadErrorOnStandardInput) {
  // A folder as standard input opens but cannot be read.
  files f;
  std::string err = f.dir + "/err";
  // Goes through the shell because standard input has to be a folder here, not a string of data.
  std::string cmd = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest -a md5 < / > " + f.dir +
                    "/out 2> " + err;
  int status = std::system(cmd.c_str());
  // WEXITSTATUS means something only after a normal exit, so this has to be an ASSERT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file_bytes(err), "Reading standard input failed: Is a directory\n");
  // Standard input gets no name prefix, so nothing is printed before the read fails.
  EXPECT_EQ(read_file_bytes(f.dir + "/out"), "");
}

TEST(DigestTool, UnreadableFileIsACleanErrorSkippedAsRootWhoReadsEveryFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  files f;
  f.write("secret", "x");
  // Has to follow the write, since mode 0 would stop this process from opening the file too.
  chmod((f.dir + "/secret").c_str(), 0);
  auto r = run_tool("kestrin-digest", {"-a", "md5", f.dir + "/secret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot open `" + f.dir + "/secret': Permission denied\n");
}

TEST(DigestTool, LargeFilesFromMemoryMatchTheStream) {
  // Named files of 1 MiB or more are hashed from memory, standard input is
  // read: the same digest for every algorithm, across window borders too.
  files f;
  // Three full MiB and a 5-byte tail, so the size is no multiple of a page or a hash block.
  std::string data(3 * 1024 * 1024 + 5, '\0');
  // Keeps bits 13 to 20 of the product: i = 1 gives 2654435761 >> 13 = 324027, low byte 0xBB.
  // Bytes 1 MiB apart differ in their top bit, so hashing one stretch in place of its neighbour
  // would show.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 2654435761u >> 13);
  f.write("big", data);
  // Walks the library's own null-terminated table, so a newly added algorithm is covered without a
  // change here.
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++) {
    auto file = run_tool("kestrin-digest", {"-a", (*h)->name, "--plain", f.dir + "/big"});
    auto stream = run_tool("kestrin-digest", {"-a", (*h)->name, "--plain"}, data);
    // Compares up to the first space, where the digest ends, since the rest of the line can differ
    // between a named file and standard input.
    EXPECT_EQ(file.out.substr(0, file.out.find(' ')), stream.out.substr(0, stream.out.find(' ')))
        << (*h)->name;
  }
}

TEST(DigestTool, LargeInputMatchesKnownDigest) {
  // One million "a" crosses many 16384-byte reads: FIPS 180 check values.
  std::string input(1000000, 'a');
  EXPECT_EQ(run_tool("kestrin-digest", {"-a", "sha1"}, input).out,
            "34aa973cd4c4daa4 f61eeb2bdbad2731 6534016f sha1\n");
  EXPECT_EQ(run_tool("kestrin-digest", {"-a", "sha256"}, input).out,
            "cdc76e5c9914fb92 81a1c7e284d73e67 f1809a48a497200e 046d39ccc7112cd0 sha256\n");
}

}  // namespace
