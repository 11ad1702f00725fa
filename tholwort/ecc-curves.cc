// The curve table.  Constants from FIPS 186-5 / SP 800-186 and SEC 2
// (NIST P-256, P-384, P-521, secp256k1) and RFC 5639 §3 (the brainpool
// curves).
#include "ecc-curves.h"

#include <cstring>

namespace {

// 1.2.840.10045.3.1.7, 1.3.132.0.34, 1.3.132.0.35, 1.3.132.0.10 and
// 1.3.36.3.3.2.8.1.1.{7,11,13}.
constexpr uint8_t oid_p256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// These are the content octets alone, without the DER tag and length. The first octet packs two
// arcs as 40 * 1 + 3 = 0x2b; an arc above 127 takes several octets of 7 bits, high bit set on all
// but the last, so 132 becomes 0x81 0x04.
constexpr uint8_t oid_p384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t oid_p521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t oid_k256[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};
constexpr uint8_t oid_bp256[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
constexpr uint8_t oid_bp384[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0b};
constexpr uint8_t oid_bp512[] = {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0d};

}  // namespace

// Each row gives the names, the OID, the bit and octet lengths, then p, a, b, the base point's x
// and y, and the order n as big-endian hex. Values keep their leading zeros: P-521 needs 66
// octets, so its constants have 132 digits and start with 00 or 01, and the b of secp256k1 is 7
// behind 63 zeros. A null second name marks a curve that the SSH lookups cannot find. Rows are
// matched by position, so a new field must go into every row in the same place. `extern` gives the
// constant table external linkage, which constexpr alone would not.
extern constexpr ecc_curve kestrin_ecc_curves[ECC_CURVE_COUNT] = {
    {"NIST P-256", "nistp256", "1.2.840.10045.3.1.7", oid_p256, sizeof oid_p256, 256, 256, 32, 32,
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
    {"NIST P-384", "nistp384", "1.3.132.0.34", oid_p384, sizeof oid_p384, 384, 384, 48, 48,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
     "ffffffff0000000000000000ffffffff",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
     "ffffffff0000000000000000fffffffc",
     "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875a"
     "c656398d8a2ed19d2a85c8edd3ec2aef",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a38"
     "5502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c0"
     "0a60b1ce1d7e819d7a431d7c90ea0e5f",
     "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf"
     "581a0db248b0a77aecec196accc52973"},
    {"NIST P-521", "nistp521", "1.3.132.0.35", oid_p521, sizeof oid_p521, 521, 521, 66, 66,
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffff",
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffc",
     "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef1"
     "09e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b50"
     "3f00",
     "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d"
     "3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5"
     "bd66",
     "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e"
     "662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd1"
     "6650",
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e9138"
     "6409"},
    {"secp256k1", nullptr, "1.3.132.0.10", oid_k256, sizeof oid_k256, 256, 256, 32, 32,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000007",
     "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"},
    {"brainpoolP256r1", nullptr, "1.3.36.3.3.2.8.1.1.7", oid_bp256, sizeof oid_bp256, 256, 256,
     32, 32, "a9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
     "7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9",
     "26dc5c6ce94a4b44f330b5d9bbd77cbf958416295cf7e1ce6bccdc18ff8c07b6",
     "8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262",
     "547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997",
     "a9fb57dba1eea9bc3e660a909d838d718c397aa3b561a6f7901e0e82974856a7"},
    {"brainpoolP384r1", nullptr, "1.3.36.3.3.2.8.1.1.11", oid_bp384, sizeof oid_bp384, 384, 384,
     48, 48,
     "8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123"
     "acd3a729901d1a71874700133107ec53",
     "7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f"
     "8aa5814a503ad4eb04a8c7dd22ce2826",
     "04a8c7dd22ce28268b39b55416f0447c2fb77de107dcd2a62e880ea53eeb62d5"
     "7cb4390295dbc9943ab78696fa504c11",
     "1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8"
     "e826e03436d646aaef87b2e247d4af1e",
     "8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff9912928"
     "0e4646217791811142820341263c5315",
     "8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b31f166e6cac0425a7"
     "cf3ab6af6b7fc3103b883202e9046565"},
    {"brainpoolP512r1", nullptr, "1.3.36.3.3.2.8.1.1.13", oid_bp512, sizeof oid_bp512, 512, 512,
     64, 64,
     "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330871"
     "7d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68528aa6056583a48f3",
     "7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc"
     "2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94ca",
     "3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a7"
     "2bf2c7b9e7c1ac4d77fc94cadc083e67984050b75ebae5dd2809bd638016f723",
     "81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098e"
     "ff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f822",
     "7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111"
     "b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540678cd1e0f3ad80892",
     "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870"
     "553e5c414ca92619418661197fac10471db1d381085ddaddb58796829ca90069"},
};

namespace {

// Stands in for strlen, which the standard does not make constexpr, so that the count can run at
// compile time. It counts characters up to the terminator and does not check that they are hex
// digits.
constexpr size_t hex_length(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Every constant has exactly the digits its octet length says, and the
// octet lengths follow from the bit lengths.
constexpr bool table_consistent() {
  for (const ecc_curve &c : kestrin_ecc_curves) {
    // Two hex digits per octet, so 132 for P-521.
    size_t f = 2 * c.field_octets;
    // Adding 7 rounds up to whole octets: 521 bits give 528 / 8 = 66, while 256 bits give 263 / 8
    // = 32.
    if (c.field_octets != (c.field_bits + 7) / 8 || c.order_octets != (c.order_bits + 7) / 8)
      return false;
    // A larger curve needs these two limits raised before its row will compile.
    if (c.field_octets > ECC_MAX_FIELD_OCTETS || c.order_octets > ECC_MAX_ORDER_OCTETS)
      return false;
    // n is measured by the order's length, not the field's, since the two may differ on other
    // curves even though they agree in this table.
    if (hex_length(c.p) != f || hex_length(c.a) != f || hex_length(c.b) != f ||
        hex_length(c.gx) != f || hex_length(c.gy) != f || hex_length(c.n) != 2 * c.order_octets)
      return false;
  }
  return true;
}
// A dropped or doubled digit stops the build here. A wrong digit does not change the count, so new
// constants still have to be compared with their standard.
static_assert(table_consistent());

}  // namespace

// `oid` holds content octets without tag and length, as in the arrays above. Comparing lengths
// first keeps memcmp within both arrays, and a length of 0 matches no row, so `oid` is then not
// read. The result points into the static table: it stays valid for the whole run and must not be
// freed.
const ecc_curve *kestrin_ecc_curve_by_oid(size_t length, const uint8_t *oid) {
  for (const ecc_curve &c : kestrin_ecc_curves)
    if (c.oid_der_length == length && memcmp(c.oid_der, oid, length) == 0) return &c;
  return nullptr;
}

// The null test has to come first, because building a string_view from a null pointer is
// undefined. Curves without an SSH name are skipped, so "secp256k1" gives null here.
const ecc_curve *kestrin_ecc_curve_by_ssh_name(std::string_view name) {
  for (const ecc_curve &c : kestrin_ecc_curves)
    if (c.ssh_name && name == c.ssh_name) return &c;
  return nullptr;
}

const ecc_curve *kestrin_ecc_curve_by_ssh_key_type(std::string_view type) {
  constexpr std::string_view prefix = "ecdsa-sha2-";
  // Once the prefix is known to be there, substr cannot throw. "ecdsa-sha2-nistp256" loses 11
  // characters and is looked up as "nistp256"; the bare prefix leaves an empty name, which matches
  // no curve, and so does a name with anything after the curve.
  if (!type.starts_with(prefix)) return nullptr;
  return kestrin_ecc_curve_by_ssh_name(type.substr(prefix.size()));
}

// The match is exact and case-sensitive: "NIST P-256" is found, "nistp256" is not. There is no
// null test here, so every row must have a first name.
const ecc_curve *kestrin_ecc_curve_by_name(std::string_view name) {
  for (const ecc_curve &c : kestrin_ecc_curves)
    if (name == c.name) return &c;
  return nullptr;
}
