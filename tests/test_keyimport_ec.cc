// keyimport on elliptic-curve keys: every fixture key in every container,
// against openssl's text dump of the key; hand-built keys for the checks
// (scalar range, points, curves, stored public keys) and their messages;
// every EC fixture cut at every byte, converted in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert.h"
#include "test_keyimport_support.h"

namespace {

const char *const weierstrass_names[] = {"ec-p256",  "ec-p384",  "ec-p521", "ec-secp256k1",
                                         "ec-bp256", "ec-bp384", "ec-bp512"};
const char *const curve25519_names[] = {"ed25519", "x25519"};
const char *const ssh_names[] = {"ed25519-ssh", "ecdsa256-ssh", "ecdsa384-ssh", "ecdsa521-ssh"};

const std::string pass = "--passphrase-file=" + passphrase_file;

// One form of a key: the fixture's suffix, the options it is read with,
// and whether it holds the private key.
struct key_form {
  const char *suffix;
  std::vector<std::string> args;
  bool is_private;
};

const key_form key_forms[] = {
    {"sec1.pem", {}, true},
    {"sec1.der", {"--private-ec-key"}, true},
    {"sec1.b64", {"-b", "--private-ec-key"}, true},
    {"sec1-nopub.pem", {}, true},
    {"ecparam.pem", {}, true},
    {"p8.pem", {}, true},
    {"p8.der", {"--private-key-info"}, true},
    {"p8.b64", {"-b", "--private-key-info"}, true},
    {"p8-nopub.pem", {}, true},
    {"p8-aes256-sha256.pem", {pass}, true},
    {"trad-aes256.pem", {pass}, true},
    {"openssh.pem", {}, true},
    {"openssh-enc.pem", {pass}, true},
    {"spki.pem", {}, false},
    {"spki.der", {"--public-key-info"}, false},
    {"spki.b64", {"-b", "--public-key-info"}, false},
    {"spki-compressed.der", {"--public-key-info"}, false},
    {"crt.pem", {}, false},
    {"crt.der", {"--certificate"}, false},
    {"csr.pem", {}, false},
    {"csr.der", {"--certificate-request"}, false},
    {"ssh.pub", {}, false},
    {"rfc4716.pub", {}, false},
};

// Every form of the key `name` that the fixtures hold gives the same bytes,
// those of NAME.priv.sexp or NAME.pub.sexp (from openssl's text dump), and
// --public of a private form gives the public key.
void check_every_form(const std::string &name) {
  const std::string priv = key(name + ".priv.sexp"), pub = key(name + ".pub.sexp");
  int forms = 0;
  for (const auto &f : key_forms) {
    std::string file = key_path(name + "." + f.suffix);
    if (!std::filesystem::exists(file)) continue;
    forms++;
    std::vector<std::string> args = f.args;
    args.push_back(file);
    SCOPED_TRACE(name + "." + f.suffix);
    auto r = run_tool("keyimport", args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == (f.is_private ? priv : pub));
    if (f.is_private) {
      args.insert(args.begin(), "--public");
      EXPECT_TRUE(run_tool("keyimport", args).out == pub) << "--public";
    }
  }
  EXPECT_GE(forms, 4);  // the fixtures are there at all
}

TEST(KeyimportEcFixtures, WeierstrassCurves) {
  for (const char *n : weierstrass_names) check_every_form(n);
}

TEST(KeyimportEcFixtures, Curve25519Keys) {
  for (const char *n : curve25519_names) check_every_form(n);
}

TEST(KeyimportEcFixtures, SshKeys) {
  for (const char *n : ssh_names) check_every_form(n);
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t k = 0; (k = text.find(what, k)) != std::string::npos; k++) n++;
  return n;
}

// The system's CA bundle converts whole, RSA and EC keys alike: every
// certificate gives a key, or (a kind of key not converted) is skipped
// with a warning.
TEST(KeyimportEcFixtures, CaBundle) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "no " << bundle;
  const std::string ignored = "Ignoring certificate with an unsupported key.\n";
  auto r = run_tool("keyimport", {bundle});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.size(), count(r.err, ignored) * ignored.size()) << r.err;
  EXPECT_EQ(count(r.out, "(10:public-key") + count(r.err, ignored),
            count(read_file_bytes(bundle), "-----BEGIN CERTIFICATE-----"));
}

