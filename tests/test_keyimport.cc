// keyimport end to end: fixture keys in every form, PEM framing, options,
// several inputs, and every message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base64.h"
#include "run_tool.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYIMPORT_TEST_ASAN 1
#endif
#endif

namespace {

using namespace std::string_literals;

std::string key(const std::string &name) { return read_file_bytes(test_data("keys/" + name)); }
std::string key_path(const std::string &name) { return test_data("keys/" + name); }

const char *const rsa_names[] = {"rsa1024-e3",     "rsa1024-e65537", "rsa2048-e3",
                                 "rsa2048-e65537", "rsa4096-e3",     "rsa4096-e65537"};
const char *const dsa_names[] = {"dsa1024-160", "dsa2048-256"};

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

// A small key for the framing cases: its PEM body and its S-expression.
const std::string pub_body = key("rsa1024-e3.rsapub.b64");
const std::string pub_sexp = key("rsa1024-e3.pub.sexp");
const std::string priv_body = key("rsa1024-e3.priv.b64");
const std::string priv_sexp = key("rsa1024-e3.priv.sexp");

std::string pem(const std::string &marker, const std::string &body) {
  return "-----BEGIN " + marker + "-----\n" + body + "-----END " + marker + "-----\n";
}

// Standard error is not compared for this row (the option parser's own
// messages).
const char *const any_error = "\x01";

struct tool_row {
  std::vector<std::string> args;
  std::string in;
  std::string out;
  std::string err;
  int status;
  const char *what;
};

void run_rows(const std::vector<tool_row> &rows) {
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto res = run_tool("keyimport", r.args, r.in);
    EXPECT_TRUE(res.out == r.out) << "out: " << res.out.size() << " bytes";
    if (r.err != any_error)
      EXPECT_EQ(res.err, r.err);
    else
      EXPECT_NE(res.err, "");
    EXPECT_EQ(res.status, r.status);
  }
}

TEST(KeyimportPem, Framing) {
  const std::string begin = "-----BEGIN RSA PUBLIC KEY-----";
  const std::string end = "-----END RSA PUBLIC KEY-----";
  const std::string cut_short = "PEM object cut short: no END line.\n";
  run_rows({
      {{}, "", "", "", 0, "empty input"},
      {{}, "just some text\nand more\n", "", "", 0, "no BEGIN line"},
      {{}, "text before\n" + pem("RSA PUBLIC KEY", pub_body) + "text after\n", pub_sexp, "", 0,
       "text around an object"},
      {{}, begin + " \t\r\n" + pub_body + end + "\r\n", pub_sexp, "", 0,
       "trailing white space and carriage returns"},
      {{}, begin + "\n" + pub_body + end, pub_sexp, "", 0, "END line without a final line feed"},
      {{}, begin + "\n" + pub_body + end + "  \r", pub_sexp, "", 0,
       "END line with trailing white space and no line feed"},
      {{}, begin + "\n" + pub_body + "-----END rsa public key-----\n", "",
       "PEM END line doesn't match BEGIN.\n", 1, "END marker differs in case"},
      {{}, begin + "\n" + pub_body + "-----END rsa public key-----", "",
       "PEM END line doesn't match BEGIN.\n", 1, "END marker differs in case, no line feed"},
      {{}, " " + pem("RSA PUBLIC KEY", pub_body), "", "", 0, "space before the first dash"},
      {{}, "-----BEGIN -----\n" + pub_body + "-----END -----\n", "", "", 0, "empty marker"},
      {{}, "-----BEGIN RSA PUBLIC KEY------\n" + pub_body + "-----END RSA PUBLIC KEY------\n", "",
       "Ignoring unsupported object type `RSA PUBLIC KEY-'.\n", 0, "six closing dashes"},
      {{}, "-----BEGIN RSA PUBLIC KEY-----", "", "", 0, "BEGIN line without a line feed"},
      {{}, begin + "\n" + pub_body, "", cut_short, 1, "no END line"},
      {{}, begin + "\n" + pub_body + "MIIB", "", cut_short, 1, "unfinished body line at the end"},
      {{}, begin + "\n", "", cut_short, 1, "nothing after the BEGIN line"},
      {{}, begin + "\n-----END-----\n" + pub_body + end + "\n", "", "Invalid base64 date.\n", 1,
       "END without a space is body text"},
      {{}, begin + "\nProc-Type: 4,ENCRYPTED\n\n" + pub_body + end + "\n", "",
       "Invalid base64 date.\n", 1, "header lines are body text"},
      {{}, begin + "\n" + begin + "\n" + pub_body + end + "\n", "", "Invalid base64 date.\n", 1,
       "second BEGIN line inside a body"},
      {{}, pem("RSA PRIVATE KEY", priv_body) + pem("X509 CRL", "AAAA\n") + pem("RSA PUBLIC KEY", pub_body),
       priv_sexp + pub_sexp, "Ignoring unsupported object type `X509 CRL'.\n", 0,
       "two keys around an unknown marker"},
      {{}, pem("RSA PRIVATE KEY", priv_body) + pem("X509 CRL", "Not: base64\n") +
               pem("RSA PUBLIC KEY", pub_body),
       priv_sexp, "Invalid base64 date.\n", 1, "unknown marker with a broken body ends the input"},
      {{}, pem("ENCRYPTED PRIVATE KEY", "AAAA\n"), "",
       "Ignoring unsupported object type `ENCRYPTED PRIVATE KEY'.\n", 0, "encrypted private key"},
      {{}, pem("RSA PUBLIC KEY\0X"s, pub_body), "",
       "Ignoring unsupported object type `RSA PUBLIC KEY'.\n", 0, "zero byte inside a marker"},
      {{"-b"}, pem("RSA PUBLIC KEY", pub_body), pub_sexp, "", 0, "-b alone changes nothing"},
      {{}, std::string(100000, 'x') + "\n" + pem("RSA PUBLIC KEY", pub_body) + std::string(70000, 'y'),
       pub_sexp, "", 0, "lines longer than the stream's buffer"},
      {{}, pem("RSA PUBLIC KEY", "AAA\n"), "", "Invalid base64 date.\n", 1, "body stops inside a group"},
  });
}

