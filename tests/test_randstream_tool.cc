// kestrin-randstream end to end: the seeded stream, its seeds and its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knuth-lfib.h"
#include "run_tool.h"

namespace {

const char USAGE[] = "Usage: kestrin-randstream [SEED]\n";
constexpr int SIGPIPE_STATUS = 128 + 13;

// The first `n` bytes of the stream for `seed`, in the tool's 500-byte blocks.
std::string stream(uint32_t seed, size_t n) {
  knuth_lfib_ctx ctx;
  kestrin_knuth_lfib_init(&ctx, seed);
  std::string s;
  while (s.size() < n) {
    uint8_t block[500];
    kestrin_knuth_lfib_random(&ctx, sizeof block, block);
    s.append(reinterpret_cast<char *>(block), sizeof block);
  }
  s.resize(n);
  return s;
}

TEST(RandstreamTool, SeedsGiveTheGeneratorsBlocks) {
  const struct {
    std::string arg;
    uint32_t seed;
  } rows[] = {
      {"4711", 4711},
      {"12abc", 12},                  // leading digits
      {"-1", 4294967295u},            // two's complement
      {"3000000000", 3000000000u},
      {" 42", 42},
  };
  for (const auto &r : rows) {
    auto res = run_tool("kestrin-randstream", {r.arg}, "", nullptr, {}, 2000);
    EXPECT_EQ(res.out, stream(r.seed, 2000)) << r.arg;
    EXPECT_EQ(res.status, SIGPIPE_STATUS) << r.arg;  // ends when the reader goes away
    EXPECT_EQ(res.err, "");
  }
  // The same seed twice gives the same bytes; another seed others.
  EXPECT_EQ(run_tool("kestrin-randstream", {"99"}, "", nullptr, {}, 1500).out, stream(99, 1500));
  EXPECT_NE(stream(99, 1500), stream(100, 1500));
}

TEST(RandstreamTool, WithoutSeedItStillRuns) {
  auto res = run_tool("kestrin-randstream", {}, "", nullptr, {}, 1000);
  EXPECT_EQ(res.out.size(), 1000u);
  EXPECT_EQ(res.status, SIGPIPE_STATUS);
}

TEST(RandstreamTool, UsageErrors) {
  for (auto args : {std::vector<std::string>{"0"}, {""}, {"abc"}, {"--help"}, {"1", "2"}, {"4294967296"}}) {
    auto res = run_tool("kestrin-randstream", args);
    EXPECT_EQ(res.out, "") << testing::PrintToString(args);
    EXPECT_EQ(res.err, USAGE) << testing::PrintToString(args);
    EXPECT_EQ(res.status, 1) << testing::PrintToString(args);
  }
}

TEST(RandstreamTool, FailedWriteEndsWithStatusOne) {
  auto res = run_tool("kestrin-randstream", {"1"}, "", "/dev/full");
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "");
}

}  // namespace