// ---- Hand-built keys ----

std::string unhex(std::string_view h) {
  der_bytes::bytes b = der_bytes::hex(h);
  return std::string(b.begin(), b.end());
}

const std::string p256_oid = oid(unhex("2a8648ce3d030107"));
const std::string k256_oid = oid(unhex("2b8104000a"));
const std::string ec_alg = seq(oid(unhex("2a8648ce3d0201")) + p256_oid);
const std::string gx = unhex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
const std::string gy = unhex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
const std::string p256_g = "\x04"s + gx + gy;
const std::string p256_n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const std::string one = std::string(31, '\0') + "\x01";
const std::string two = std::string(31, '\0') + "\x02";

// d = 1 on P-256: its public point is G.
const std::string p256_one_sexp =
    "(11:private-key(3:ecc(5:curve10:NIST P-256)(1:q65:" + p256_g + ")(1:d1:\x01)))";

std::string bits(const std::string &octets) { return tlv(0x03, "\0"s + octets); }

// An ECPrivateKey: version, d, and [0] and [1] when given.
std::string sec1(const std::string &d, const std::string &params = p256_oid, const std::string &q = p256_g,
                 const std::string &version = integer(1)) {
  std::string s = version + octets(d);
  if (!params.empty()) s += tlv(0xa0, params);
  if (!q.empty()) s += tlv(0xa1, bits(q));
  return seq(s);
}

std::string p8(const std::string &alg, const std::string &key, const std::string &pub = "") {
  return seq(integer(pub.empty() ? 0 : 1) + alg + octets(key) + (pub.empty() ? "" : tlv(0x81, "\0"s + pub)));
}

std::string spki_of(const std::string &alg, const std::string &q) { return seq(alg + bits(q)); }

// RFC 8032 7.1, test 1, and RFC 7748 6.1 (Alice).
const std::string ed_seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string ed_pub = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string x_priv = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const std::string x_pub = unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const std::string ed_alg = seq(oid("\x2b\x65\x70"s)), x_alg = seq(oid("\x2b\x65\x6e"s));
const std::string ed_pub_sexp = "(10:public-key(3:ecc(5:curve7:Ed25519)(5:flags5:eddsa)(1:q33:\x40" + ed_pub + ")))";
const std::string ed_sexp =
    "(11:private-key(3:ecc(5:curve7:Ed25519)(5:flags5:eddsa)(1:q33:\x40" + ed_pub + ")(1:d32:" + ed_seed + ")))";
const std::string x_sexp = "(11:private-key(3:ecc(5:curve10:Curve25519)(5:flags9:djb-tweak)(1:q33:\x40" + x_pub +
                           ")(1:d32:" + std::string(x_priv.rbegin(), x_priv.rend()) + ")))";

const std::string ec_invalid = "ECPrivateKey: Invalid object.\n";
const std::string p8_invalid = "PrivateKeyInfo: Invalid object.\n";
const std::string spki_invalid = "SubjectPublicKeyInfo: Invalid object.\n";
const std::string sec1_opt = "--private-ec-key", p8_opt = "--private-key-info", spki_opt = "--public-key-info";

