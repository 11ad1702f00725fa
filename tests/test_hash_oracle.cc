// Every hash against python3's hashlib: random messages of every length
// from 0 to 1000 bytes and one of a few megabytes, fed in random pieces, on
// the dispatched code path and, in a second process, the portable one.
// The seed is printed; KESTRIN_TEST_SEED=N repeats a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_hashes_support.h"

namespace {

constexpr size_t max_short = 1000;
constexpr size_t long_size = 3 * 1024 * 1024 + 77;

struct oracle {
  uint64_t seed = 0;
  std::string short_data, long_data;
  // expected[name][n]: the digest of the first n bytes of short_data, for
  // n = 0..max_short; expected[name][max_short + 1]: that of long_data.
  std::map<std::string, std::vector<std::string>> expected;
  std::string error;
};

const oracle &get_oracle() {
  static const oracle o = [] {
    oracle r;
    const char *fixed = std::getenv("KESTRIN_TEST_SEED");
    r.seed = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
    std::printf("hash oracle seed: %llu (KESTRIN_TEST_SEED=%llu repeats it)\n",
                static_cast<unsigned long long>(r.seed), static_cast<unsigned long long>(r.seed));
    std::mt19937_64 rng(r.seed);
    r.short_data.resize(max_short);
    r.long_data.resize(long_size);
    for (auto &c : r.short_data) c = static_cast<char>(rng());
    for (auto &c : r.long_data) c = static_cast<char>(rng());

    std::string short_file = write_temp(r.short_data), long_file = write_temp(r.long_data);
    std::string names;
    for (const auto &[ours, theirs] : hashlib_names) names += ours + "=" + theirs + ",";
    names.pop_back();
    // One line per digest: "NAME N HEX", N = max_short + 1 for the long one.
    std::string script =
        "import hashlib, sys\n"
        "short = open(sys.argv[1], 'rb').read()\n"
        "long_ = open(sys.argv[2], 'rb').read()\n"
        "for pair in sys.argv[3].split(','):\n"
        "    ours, theirs = pair.split('=')\n"
        "    for n in range(len(short) + 1):\n"
        "        print(ours, n, hashlib.new(theirs, short[:n]).hexdigest())\n"
        "    print(ours, len(short) + 1, hashlib.new(theirs, long_).hexdigest())\n";
    std::string script_file = write_temp(script);
    std::string command = "python3 " + script_file + " " + short_file + " " + long_file + " " +
                          names;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
      r.error = "cannot run python3";
    } else {
      std::string text;
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      int status = pclose(p);
      if (status != 0) r.error = "python3 hashlib failed (status " + std::to_string(status) + ")";
      std::istringstream lines(text);
      std::string name, hex;
      size_t index;
      while (lines >> name >> index >> hex) {
        auto &v = r.expected[name];
        if (v.size() <= index) v.resize(index + 1);
        v[index] = hex;
      }
    }
    unlink(short_file.c_str());
    unlink(long_file.c_str());
    unlink(script_file.c_str());
    return r;
  }();
  return o;
}

// Random piece sizes covering `total` bytes: mostly small, some around the
// block size, some large, and some of 0 bytes.
std::vector<size_t> random_pieces(std::mt19937_64 &rng, size_t total, size_t block) {
  std::vector<size_t> pieces;
  size_t at = 0;
  while (at < total) {
    size_t n;
    switch (rng() % 5) {
      case 0: n = 0; break;
      case 1: n = rng() % 8; break;
      case 2: n = block - 1 + rng() % 3; break;
      case 3: n = rng() % (4 * block); break;
      default: n = rng() % (total - at + 1); break;
    }
    pieces.push_back(n);
    at += n;
  }
  return pieces;
}

TEST(HashOracle, EveryLengthUpTo1000InRandomPieces) {
  const oracle &o = get_oracle();
  ASSERT_EQ(o.error, "");
  std::mt19937_64 rng(o.seed ^ 0x5eed);
  for (const auto &[name, theirs] : hashlib_names) {
    const kestrin_hash *h = find_hash(name);
    ASSERT_NE(h, nullptr) << name;
    const auto &expected = o.expected.at(name);
    ASSERT_EQ(expected.size(), max_short + 2) << name;
    for (size_t n = 0; n <= max_short; ++n) {
      std::string m = o.short_data.substr(0, n);
      ASSERT_EQ(hash_pieces(h, m, random_pieces(rng, n, h->block_size)), expected[n])
          << name << ", " << n << " bytes, seed " << o.seed;
    }
  }
}

TEST(HashOracle, MegabytesInRandomPieces) {
  const oracle &o = get_oracle();
  ASSERT_EQ(o.error, "");
  std::mt19937_64 rng(o.seed ^ 0x1a29e);
  for (const auto &[name, theirs] : hashlib_names) {
    const kestrin_hash *h = find_hash(name);
    ASSERT_NE(h, nullptr) << name;
    const std::string &expected = o.expected.at(name).at(max_short + 1);
    EXPECT_EQ(hash_pieces(h, o.long_data), expected) << name << ", seed " << o.seed;
    // Large pieces with a few small ones between them.
    std::vector<size_t> pieces;
    for (size_t at = 0; at < o.long_data.size();) {
      size_t n = rng() % 3 ? rng() % 200000 : rng() % 5;
      pieces.push_back(n);
      at += n;
    }
    EXPECT_EQ(hash_pieces(h, o.long_data, pieces), expected) << name << ", seed " << o.seed;
  }
}

// The same comparisons with the portable code forced.
TEST(HashOracle, PortablePathToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  EXPECT_EQ(rerun_portable("HashOracle.EveryLength*:HashOracle.Megabytes*"), 0);
}

// And with the x86 builds below AVX-512, and below AVX2, in use.
TEST(HashOracle, LowerX86BuildsToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  for (const char *cap : {"avx2", "avx"})
    EXPECT_EQ(rerun_with("KESTRIN_X86_CAP", cap, "HashOracle.EveryLength*:HashOracle.Megabytes*"), 0)
        << cap;
}

}  // namespace
