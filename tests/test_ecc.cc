// The elliptic-curve layer: the curve table, d·G against python3's
// `cryptography` package (random scalars and the edges 1, 2, n - 2,
// n - 1, each point also given back compressed and decoded), the refusals
// of the point decoder and of the scalar check, known key pairs and the
// key-pair check.
// The seed is printed; KESTRIN_TEST_SEED=N repeats a run.
#include <gmp.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ecc.h"
#include "mpz-bytes.h"
#include "test_cipher_support.h"

namespace {

// The curves as the oracle names them, in table order.
const char oracle_script[] =
    "import sys\n"
    "from cryptography.hazmat.primitives.asymmetric import ec\n"
    "from cryptography.hazmat.primitives import serialization as s\n"
    "curves = [ec.SECP256R1(), ec.SECP384R1(), ec.SECP521R1(), ec.SECP256K1(),\n"
    "          ec.BrainpoolP256R1(), ec.BrainpoolP384R1(), ec.BrainpoolP512R1()]\n"
    "for line in sys.stdin:\n"
    "    i, d = line.split()\n"
    "    q = ec.derive_private_key(int(d, 16), curves[int(i)]).public_key()\n"
    "    print(q.public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint).hex(),\n"
    "          q.public_bytes(s.Encoding.X962, s.PublicFormat.CompressedPoint).hex())\n";

struct mpz_holder {
  mpz_t v;
  explicit mpz_holder(const char *hex) { mpz_init_set_str(v, hex, 16); }
  mpz_holder() { mpz_init(v); }
  ~mpz_holder() { mpz_clear(v); }
};

bytes mpz_bytes(const mpz_t x, size_t length) {
  bytes b(length);
  kestrin_mpz_to_bytes(b.data(), length, x);
  return b;
}

bytes derive(const ecc_curve &c, const bytes &d) {
  bytes out(kestrin_ecc_point_octets(&c), 0xaa);
  if (!kestrin_ecc_public_from_private(&c, d.size(), d.data(), out.data())) return {};
  return out;
}

bytes decode(const ecc_curve &c, const bytes &point) {
  bytes out(kestrin_ecc_point_octets(&c));
  if (!kestrin_ecc_point_decode(&c, point.size(), point.data(), out.data())) return {};
  return out;
}

// The DER content octets of a dotted OID (X.690 §8.19).
bytes oid_der(const std::string &dotted) {
  std::vector<unsigned long> arcs;
  std::istringstream in(dotted);
  for (std::string arc; std::getline(in, arc, '.');) arcs.push_back(std::stoul(arc));
  bytes out;
  arcs[1] += 40 * arcs[0];
  for (size_t i = 1; i < arcs.size(); ++i) {
    bytes group;
    for (unsigned long v = arcs[i]; group.empty() || v; v >>= 7)
      group.insert(group.begin(), static_cast<uint8_t>((v & 0x7f) | (group.empty() ? 0 : 0x80)));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

TEST(Ecc, CurveTableAndLookups) {
  const char *ssh[] = {"nistp256", "nistp384", "nistp521"};
  for (size_t i = 0; i < ECC_CURVE_COUNT; ++i) {
    const ecc_curve &c = kestrin_ecc_curves[i];
    SCOPED_TRACE(c.name);
    bytes der = oid_der(c.oid);
    EXPECT_EQ(hex(der), hex(bytes(c.oid_der, c.oid_der + c.oid_der_length)));
    EXPECT_EQ(kestrin_ecc_curve_by_oid(der.size(), der.data()), &c);
    EXPECT_EQ(kestrin_ecc_curve_by_name(c.name), &c);
    EXPECT_EQ(c.ssh_name != nullptr, i < 3);
    if (i < 3) {
      EXPECT_STREQ(c.ssh_name, ssh[i]);
      EXPECT_EQ(kestrin_ecc_curve_by_ssh_name(ssh[i]), &c);
      EXPECT_EQ(kestrin_ecc_curve_by_ssh_key_type(std::string("ecdsa-sha2-") + ssh[i]), &c);
    }
    // G is on the curve and the order is prime.
    bytes g = from_hex(std::string("04") + c.gx + c.gy);
    EXPECT_EQ(decode(c, g), g);
    mpz_holder n(c.n);
    EXPECT_NE(mpz_probab_prime_p(n.v, 30), 0);
  }
  bytes p224 = oid_der("1.3.132.0.33"), truncated = oid_der("1.2.840.10045.3.1");
  EXPECT_EQ(kestrin_ecc_curve_by_oid(p224.size(), p224.data()), nullptr);
  EXPECT_EQ(kestrin_ecc_curve_by_oid(truncated.size(), truncated.data()), nullptr);
  EXPECT_EQ(kestrin_ecc_curve_by_ssh_name("nistp224"), nullptr);
  EXPECT_EQ(kestrin_ecc_curve_by_ssh_key_type("ecdsa-sha2-"), nullptr);
  EXPECT_EQ(kestrin_ecc_curve_by_ssh_key_type("nistp256"), nullptr);
  EXPECT_EQ(kestrin_ecc_curve_by_name("P-256"), nullptr);
}

struct request {
  size_t curve;
  bytes d;
  bytes ours;
};

TEST(Ecc, BaseMultiplicationAgainstPython) {
  auto rng = seeded_rng("ecc oracle");
  std::vector<request> requests;
  for (size_t i = 0; i < ECC_CURVE_COUNT; ++i) {
    const ecc_curve &c = kestrin_ecc_curves[i];
    mpz_holder n(c.n), d;
    for (int k = 0; k < 54; ++k) {
      if (k < 4) {  // 1, 2, n - 2, n - 1
        mpz_set_ui(d.v, 0);
        if (k >= 2) mpz_set(d.v, n.v);
        mpz_add_ui(d.v, d.v, 1 + k % 2);
        if (k >= 2) mpz_sub_ui(d.v, d.v, 4);
      } else {
        bytes r = random_bytes(rng, c.order_octets + 8);
        kestrin_mpz_from_bytes(d.v, r.size(), r.data());
        mpz_sub_ui(n.v, n.v, 1);
        mpz_mod(d.v, d.v, n.v);
        mpz_add_ui(n.v, n.v, 1);
        mpz_add_ui(d.v, d.v, 1);
      }
      // Short scalars (d = 1, 2) also as their minimal octets.
      bytes db = mpz_bytes(d.v, k < 2 ? 1 : c.order_octets);
      requests.push_back({i, db, derive(c, db)});
    }
  }
  std::string input;
  for (const auto &r : requests) input += std::to_string(r.curve) + " " + hex(r.d) + "\n";
  std::string script = write_temp(oracle_script);
  int status;
  std::string text = run_oracle("/usr/bin/python3 " + script, input, &status);
  unlink(script.c_str());
  ASSERT_EQ(status, 0) << "python3 failed (is python3-cryptography installed?)";
  std::istringstream lines(text);
  for (const auto &r : requests) {
    const ecc_curve &c = kestrin_ecc_curves[r.curve];
    std::string uncompressed, compressed;
    ASSERT_TRUE(lines >> uncompressed >> compressed) << "python3 answered too few lines";
    EXPECT_EQ(hex(r.ours), uncompressed) << c.name << " d=" << hex(r.d);
    EXPECT_EQ(hex(decode(c, from_hex(compressed))), uncompressed) << c.name << " compressed";
    EXPECT_EQ(hex(decode(c, from_hex(uncompressed))), uncompressed) << c.name;
  }
}

// Scalars out of [1, n - 1] are refused and leave the output zeroed;
// leading zero octets are not a fault, nonzero octets above n's are.
TEST(Ecc, ScalarRange) {
  for (const ecc_curve &c : kestrin_ecc_curves) {
    SCOPED_TRACE(c.name);
    mpz_holder n(c.n), v;
    const size_t L = c.order_octets;
    bytes n_minus_1 = mpz_bytes(n.v, L);
    n_minus_1.back() -= 1;  // n is odd
    mpz_add_ui(v.v, n.v, 1);
    bytes padded = n_minus_1;
    padded.insert(padded.begin(), 3, 0);
    bytes high = n_minus_1;
    high.insert(high.begin(), {1, 0, 0, 0, 0, 0, 0, 0});
    const struct {
      bytes d;
      bool valid;
    } rows[] = {
        {{}, false},                        // no octets: 0
        {bytes(L, 0), false},               // 0
        {mpz_bytes(n.v, L), false},         // n
        {mpz_bytes(v.v, L), false},         // n + 1
        {bytes(L, 0xff), false},            // above n
        {high, false},                      // n - 1 plus a high octet beyond the limbs
        {padded, true},                     // n - 1, leading zeros
        {n_minus_1, true},
    };
    for (const auto &row : rows) {
      EXPECT_EQ(kestrin_ecc_scalar_valid(&c, row.d.size(), row.d.data()), row.valid) << hex(row.d);
      bytes out(kestrin_ecc_point_octets(&c), 0xaa);
      EXPECT_EQ(kestrin_ecc_public_from_private(&c, row.d.size(), row.d.data(), out.data()),
                row.valid);
      if (!row.valid) {
        EXPECT_EQ(out, bytes(out.size(), 0)) << hex(row.d);
      }
    }
    EXPECT_EQ(derive(c, padded), derive(c, n_minus_1));
  }
}

// The refusals of the decoder, on every curve.
TEST(Ecc, PointRefusals) {
  for (const ecc_curve &c : kestrin_ecc_curves) {
    SCOPED_TRACE(c.name);
    const size_t f = c.field_octets;
    mpz_holder p(c.p), a(c.a), b(c.b), x, rhs;
    bytes gx = from_hex(c.gx), gy = from_hex(c.gy);
    auto cat = [](uint8_t form, const bytes &u, const bytes &v) {
      bytes r{form};
      r.insert(r.end(), u.begin(), u.end());
      r.insert(r.end(), v.begin(), v.end());
      return r;
    };
    bytes g = cat(4, gx, gy);
    bytes off = g;
    off.back() ^= 1;  // y changed: off the curve
    // x = p, and y = p (p - y would pair with x = gx).
    bytes big = mpz_bytes(p.v, f);
    mpz_holder gyv(c.gy), py;
    mpz_add(py.v, gyv.v, p.v);
    // The first x with no y: x^3 + ax + b a non-residue.
    for (mpz_set_ui(x.v, 0);; mpz_add_ui(x.v, x.v, 1)) {
      mpz_pow_ui(rhs.v, x.v, 3);
      mpz_addmul(rhs.v, a.v, x.v);
      mpz_add(rhs.v, rhs.v, b.v);
      mpz_mod(rhs.v, rhs.v, p.v);
      if (mpz_legendre(rhs.v, p.v) == -1) break;
    }
    bytes no_root = mpz_bytes(x.v, f);
    bytes g_short(g.begin(), g.end() - 1);
    bytes g_long = g;
    g_long.push_back(0);
    const bytes rows[] = {
        {},                           // nothing
        {0x00},                       // the point at infinity
        bytes(1 + 2 * f, 0),          // (0, 0) with 0x04: off every curve here
        off,
        cat(4, big, gy),              // x = p
        cat(2, big, {}),              // compressed, x = p
        cat(2, no_root, {}),          // no square root
        cat(3, no_root, {}),
        g_short,
        g_long,
        cat(2, gx, gy),               // compressed form, uncompressed length
        cat(4, gx, {}),               // uncompressed form, compressed length
        cat(6, gx, gy),               // hybrid forms
        cat(7, gx, gy),
        cat(5, gx, gy),
        {0x04},
        {0x02},
    };
    for (const bytes &row : rows) EXPECT_EQ(decode(c, row), bytes()) << hex(row);
    // Y = p + gy: the same residue, not a coordinate below p (when it fits).
    if (mpz_sizeinbase(py.v, 2) <= 8 * f) {
      EXPECT_EQ(decode(c, cat(4, gx, mpz_bytes(py.v, f))), bytes());
    }
    // Both parities of G's x give G and -G.
    bytes even = decode(c, cat(2, gx, {})), odd = decode(c, cat(3, gx, {}));
    ASSERT_FALSE(even.empty());
    ASSERT_FALSE(odd.empty());
    EXPECT_EQ((even.back() & 1) + (odd.back() & 1), 1);
    EXPECT_TRUE(even == g || odd == g);
  }
}

// The key pairs of RFC 6979 §A.2.5 and §A.2.6 (P-256, P-384).
TEST(Ecc, KnownKeyPairs) {
  const struct {
    size_t curve;
    const char *d, *q;
  } rows[] = {
      {0, "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
       "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
       "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"},
      {1,
       "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d8"
       "96d5724e4c70a825f872c9ea60d2edf5",
       "04ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64"
       "def8f0ea9055866064a254515480bc13"
       "8015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1"
       "288b231c3ae0d4fe7344fd2533264720"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(hex(derive(kestrin_ecc_curves[row.curve], from_hex(row.d))), row.q);
}

TEST(Ecc, KeypairCheck) {
  const ecc_curve &c = kestrin_ecc_curves[0];
  bytes d = from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  bytes q = derive(c, d);
  ASSERT_FALSE(q.empty());
  bytes compressed(q.begin(), q.begin() + 33);
  compressed[0] = static_cast<uint8_t>(2 + (q.back() & 1));
  bytes other = derive(c, {2});
  bytes zero(32, 0), out(65);
  EXPECT_EQ(kestrin_ecc_check_keypair(&c, d.size(), d.data(), q.size(), q.data(), out.data()),
            ECC_KEY_MATCH);
  EXPECT_EQ(out, q);
  EXPECT_EQ(kestrin_ecc_check_keypair(&c, d.size(), d.data(), compressed.size(), compressed.data(),
                                      nullptr),
            ECC_KEY_MATCH);
  EXPECT_EQ(kestrin_ecc_check_keypair(&c, d.size(), d.data(), other.size(), other.data(), nullptr),
            ECC_KEY_MISMATCH);
  EXPECT_EQ(kestrin_ecc_check_keypair(&c, d.size(), d.data(), 1, q.data(), nullptr),
            ECC_KEY_INVALID_POINT);
  EXPECT_EQ(kestrin_ecc_check_keypair(&c, zero.size(), zero.data(), q.size(), q.data(), nullptr),
            ECC_KEY_INVALID_SCALAR);
}

// Square roots modulo primes = 1 mod 4 as well, which need Tonelli-Shanks
// (P-224's prime: p - 1 = 2^96·q), checked by squaring.
TEST(Ecc, SquareRootsModuloAnyPrime) {
  auto rng = seeded_rng("ecc sqrt");
  const char *primes[] = {
      "ffffffffffffffffffffffffffffffff000000000000000000000001",  // P-224
      "11", "65", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
      kestrin_ecc_curves[0].p};
  for (const char *hex_p : primes) {
    mpz_holder p(hex_p), a, r, t;
    int residues = 0, others = 0;
    for (int i = 0; i < 40; ++i) {
      bytes raw = random_bytes(rng, 40);
      kestrin_mpz_from_bytes(a.v, raw.size(), raw.data());
      mpz_mod(a.v, a.v, p.v);
      if (i == 0) mpz_set_ui(a.v, 0);
      const int has = mpz_sgn(a.v) == 0 || mpz_legendre(a.v, p.v) == 1;
      ASSERT_EQ(kestrin_ecc_sqrt_mod(r.v, a.v, p.v), has) << hex_p;
      if (!has) {
        ++others;
        continue;
      }
      ++residues;
      mpz_mul(t.v, r.v, r.v);
      mpz_mod(t.v, t.v, p.v);
      EXPECT_EQ(mpz_cmp(t.v, a.v), 0) << hex_p;
    }
    EXPECT_GT(residues, 1);
    EXPECT_GT(others, 0);
  }
}

}  // namespace