TEST(KeyimportEc, Sec1Checks) {
  std::string mismatch = "ECPrivateKey: Private and public key do not match.\n";
  std::string n_plus_1 = p256_n;
  n_plus_1.back()++;
  std::string off_curve = p256_g;
  off_curve.back() ^= 1;
  std::string long_oid = tlv(0x06, std::string(10000, '\x01'));
  run_rows({
      {{sec1_opt}, sec1(one), p256_one_sexp, "", 0, "d = 1, q = G"},
      {{sec1_opt}, sec1("\x01"), p256_one_sexp, "", 0, "d shorter than the order"},
      {{sec1_opt}, sec1(one, p256_oid, ""), p256_one_sexp, "", 0, "q derived"},
      {{sec1_opt}, sec1(one, p256_oid, "\x03"s + gx), p256_one_sexp, "", 0, "compressed q"},
      {{sec1_opt}, sec1("\0"s + one), "", ec_invalid, 1, "d longer than the order"},
      {{sec1_opt}, sec1(std::string(32, '\0'), p256_oid, ""), "", ec_invalid, 1, "d = 0"},
      {{sec1_opt}, sec1(p256_n, p256_oid, ""), "", ec_invalid, 1, "d = n"},
      {{sec1_opt}, sec1(n_plus_1, p256_oid, ""), "", ec_invalid, 1, "d = n + 1"},
      {{sec1_opt}, sec1(std::string(32, '\xff'), p256_oid, ""), "", ec_invalid, 1, "d = 2^256 - 1"},
      {{sec1_opt}, sec1(two), "", mismatch, 1, "q of another key"},
      {{sec1_opt}, sec1(one, p256_oid, off_curve), "", ec_invalid, 1, "q off the curve"},
      {{sec1_opt}, sec1(one, p256_oid, p256_g.substr(0, 64)), "", ec_invalid, 1, "q a byte short"},
      {{sec1_opt}, sec1(one, p256_oid, "\x00"s), "", ec_invalid, 1, "q the point at infinity"},
      {{sec1_opt}, sec1(one, p256_oid, "\x06"s + p256_g.substr(1)), "", ec_invalid, 1, "q hybrid"},
      {{sec1_opt}, sec1(one, p256_oid, "\x02"s + std::string(31, '\0') + "\x01"), "", ec_invalid, 1,
       "compressed x with no square root"},
      {{sec1_opt}, sec1(one, p256_oid, "\x02"s + gx), "", mismatch, 1, "compressed, the other y"},
      {{sec1_opt}, sec1(one, ""), "", ec_invalid, 1, "no curve"},
      {{sec1_opt}, sec1(one, p256_oid, p256_g, integer(0)), "", ec_invalid, 1, "version 0"},
      {{sec1_opt}, sec1(one) + "\0"s, "", ec_invalid, 1, "a trailing byte"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0xa0, p256_oid + p256_oid)), "", ec_invalid, 1,
       "two curves in [0]"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0xa1, tlv(0x03, "\x01"s + p256_g))), "", ec_invalid, 1,
       "unused bits in [1]"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0xa1, bits(p256_g)) + tlv(0xa0, p256_oid)), "", ec_invalid,
       1, "[1] before [0]"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0x80, p256_oid.substr(2))), "", ec_invalid, 1,
       "[0] not constructed"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0x60, p256_oid)), "", ec_invalid, 1, "[0] of another class"},
      {{sec1_opt}, seq(integer(1) + octets(one) + tlv(0xa0, p256_oid) + tlv(0x81, "\0"s + p256_g)), "", ec_invalid,
       1, "[1] IMPLICIT"},
      {{sec1_opt}, sec1(""), "", ec_invalid, 1, "an empty privateKey"},
      {{sec1_opt}, sec1(one, oid(unhex("2b81040021"))), "", "ECPrivateKey: Unsupported elliptic curve.\n", 1,
       "P-224"},
      {{sec1_opt}, sec1(one, seq(integer(1))), "", "ECPrivateKey: Unsupported elliptic curve.\n", 1,
       "specifiedCurve"},
      {{sec1_opt}, sec1(one, long_oid), "", "ECPrivateKey: Unsupported elliptic curve.\n", 1,
       "a curve OID of 10,000 arcs"},
      {{sec1_opt}, "\x30\x84\x80\x00\x00\x00\x02\x01\x01"s, "", ec_invalid, 1, "a SEQUENCE of 2^31 bytes"},
      {{sec1_opt}, seq(integer(1) + "\x04\x84\x80\x00\x00\x00"s + one), "", ec_invalid, 1,
       "an OCTET STRING of 2^31 bytes"},
      {{sec1_opt}, "", "", ec_invalid, 1, "empty input"},
      {{}, key("unsupported-p224.sec1.pem") + key("ec-p256.sec1.pem"), "",
       "ECPrivateKey: Unsupported elliptic curve.\n", 1, "an unsupported curve ends the input"},
      {{}, key("unsupported-explicit.sec1.pem"), "", "ECPrivateKey: Unsupported elliptic curve.\n", 1,
       "explicit parameters (openssl)"},
  });
}

