// keyimport end to end, its conversion of DER keys (convert): every fixture
// key in every form, PKCS #8, certificate envelopes and their messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base64.h"
#include "run_tool.h"
#include "test_keyimport_support.h"

namespace {

// Every fixture key in every form, against the S-expressions written from
// openssl's text dump of the key.
TEST(KeyimportFixtures, EveryFormOfEveryKey) {
  struct form {
    const char *suffix;
    const char *option;  // the kind option for the .der and .b64 files
    const char *expected;
  };
  const form rsa_forms[] = {{"priv", "--private-rsa-key", "priv"},
                            {"rsapub", "--public-rsa-key", "pub"},
                            {"spki", "--public-key-info", "pub"}};
  const form dsa_forms[] = {{"priv", "--private-dsa-key", "priv"},
                            {"spki", "--public-key-info", "pub"}};
  auto check = [](const std::string &name, const form &f) {
    std::string base = name + "." + f.suffix;
    std::string expected = key(name + "." + f.expected + ".sexp");
    const std::vector<std::vector<std::string>> runs = {
        {key_path(base + ".pem")},
        {f.option, key_path(base + ".der")},
        {"-b", f.option, key_path(base + ".b64")},
    };
    for (const auto &args : runs) {
      SCOPED_TRACE(base + " " + args[0]);
      auto r = run_tool("keyimport", args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == expected);
    }
  };
  for (const char *n : rsa_names)
    for (const auto &f : rsa_forms) check(n, f);
  for (const char *n : dsa_names)
    for (const auto &f : dsa_forms) check(n, f);
}

const std::string oid_rsa = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"s);

const std::string oid_dsa = tlv(0x06, "\x2a\x86\x48\xce\x38\x04\x01"s);

const std::string rsa_pub_der = key("rsa1024-e3.rsapub.der");

std::string spki(const std::string &algorithm, const std::string &key_der) {
  return seq(seq(algorithm) + tlv(0x03, "\0"s + key_der));
}

TEST(KeyimportMessages, ConversionFailures) {
  const std::string invalid = "SubjectPublicKeyInfo: Invalid object.\n";
  const std::string bad_rsa = "SubjectPublicKeyInfo: Invalid RSA key.\n";
  const std::string bad_dsa = "SubjectPublicKeyInfo: Invalid DSA key.\n";
  const std::string unsupported = "SubjectPublicKeyInfo: Unsupported algorithm.\n";
  std::string dsa_spki = key("dsa1024-160.spki.der");
  std::string pki = "--public-key-info";
  run_rows({
      {{}, pem("RSA PRIVATE KEY", pub_body), "", "Invalid PKCS#1 private key.\n", 1,
       "public key under the private marker"},
      {{}, pem("RSA PUBLIC KEY", priv_body), "", "Invalid PKCS#1 public key.\n", 1,
       "private key under the public marker"},
      {{}, pem("DSA PRIVATE KEY", priv_body), "", "Invalid OpenSSL private key.\n", 1,
       "RSA key under the DSA marker"},
      {{pki}, spki(oid_rsa + null_der, rsa_pub_der), pub_sexp, "", 0, "hand-built SPKI"},
      {{pki}, spki(oid_rsa + null_der, rsa_pub_der) + "\0"s, "", invalid, 1, "trailing byte"},
      {{pki}, seq(seq(oid_rsa + null_der)), "", invalid, 1, "no bit string"},
      {{pki}, seq(seq(oid_rsa + null_der) + tlv(0x04, rsa_pub_der)), "", invalid, 1,
       "OCTET STRING for the key"},
      {{pki}, seq(seq(null_der + oid_rsa) + tlv(0x03, "\0"s + rsa_pub_der)), "", invalid, 1,
       "algorithm identifier without an OID first"},
      {{pki}, seq(tlv(0x03, "\0"s + rsa_pub_der) + seq(oid_rsa + null_der)), "", invalid, 1,
       "elements swapped"},
      {{pki}, seq(seq(oid_rsa + null_der) + tlv(0x03, "\x01"s + rsa_pub_der)), "", invalid, 1,
       "bit string with unused bits"},
      {{pki}, seq(seq(oid_rsa + null_der) + tlv(0x03, "\0"s + rsa_pub_der) + null_der), "", invalid, 1,
       "element after the bit string"},
      {{pki}, spki(oid_rsa, rsa_pub_der), "", bad_rsa, 1, "RSA parameters absent"},
      {{pki}, spki(oid_rsa + null_der + null_der, rsa_pub_der), "", bad_rsa, 1,
       "NULL followed by another element"},
      {{pki}, spki(oid_rsa + tlv(0x05, "\0"s), rsa_pub_der), "", bad_rsa, 1, "NULL with content"},
      {{pki}, spki(oid_rsa + null_der, rsa_pub_der + null_der), "", bad_rsa, 1,
       "bytes after the RSAPublicKey"},
      {{pki}, spki(oid_rsa + null_der, tlv(0x02, "\x05"s)), "", bad_rsa, 1, "INTEGER for the key"},
      {{pki}, spki(oid_dsa, tlv(0x02, "\x05"s)), "", bad_dsa, 1, "DSA parameters absent"},
      {{pki}, spki(oid_dsa + seq(tlv(0x02, "\x17"s) + tlv(0x02, "\x0b"s)), tlv(0x02, "\x05"s)), "",
       bad_dsa, 1, "DSA parameters without g"},
      {{pki}, spki(oid_dsa + seq(tlv(0x02, "\x17"s) + tlv(0x02, "\x0b"s) + tlv(0x02, "\x04"s)),
                   rsa_pub_der),
       "", bad_dsa, 1, "SEQUENCE for y"},
      {{pki}, spki(tlv(0x06, "\x2a\x03"s), "not DER at all"), "", unsupported, 1,
       "unknown OID, bit string not DER"},
      {{}, key("other-rsapss.spki.pem"), "", unsupported, 1, "RSA-PSS key"},
      {{}, pem_of_der("PUBLIC KEY", spki(oid_rsa + null_der, rsa_pub_der)) + key("other-rsapss.spki.pem") +
               pem("RSA PUBLIC KEY", pub_body),
       pub_sexp, unsupported, 1, "unsupported algorithm ends the input"},
  });
  run_rows({{{pki}, dsa_spki, key("dsa1024-160.pub.sexp"), "", 0, "DSA fixture"}});
}

// PrivateKeyInfo ("PRIVATE KEY", --private-key-info): every fixture key
// gives the same bytes as from its traditional form.
TEST(KeyimportPkcs8, SameBytesAsTheTraditionalForm) {
  std::vector<std::string> names(std::begin(rsa_names), std::end(rsa_names));
  names.insert(names.end(), std::begin(dsa_names), std::end(dsa_names));
  for (const auto &name : names) {
    SCOPED_TRACE(name);
    auto traditional = run_tool("keyimport", {key_path(name + ".priv.pem")});
    ASSERT_EQ(traditional.status, 0);
    EXPECT_TRUE(traditional.out == key(name + ".priv.sexp"));
    const std::vector<std::vector<std::string>> runs = {
        {key_path(name + ".p8.pem")},
        {"--private-key-info", key_path(name + ".p8.der")},
        {"-b", "--private-key-info", key_path(name + ".p8.b64")},
    };
    for (const auto &args : runs) {
      auto r = run_tool("keyimport", args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == traditional.out) << args[0];
    }
  }
}

TEST(KeyimportPkcs8, Messages) {
  const std::string invalid = "PrivateKeyInfo: Invalid object.\n";
  const std::string bad_rsa = "PrivateKeyInfo: Invalid RSA key.\n";
  const std::string bad_dsa = "PrivateKeyInfo: Invalid DSA key.\n";
  const std::string unsupported = "PrivateKeyInfo: Unsupported algorithm.\n";
  const std::string pki = "--private-key-info";
  const std::string rsa_priv = key("rsa1024-e3.priv.der");
  const std::string v0 = tlv(0x02, "\0"s), v1 = tlv(0x02, "\x01"s);
  const std::string rsa_alg = seq(oid_rsa + null_der);
  auto info = [](const std::string &version, const std::string &alg, const std::string &key_der,
                 const std::string &rest = "") {
    return seq(version + alg + tlv(0x04, key_der) + rest);
  };
  const std::string attributes = tlv(0xa0, tlv(0x30, oid_rsa + tlv(0x31, null_der)));
  const std::string public_key = tlv(0x81, "\0"s + rsa_pub_der);
  // Small DSA numbers: p 23, q 11, g 4, x 3 give y 4^3 mod 23 = 18.
  auto int1 = [](unsigned char v) { return tlv(0x02, std::string(1, static_cast<char>(v))); };
  auto dsa_alg = [&](const std::string &params) { return seq(oid_dsa + params); };
  const std::string params = seq(int1(23) + int1(11) + int1(4));
  const std::string dsa_small =
      "(11:private-key(3:dsa(1:p1:\x17)(1:q1:\x0b)(1:g1:\x04)(1:y1:\x12)(1:x1:\x03)))"s;
  run_rows({
      {{pki}, info(v0, rsa_alg, rsa_priv), priv_sexp, "", 0, "hand-built, version 0"},
      {{pki}, info(v0, rsa_alg, rsa_priv, attributes), priv_sexp, "", 0, "attributes ignored"},
      {{pki}, info(v1, rsa_alg, rsa_priv, attributes + public_key), priv_sexp, "", 0,
       "version 1 with a public key"},
      {{pki}, info(v1, rsa_alg, rsa_priv, public_key), priv_sexp, "", 0, "version 1, public key only"},
      {{pki}, info(v0, rsa_alg, rsa_priv, public_key), "", invalid, 1, "public key in version 0"},
      {{pki}, info(v1, rsa_alg, rsa_priv, public_key + attributes), "", invalid, 1,
       "attributes after the public key"},
      {{pki}, info(v0, rsa_alg, rsa_priv, null_der), "", invalid, 1, "extra element"},
      {{pki}, info(tlv(0x02, "\x02"s), rsa_alg, rsa_priv), "", invalid, 1, "version 2"},
      {{pki}, info(tlv(0x02, "\0\0"s), rsa_alg, rsa_priv), "", invalid, 1, "non-minimal version"},
      {{pki}, info(v0, rsa_alg, rsa_priv) + "\0"s, "", invalid, 1, "trailing byte"},
      {{pki}, seq(v0 + rsa_alg), "", invalid, 1, "no private key"},
      {{pki}, seq(v0 + rsa_alg + tlv(0x03, "\0"s + rsa_priv)), "", invalid, 1, "BIT STRING for the key"},
      {{pki}, seq(rsa_alg + tlv(0x04, rsa_priv)), "", invalid, 1, "no version"},
      {{pki}, "", "", invalid, 1, "empty input"},
      {{pki}, info(v0, seq(tlv(0x06, "\x2a\x03"s)), "not DER"), "", unsupported, 1, "unknown OID"},
      {{pki}, info(v0, seq(oid_rsa), rsa_priv), "", bad_rsa, 1, "RSA parameters absent"},
      {{pki}, info(v0, seq(oid_rsa + null_der + null_der), rsa_priv), "", bad_rsa, 1,
       "NULL followed by another element"},
      {{pki}, info(v0, rsa_alg, rsa_priv + "\0"s), "", bad_rsa, 1, "byte after the RSAPrivateKey"},
      {{pki}, info(v0, rsa_alg, rsa_pub_der), "", bad_rsa, 1, "RSAPublicKey inside"},
      {{pki}, info(v0, dsa_alg(params), int1(3)), dsa_small, "", 0, "DSA, y computed"},
      {{pki}, info(v0, dsa_alg(""), int1(3)), "", bad_dsa, 1, "DSA parameters absent"},
      {{pki}, info(v0, dsa_alg(seq(int1(23) + int1(11))), int1(3)), "", bad_dsa, 1, "g missing"},
      {{pki}, info(v0, dsa_alg(params), int1(11)), "", bad_dsa, 1, "x not below q"},
      {{pki}, info(v0, dsa_alg(params), int1(0)), "", bad_dsa, 1, "x zero"},
      {{pki}, info(v0, dsa_alg(params), int1(3) + null_der), "", bad_dsa, 1, "element after x"},
      {{pki}, info(v0, dsa_alg(params), seq(int1(3))), "", bad_dsa, 1, "x inside a SEQUENCE"},
      {{pki}, info(v0, dsa_alg(seq(int1(23) + int1(11) + int1(1))), int1(3)), "", bad_dsa, 1, "g of 1"},
      {{pki}, info(v0, dsa_alg(seq(int1(23) + int1(29) + int1(4))), int1(3)), "", bad_dsa, 1,
       "q above p"},
      {{}, pem_of_der("PRIVATE KEY", info(v0, rsa_alg, rsa_priv)) + pem("RSA PUBLIC KEY", pub_body),
       priv_sexp + pub_sexp, "", 0, "PEM marker \"PRIVATE KEY\""},
      {{"--public-key-info", "--private-key-info"}, info(v0, rsa_alg, rsa_priv), priv_sexp, "", 0,
       "the last kind counts"},
  });
}

// The forms of each OpenSSH key (ssh-keygen) and of each certified key
// (openssl req) against its PEM forms: private forms give the bytes of the
// traditional PEM key, public forms (and --public on any private form)
// those of the public PEM key.
TEST(KeyimportForms, EveryFormSameAsPem) {
  auto out_of = [](const std::vector<std::string> &args) {
    auto r = run_tool("keyimport", args);
    EXPECT_EQ(r.err, "") << args.back();
    EXPECT_EQ(r.status, 0) << args.back();
    return r.out;
  };
  struct named {
    std::string name;
    std::vector<std::vector<std::string>> private_forms, public_forms;
  };
  std::vector<named> keys;
  for (const char *n : {"rsa2048-ssh", "rsa3072-ssh", "dsa1024-ssh"}) {
    std::string b = key_path(n);
    keys.push_back({n,
                    {{b + ".openssh.pem"}},
                    {{b + ".ssh.pub"}, {b + ".rfc4716.pub"}, {"--public", b + ".openssh.pem"},
                     {"--public", b + ".priv.pem"}}});
  }
  std::vector<std::string> all(std::begin(rsa_names), std::end(rsa_names));
  all.insert(all.end(), std::begin(dsa_names), std::end(dsa_names));
  for (const auto &n : all) {
    std::string b = key_path(n);
    keys.push_back({n, {}, {{"--public", b + ".priv.pem"}, {"--public", b + ".p8.pem"}}});
  }
  for (const char *n : {"rsa2048-e65537", "dsa1024-160", "dsa2048-256", "rsa2048-ssh"}) {
    std::string b = key_path(n);
    keys.push_back({n,
                    {},
                    {{b + ".crt.pem"},
                     {b + ".x509.pem"},
                     {b + ".trusted.pem"},
                     {b + ".csr.pem"},
                     {b + ".newcsr.pem"},
                     {"--certificate", b + ".crt.der"},
                     {"-b", "--certificate", b + ".crt.b64"},
                     {"--certificate-request", b + ".csr.der"},
                     {"-b", "--certificate-request", b + ".csr.b64"},
                     {"--public", b + ".crt.pem"}}});
  }
  for (const auto &k : keys) {
    SCOPED_TRACE(k.name);
    std::string priv = out_of({key_path(k.name + ".priv.pem")});
    std::string pub = out_of({key_path(k.name + ".spki.pem")});
    EXPECT_TRUE(priv == key(k.name + ".priv.sexp"));
    EXPECT_TRUE(pub == key(k.name + ".pub.sexp"));
    for (const auto &args : k.private_forms) EXPECT_TRUE(out_of(args) == priv) << args.back();
    for (const auto &args : k.public_forms) EXPECT_TRUE(out_of(args) == pub) << args.back();
  }
}

const std::string small_spki = spki(oid_rsa + null_der, rsa_pub_der);

std::string certificate(const std::string &key_info, const std::string &version = tlv(0xa0, tlv(0x02, "\x02")),
                        const std::string &subject = seq("")) {
  std::string alg = seq(tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"s) + null_der);
  std::string tbs = seq(version + tlv(0x02, "\x01") + alg + seq("") + seq(tlv(0x17, "x") + tlv(0x17, "y")) +
                        subject + key_info + tlv(0xa3, seq("")));
  return seq(tbs + alg + tlv(0x03, "\0sig"s));
}

std::string request(const std::string &key_info, const std::string &version = tlv(0x02, "\0"s)) {
  std::string alg = seq(tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"s) + null_der);
  return seq(seq(version + seq("") + key_info + tlv(0xa0, "")) + alg + tlv(0x03, "\0sig"s));
}

TEST(KeyimportCertificates, Envelopes) {
  const std::string cert_invalid = "Certificate: Invalid object.\n";
  const std::string req_invalid = "Certificate request: Invalid object.\n";
  const std::string crt = "--certificate", csr = "--certificate-request";
  std::string cut_spki = small_spki.substr(0, small_spki.size() - 1);
  std::string cert = certificate(small_spki), req = request(small_spki);
  size_t cert_cut = cert.find(small_spki) + small_spki.size() / 2, req_cut = req.find(small_spki) + 20;
  run_rows({
      {{crt}, certificate(small_spki), pub_sexp, "", 0, "hand-built v3 certificate"},
      {{crt}, certificate(small_spki, ""), pub_sexp, "", 0, "v1 certificate, no version"},
      {{crt}, certificate(small_spki) + "\0"s, "", cert_invalid, 1, "trailing byte"},
      {{crt}, certificate(small_spki) + seq(""), "", cert_invalid, 1, "trust data without its marker"},
      {{}, pem_of_der("TRUSTED CERTIFICATE", certificate(small_spki) + seq("")), pub_sexp, "", 0,
       "trust data"},
      {{}, pem_of_der("TRUSTED CERTIFICATE", certificate(small_spki) + seq("") + seq("")), "", cert_invalid, 1,
       "two trust structures"},
      {{crt}, certificate(small_spki, tlv(0xa0, tlv(0x02, "\x02")), set_of("")), "", cert_invalid, 1,
       "a SET for the subject"},
      {{crt}, certificate(set_of(small_spki.substr(2))), "", cert_invalid, 1, "a SET for the key info"},
      {{crt}, cert.substr(0, cert_cut), "", cert_invalid, 1, "cut short inside the key info"},
      {{crt}, certificate(cut_spki), "", "SubjectPublicKeyInfo: Invalid RSA key.\n", 1,
       "key info a byte short inside the certificate"},
      {{crt}, certificate(small_spki, tlv(0x02, "\x02")), "", cert_invalid, 1, "version not [0]"},
      {{crt}, seq(""), "", cert_invalid, 1, "empty SEQUENCE"},
      {{crt}, "", "", cert_invalid, 1, "empty input"},
      {{crt}, certificate(spki(oid_rsa, rsa_pub_der)), "", "SubjectPublicKeyInfo: Invalid RSA key.\n", 1,
       "broken key inside"},
      {{}, key("unsupported-rsapss.crt.pem") + pem("RSA PUBLIC KEY", pub_body), pub_sexp,
       "Ignoring certificate with an unsupported key.\n", 0, "RSA-PSS key skipped"},
      {{crt, key_path("unsupported-rsapss.crt.der")}, "", "", "SubjectPublicKeyInfo: Unsupported algorithm.\n", 1,
       "RSA-PSS key, one DER certificate"},
      {{csr}, request(small_spki), pub_sexp, "", 0, "hand-built request"},
      {{csr}, request(small_spki) + "\0"s, "", req_invalid, 1, "trailing byte"},
      {{csr}, request(small_spki, tlv(0x04, "\0"s)), "", req_invalid, 1, "OCTET STRING for the version"},
      {{csr}, req.substr(0, req_cut), "", req_invalid, 1, "cut short inside the key info"},
      {{csr}, certificate(small_spki), "", req_invalid, 1, "a certificate"},
      {{}, key("unsupported-p224.csr.pem"), "", "Ignoring certificate with an unsupported key.\n", 0,
       "P-224 request skipped"},
      {{csr, key_path("unsupported-p224.csr.der")}, "", "", "SubjectPublicKeyInfo: Unsupported elliptic curve.\n", 1,
       "P-224 key, one DER request"},
  });
}

}  // namespace
