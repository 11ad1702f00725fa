// kestrin-digest end to end with every algorithm of the library: the full
// digest line, -l at 1, at the digest size and beyond it, raw output, the
// list, and the portable code path giving the same lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

// Pins the output of the kestrin-digest program by running it through run_tool and comparing
// standard output, standard error and exit status. One table of digests of "abc" supplies the full
// line, and the shortened and refused -l cases are derived from it. Separate tests cover raw
// octets, the text of --list, and a longer message hashed with and without KESTRIN_PORTABLE=1. The
// tests share no state beyond the constant table.
struct algorithm {
  const char *name;
  // In octets, so abc_line holds twice as many hex digits, with a space after each full group of
  // 16: sha1 has 20 octets, shown as 16, 16 and 8 digits.
  int digest_size;
  // The digest of "abc" as kestrin-digest prints it, name excluded.
  const char *abc_line;
};

// A blake3 row would not fit here, because the beyond case expects digest_size + 1 to be refused
// and blake3 accepts lengths up to 65536.
const algorithm algorithms[] = {
    {"md5", 16, "900150983cd24fb0 d6963f7d28e17f72"},
    {"sha1", 20, "a9993e364706816a ba3e25717850c26c 9cd0d89d"},
    {"sha224", 28, "23097d223405d822 8642a477bda255b3 2aadbce4bda0b3f7 e36c9da7"},
    {"sha256", 32, "ba7816bf8f01cfea 414140de5dae2223 b00361a396177a9c b410ff61f20015ad"},
    {"sha384", 48,
     "cb00753f45a35e8b b5a03d699ac65007 272c32ab0eded163 1a8b605a43ff5bed 8086072ba1e7cc23 "
     "58baeca134c825a7"},
    {"sha512", 64,
     "ddaf35a193617aba cc417349ae204131 12e6fa4e89a97ea2 0a9eeee64b55d39a 2192992a274fc1a8 "
     "36ba3c23a3feebbd 454d4423643ce80e 2a9ac94fa54ca49f"},
    {"sha512-224", 28, "4634270f707b6a54 daae7530460842e2 0e37ed265ceee9a4 3e8924aa"},
    {"sha512-256", 32, "53048e2681941ef9 9b2e29b76b4c7dab e4c2d0c634fc6d46 e0e2f13107e7af23"},
    {"sha3-224", 28, "e642824c3f8cf24a d09234ee7d3c766f c9a3a5168d0c94ad 73b46fdf"},
    {"sha3-256", 32, "3a985da74fe225b2 045c172d6bd390bd 855f086e3e9d525b 46bfe24511431532"},
    {"sha3-384", 48,
     "ec01498288516fc9 26459f58e2c6ad8d f9b473cb0fc08c25 96da7cf0e49be4b2 98d88cea927ac7f5 "
     "39f1edf228376d25"},
    {"sha3-512", 64,
     "b751850b1a57168a 5693cd924b6b096e 08f621827444f70d 884f5d0240d2712e 10e116e9192af3c9 "
     "1a7ec57647e39340 57340b4cf408d5a5 6592f8274eec53f0"},
    {"blake2b512", 64,
     "ba80a53f981c4d0d 6a2797b69f12f6e9 4c212f14685ac4b7 4b12bb6fdbffa2d1 7d87c5392aab792d "
     "c252d5de4533cc95 18d38aa8dbf1925a b92386edd4009923"},
    {"blake2s256", 32, "508c5e8c327c14e2 e1a72ba34eeb452f 37458b209ed63a29 4d999b4c86675982"},
};

struct digest_case {
  std::vector<std::string> args;
  std::string out, err;
  int status;
};

TEST(DigestAlgorithms, LinesAndLengths) {
  for (const auto &a : algorithms) {
    // Input from standard input has no file name, so the line starts directly with the digits.
    const std::string name = a.name, full = std::string(a.abc_line) + " " + name + "\n";
    const std::string size = std::to_string(a.digest_size);
    const std::string beyond = std::to_string(a.digest_size + 1);
    // One octet is two hex digits, so md5 with -l 1 must print "90 md5". Its beyond case asks for
    // 17 octets and must print nothing on standard output.
    const digest_case cases[] = {
        {{"-a", name}, full, "", 0},
        {{"-a", name, "-l", "1"}, full.substr(0, 2) + " " + name + "\n", "", 0},
        {{"-a", name, "-l", size}, full, "", 0},
        {{"-a", name, "-l", beyond}, "",
         "Length argument " + beyond + " too large for selected algorithm.\n", 1},
    };
    for (const auto &c : cases) {
      std::string shown;
      for (const auto &s : c.args) shown += s + " ";
      auto r = run_tool("kestrin-digest", c.args, "abc");
      EXPECT_EQ(r.out, c.out) << shown;
      EXPECT_EQ(r.err, c.err) << shown;
      EXPECT_EQ(r.status, c.status) << shown;
    }
  }
}

// Raw output is the digest's octets, whatever the algorithm.
TEST(DigestAlgorithms, RawOutput) {
  auto r = run_tool("kestrin-digest", {"-a", "sha3-256", "--raw", "-l", "4"}, "abc");
  // The first four octets of the sha3-256 row, with no name or line feed after them.
  EXPECT_EQ(r.out, std::string("\x3a\x98\x5d\xa7", 4));
  EXPECT_EQ(r.status, 0);
  r = run_tool("kestrin-digest", {"-a", "blake2s256", "--raw"}, "abc");
  EXPECT_EQ(r.out.size(), 32u);
  EXPECT_EQ(r.out.substr(0, 3), "\x50\x8c\x5e");
}

TEST(DigestAlgorithms, ListShowsEverySize) {
  auto r = run_tool("kestrin-digest", {"--list"});
  // Names are right-aligned to ten columns, the width of sha512-224. The sha3 block sizes are 200
  // minus twice the digest size, as in 200 - 2 * 28 = 144.
  EXPECT_EQ(r.out,
            "      name digestsize (internal block size), in units of octets\n"
            "       md5 16 (64)\n"
            "      sha1 20 (64)\n"
            "    sha224 28 (64)\n"
            "    sha256 32 (64)\n"
            "    sha384 48 (128)\n"
            "    sha512 64 (128)\n"
            "sha512-224 28 (128)\n"
            "sha512-256 32 (128)\n"
            "  sha3-224 28 (144)\n"
            "  sha3-256 32 (136)\n"
            "  sha3-384 48 (104)\n"
            "  sha3-512 64 (72)\n"
            "blake2b512 64 (128)\n"
            "blake2s256 32 (64)\n"
            "    blake3 32 (64)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// KESTRIN_PORTABLE=1 changes the code path of SHA-1 and SHA-256, never a
// digest: a message of several blocks gives the same line either way.
TEST(DigestAlgorithms, PortablePathSameLines) {
  std::string input;
  // Adding i / 256 keeps the octets from repeating with period 256: index 0 gives 0 and index 256
  // gives 1. The 5000 octets make 78 blocks of 64 and a tail of 8.
  for (int i = 0; i < 5000; ++i) input += static_cast<char>(i * 7 + i / 256);
  for (const char *name : {"sha1", "sha224", "sha256"}) {
    auto fast = run_tool("kestrin-digest", {"-a", name}, input);
    auto portable = run_tool("kestrin-digest", {"-a", name}, input, nullptr, {"KESTRIN_PORTABLE=1"});
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(portable.out, fast.out) << name;
  }
}

}  // namespace
