// BLAKE3 against b3sum: inputs of the lengths around the chunk, SIMD-group
// and subtree borders (pseudo-random from a printed seed, and the byte
// pattern i mod 251 of the published test vectors), random lengths, and
// output lengths up to 65,536 octets; each fed whole, in random pieces,
// and through the threaded update with 1 to 16 threads.  The test program
// runs again with the portable code and with the AVX2 and SSE4.1 code
// forced.  KESTRIN_TEST_SEED=N repeats a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blake3.h"
#include "test_hashes_support.h"

namespace {

constexpr size_t max_output = 65536;

uint64_t test_seed() {
  static const uint64_t seed = [] {
    const char *fixed = std::getenv("KESTRIN_TEST_SEED");
    uint64_t s = fixed ? std::strtoull(fixed, nullptr, 10) : std::random_device{}();
    std::printf("blake3 seed: %llu (KESTRIN_TEST_SEED=%llu repeats it)\n",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

std::string random_bytes(std::mt19937_64 &rng, size_t n) {
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng());
  return s;
}

std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// b3sum's output stream of `length` octets, in hex, for each input (one
// call for all of them); empty strings when b3sum cannot be run.
std::vector<std::string> b3sum(const std::vector<std::string> &inputs, size_t length) {
  std::vector<std::string> files, hex;
  std::string command = "b3sum --no-names --length " + std::to_string(length);
  for (const auto &in : inputs) {
    files.push_back(write_temp(in));
    command += " " + files.back();
  }
  if (FILE *p = popen(command.c_str(), "r")) {
    std::string text;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    if (pclose(p) == 0) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) hex.push_back(line);
    }
  }
  for (const auto &f : files) unlink(f.c_str());
  hex.resize(inputs.size());
  return hex;
}

std::string hex_of(const std::vector<uint8_t> &v) { return to_hex(v.data(), v.size()); }

std::vector<uint8_t> digest(kestrin_blake3_ctx *ctx, size_t length) {
  std::vector<uint8_t> out(length);
  kestrin_blake3_digest(ctx, length, out.data());
  return out;
}

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Every way of feeding `data` gives `expected` (the first 32 octets of the
// output stream, in hex), and the descriptor gives its prefixes of several
// lengths (`stream`: b3sum's output of max_output octets).
void check_input(const std::string &data, const std::string &stream, std::mt19937_64 &rng,
                 const std::string &what) {
  ASSERT_EQ(stream.size(), 2 * max_output) << what << ": no answer from b3sum";
  const std::string expected = stream.substr(0, 64);
  const kestrin_hash *h = find_hash("blake3");
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> ctx(h->context_size), copy(h->context_size);
  h->init(ctx.data());
  h->update(ctx.data(), data.size(), bytes(data));
  for (size_t n : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{65},
                   size_t{1000}, max_output}) {
    std::vector<uint8_t> out(n);
    copy = ctx;
    h->digest(copy.data(), n, out.data());
    EXPECT_EQ(hex_of(out), stream.substr(0, 2 * n)) << what << ", output length " << n;
  }
  // Random pieces, of 0 to 3 chunks with some around the block size.
  std::vector<size_t> pieces;
  for (size_t at = 0; at < data.size();) {
    size_t n = rng() % 4 ? rng() % 3100 : 63 + rng() % 3;
    pieces.push_back(n);
    at += n;
  }
  EXPECT_EQ(hash_pieces(h, data, pieces), expected) << what << ", in pieces";
  // Threads, from the start, or (for 3 and 7) after a prefix that ends
  // inside a chunk.
  for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
    kestrin_blake3_ctx ctx;
    kestrin_blake3_init(&ctx);
    size_t head = threads % 2 ? std::min<size_t>(data.size(), 1000 + rng() % 3000) : 0;
    kestrin_blake3_update(&ctx, head, bytes(data));
    kestrin_blake3_update_parallel(&ctx, data.size() - head, bytes(data) + head, threads);
    EXPECT_EQ(hex_of(digest(&ctx, 32)), expected)
        << what << ", " << threads << " threads after " << head << " octets";
  }
}