TEST(KeyimportEc, PrivateKeyInfoChecks) {
  std::string mismatch = "PrivateKeyInfo: Private and public key do not match.\n";
  std::string unsupported = "PrivateKeyInfo: Unsupported elliptic curve.\n";
  std::string x_sexp_pub = "(10:public-key(3:ecc(5:curve10:Curve25519)(5:flags9:djb-tweak)(1:q33:\x40" + x_pub + ")))";
  run_rows({
      {{p8_opt}, p8(ec_alg, sec1(one, "")), p256_one_sexp, "", 0, "curve named by the algorithm only"},
      {{p8_opt}, p8(ec_alg, sec1(one)), p256_one_sexp, "", 0, "named in both"},
      {{p8_opt}, p8(ec_alg, sec1(one, ""), p256_g), p256_one_sexp, "", 0, "version 1 with the public key"},
      {{p8_opt}, p8(ec_alg, sec1(one, ""), "\x04"s + gx + gy), p256_one_sexp, "", 0, "both public keys"},
      {{p8_opt}, p8(ec_alg, sec1(one, k256_oid, "")), "", p8_invalid, 1, "the two curves differ"},
      {{p8_opt}, p8(ec_alg, sec1(one, ""), "\x03"s + gx), p256_one_sexp, "", 0, "[1] compressed"},
      {{p8_opt}, p8(ec_alg, sec1(one, ""), "\x02"s + gx), "", mismatch, 1, "[1] of another key"},
      {{p8_opt}, p8(seq(oid(unhex("2a8648ce3d0201"))), sec1(one)), "", p8_invalid, 1, "no parameters"},
      {{p8_opt}, p8(seq(oid(unhex("2a8648ce3d0201")) + p256_oid + null_der), sec1(one)), "", p8_invalid, 1,
       "an element after the curve"},
      {{p8_opt}, p8(seq(oid(unhex("2a8648ce3d0201")) + null_der), sec1(one, "")), "", unsupported, 1,
       "implicitCurve"},
      {{p8_opt}, p8(ec_alg, octets(one)), "", p8_invalid, 1, "no ECPrivateKey inside"},
      {{p8_opt}, p8(ed_alg, octets(ed_seed)), ed_sexp, "", 0, "Ed25519 (RFC 8032 test 1)"},
      {{p8_opt}, p8(ed_alg, octets(ed_seed), ed_pub), ed_sexp, "", 0, "Ed25519, version 1"},
      {{p8_opt, "--public"}, p8(ed_alg, octets(ed_seed)), ed_pub_sexp, "", 0, "Ed25519 --public"},
      {{p8_opt}, p8(ed_alg, octets(x_priv), ed_pub), "", mismatch, 1, "Ed25519, another public key"},
      {{p8_opt}, p8(ed_alg, octets(ed_seed), ed_pub.substr(1)), "", p8_invalid, 1, "Ed25519, [1] short"},
      {{p8_opt}, p8(seq(oid("\x2b\x65\x70"s) + null_der), octets(ed_seed)), "", p8_invalid, 1,
       "Ed25519 with parameters"},
      {{p8_opt}, p8(ed_alg, octets(ed_seed.substr(1))), "", p8_invalid, 1, "a 31-octet seed"},
      {{p8_opt}, p8(ed_alg, ed_seed), "", p8_invalid, 1, "seed not in an OCTET STRING"},
      {{p8_opt}, p8(x_alg, octets(x_priv)), x_sexp, "", 0, "X25519 (RFC 7748 6.1)"},
      {{p8_opt, "--public"}, p8(x_alg, octets(x_priv), x_pub), x_sexp_pub, "", 0, "X25519, version 1, --public"},
      {{}, key("unsupported-p224.p8.pem"), "", unsupported, 1, "P-224"},
      {{}, key("unsupported-ED448.p8.pem"), "", unsupported, 1, "Ed448"},
      {{}, key("unsupported-X448.p8.pem"), "", unsupported, 1, "X448"},
  });
}