TEST(KeyimportOptions, KindsHelpVersionAndOrder) {
  std::string dsa_der = key("dsa1024-160.priv.der");
  std::string dsa_sexp = key("dsa1024-160.priv.sexp");
  std::string priv_der = key("rsa1024-e3.priv.der");
  run_rows({
      {{"--help"}, "", "FIXME: Usage information.\n", "", 0, "help"},
      {{"-V"}, "", "keyimport (kestrin 2.7)\n", "", 0, "short version"},
      {{"--vers"}, "", "keyimport (kestrin 2.7)\n", "", 0, "abbreviated long option"},
      {{"-V", "--bogus"}, "", "keyimport (kestrin 2.7)\n", "", 0, "version before an unknown option"},
      {{"--bogus", "-V"}, "", "", any_error, 1, "unknown option before version"},
      {{"-x"}, "", "", any_error, 1, "unknown short option"},
      {{"--private-rsa-key"}, priv_der, priv_sexp, "", 0, "DER on standard input"},
      {{"--public-rsa-key", "--private-dsa-key"}, dsa_der, dsa_sexp, "", 0, "the last kind counts"},
      {{"--private-rsa-key"}, priv_body, "", "Invalid PKCS#1 private key.\n", 1,
       "base64 text without -b"},
      {{"--private-rsa-key", "-b"}, pem("RSA PRIVATE KEY", priv_body), "", "Invalid base64 date.\n", 1,
       "no PEM framing with a kind"},
      {{"-b", "--public-rsa-key"}, "  " + pub_body + "\n\n", pub_sexp, "", 0,
       "base64 with white space around it"},
      {{"-b", "--public-rsa-key"}, "AB*D", "", "Invalid base64 date.\n", 1, "invalid base64"},
      {{"--public-key-info"}, "", "", "SubjectPublicKeyInfo: Invalid object.\n", 1,
       "empty input for a kind"},
      {{key_path("rsa1024-e3.priv.der"), "--private-rsa-key"}, "", priv_sexp, "", 0,
       "option after the file name"},
  });
}

// DER for the SubjectPublicKeyInfo cases.
std::string tlv(unsigned char tag, const std::string &content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}
std::string seq(const std::string &content) { return tlv(0x30, content); }

const std::string oid_rsa = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"s);
const std::string oid_dsa = tlv(0x06, "\x2a\x86\x48\xce\x38\x04\x01"s);
const std::string rsa_pub_der = key("rsa1024-e3.rsapub.der");
const std::string null_der = "\x05\x00"s;

std::string spki(const std::string &algorithm, const std::string &key_der) {
  return seq(seq(algorithm) + tlv(0x03, "\0"s + key_der));
}

std::string pem_of_der(const std::string &marker, const std::string &der) {
  std::string b64(BASE64_ENCODE_RAW_LENGTH(der.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), der.size(), reinterpret_cast<const uint8_t *>(der.data()));
  return pem(marker, b64 + "\n");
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
      {{}, key("other-ec.spki.pem"), "", unsupported, 1, "elliptic-curve key"},
      {{}, key("other-ed25519.spki.pem"), "", unsupported, 1, "Ed25519 key"},
      {{}, key("other-rsapss.spki.pem"), "", unsupported, 1, "RSA-PSS key"},
      {{}, pem_of_der("PUBLIC KEY", spki(oid_rsa + null_der, rsa_pub_der)) + key("other-ec.spki.pem") +
               pem("RSA PUBLIC KEY", pub_body),
       pub_sexp, unsupported, 1, "unsupported algorithm ends the input"},
  });
  run_rows({{{pki}, dsa_spki, key("dsa1024-160.pub.sexp"), "", 0, "DSA fixture"}});
}