void check_inputs(const std::vector<std::string> &inputs, const std::string &kind) {
  std::mt19937_64 rng(test_seed() ^ 0xb1a3e);
  const std::vector<std::string> streams = b3sum(inputs, max_output);
  for (size_t i = 0; i < inputs.size(); ++i)
    check_input(inputs[i], streams[i], rng,
                kind + " input of " + std::to_string(inputs[i].size()) + " octets, seed " +
                    std::to_string(test_seed()));
}

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

TEST(Blake3Oracle, BorderLengths) {
  std::mt19937_64 rng(test_seed());
  std::vector<std::string> inputs;
  for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, KiB - 1, KiB,
                   KiB + 1, 2 * KiB, 2 * KiB + 1, 3 * KiB, 4 * KiB - 1, 4 * KiB + 1,
                   8 * KiB - 1, 8 * KiB + 1, 12 * KiB - 1, 16 * KiB - 1, 16 * KiB, 16 * KiB + 1,
                   31 * KiB + 1, 64 * KiB - 1, 64 * KiB + 1, 256 * KiB + 1, MiB - 1, MiB, MiB + 1,
                   2 * MiB + 3 * KiB, 3 * MiB + 5 * KiB + 1, 4 * MiB + 17 * KiB + 1023})
    inputs.push_back(random_bytes(rng, n));
  check_inputs(inputs, "random");
}

TEST(Blake3Oracle, TestVectorPattern) {
  std::vector<std::string> inputs;
  for (size_t n : {0, 1, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5121, 6145, 7169,
                   8192, 8193, 16384, 31744, 102400})
    inputs.push_back(pattern_bytes(n));
  check_inputs(inputs, "pattern");
}

// A differential run of the tree code on random lengths, most of them near
// chunk borders.
TEST(Blake3Oracle, RandomLengths) {
  std::mt19937_64 rng(test_seed() ^ 0x5eed);
  std::vector<std::string> inputs;
  for (int i = 0; i < 24; ++i) {
    size_t scale = i % 3 == 0 ? 8 * KiB : i % 3 == 1 ? 400 * KiB : 3 * MiB;
    size_t n = rng() % scale;
    if (rng() % 2) n = n / KiB * KiB + rng() % 3 - (n >= KiB ? 1 : 0);
    inputs.push_back(random_bytes(rng, n));
  }
  check_inputs(inputs, "random-length");
}

// The output stream read in random pieces, and from a position set by the
// caller, equals the one-shot output; the context takes more input after
// kestrin_blake3_final.
TEST(Blake3Output, StreamsInPiecesAndSeeks) {
  std::mt19937_64 rng(test_seed() ^ 0x0a7);
  const std::string data = random_bytes(rng, 5000);
  kestrin_blake3_ctx ctx;
  kestrin_blake3_init(&ctx);
  kestrin_blake3_update(&ctx, 3000, bytes(data));
  kestrin_blake3_output out;
  kestrin_blake3_final(&ctx, &out);
  kestrin_blake3_update(&ctx, 2000, bytes(data) + 3000);
  kestrin_blake3_final(&ctx, &out);
  std::vector<uint8_t> whole = digest(&ctx, 4096), pieces(4096);
  for (size_t at = 0; at < pieces.size();) {
    size_t n = std::min<size_t>(rng() % 130, pieces.size() - at);
    kestrin_blake3_output_read(&out, n, pieces.data() + at);
    at += n;
  }
  EXPECT_EQ(pieces, whole);
  out.position = 1000;
  std::vector<uint8_t> tail(3096);
  kestrin_blake3_output_read(&out, tail.size(), tail.data());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 1000));
}

