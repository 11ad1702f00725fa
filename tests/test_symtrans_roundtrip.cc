// Round-trip property of symtrans: generated S-expressions in canonical
// syntax, converted to each output syntax and back with -s canonical, give
// the same canonical bytes; their advanced forms are the same as those of
// their transport form; and --hash gives each item's digest.
//
// The seed is printed; SYMTRANS_SEED=N repeats a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base16.h"
#include "kestrin-meta.h"
#include "run_tool.h"

namespace {

struct generator {
  std::mt19937_64 rng;
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  std::string string_value() {
    static const std::string special = std::string("\0\xff\"\\\a\b\t\n\v\f\r ;()[]{}|#\x7f\x80", 23);
    std::string s;
    switch (pick(7)) {
      case 0:  // empty
        break;
      case 1:  // a token
        for (size_t n = 1 + pick(8); n; n--) s += "abcxyzABC-./:*+=_"[pick(17)];
        break;
      case 2:  // token characters after a leading digit
        s = std::to_string(pick(1000));
        for (size_t n = pick(4); n; n--) s += "ab:9"[pick(4)];
        break;
      case 3:  // printable text with quotes, backslashes and named controls
        for (size_t n = pick(20); n; n--) s += " a\"\\\t\n\r\b\fz~'"[pick(13)];
        break;
      case 4:  // the awkward bytes
        for (size_t n = 1 + pick(10); n; n--) s += special[pick(special.size())];
        break;
      case 5:  // arbitrary bytes
        for (size_t n = pick(64); n; n--) s += static_cast<char>(pick(256));
        break;
      case 6:  // long binary, sometimes long enough for the bulk reader
        for (size_t n = 100 + pick(pick(4) ? 300 : 5000); n; n--) s += static_cast<char>(pick(256));
        break;
    }
    return s;
  }

  static std::string verbatim(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

  // An atom of 1 to 16 bytes, of the kinds keys and certificates hold.
  std::string small_atom() {
    std::string s;
    size_t n = 1 + pick(pick(4) ? 6 : 16);
    switch (pick(5)) {
      case 0:
      case 1:  // a name
        for (; n; n--) s += "abcxyzABC-./:*+=_"[pick(17)];
        break;
      case 2:  // a number
        for (; n; n--) s += static_cast<char>('0' + pick(10));
        break;
      case 3:  // text with what quotes escape
        for (; n; n--) s += " a\"\\\tz"[pick(6)];
        break;
      case 4:  // binary
        for (; n; n--) s += static_cast<char>(pick(256));
        break;
    }
    return verbatim(s);
  }

  // A chain of 20 to 60 nested lists, each with a few small atoms before
  // and after the list inside it.
  std::string small_atom_item() {
    std::string head, tail;
    for (size_t depth = 20 + pick(41); depth; depth--) {
      head += "(";
      for (size_t k = 1 + pick(4); k; k--) head += small_atom();
      std::string after;
      for (size_t k = pick(3); k; k--) after += small_atom();
      tail = after + ")" + tail;
    }
    return head + tail;
  }

  std::string expression(int depth) {
    size_t kind = pick(depth > 5 ? 2 : 4);
    if (kind == 0) return verbatim(string_value());
    if (kind == 1) return "[" + verbatim(string_value()) + "]" + verbatim(string_value());
    std::string list = "(";
    for (size_t n = pick(6); n; n--) list += expression(depth + 1);
    return list + ")";
  }
};

std::string hex_digest(const kestrin_hash &hash, const std::string &data) {
  std::vector<uint8_t> ctx(hash.context_size), digest(hash.digest_size);
  hash.init(ctx.data());
  hash.update(ctx.data(), data.size(), reinterpret_cast<const uint8_t *>(data.data()));
  hash.digest(ctx.data(), digest.size(), digest.data());
  std::string hex(2 * digest.size(), '\0');
  kestrin_base16_encode_update(hex.data(), digest.size(), digest.data());
  return hex;
}

uint64_t round_trip_seed() {
  uint64_t seed = std::random_device{}();
  if (const char *s = getenv("SYMTRANS_SEED")) seed = strtoull(s, nullptr, 10);
  std::cout << "SYMTRANS_SEED=" << seed << std::endl;
  testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// Converts `items` (their canonical forms, back to back) to every syntax
// and back, and hashes them.
void check_round_trip(const std::vector<std::string> &items, uint64_t seed) {
  static const std::vector<std::vector<std::string>> syntaxes = {
      {"-s", "advanced"},  {"-s", "hex"},       {"-s", "transport"},       {"-s", "canonical"},
      {"-s", "advanced", "-w", "20"}, {"-s", "hex", "-w", "1"}, {"-s", "transport", "-w", "0"},
      {"-s", "advanced", "-w", "0"}, {"-s", "transport", "-w", "1"},
  };
  std::string canonical;
  for (const auto &item : items) canonical += item;
  // Inside transport blocks no run of tokens is taken in one piece: the
  // transport form read back gives the advanced layout the general way.
  tool_result transport = run_tool("symtrans", {"-s", "transport"}, canonical);
  ASSERT_EQ(transport.status, 0) << "seed " << seed << ": " << transport.err;
  for (const auto &args : syntaxes) {
    tool_result there = run_tool("symtrans", args, canonical);
    ASSERT_EQ(there.status, 0) << args[1] << " seed " << seed << ": " << there.err;
    if (args[1] != "transport" && args[1] != "canonical") {
      tool_result general = run_tool("symtrans", args, transport.out);
      ASSERT_EQ(general.status, 0) << args[1] << " seed " << seed << ": " << general.err;
      ASSERT_EQ(there.out, general.out) << args[1] << " seed " << seed;
    }
    tool_result back = run_tool("symtrans", {"-s", "canonical"}, there.out);
    ASSERT_EQ(back.status, 0) << args[1] << " seed " << seed << ": " << back.err;
    ASSERT_EQ(back.out, canonical) << args[1] << " seed " << seed;
  }
  // One digest line per item, over the item's canonical bytes.
  std::string expected;
  for (const auto &item : items) expected += hex_digest(kestrin_sha256, item) + "\n";
  tool_result hashed = run_tool("symtrans", {"--hash=sha256"}, canonical);
  ASSERT_EQ(hashed.status, 0);
  EXPECT_EQ(hashed.out, expected) << "seed " << seed;
}

TEST(SymtransRoundTrip, EverySyntaxBackToCanonical) {
  uint64_t seed = round_trip_seed();
  generator g{std::mt19937_64(seed)};
  for (int round = 0; round < 8; round++) {
    std::vector<std::string> items;
    for (int i = 0; i < 40; i++) items.push_back(g.expression(0));
    check_round_trip(items, seed);
  }
}

TEST(SymtransRoundTrip, ManySmallAtoms) {
  // Deep chains of short atoms, some 300 KB in all: the atoms that the
  // reader takes in one piece meet the edges of the stream's buffer (and,
  // in transport syntax, of the bytes decoded ahead) at many offsets, and
  // the writer's indentation grows long.
  uint64_t seed = round_trip_seed();
  generator g{std::mt19937_64(seed)};
  std::vector<std::string> items;
  for (size_t size = 0; size < 300000; size += items.back().size()) items.push_back(g.small_atom_item());
  check_round_trip(items, seed);
}

}  // namespace
