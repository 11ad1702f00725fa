// The core library's buffers, codecs and generator, and the shared tool
// support module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base16.h"
#include "base64.h"
#include "buffer.h"
#include "kestrin-meta.h"
#include "knuth-lfib.h"
#include "misc.h"
#include "test_hashes_support.h"

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Decodes `text` in one update through `armor`.
struct decoded {
  bool update_ok;
  bool final_ok;
  std::string out;
};

decoded decode(const kestrin_armor &armor, const std::string &text) {
  base64_decode_ctx ctx;  // large enough for either armor
  armor.decode_init(&ctx);
  std::string out(armor.decode_length(text.size()) + 1, '\0');
  size_t n = out.size();
  decoded d;
  d.update_ok = armor.decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(out.data()), text.size(),
                                    text.data());
  d.final_ok = d.update_ok && armor.decode_final(&ctx);
  out.resize(n);
  d.out = out;
  return d;
}

std::string encode(const kestrin_armor &armor, const std::string &data, size_t split = SIZE_MAX) {
  base64_decode_ctx ctx;
  armor.encode_init(&ctx);
  std::string out(armor.encode_length(data.size()) + armor.encode_final_length, '\0');
  size_t first = std::min(split, data.size());
  size_t n = armor.encode_update(&ctx, out.data(), first, bytes(data));
  n += armor.encode_update(&ctx, out.data() + n, data.size() - first, bytes(data) + first);
  n += armor.encode_final(&ctx, out.data() + n);
  out.resize(n);
  return out;
}

TEST(Buffer, GrowsAndKeepsContents) {
  kestrin_buffer b;
  kestrin_buffer_init(&b);
  EXPECT_EQ(b.size, 0u);
  std::string expect;
  for (int i = 0; i < 10000; i++) {
    uint8_t c = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(kestrin_buffer_write(&b, 1, &c));
    expect.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.contents), b.size), expect);
  EXPECT_GE(b.alloc, b.size);
  size_t alloc = b.alloc;
  kestrin_buffer_reset(&b);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.alloc, alloc);
  // A request that would overflow the size fails and leaves the buffer alone.
  ASSERT_TRUE(kestrin_buffer_write(&b, 3, bytes("abc")));
  EXPECT_FALSE(kestrin_buffer_grow(&b, SIZE_MAX - 1));
  EXPECT_EQ(b.size, 3u);
  kestrin_buffer_clear(&b);
  EXPECT_EQ(b.contents, nullptr);
  EXPECT_EQ(b.alloc, 0u);
}

TEST(Buffer, XreallocExitsWhenMemoryIsOut) {
  EXPECT_EXIT(
      {
        kestrin_buffer b;
        kestrin_buffer_init_realloc(&b, nullptr, kestrin_xrealloc);
        kestrin_buffer_grow(&b, SIZE_MAX / 2);
      },
      testing::ExitedWithCode(1), "Virtual memory exhausted.\n$");
}

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char *, const char *> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : rows) {
    // Split at every point: the state carries partial groups across calls.
    for (size_t split = 0; split <= strlen(plain); split++)
      EXPECT_EQ(encode(kestrin_base64, plain, split), coded) << plain << " split " << split;
    auto d = decode(kestrin_base64, coded);
    EXPECT_TRUE(d.final_ok) << coded;
    EXPECT_EQ(d.out, plain);
  }
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  std::string raw(BASE64_ENCODE_RAW_LENGTH(all.size()), '\0');
  kestrin_base64_encode_raw(raw.data(), all.size(), bytes(all));
  EXPECT_EQ(raw, encode(kestrin_base64, all));
  EXPECT_EQ(decode(kestrin_base64, raw).out, all);
}