// Subtrees placed by the caller, after a prefix of whole chunks, give the
// digest of a plain update; misplacing one stops the program.
TEST(Blake3Subtrees, CallerPlacedSubtrees) {
  std::mt19937_64 rng(test_seed() ^ 0x72ee);
  const std::string data = random_bytes(rng, 3 * MiB + 5 * KiB + 1);
  kestrin_blake3_ctx plain, placed;
  kestrin_blake3_init(&plain);
  kestrin_blake3_update(&plain, data.size(), bytes(data));
  kestrin_blake3_init(&placed);
  size_t at = 3 * KiB;  // chunk counter 3: first a subtree of 1 chunk, then 4, ...
  kestrin_blake3_update(&placed, at, bytes(data));
  std::vector<unsigned> sizes;
  while (data.size() - at > KESTRIN_BLAKE3_CHUNK_SIZE) {
    uint64_t counter = at / KESTRIN_BLAKE3_CHUNK_SIZE;
    unsigned k = kestrin_blake3_subtree_log2(counter, data.size() - at);
    uint8_t cv[32];
    kestrin_blake3_subtree_cv(bytes(data) + at, k, counter, cv);
    kestrin_blake3_push_subtree(&placed, cv, k);
    sizes.push_back(k);
    at += KESTRIN_BLAKE3_CHUNK_SIZE << k;
  }
  kestrin_blake3_update(&placed, data.size() - at, bytes(data) + at);
  EXPECT_EQ(hex_of(digest(&placed, 64)), hex_of(digest(&plain, 64)));
  EXPECT_EQ(sizes.front(), 0u);
  EXPECT_EQ(sizes[1], 2u);
  EXPECT_EQ(kestrin_blake3_subtree_log2(0, KESTRIN_BLAKE3_CHUNK_SIZE), 0u);
  EXPECT_EQ(kestrin_blake3_subtree_log2(0, 4 * KiB), 1u);  // a byte must follow
  EXPECT_EQ(kestrin_blake3_subtree_log2(0, 4 * KiB + 1), 2u);
  EXPECT_EQ(kestrin_blake3_subtree_log2(0, UINT64_MAX), KESTRIN_BLAKE3_MAX_SUBTREE_LOG2);
}

TEST(Blake3SubtreesDeathTest, MisplacedSubtreesAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const uint8_t zeros[KiB] = {}, *cv = zeros;
  kestrin_blake3_ctx ctx;
  kestrin_blake3_init(&ctx);
  kestrin_blake3_update(&ctx, KiB, zeros);  // counter 1: no room for 2 chunks
  EXPECT_DEATH(kestrin_blake3_push_subtree(&ctx, cv, 1), "");
  kestrin_blake3_update(&ctx, 1, zeros);  // inside a chunk
  EXPECT_DEATH(kestrin_blake3_push_subtree(&ctx, cv, 0), "");
  kestrin_blake3_init(&ctx);
  kestrin_blake3_push_subtree(&ctx, cv, 3);  // and no input after it
  uint8_t out[32];
  EXPECT_DEATH(kestrin_blake3_digest(&ctx, 32, out), "");
  EXPECT_DEATH(kestrin_blake3_subtree_cv(cv, 1, 1, out), "");
}

// Chunk counters beyond 32 bits, which no input of this test reaches:
// every code path gives the chaining values of the portable code (the high
// counter word 1, and 256).
TEST(Blake3Subtrees, HighChunkCounters) {
  const std::string data = pattern_bytes(256 * KiB);
  uint8_t cv[32];
  kestrin_blake3_subtree_cv(bytes(data), 4, uint64_t{1} << 32, cv);
  EXPECT_EQ(to_hex(cv, 32), "d36dbd6baaad9378d57faf9eeba4ef1a482db5d1d0c719260f56b6d3ebeac47e");
  kestrin_blake3_subtree_cv(bytes(data), 8, (uint64_t{1} << 40) + 256, cv);
  EXPECT_EQ(to_hex(cv, 32), "36c8f3de221bb6f8a720d23cf5ea406612dd9085d83782460e20c544619c4d1e");
}

// The tests that run again on the other code paths, with this process's seed.
constexpr const char *reruns = "Blake3Oracle.*:Blake3Output.*:Blake3Subtrees*";

void pass_seed() { setenv("KESTRIN_TEST_SEED", std::to_string(test_seed()).c_str(), 1); }

TEST(Blake3Paths, PortableToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  pass_seed();
  EXPECT_EQ(rerun_portable(reruns), 0);
}

TEST(Blake3Paths, LowerX86BuildsToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  pass_seed();
  for (const char *cap : {"avx2", "avx"})
    EXPECT_EQ(rerun_with("KESTRIN_X86_CAP", cap, reruns), 0) << cap;
}

}  // namespace