TEST(KeyimportFiles, SeveralInputsInOrder) {
  std::string priv = key_path("rsa1024-e3.priv.pem"), pub = key_path("rsa1024-e3.rsapub.pem");
  std::string broken = key_path("rsa1024-e3.rsapub.der");  // PEM mode finds nothing in DER: fine
  std::string missing = "/nonexistent/key.pem";
  std::string dsa_priv = key_path("dsa1024-160.priv.pem");
  run_rows({
      {{priv, pub}, "", priv_sexp + pub_sexp, "", 0, "two files"},
      {{priv, missing}, "", priv_sexp,
       "Failed to open `/nonexistent/key.pem': No such file or directory.\n", 1,
       "second file missing: the first is written"},
      {{"--private-rsa-key", dsa_priv, missing}, "", "", "Invalid PKCS#1 private key.\n", 1,
       "first file fails: the second is never opened"},
      {{"-"}, "", "", "Failed to open `-': No such file or directory.\n", 1, "\"-\" is a file name"},
      {{broken, pub}, "", pub_sexp, "", 0, "a file without objects"},
      {{"/"}, "", "", "Read failed: Is a directory\n", 1, "read error"},
      {{"--private-rsa-key", key_path("rsa1024-e3.priv.der"), key_path("rsa1024-e3.priv.der")}, "",
       priv_sexp + priv_sexp, "", 0, "a kind and two DER files"},
      {{"-b", "--public-rsa-key", key_path("rsa1024-e3.rsapub.b64"), key_path("rsa1024-e3.rsapub.b64")},
       "", pub_sexp + pub_sexp, "", 0, "a kind and two base64 files"},
  });
}

TEST(KeyimportOutput, FailedWriteIsAFailure) {
  auto r = run_tool("keyimport", {key_path("rsa1024-e3.priv.pem")}, "", "/dev/full");
  EXPECT_EQ(r.err, "Write failed: No space left on device.\n");
  EXPECT_EQ(r.status, 1);
  // Output larger than the stream's buffer fails inside the run.
  std::vector<std::string> args;
  for (int k = 0; k < 8; k++) args.push_back(key_path("rsa4096-e3.priv.pem"));
  r = run_tool("keyimport", args, "", "/dev/full");
  EXPECT_EQ(r.err, "Write failed: No space left on device.\n");
  EXPECT_EQ(r.status, 1);
  r = run_tool("keyimport", {"--version"}, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
}

// Inputs past the 64 MiB bound: a line, a PEM object of short lines, a
// whole input with a kind.
TEST(KeyimportLimits, InputTooLarge) {
  const std::string too_large = "Input too large.\n";
  std::string lines;
  while (lines.size() <= (64u << 20)) lines += std::string(76, 'A') + "\n";
  run_rows({
      {{"/dev/zero"}, "", "", too_large, 1, "one endless line"},
      {{"--private-rsa-key", "/dev/zero"}, "", "", too_large, 1, "endless DER"},
      {{"-b", "--public-key-info", "/dev/zero"}, "", "", too_large, 1, "endless base64"},
      {{}, "-----BEGIN RSA PUBLIC KEY-----\n" + lines, "", too_large, 1, "endless PEM body"},
  });
}

// With too little address space the buffer cannot grow: the message and
// status 1, not an abort.
TEST(KeyimportLimits, MemoryExhausted) {
#if defined(__SANITIZE_ADDRESS__) || KEYIMPORT_TEST_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit";
#else
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{size_t{48} << 20, size_t{48} << 20};
    setrlimit(RLIMIT_AS, &limit);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::string tool = std::string(KESTRIN_BIN_DIR) + "/keyimport";
    execl(tool.c_str(), tool.c_str(), "--private-rsa-key", "/dev/zero", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string message;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(message, "Virtual memory exhausted.\n");
#endif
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
      {{}, key("other-ed25519.p8.pem"), "", unsupported, 1, "Ed25519 key"},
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

// keyimport's output read back by symtrans, in advanced syntax with base64
// strings on unbroken lines.
TEST(KeyimportSymtrans, AdvancedForm) {
  std::string symtrans = std::string(KESTRIN_BIN_DIR) + "/symtrans";
  if (access(symtrans.c_str(), X_OK) != 0) GTEST_SKIP() << "symtrans is not built";
  auto r = run_tool("keyimport", {key_path("rsa1024-e3.rsapub.pem")});
  ASSERT_EQ(r.status, 0);
  auto s = run_tool("symtrans", {"-w", "0"}, r.out);
  ASSERT_EQ(s.status, 0) << s.err;
  std::string n = key("rsa1024-e3.rsapub.der").substr(6, 129);  // n with its leading zero
  std::string b64(BASE64_ENCODE_RAW_LENGTH(n.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), n.size(), reinterpret_cast<const uint8_t *>(n.data()));
  EXPECT_EQ(s.out, "(public-key (rsa-pkcs1 (n |" + b64 + "|)\n" + std::string(23, ' ') + "(e |Aw==|)))\n");
  auto back = run_tool("symtrans", {"-s", "canonical"}, s.out);
  EXPECT_TRUE(back.out == r.out);
}

}  // namespace
