// Ed25519 and X25519 public keys: the vectors of RFC 8032 section 7.1 and
// RFC 7748 sections 5.2 and 6.1, random keys against python3's
// `cryptography` package (the seed is printed; KESTRIN_TEST_SEED=N repeats
// a run), and the refusals of Ed25519 point decoding.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "curve25519.h"
#include "stack_residue.h"
#include "test_cipher_support.h"

namespace {

bytes ed25519_public(const bytes &seed) {
  bytes pub(32);
  kestrin_ed25519_public_key(pub.data(), seed.data());
  return pub;
}

bytes x25519_public(const bytes &priv) {
  bytes pub(32);
  kestrin_x25519_public_key(pub.data(), priv.data());
  return pub;
}

bytes x25519(const bytes &k, const bytes &u) {
  bytes out(32);
  kestrin_x25519(out.data(), k.data(), u.data());
  return out;
}

TEST(Ed25519, Rfc8032PublicKeys) {
  const struct {
    const char *name, *seed, *pub;
  } vectors[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"},
  };
  for (const auto &v : vectors) {
    const bytes seed = from_hex(v.seed), pub = from_hex(v.pub);
    EXPECT_EQ(hex(ed25519_public(seed)), v.pub) << v.name;
    EXPECT_EQ(kestrin_ed25519_public_key_check(pub.data(), seed.data()), 1) << v.name;
    EXPECT_EQ(kestrin_ed25519_point_check(pub.data()), 1) << v.name;
    // One bit off anywhere, in the key or the seed, is a mismatch.
    for (size_t bit : {0, 137, 255}) {
      bytes wrong = pub;
      wrong[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
      EXPECT_EQ(kestrin_ed25519_public_key_check(wrong.data(), seed.data()), 0) << v.name;
      wrong = seed;
      wrong[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
      EXPECT_EQ(kestrin_ed25519_public_key_check(pub.data(), wrong.data()), 0) << v.name;
    }
    bytes in_place = seed;  // the output may overwrite the seed
    kestrin_ed25519_public_key(in_place.data(), in_place.data());
    EXPECT_EQ(in_place, pub) << v.name;
  }
}

TEST(X25519, Rfc7748ScalarMultiplication) {
  // Section 5.2: the two single multiplications, the second with the top
  // bit of u set (it must be ignored).
  EXPECT_EQ(hex(x25519(from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                       from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  EXPECT_EQ(hex(x25519(from_hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                       from_hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"))),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");

  // The iterated run: k, u = X25519(k, u), k, starting from k = u = 9.
  bytes k(32), u(32);
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; i++) {
    bytes r = x25519(k, u);
    u = k;
    k = r;
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, NonCanonicalCoordinatesAreTakenModP) {
  const bytes k = from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  bytes nine(32);
  nine[0] = 9;
  // 9 + p = 2^255 - 10, and the same with the top bit set.
  bytes nine_plus_p = from_hex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_EQ(x25519(k, nine_plus_p), x25519(k, nine));
  nine_plus_p[31] |= 0x80;
  EXPECT_EQ(x25519(k, nine_plus_p), x25519(k, nine));
  EXPECT_EQ(x25519_public(k), x25519(k, nine));
}

// Points of small order (u = 0, 1, p - 1, p and p + 1) give z = 0 at the
// end of the ladder, whose inverse is 0: the result is all zeros.
TEST(X25519, SmallOrderPointsGiveZero) {
  const bytes k = from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  for (const char *u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"})
    EXPECT_EQ(x25519(k, from_hex(u)), bytes(32)) << u;
}

TEST(X25519, Rfc7748DiffieHellman) {
  const bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const bytes alice_pub = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const bytes bob_pub = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(x25519_public(alice), alice_pub);
  EXPECT_EQ(x25519_public(bob), bob_pub);
  EXPECT_EQ(kestrin_x25519_public_key_check(alice_pub.data(), alice.data()), 1);
  EXPECT_EQ(kestrin_x25519_public_key_check(bob_pub.data(), alice.data()), 0);
  const char shared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519(alice, bob_pub)), shared);
  EXPECT_EQ(hex(x25519(bob, alice_pub)), shared);
  // Clamping: the bits it clears and sets make no difference.
  bytes unclamped = alice;
  unclamped[0] |= 7;
  unclamped[31] = static_cast<uint8_t>((unclamped[31] | 0x80) & ~0x40);
  EXPECT_EQ(x25519_public(unclamped), alice_pub);
}

// One request per line, "ed SEED" or "x KEY" in hex; one hex answer each.
const char oracle_script[] =
    "import sys\n"
    "from cryptography.hazmat.primitives.asymmetric import ed25519, x25519\n"
    "from cryptography.hazmat.primitives import serialization as s\n"
    "for line in sys.stdin:\n"
    "    kind, key = line.split()\n"
    "    m = ed25519.Ed25519PrivateKey if kind == 'ed' else x25519.X25519PrivateKey\n"
    "    k = m.from_private_bytes(bytes.fromhex(key)).public_key()\n"
    "    print(k.public_bytes(s.Encoding.Raw, s.PublicFormat.Raw).hex())\n";

TEST(Curve25519, RandomKeysAgainstPythonCryptography) {
  auto rng = seeded_rng("curve25519 oracle");
  std::vector<std::pair<std::string, std::string>> requests;  // line, our answer
  for (int i = 0; i < 64; i++) {
    bytes key = random_bytes(rng, 32);
    if (i == 0) key.assign(32, 0);
    if (i == 1) key.assign(32, 0xff);
    requests.push_back({"ed " + hex(key), hex(ed25519_public(key))});
    requests.push_back({"x " + hex(key), hex(x25519_public(key))});
  }
  std::string input;
  for (const auto &r : requests) input += r.first + "\n";
  const std::string script = write_temp(oracle_script);
  int status;
  const std::string text = run_oracle("/usr/bin/python3 " + script, input, &status);
  unlink(script.c_str());
  ASSERT_EQ(status, 0) << "/usr/bin/python3 with the cryptography package failed";
  std::istringstream lines(text);
  for (const auto &r : requests) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << "python3 answered too few lines";
    EXPECT_EQ(r.second, theirs) << r.first;
  }
}

// The derivations leave nothing of their secret values on the stack: the
// scratch of the field arithmetic is wiped, also where the compiler put it
// in the frame of the function called.
const uint8_t residue_secrets[2][32] = {{0x11, 0x5c, 0x5c, 0x5c}, {0x37, 0xa3, 0x37, 0xa3}};
uint8_t residue_out[32];
[[gnu::noinline]] void residue_ed25519(int i) { kestrin_ed25519_public_key(residue_out, residue_secrets[i]); }
[[gnu::noinline]] void residue_x25519(int i) { kestrin_x25519_public_key(residue_out, residue_secrets[i]); }

TEST(Curve25519, NoSecretLeftOnTheStack) {
  if (!KESTRIN_STACK_RESIDUE_MEASURABLE) GTEST_SKIP() << "a sanitizer build lays out the stack";
  EXPECT_EQ(stack_residue::count(residue_ed25519), 0u) << "Ed25519";
  EXPECT_EQ(stack_residue::count(residue_x25519), 0u) << "X25519";
}

TEST(Ed25519, PointDecoding) {
  const struct {
    const char *encoded;
    int valid;
    const char *why;
  } cases[] = {
      {"5866666666666666666666666666666666666666666666666666666666666666", 1, "B"},
      {"58666666666666666666666666666666666666666666666666666666666666e6", 1, "-B"},
      {"0100000000000000000000000000000000000000000000000000000000000000", 1, "identity"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1, "y = -1, x = 0"},
      {"0300000000000000000000000000000000000000000000000000000000000080", 1, "y = 3, odd x"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0, "y = p"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0, "y = p + 1"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0, "y = 2^255 - 1"},
      {"0100000000000000000000000000000000000000000000000000000000000080", 0, "x = 0, sign 1"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0, "y = -1, sign 1"},
      {"0200000000000000000000000000000000000000000000000000000000000000", 0, "y = 2: no root"},
      {"0700000000000000000000000000000000000000000000000000000000000080", 0, "y = 7: no root"},
  };
  for (const auto &c : cases) {
    const bytes e = from_hex(c.encoded);
    EXPECT_EQ(kestrin_ed25519_point_check(e.data()), c.valid) << c.why;
  }
}

}  // namespace