// Base64 bit by bit, as RFC 4648 section 4 describes it.
std::string base64_reference(const std::string &data) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t bits = data.size() * 8;
  for (size_t at = 0; at < bits; at += 6) {
    unsigned v = 0;
    for (size_t b = at; b < at + 6; b++) {
      unsigned bit = b < bits ? (static_cast<uint8_t>(data[b / 8]) >> (7 - b % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    out += alphabet[v];
  }
  while (out.size() % 4) out += '=';
  return out;
}

TEST(Base64, BlockCodecsMatchTheBitwiseReference) {
  // Long enough for the vector path (28 bytes and more), split anywhere, so
  // that whole groups start from every state.
  std::mt19937 rng(4711);
  for (size_t len = 0; len < 300; len += 1 + len / 16) {
    std::string data(len, '\0');
    for (auto &c : data) c = static_cast<char>(rng());
    std::string expected = base64_reference(data);
    for (size_t split : {size_t{0}, size_t{1}, size_t{2}, len / 2, len}) {
      if (split > len) continue;
      EXPECT_EQ(encode(kestrin_base64, data, split), expected) << len << " split " << split;
    }
    EXPECT_EQ(decode(kestrin_base64, expected).out, data) << len;
  }
}

// The base64 encoder has an AVX2 path; the same tests without it.
TEST(Base64Dispatch, PortableBuildPassesToo) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  EXPECT_EQ(rerun_portable("Base64.*"), 0);
}

TEST(Base64, DecoderRules) {
  struct row {
    const char *text;
    bool update_ok, final_ok;
    const char *out;
  } rows[] = {
      {" Zm9v\tYm\nFy\r\v\f", true, true, "foobar"},  // white space anywhere
      {"Zm 8 =", true, true, "fo"},
      {"Zg= =", true, true, "f"},          // white space inside the padding
      {"Zm9vYg==  \n", true, true, "foob"},  // only white space after padding
      {"Zm9v!", false, false, "foo"},      // not in the alphabet
      {"Zm9v-_", false, false, "foo"},     // the URL-safe alphabet is not ours
      {"Zg==Zg==", false, false, "f"},     // data after padding
      {"Zg==Zm9v", false, false, "f"},     // ... that would end on a boundary
      {"Zg===", false, false, "f"},        // too much padding
      {"Zm9v=", false, false, "foo"},      // padding at a group boundary
      {"Z===", false, false, ""},          // padding after one character
      {"=", false, false, ""},
      {"Zg=", true, false, "f"},           // padding incomplete
      {"Zg", true, false, "f"},            // missing padding
      {"Zm9vY", true, false, "foo"},       // stops inside a group
      {"", true, true, ""},
      {"\n \n", true, true, ""},
      {"Zm9v\x80", false, false, "foo"},   // high bytes
  };
  for (const auto &r : rows) {
    auto d = decode(kestrin_base64, r.text);
    EXPECT_EQ(d.update_ok, r.update_ok) << '"' << r.text << '"';
    EXPECT_EQ(d.final_ok, r.final_ok) << '"' << r.text << '"';
    if (r.update_ok) {
      EXPECT_EQ(d.out, r.out) << '"' << r.text << '"';
    }
  }
}

TEST(Base64, DecodesInPlaceAndByteByByte) {
  std::mt19937 rng(20261220);
  for (size_t len = 0; len < 200; len++) {
    std::string data(len, '\0');
    for (auto &c : data) c = static_cast<char>(rng());
    std::string text = encode(kestrin_base64, data);
    // In place, the whole text in one call.
    std::string inplace = text;
    base64_decode_ctx ctx;
    kestrin_base64_decode_init(&ctx);
    size_t n = inplace.size();
    ASSERT_TRUE(kestrin_base64_decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(inplace.data()),
                                             inplace.size(), inplace.data()));
    ASSERT_TRUE(kestrin_base64_decode_final(&ctx));
    EXPECT_EQ(inplace.substr(0, n), data);
    // One character at a time, in place, with room for one byte.
    std::string out;
    kestrin_base64_decode_init(&ctx);
    for (char c : text) {
      size_t room = 1;
      ASSERT_TRUE(kestrin_base64.decode_update(&ctx, &room, reinterpret_cast<uint8_t *>(&c), 1, &c));
      if (room) out.push_back(c);
    }
    EXPECT_TRUE(kestrin_base64.decode_final(&ctx));
    EXPECT_EQ(out, data);
  }
}

