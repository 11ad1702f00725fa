// kestrin-digest -a blake3 against b3sum (a test oracle run from the
// command line): inputs around the chunk and window borders, the output
// stream of -l, thread counts, lists read both ways; and the mapped path
// with a file that shrinks under it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "blake3.h"
#include "file-map.h"
#include "run_tool.h"

namespace {

bool have_b3sum() { return std::system("b3sum --version > /dev/null 2>&1") == 0; }

struct scratch {
  std::string dir;
  scratch() {
    char tmpl[] = "/tmp/kestrin-digest-blake3.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string shell(const std::string &command) const { return shell_output(dir, command); }
};

// `size` pseudo-random bytes from `seed` (a 64-bit LCG, top byte).
std::string bytes(size_t size, uint64_t seed) {
  std::string s(size, '\0');
  for (char &c : s) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(seed >> 56);
  }
  return s;
}

// The hex digits of a default line ("HEX HEX ... blake3"), without spaces.
std::string own_hex(const std::string &line) {
  std::string hex;
  for (char c : line.substr(0, line.rfind(' ')))
    if (c != ' ') hex.push_back(c);
  return hex;
}

TEST(DigestBlake3, MatchesB3sumAcrossSizesAndThreads) {
  if (!have_b3sum()) GTEST_SKIP() << "b3sum (the oracle, scripts/install-deps test) is not installed";
  scratch s;
  const uint64_t seed = static_cast<uint64_t>(time(nullptr));
  std::cout << "seed " << seed << "\n";
  const size_t MiB = size_t{1} << 20;
  const size_t sizes[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 3072, 4095, 4097, 16383, 16385,
                          MiB - 1, MiB, MiB + 1, 2 * MiB + 3 * 1024, 5 * MiB + 1024 * 7 + 1};
  std::vector<std::string> files;
  for (size_t n : sizes) {
    files.push_back(s.path("f" + std::to_string(n)));
    std::ofstream(files.back(), std::ios::binary) << bytes(n, seed + n);
  }
  // A sparse file of 40 MiB: holes hashed as zeros, not read.
  files.push_back(s.path("sparse"));
  int fd = open(files.back().c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, 40 * MiB + 5), 0);
  close(fd);
  // And one with data between holes, not on page borders.
  files.push_back(s.path("holes"));
  fd = open(files.back().c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, 40 * MiB), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 3 * MiB + 17), 1);
  const std::string middle = bytes(5000, seed);
  ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), 20 * MiB - 100), 5000);
  close(fd);
  std::string all;
  for (const auto &f : files) all += " '" + f + "'";
  const std::string expected = s.shell("b3sum" + all);
  std::vector<std::string> args = {"-a", "blake3", "--plain"};
  args.insert(args.end(), files.begin(), files.end());
  EXPECT_EQ(run_tool("kestrin-digest", args).out, expected);
  // One large file at a time, so that every thread is on it.
  for (const char *jobs : {"", "-j1", "-j2", "-j3", "-j16"}) {
    for (const std::string name : {"f5250049", "f2100224", "f1048577", "sparse", "holes"}) {
      std::vector<std::string> one = {"-a", "blake3", "--plain", s.path(name)};
      if (*jobs) one.push_back(jobs);
      EXPECT_EQ(run_tool("kestrin-digest", one).out, s.shell("b3sum " + name + " | sed 's|  |  " + s.dir + "/|'"))
          << jobs << " " << name;
    }
  }
  // Standard input is a stream.
  EXPECT_EQ(run_tool("kestrin-digest", {"-a", "blake3", "--plain"}, bytes(MiB + 1, seed + MiB + 1)).out,
            s.shell("b3sum < f1048577"));
}