// d = 2 on P-256: its public point is 2G, the same from the ECPrivateKey
// alone and from keys that carry it.
TEST(KeyimportEc, DerivedPointIsStoredPoint) {
  auto derived = run_tool("keyimport", {p8_opt, "--public"}, p8(ec_alg, sec1(two, "", "")));
  ASSERT_EQ(derived.status, 0);
  std::string q = derived.out.substr(derived.out.find("(1:q65:") + 7, 65);
  auto r = run_tool("keyimport", {sec1_opt}, sec1(two, p256_oid, q));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "(11:private-key(3:ecc(5:curve10:NIST P-256)(1:q65:" + q + ")(1:d1:\x02)))");
  EXPECT_EQ(run_tool("keyimport", {spki_opt}, spki_of(ec_alg, q)).out, derived.out);
}

// Ed25519 seeds and X25519 keys are octet strings: zero octets in front
// stay, in the X25519 key's reversed order too.
TEST(KeyimportEc, Curve25519PrivateOctetsKeepTheirLength) {
  const std::string seed = std::string(31, '\0') + "\x01";
  auto ed = run_tool("keyimport", {p8_opt}, p8(ed_alg, octets(seed)));
  EXPECT_EQ(ed.status, 0);
  EXPECT_NE(ed.out.find("(1:d32:" + seed + ")"), std::string::npos);
  auto x = run_tool("keyimport", {p8_opt}, p8(x_alg, octets(std::string(seed.rbegin(), seed.rend()))));
  EXPECT_EQ(x.status, 0);
  EXPECT_NE(x.out.find("(1:d32:" + seed + ")"), std::string::npos);
}

TEST(KeyimportEc, PublicKeyChecks) {
  std::string unsupported = "SubjectPublicKeyInfo: Unsupported elliptic curve.\n";
  std::string p256_pub = "(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q65:" + p256_g + ")))";
  std::string not_canonical = "\xed"s + std::string(30, '\xff') + "\x7f";
  run_rows({
      {{spki_opt}, spki_of(ec_alg, p256_g), p256_pub, "", 0, "G"},
      {{spki_opt}, spki_of(ec_alg, "\x03"s + gx), p256_pub, "", 0, "G compressed"},
      {{spki_opt}, spki_of(ec_alg, "\x02"s + std::string(31, '\0') + "\x01"), "", spki_invalid, 1,
       "compressed x with no square root"},
      {{spki_opt}, spki_of(ec_alg, p256_g + "\0"s), "", spki_invalid, 1, "a byte too many"},
      {{spki_opt}, seq(ec_alg + tlv(0x03, "\x01"s + p256_g)), "", spki_invalid, 1, "unused bits"},
      {{spki_opt}, seq(ec_alg + bits(p256_g) + null_der), "", spki_invalid, 1, "an element after the key"},
      {{spki_opt}, spki_of(seq(oid(unhex("2a8648ce3d0201"))), p256_g), "", spki_invalid, 1, "no curve"},
      {{spki_opt}, spki_of(ed_alg, ed_pub), ed_pub_sexp, "", 0, "Ed25519"},
      {{spki_opt}, spki_of(ed_alg, not_canonical), "", spki_invalid, 1, "Ed25519, y = p"},
      {{spki_opt}, spki_of(x_alg, not_canonical), "", spki_invalid, 1, "X25519, u = p"},
      {{spki_opt}, spki_of(x_alg, x_pub.substr(1)), "", spki_invalid, 1, "X25519, 31 octets"},
      {{}, key("unsupported-p224.spki.pem"), "", unsupported, 1, "P-224"},
      {{}, key("unsupported-explicit.spki.pem"), "", unsupported, 1, "explicit parameters"},
      {{}, key("unsupported-ED448.spki.pem"), "", unsupported, 1, "Ed448"},
      {{}, key("unsupported-X448.spki.pem") + key("ec-p256.spki.pem"), "", unsupported, 1,
       "X448 ends the input"},
      {{}, key("unsupported-p224.crt.pem") + key("ec-p256.crt.pem"), key("ec-p256.pub.sexp"),
       "Ignoring certificate with an unsupported key.\n", 0, "a PEM certificate of P-224 is skipped"},
      {{}, pem_of_der("CERTIFICATE", "\x30\x03\x02\x01"s), "", "Certificate: Invalid object.\n", 1,
       "a damaged certificate still fails"},
  });
}