TEST(Base16, EncodesLowerAndDecodesEitherCase) {
  const std::string data("\x01\xab\xff\x00\x7f", 5);
  EXPECT_EQ(encode(kestrin_base16, data), "01abff007f");
  char hex[10];
  kestrin_base16_encode_update(hex, data.size(), bytes(data));
  EXPECT_EQ(std::string(hex, 10), "01abff007f");

  struct row {
    const char *text;
    bool update_ok, final_ok;
    std::string out;
  } rows[] = {
      {"01ABff007F", true, true, data},
      {" 0 1\na\tB\r\v\fff007f ", true, true, data},  // white space anywhere
      {"abc", true, false, "\xab"},                   // odd number of digits
      {"0g", false, false, ""},
      {"00 x", false, false, std::string(1, '\0')},
      {"", true, true, ""},
  };
  for (const auto &r : rows) {
    auto d = decode(kestrin_base16, r.text);
    EXPECT_EQ(d.update_ok, r.update_ok) << '"' << r.text << '"';
    EXPECT_EQ(d.final_ok, r.final_ok) << '"' << r.text << '"';
    if (r.update_ok) {
      EXPECT_EQ(d.out, r.out) << '"' << r.text << '"';
    }
  }
}

// Knuth's published check of ran_array: with seed 310952, after 2009 calls
// of ran_array(a, 1009), the next call's first word is 995235265.
TEST(KnuthLfib, KnuthsCheckValue) {
  knuth_lfib_ctx ctx;
  kestrin_knuth_lfib_init(&ctx, 310952);
  uint32_t w = 0;
  for (uint32_t i = 0; i <= 2009u * 1009u; i++) w = kestrin_knuth_lfib_get(&ctx);
  EXPECT_EQ(w, 995235265u);

  // The same word through ran_array-sized blocks of 2009 words.
  kestrin_knuth_lfib_init(&ctx, 310952);
  std::vector<uint32_t> a(2009);
  for (int m = 0; m < 1009; m++) kestrin_knuth_lfib_get_array(&ctx, a.size(), a.data());
  EXPECT_EQ(kestrin_knuth_lfib_get(&ctx), 995235265u);
}

TEST(KnuthLfib, BytesAreTheTop24BitsOfEachWord) {
  knuth_lfib_ctx words, stream;
  kestrin_knuth_lfib_init(&words, 4711);
  kestrin_knuth_lfib_init(&stream, 4711);
  std::vector<uint8_t> expect;
  for (int i = 0; i < 400; i++) {
    uint32_t w = kestrin_knuth_lfib_get(&words);
    ASSERT_LT(w, 1u << 30);
    expect.push_back(static_cast<uint8_t>(w >> 22));
    expect.push_back(static_cast<uint8_t>(w >> 14));
    expect.push_back(static_cast<uint8_t>(w >> 6));
  }
  std::vector<uint8_t> got(expect.size());
  kestrin_knuth_lfib_random(&stream, 501, got.data());
  kestrin_knuth_lfib_random(&stream, 699, got.data() + 501);
  EXPECT_EQ(got, expect);

  // A count that is not a multiple of 3 drops the rest of its last word.
  kestrin_knuth_lfib_init(&stream, 4711);
  uint8_t two[2], three[3];
  kestrin_knuth_lfib_random(&stream, 2, two);
  kestrin_knuth_lfib_random(&stream, 3, three);
  EXPECT_EQ(two[0], expect[0]);
  EXPECT_EQ(two[1], expect[1]);
  EXPECT_EQ(three[0], expect[3]);
  EXPECT_EQ(three[2], expect[5]);
}