TEST(DigestBlake3, OutputStreamOfEveryLength) {
  if (!have_b3sum()) GTEST_SKIP() << "b3sum (the oracle, scripts/install-deps test) is not installed";
  scratch s;
  std::ofstream(s.path("big"), std::ios::binary) << bytes((size_t{1} << 20) + 1, 7);
  std::ofstream(s.path("small"), std::ios::binary) << "abc";
  for (const char *length : {"1", "31", "32", "33", "64", "1000", "65536"}) {
    for (const char *name : {"big", "small"}) {
      std::string theirs = s.shell(std::string("b3sum --no-names -l ") + length + " " + name);
      auto r = run_tool("kestrin-digest", {"-a", "blake3", "-l", length, s.path(name)});
      EXPECT_EQ(own_hex(r.out.substr(r.out.find(": ") + 2)) + "\n", theirs) << length << " " << name;
      // The plain and tagged lines hold the whole stream too.
      r = run_tool("kestrin-digest", {"-a", "blake3", "--plain", "-l", length, "-j4", s.path(name)});
      EXPECT_EQ(r.out, theirs.substr(0, theirs.size() - 1) + "  " + s.path(name) + "\n") << length;
    }
  }
  struct refused {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-a", "blake3", "-l", "0"}, "Invalid length argument: `0'\n"},
      {{"-a", "blake3", "-l", "65537"}, "Length argument 65537 too large for selected algorithm.\n"},
      {{"-a", "sha256", "-l", "33"}, "Length argument 33 too large for selected algorithm.\n"},
      {{"-a", "sha256", "--plain", "-l", "8"}, "Option `--length' cannot be used with `--plain'.\n"},
  };
  for (const auto &c : cases) {
    auto r = run_tool("kestrin-digest", c.args, "abc");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(DigestBlake3, ListsReadBothWays) {
  if (!have_b3sum()) GTEST_SKIP() << "b3sum (the oracle, scripts/install-deps test) is not installed";
  scratch s;
  std::ofstream(s.path("big"), std::ios::binary) << bytes(3 << 20, 11);
  std::ofstream(s.path("a b"), std::ios::binary) << "abc";
  std::ofstream(s.path("back\\slash"), std::ios::binary) << "";
  const std::string names = "big 'a b' 'back\\slash'";
  const std::string d = s.dir + "/";
  const std::string ours = "'" + std::string(KESTRIN_BIN_DIR) + "/kestrin-digest'";
  // b3sum's lists, of the default length and longer, read by -c -a blake3.
  for (const char *b3 : {"b3sum ", "b3sum -l 100 "})
    EXPECT_EQ(s.shell(b3 + names + " | " + ours + " -c -a blake3 && echo fine"),
              "big: OK\na b: OK\nback\\slash: OK\nfine\n")
        << b3;
  // Ours, read by b3sum --check (which shows an escaped name escaped) and
  // by ourselves, with the BLAKE3 tag too.
  EXPECT_EQ(s.shell(ours + " -a blake3 --plain " + names + " | b3sum --check"),
            "big: OK\na b: OK\n\\back\\\\slash: OK\n");
  EXPECT_EQ(s.shell(ours + " -a blake3 --tag big"), "BLAKE3 (big) = " + s.shell("b3sum --no-names big"));
  for (const char *form : {"--tag", "--tag -l 200", "-l 77", ""})
    EXPECT_EQ(s.shell(ours + " -a blake3 " + form + " " + names + " | " + ours + " -c"),
              "big: OK\na b: OK\nback\\slash: OK\n")
        << form;
}

TEST(DigestBlake3, ShrunkFileUnderTheMappingIsSpoiledNotFatal) {
  scratch s;
  const size_t size = size_t{8} << 20;
  const std::string data = bytes(size, 3);
  std::ofstream(s.path("f"), std::ios::binary) << data;
  int fd = open(s.path("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (unsigned threads : {1u, 4u}) {
    kestrin_blake3_ctx mapped, plain;
    kestrin_blake3_init(&mapped);
    kestrin_blake3_init(&plain);
    ASSERT_EQ(hash_update_mapped(&kestrin_blake3, &mapped, fd, 0, size, threads, nullptr, false, nullptr),
              FILE_MAP_DONE);
    kestrin_blake3_update(&plain, size, reinterpret_cast<const uint8_t *>(data.data()));
    uint8_t a[32], b[32];
    kestrin_blake3_digest(&mapped, 32, a);
    kestrin_blake3_digest(&plain, 32, b);
    EXPECT_EQ(std::string(a, a + 32), std::string(b, b + 32)) << threads;
  }
  // Pages past the end of the file as it is now raise SIGBUS when read (a
  // file that shrank after it was looked at); a file that shrank before
  // shows a hole to its old size.
  ASSERT_EQ(truncate(s.path("f").c_str(), 2 * 1024 * 1024 + 100), 0);
  for (unsigned threads : {1u, 4u}) {
    kestrin_blake3_ctx ctx;
    kestrin_blake3_init(&ctx);
    EXPECT_EQ(hash_update_window(&kestrin_blake3, &ctx, fd, 0, size, threads), FILE_MAP_SPOILED)
        << threads;
    std::vector<uint8_t> sha(kestrin_sha256.context_size);
    kestrin_sha256.init(sha.data());
    EXPECT_EQ(hash_update_window(&kestrin_sha256, sha.data(), fd, 0, size, threads), FILE_MAP_SPOILED);
    kestrin_blake3_init(&ctx);
    EXPECT_EQ(hash_update_mapped(&kestrin_blake3, &ctx, fd, 0, size, threads, nullptr, false, nullptr),
              FILE_MAP_SPOILED)
        << threads;
  }
  close(fd);
}

}  // namespace