// An unencrypted "openssh-key-v1" file of one key.
std::string openssh_pem(const std::string &blob, const std::string &private_fields) {
  std::string section = u32(7) + u32(7) + private_fields + sstr("comment");
  for (char k = 1; section.size() % 8; k++) section += k;
  return pem("OPENSSH PRIVATE KEY", b64("openssh-key-v1\0"s + sstr("none") + sstr("none") + sstr("") + u32(1) +
                                        sstr(blob) + sstr(section)) +
                                        "\n");
}

TEST(KeyimportEc, SshChecks) {
  const std::string ed_blob = sstr("ssh-ed25519") + sstr(ed_pub);
  const std::string ec_blob = sstr("ecdsa-sha2-nistp256") + sstr("nistp256") + sstr(p256_g);
  const std::string invalid = "SSH public key: Invalid object.\n";
  const std::string openssh_invalid = "OpenSSH private key: Invalid object.\n";
  const std::string mismatch = "OpenSSH private key: Private and public key do not match.\n";
  std::string p256_pub = "(10:public-key(3:ecc(5:curve10:NIST P-256)(1:q65:" + p256_g + ")))";
  std::string other_seed = ed_seed;
  other_seed[0] ^= 1;
  run_rows({
      {{}, "ssh-ed25519 " + b64(ed_blob) + " me\n", ed_pub_sexp, "", 0, "Ed25519 line"},
      {{}, "ecdsa-sha2-nistp256 " + b64(ec_blob) + "\n", p256_pub, "", 0, "ECDSA line"},
      {{}, "ssh-ed25519 " + b64(sstr("ssh-ed25519") + sstr(ed_pub.substr(1))) + "\n", "", invalid, 1,
       "Ed25519, 31 octets"},
      {{}, "ecdsa-sha2-nistp256 " + b64(sstr("ecdsa-sha2-nistp256") + sstr("nistp384") + sstr(p256_g)) + "\n", "",
       invalid, 1, "curve name of another type"},
      {{}, "ecdsa-sha2-nistp256 " + b64(ec_blob + sstr("")) + "\n", "", invalid, 1, "a field too many"},
      {{}, "ecdsa-sha2-nistp224 " + b64(sstr("ecdsa-sha2-nistp224")) + "\n", "",
       "Ignoring unsupported SSH key type `ecdsa-sha2-nistp224'.\n", 0, "a curve not read"},
      {{}, openssh_pem(ed_blob, sstr("ssh-ed25519") + sstr(ed_pub) + sstr(ed_seed + ed_pub)), ed_sexp, "", 0,
       "Ed25519 file"},
      {{}, openssh_pem(ed_blob, sstr("ssh-ed25519") + sstr(ed_pub) + sstr(other_seed + ed_pub)), "", mismatch, 1,
       "Ed25519, seed of another key"},
      {{}, openssh_pem(ed_blob, sstr("ssh-ed25519") + sstr(ed_pub) + sstr(ed_seed + other_seed)), "", mismatch, 1,
       "Ed25519, second half not the public key"},
      {{}, openssh_pem(ed_blob, sstr("ssh-ed25519") + sstr(ed_pub) + sstr(ed_seed)), "", openssh_invalid, 1,
       "Ed25519, 32-octet private part"},
      {{}, openssh_pem(sstr("ssh-ed25519") + sstr(ed_pub + "\0"s),
                       sstr("ssh-ed25519") + sstr(ed_pub + "\0"s) + sstr(ed_seed + ed_pub)),
       "", openssh_invalid, 1, "Ed25519, a 33-octet public key"},
      {{}, openssh_pem(sstr("ssh-ed25519") + sstr(x_pub), sstr("ssh-ed25519") + sstr(ed_pub) + sstr(ed_seed + ed_pub)),
       "", openssh_invalid, 1, "header of another key"},
      {{}, openssh_pem(ec_blob, ec_blob + sstr("\x01")), p256_one_sexp, "", 0, "ECDSA file"},
      {{}, openssh_pem(ec_blob, ec_blob + sstr("\x02")), "", mismatch, 1, "ECDSA, d of another key"},
      {{}, openssh_pem(ec_blob, ec_blob + sstr("")), "", openssh_invalid, 1, "ECDSA, d = 0"},
      {{}, openssh_pem(ec_blob, ec_blob + sstr("\0\x01"s)), "", openssh_invalid, 1, "ECDSA, d not minimal"},
      {{}, openssh_pem(ec_blob, ec_blob + sstr("\0"s + p256_n)), "", openssh_invalid, 1, "ECDSA, d = n"},
  });
}