// Calls of every length from 1 to 80 in a row, then a few long ones,
// across many refills of the state and the bulk path's eight-word steps:
// each call takes fresh words and drops the rest of its last one.
TEST(KnuthLfib, CallsOfEveryLengthFollowTheWords) {
  knuth_lfib_ctx words, stream;
  kestrin_knuth_lfib_init(&words, 271828);
  kestrin_knuth_lfib_init(&stream, 271828);
  std::vector<size_t> lengths;
  for (size_t length = 1; length <= 80; ++length) lengths.push_back(length);
  for (size_t length : {299, 300, 301, 500, 1000, 1003}) lengths.push_back(length);
  for (int round = 0; round < 3; ++round) {
    for (size_t length : lengths) {
      std::vector<uint8_t> expect;
      while (expect.size() < length) {
        uint32_t w = kestrin_knuth_lfib_get(&words);
        for (int shift : {22, 14, 6}) expect.push_back(static_cast<uint8_t>(w >> shift));
      }
      expect.resize(length);
      std::vector<uint8_t> got(length + 1, 0xee);
      kestrin_knuth_lfib_random(&stream, length, got.data());
      ASSERT_EQ(got.back(), 0xee) << length;
      got.pop_back();
      ASSERT_EQ(got, expect) << "round " << round << ", length " << length;
    }
  }
  std::vector<uint32_t> a(333), b(333);
  for (auto &w : a) w = kestrin_knuth_lfib_get(&words);
  kestrin_knuth_lfib_get_array(&stream, b.size(), b.data());
  EXPECT_EQ(a, b);
}

// The portable code gives the same stream as the vector code.
TEST(KnuthLfib, PortableRerun) {
  if (portable_forced() || x86_capped()) GTEST_SKIP() << "this process is a rerun";
  EXPECT_EQ(rerun_portable("KnuthLfib.*-KnuthLfib.PortableRerun"), 0);
}

TEST(KnuthLfib, SeedsAreReducedAsKnuthReducesThem) {
  // Knuth's routine masks the seed to 30 bits: 2^30 + s seeds like s.
  knuth_lfib_ctx a, b, c;
  kestrin_knuth_lfib_init(&a, 12345);
  kestrin_knuth_lfib_init(&b, (1u << 30) + 12345);
  kestrin_knuth_lfib_init(&c, 12346);
  bool differs = false;
  for (int i = 0; i < 300; i++) {
    uint32_t wa = kestrin_knuth_lfib_get(&a);
    EXPECT_EQ(wa, kestrin_knuth_lfib_get(&b));
    differs |= wa != kestrin_knuth_lfib_get(&c);
  }
  EXPECT_TRUE(differs);
}

TEST(Misc, DieAndWerrorFormatWithoutAddingAnything) {
  EXPECT_EXIT(die("Cannot open `%s': %s\n", "x", "gone"), testing::ExitedWithCode(1),
              "^Cannot open `x': gone\n$");
  testing::internal::CaptureStderr();
  werror("no newline %d", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no newline 7");
}

// Input text in messages: printable ASCII as it is, the backslash and
// every other byte escaped, at most 64 octets of it and "..." after a cut.
TEST(Misc, QuoteText) {
  const std::string sixty_four(64, 'm');
  const struct {
    std::string in, out;
  } rows[] = {
      {"", ""},
      {"RSA PRIVATE KEY", "RSA PRIVATE KEY"},
      {" ~`'", " ~`'"},
      {"\x1b]0;owned\a\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"a\\b", "a\\\\b"},
      {std::string("\0\x7f\x80\xff", 4), "\\x00\\x7f\\x80\\xff"},
      {sixty_four, sixty_four},
      {sixty_four + "x", sixty_four + "..."},
      {std::string(1 << 20, '\x1b'), [] {
         std::string s;
         for (int k = 0; k < 64; k++) s += "\\x1b";
         return s + "...";
       }()},
  };
  for (const auto &r : rows) EXPECT_EQ(quote_text(r.in).text, r.out) << r.out;
}

TEST(Misc, TokenCharacters) {
  std::string yes = "*+-./:=_";
  for (char c = '0'; c <= '9'; c++) yes.push_back(c);
  for (char c = 'a'; c <= 'z'; c++) yes.push_back(c), yes.push_back(static_cast<char>(c - 32));
  for (int c = 0; c < 128; c++)
    EXPECT_EQ(sexp_token_chars[c], yes.find(static_cast<char>(c)) != std::string::npos ? 1 : 0) << c;
}

}  // namespace