TEST(KeyimportEc, ParametersHoldNoKey) {
  std::string params = key("ec-p256.ecparam.pem");
  params = params.substr(0, params.find("-----BEGIN EC PRIVATE KEY"));
  std::string file = scratch_path("keyimport-ec-params");
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(params.c_str(), f);
  fclose(f);
  run_rows({
      {{file}, "", "", "No key found in `" + file + "'.\n", 1, "a file of parameters only"},
      {{}, params + params, "", "", 0, "standard input of parameters only"},
  });
  unlink(file.c_str());
}

// ---- Every fixture cut at every byte, in-process ----

// The blob of an SSH public key line.
std::string line_blob(const std::string &line) {
  size_t start = line.find(' ') + 1;
  return pem_body("x\n" + line.substr(start, line.find(' ', start) - start) + "-----END");
}

// Standard error sent to /dev/null while it lives.
struct quiet_stderr {
  int saved = dup(2);
  quiet_stderr() {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~quiet_stderr() {
    dup2(saved, 2);
    close(saved);
  }
};

TEST(KeyimportEc, EveryFixtureCutAtEveryByte) {
  struct cut {
    object_type type;
    std::string whole;
  };
  std::vector<cut> cuts;
  for (const char *n : weierstrass_names) {
    std::string name = n;
    for (auto [suffix, type] : {std::pair{".sec1.der", EC_PRIVATE_KEY}, {".p8.der", PKCS8_PRIVATE_KEY},
                                {".spki.der", GENERAL_PUBLIC_KEY}, {".spki-compressed.der", GENERAL_PUBLIC_KEY},
                                {".crt.der", CERTIFICATE}, {".csr.der", CERTIFICATE_REQUEST}})
      cuts.push_back({type, key(name + suffix)});
  }
  for (const char *n : curve25519_names) {
    cuts.push_back({PKCS8_PRIVATE_KEY, key(std::string(n) + ".p8.der")});
    cuts.push_back({GENERAL_PUBLIC_KEY, key(std::string(n) + ".spki.der")});
  }
  cuts.push_back({CERTIFICATE, key("ed25519.crt.der")});
  for (const char *n : ssh_names) {
    cuts.push_back({OPENSSH_PRIVATE_KEY, pem_body(key(std::string(n) + ".openssh.pem"))});
    cuts.push_back({SSH_PUBLIC_KEY, line_blob(key(std::string(n) + ".ssh.pub"))});
  }
  FILE *sink = fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  kestrin_buffer buffer;
  kestrin_buffer_init_realloc(&buffer, &buffer, key_buffer_realloc);
  passphrase pass;
  passphrase_init(&pass);
  key_output o{&buffer, sink, false, {&pass, &default_kdf_limits, "cut"}, false, false};
  {
    quiet_stderr quiet;
    for (const auto &c : cuts) {
      // The whole key converts; each of its prefixes is refused.
      for (size_t n = 0; n <= c.whole.size(); n++) {
        std::vector<uint8_t> part(c.whole.begin(), c.whole.begin() + static_cast<ptrdiff_t>(n));
        int res = convert_type(o, c.type, part.size(), part.data());
        if (res != (n == c.whole.size() ? 1 : 0)) ADD_FAILURE() << "type " << c.type << ", cut at " << n << ": " << res;
      }
    }
  }
  kestrin_buffer_clear(&buffer);
  passphrase_wipe(&pass);
  fclose(sink);
}

}  // namespace
