// keyimport end to end: fixture keys in every form, PEM framing, options,
// several inputs, and every message.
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
      {{}, pem("ENCRYPTED PRIVATE KEY", "AAAA\n"), "", "EncryptedPrivateKeyInfo: Invalid object.\n", 1,
       "broken encrypted private key"},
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
      {{broken, pub}, "", "", "No key found in `" + broken + "'.\n", 1,
       "a file without objects fails, and the next is not read"},
      {{pub, key_path("other-ed25519.ssh.pub")}, "", pub_sexp,
       "Ignoring unsupported SSH key type `ssh-ed25519'.\n", 0, "a file with an ignored key only"},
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

namespace {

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

// SSH wire format pieces (RFC 4251 section 5).
std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string sstr(const std::string &s) { return u32(static_cast<uint32_t>(s.size())) + s; }
std::string b64(const std::string &s) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(s.size()), '\0');
  kestrin_base64_encode_raw(out.data(), s.size(), reinterpret_cast<const uint8_t *>(s.data()));
  return out;
}

// A small RSA key: n = 61 * 53, e = 17, d = 2753, iqmp = 53^-1 mod 61 = 38;
// a = d mod 60 = 53, b = d mod 52 = 49.
const std::string small_n = sstr("\x0c\xa1"), small_e = sstr("\x11");
const std::string small_rsa_blob = sstr("ssh-rsa") + small_e + small_n;
const std::string small_rsa_pub = "(10:public-key(9:rsa-pkcs1(1:n2:\x0c\xa1)(1:e1:\x11)))";
const std::string small_rsa_priv =
    "(11:private-key(9:rsa-pkcs1(1:n2:\x0c\xa1)(1:e1:\x11)(1:d2:\x0a\xc1)(1:p1:=)(1:q1:5)"
    "(1:a1:5)(1:b1:1)(1:c1:&)))";

TEST(KeyimportSsh, PublicKeyLines) {
  const std::string line = "ssh-rsa " + b64(small_rsa_blob);
  const std::string invalid = "SSH public key: Invalid object.\n";
  auto rsa_line = [](const std::string &blob) { return "ssh-rsa " + b64(sstr("ssh-rsa") + blob) + "\n"; };
  run_rows({
      {{}, line + " me@host\n", small_rsa_pub, "", 0, "a .pub line"},
      {{}, line, small_rsa_pub, "", 0, "the last line without a line feed"},
      {{}, line + " comment\r\n", small_rsa_pub, "", 0, "CR LF line end"},
      {{}, "\xef\xbb\xbf" + line + "\n", small_rsa_pub, "", 0, "byte order mark"},
      {{}, "x \xef\xbb\xbf" + line + "\n", "", "", 0, "byte order mark not at the start"},
      {{}, "command=\"echo \\\"a b\\\" ssh-rsa\",no-pty " + line + " c\n", small_rsa_pub, "", 0,
       "authorized_keys options with a quoted string"},
      {{}, "host.example,10.0.0.1 " + line + "\n", small_rsa_pub, "", 0, "known_hosts line"},
      {{}, "text\n\t" + line + "\tc\nmore text\n", small_rsa_pub, "", 0, "tabs between words"},
      {{}, line + " " + line + "\n", small_rsa_pub, "", 0, "two pairs: the first is the key"},
      {{}, "ssh-rsa ssh-rsa " + b64(small_rsa_blob) + "\n", small_rsa_pub, "", 0,
       "a type name before the pair"},
      {{}, "# " + line + "\n", "", "", 0, "a comment line"},
      {{}, "ssh-dss " + b64(small_rsa_blob) + "\n", "", "", 0, "blob of another type: text"},
      {{}, "ssh-rsa " + b64(small_rsa_blob).substr(4) + "\n", "", "", 0, "not a blob: text"},
      {{}, "ssh-rsa" + b64(small_rsa_blob) + "\n", "", "", 0, "one word: text"},
      {{}, "ssh-rsa c3NoLWZvb28=A " + b64(sstr("ssh-fooob28=A") + sstr("rest")) + "\n", "", "", 0,
       "a word that fails to decode after a type name is no type name itself"},
      {{}, "ssh-ed25519 " + b64(sstr("ssh-ed25519") + sstr(std::string(32, 'k'))) + "\n" + line + "\n",
       small_rsa_pub, "Ignoring unsupported SSH key type `ssh-ed25519'.\n", 0, "another key type"},
      {{}, "ssh-rsa-cert-v01@openssh.com " + b64(sstr("ssh-rsa-cert-v01@openssh.com")) + "\n", "",
       "Ignoring unsupported SSH key type `ssh-rsa-cert-v01@openssh.com'.\n", 0, "a certificate"},
      {{}, rsa_line(small_e + small_n + "\0"s), "", invalid, 1, "a trailing byte"},
      {{}, rsa_line(small_e), "", invalid, 1, "n missing"},
      {{}, rsa_line(small_e + u32(3) + "\x0c\xa1"), "", invalid, 1, "length past the end"},
      {{}, rsa_line(small_e + u32(0xffffffff) + "\x0c\xa1"), "", invalid, 1, "length 2^32 - 1"},
      {{}, rsa_line(small_e + sstr("\0\x0c\xa1"s)), "", invalid, 1, "mpint with a leading zero"},
      {{}, rsa_line(small_e + sstr("\x8c\xa1")), "", invalid, 1, "mpint with the sign bit"},
      {{}, rsa_line(small_e + sstr("")), "", invalid, 1, "mpint zero"},
      {{}, rsa_line(small_e + sstr("\0\x8c\xa1"s)), "(10:public-key(9:rsa-pkcs1(1:n3:\0\x8c\xa1)(1:e1:\x11)))"s,
       "", 0, "mpint with its needed leading zero"},
      {{}, "ssh-dss " + b64(sstr("ssh-dss") + sstr("\x17") + sstr("\x0b") + sstr("\x04")) + "\n", "",
       invalid, 1, "DSA without y"},
      {{}, "ssh-dss " + b64(sstr("ssh-dss") + sstr("\x17") + sstr("\x0b") + sstr("\x04") + sstr("\x12")) + "\n",
       "(10:public-key(3:dsa(1:p1:\x17)(1:q1:\x0b)(1:g1:\x04)(1:y1:\x12)))", "", 0, "DSA"},
      {{}, rsa_line(small_e + small_n + "\0"s) + line + "\n", "", invalid, 1, "a broken key ends the input"},
  });
  // A named file: a key line counts as found even when it is ignored.
  run_rows({
      {{key_path("authorized_keys"), key_path("known_hosts")}, "",
       run_tool("keyimport", {key_path("rsa2048-ssh.ssh.pub"), key_path("dsa1024-ssh.ssh.pub"),
                              key_path("rsa3072-ssh.ssh.pub")}).out,
       "Ignoring unsupported SSH key type `ssh-ed25519'.\n"
       "Ignoring unsupported SSH key type `ecdsa-sha2-nistp256'.\n",
       0, "authorized_keys and known_hosts"},
  });
}

TEST(KeyimportSsh, Rfc4716) {
  const std::string begin = "---- BEGIN SSH2 PUBLIC KEY ----\n", end = "---- END SSH2 PUBLIC KEY ----\n";
  const std::string body = b64(small_rsa_blob) + "\n";
  run_rows({
      {{}, begin + body + end, small_rsa_pub, "", 0, "no header"},
      {{}, begin + "Comment: \"a key\"\nSubject: me\n" + body + end, small_rsa_pub, "", 0, "headers"},
      {{}, begin + "Comment: \"a long \\\ncomment: on \\\ntwo lines\"\n" + body + end, small_rsa_pub, "", 0,
       "continued header"},
      {{}, "---- BEGIN SSH2 PUBLIC KEY ----\r\nComment: x\r\n" + b64(small_rsa_blob) + "\r\n"
           "---- END SSH2 PUBLIC KEY ----\r\n",
       small_rsa_pub, "", 0, "CR LF line ends"},
      {{}, begin + body + "---- END SSH2 PUBLIC KEY ----", small_rsa_pub, "", 0, "END without a line feed"},
      {{}, begin + body, "", "SSH2 public key cut short: no END line.\n", 1, "no END line"},
      {{}, begin + body + "Comment: late\n" + end, "", "Invalid base64 date.\n", 1, "header after the body"},
      {{}, begin + b64(small_rsa_blob + "\0"s) + "\n" + end, "", "SSH public key: Invalid object.\n", 1,
       "trailing byte"},
      {{}, begin + b64("\0\0\0\x03"s) + "\n" + end, "", "SSH public key: Invalid object.\n", 1, "no type"},
      {{}, key("other-ed25519.rfc4716.pub"), "", "Ignoring unsupported SSH key type `ssh-ed25519'.\n", 0,
       "another key type"},
  });
}

// An unencrypted "openssh-key-v1" file: header, one public blob, the
// private section padded to 8 bytes.
std::string openssh_file(const std::string &private_section, const std::string &public_blob = small_rsa_blob,
                         const std::string &cipher = "none", uint32_t count = 1, const std::string &kdf = "none") {
  std::string keys;
  for (uint32_t k = 0; k < count; k++) keys += sstr(public_blob);
  return "openssh-key-v1\0"s + sstr(cipher) + sstr(kdf) + sstr("") + u32(count) + keys + sstr(private_section);
}
std::string padded(std::string s, size_t block = 8) {
  for (char k = 1; s.size() % block; k++) s += k;
  return s;
}
std::string small_rsa_private_with(const std::string &comment) {
  return sstr("ssh-rsa") + small_n + small_e + sstr("\x0a\xc1") + sstr("&") + sstr("=") + sstr("5") + sstr(comment);
}
const std::string small_rsa_private = small_rsa_private_with("comment");

TEST(KeyimportSsh, OpensshPrivateKey) {
  const std::string invalid = "OpenSSH private key: Invalid object.\n";
  const std::string checks = u32(0x12345678) + u32(0x12345678);
  auto file = [](const std::string &der) { return pem_of_der("OPENSSH PRIVATE KEY", der); };
  std::string good = padded(checks + small_rsa_private);
  std::string bad_pad = good;
  bad_pad.back() = 9;
  std::string long_pad = good;
  for (char k = static_cast<char>(good.size() - checks.size() - small_rsa_private.size() + 1), n = 0; n < 8; n++)
    long_pad += static_cast<char>(k + n);
  // A comment of the length that fills the last block.
  std::string unpadded = checks + small_rsa_private_with("");
  unpadded = checks + small_rsa_private_with(std::string((8 - unpadded.size() % 8) % 8, 'x'));
  run_rows({
      {{}, file(openssh_file(good)), small_rsa_priv, "", 0, "hand-built RSA key"},
      {{"--public"}, file(openssh_file(good)), small_rsa_pub, "", 0, "--public"},
      {{}, file(openssh_file(unpadded)), small_rsa_priv, "", 0,
       "no padding needed (the section is a multiple of 8)"},
      {{}, file(openssh_file(u32(1) + u32(2) + small_rsa_private.substr(0, small_rsa_private.size()))),
       "", invalid, 1, "check integers differ"},
      {{}, file(openssh_file(bad_pad)), "", invalid, 1, "wrong padding byte"},
      {{}, file(openssh_file(long_pad)), small_rsa_priv, "", 0, "padding longer than a block"},
      {{}, file(openssh_file(good.substr(0, good.size() - 1))), "", invalid, 1, "not a multiple of 8"},
      {{}, file(openssh_file(good, small_rsa_blob, "none", 2)), "", invalid, 1, "two keys"},
      {{}, file(openssh_file(good, small_rsa_blob, "none", 0)), "", invalid, 1, "no key"},
      {{}, file(openssh_file(good) + "\0"s), "", invalid, 1, "trailing byte"},
      {{}, file("openssh-key-v2\0"s + openssh_file(good).substr(15)), "", invalid, 1, "wrong magic"},
      {{}, file(openssh_file(good, small_rsa_blob, "none", 1, "bcrypt")), "", invalid, 1,
       "a KDF without a cipher"},
      {{}, file(openssh_file(good, sstr("ssh-rsa") + small_e + sstr("\x0c\xa3"))), "", invalid, 1,
       "public key of another key"},
      {{}, file(openssh_file(padded(checks + sstr("ssh-rsa") + small_n + small_e + sstr("\x0a\xc1") + sstr("&") +
                                    sstr("\x01") + sstr("5") + sstr("c")))),
       "", invalid, 1, "p of 1"},
      {{}, file(openssh_file(good, small_rsa_blob, "aes256-ctr", 1, "bcrypt")), "", invalid, 1,
       "encrypted, without the KDF's options"},
      {{}, key("other-ed25519.openssh.pem"), "", "OpenSSH private key: Unsupported algorithm.\n", 1, "Ed25519"},
      {{}, key("other-ecdsa.openssh.pem") + key("rsa2048-ssh.openssh.pem"), "",
       "OpenSSH private key: Unsupported algorithm.\n", 1, "ECDSA ends the input"},
      {{}, file(""), "", invalid, 1, "empty"},
  });
}

// DER for the certificate envelopes.
std::string set_of(const std::string &content) { return tlv(0x31, content); }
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
      {{}, key("other-ec.crt.pem"), "", "SubjectPublicKeyInfo: Unsupported algorithm.\n", 1, "EC key"},
      {{csr}, request(small_spki), pub_sexp, "", 0, "hand-built request"},
      {{csr}, request(small_spki) + "\0"s, "", req_invalid, 1, "trailing byte"},
      {{csr}, request(small_spki, tlv(0x04, "\0"s)), "", req_invalid, 1, "OCTET STRING for the version"},
      {{csr}, req.substr(0, req_cut), "", req_invalid, 1, "cut short inside the key info"},
      {{csr}, certificate(small_spki), "", req_invalid, 1, "a certificate"},
      {{}, key("other-ec.csr.pem"), "", "SubjectPublicKeyInfo: Unsupported algorithm.\n", 1, "EC request"},
  });
}

TEST(KeyimportOptions, HelpAndByteOrderMark) {
  auto r = run_tool("keyimport", {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: keyimport [OPTION]... [FILE]...\n", 0), 0u);
  for (const char *option : {"--private-rsa-key", "--certificate-request", "--encrypted-private-key-info",
                             "--public", "-b, --base-64", "--passphrase-file=FILE", "--passphrase-fd=N"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  const std::string bom = "\xef\xbb\xbf";
  run_rows({
      {{}, bom + pem("RSA PUBLIC KEY", pub_body), pub_sexp, "", 0, "before a PEM object"},
      {{"-b", "--public-rsa-key"}, bom + pub_body, pub_sexp, "", 0, "before base64"},
      {{"--public-rsa-key"}, bom + key("rsa1024-e3.rsapub.der"), "", "Invalid PKCS#1 public key.\n", 1,
       "not before DER"},
      {{}, bom + bom + pem("RSA PUBLIC KEY", pub_body), "", "", 0, "only one is skipped"},
  });
}

}  // namespace

namespace {

// The text forms cut at every byte: a clean result or a message with
// status 1, and never a key that differs from the whole file's.
TEST(KeyimportSsh, TextFormsCutAtEveryByte) {
  for (const char *name : {"rsa2048-ssh.rfc4716.pub", "rsa2048-ssh.ssh.pub"}) {
    std::string text = key(name);
    std::string whole = run_tool("keyimport", {key_path(name)}).out;
    for (size_t n = 0; n < text.size(); n++) {
      auto r = run_tool("keyimport", {}, text.substr(0, n));
      ASSERT_TRUE(r.status == 0 || r.status == 1) << name << " cut at " << n;
      if (r.status == 1) {
        EXPECT_NE(r.err, "") << name << " cut at " << n;
      }
      EXPECT_TRUE(r.out.empty() || r.out == whole) << name << " cut at " << n;
    }
  }
}

}  // namespace

namespace {

const std::string passphrase_file = key_path("passphrase");

// A file name in the temporary directory that no other test run uses at
// the same time (they run in parallel, and other checkouts share /tmp).
std::string scratch_path(const std::string &name) {
  return testing::TempDir() + name + "-" + std::to_string(getpid());
}
const std::string wrong = "Wrong passphrase, or the key is damaged.\n";

// The encrypted forms of each fixture key (generate.sh lists them).
std::vector<std::vector<std::string>> encrypted_forms(const std::string &name) {
  std::string b = key_path(name);
  std::vector<std::vector<std::string>> forms;
  for (const char *f : {".p8-aes128-sha1.pem", ".p8-aes256-sha256.pem", ".p8-scrypt.pem", ".p8-3des.pem",
                        ".trad-aes128.pem", ".trad-aes256.pem", ".trad-des3.pem", ".trad-des.pem"})
    forms.push_back({b + f});
  forms.push_back({"--encrypted-private-key-info", b + ".p8-aes256-sha256.der"});
  if (name.ends_with("-ssh")) {
    forms.push_back({b + ".openssh-enc.pem"});
    forms.push_back({b + ".openssh-aes256cbc.pem"});
  }
  // Further ciphers, PRFs and costs, for one key of each kind.
  if (name == "dsa1024-160")
    for (const char *f : {".p8-des3-sha512.pem", ".p8-aes192-sha384.pem", ".p8-aes128-sha224.pem",
                          ".p8-scrypt-r3p5.pem", ".trad-aes192.pem"})
      forms.push_back({b + f});
  if (name == "dsa1024-ssh")
    for (const char *f : {".openssh-aes128-ctr.pem", ".openssh-aes192-ctr.pem", ".openssh-aes128-cbc.pem",
                          ".openssh-aes192-cbc.pem"})
      forms.push_back({b + f});
  return forms;
}

// Every encrypted form of every fixture key gives the bytes of the
// unencrypted key, and with another passphrase the message and nothing
// else.
TEST(KeyimportEncrypted, EveryFormSameAsPlain) {
  std::string other = scratch_path("keyimport-other-passphrase");
  FILE *f = fopen(other.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("not the passphrase\n", f);
  fclose(f);
  std::vector<std::string> names(std::begin(rsa_names), std::end(rsa_names));
  names.insert(names.end(), std::begin(dsa_names), std::end(dsa_names));
  for (const char *n : {"rsa2048-ssh", "rsa3072-ssh", "dsa1024-ssh"}) names.push_back(n);
  for (const auto &name : names) {
    std::string plain = key(name + ".priv.sexp");
    for (auto args : encrypted_forms(name)) {
      SCOPED_TRACE(args.back());
      args.insert(args.begin(), "--passphrase-file=" + passphrase_file);
      auto r = run_tool("keyimport", args);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == plain);
      args[0] = "--passphrase-file=" + other;
      r = run_tool("keyimport", args);
      EXPECT_EQ(r.err, wrong);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
    }
  }
  remove(other.c_str());
}

// Runs the test's tools without a controlling terminal (a new session);
// false where that cannot be had.
bool detach_from_terminal() {
  setsid();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd >= 0) close(fd);
  return fd < 0;
}

TEST(KeyimportEncrypted, PassphraseSources) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  const std::string enc_text = key("rsa1024-e3.trad-aes128.pem");
  const std::string plain = key("rsa1024-e3.priv.sexp");
  auto file_with = [&](const std::string &name, const std::string &content) {
    std::string path = scratch_path(name);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  };
  std::string crlf = file_with("keyimport-crlf", "fixture passphrase\r\nsecond line\n");
  std::string no_end = file_with("keyimport-no-end", "fixture passphrase");
  std::string empty = file_with("keyimport-empty", "");
  std::string long_line = file_with("keyimport-long", std::string(1025, 'x') + "\n");
  std::string spaces = file_with("keyimport-spaces", "fixture passphrase \n");
  run_rows({
      {{"--passphrase-file", passphrase_file, enc}, "", plain, "", 0, "two arguments"},
      {{"--passphrase-file=" + crlf, enc}, "", plain, "", 0, "CR LF line end, first line only"},
      {{"--passphrase-file=" + no_end, enc}, "", plain, "", 0, "no line end"},
      {{"--passphrase-file=" + spaces, enc}, "", "", wrong, 1, "a trailing space counts"},
      {{"--passphrase-file=" + empty, enc}, "", "", wrong, 1, "empty file: empty passphrase"},
      {{"--passphrase-file=" + long_line, enc}, "", "", "Passphrase too long: more than 1024 bytes.\n", 1,
       "too long"},
      {{"--passphrase-file=/nonexistent/pass", enc}, "", "",
       "Failed to open `/nonexistent/pass': No such file or directory.\n", 1, "missing file"},
      {{"--passphrase-fd=0"}, "fixture passphrase\n" + enc_text + enc_text, plain + plain, "", 0,
       "descriptor 0, the keys after the line; read once for both"},
      {{"--passphrase-fd=9", enc}, "", "", "Failed to read the passphrase from its descriptor: Bad file descriptor.\n",
       1, "closed descriptor"},
      {{"--passphrase-fd=x", enc}, "", "", "Invalid descriptor `x'.\n", 1, "not a number"},
      {{"--passphrase-fd=-1", enc}, "", "", "Invalid descriptor `-1'.\n", 1, "negative"},
      {{enc}, "", "", "A passphrase is needed for `" + enc + "'; use --passphrase-file.\n", 1, "no terminal"},
      {{}, enc_text, "", "A passphrase is needed for `standard input'; use --passphrase-file.\n", 1,
       "no terminal, standard input"},
      {{key_path("rsa1024-e3.priv.pem")}, "", plain, "", 0, "no passphrase needed"},
      {{"--public", key_path("rsa2048-ssh.openssh-enc.pem")}, "", key("rsa2048-ssh.pub.sexp"), "", 0,
       "--public with an encrypted OpenSSH key needs none"},
      {{"--public", enc}, "", "", "A passphrase is needed for `" + enc + "'; use --passphrase-file.\n", 1,
       "--public with another encrypted key needs one"},
  });
  for (const auto &p : {crlf, no_end, empty, long_line, spaces}) remove(p.c_str());
}

// DER for hand-built EncryptedPrivateKeyInfo.
std::string oid(const std::string &content) { return tlv(0x06, content); }
std::string octets(const std::string &content) { return tlv(0x04, content); }
std::string integer(uint64_t v) {
  std::string b;
  do {
    b.insert(b.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  } while (v);
  if (b[0] & 0x80) b.insert(b.begin(), '\0');
  return tlv(0x02, b);
}
const std::string oid_pbes2 = oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d"s);
const std::string oid_pbkdf2 = oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c"s);
const std::string oid_scrypt = oid("\x2b\x06\x01\x04\x01\xda\x47\x04\x0b"s);
const std::string oid_aes128_cbc = oid("\x60\x86\x48\x01\x65\x03\x04\x01\x02"s);
const std::string oid_pbe_3des = oid("\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x03"s);
const std::string salt = octets("saltsalt");
const std::string iv16 = octets(std::string(16, 'i'));
std::string epki(const std::string &algorithm, const std::string &ciphertext = std::string(32, 'c')) {
  return seq(seq(algorithm) + octets(ciphertext));
}
std::string pbes2(const std::string &kdf, const std::string &cipher = seq(oid_aes128_cbc + iv16)) {
  return oid_pbes2 + seq(kdf + cipher);
}
std::string pbkdf2(uint64_t iterations, const std::string &rest = "") {
  return seq(oid_pbkdf2 + seq(salt + integer(iterations) + rest));
}

// Unsupported schemes and costs past the limits are refused before a
// passphrase is asked for (there is no terminal here, and none given);
// malformed parameters are invalid objects.
TEST(KeyimportEncrypted, RefusalsAndInvalidParameters) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string epk = "--encrypted-private-key-info";
  const std::string invalid = "EncryptedPrivateKeyInfo: Invalid object.\n";
  const std::string ask = "A passphrase is needed for `standard input'; use --passphrase-file.\n";
  auto scrypt = [](uint64_t n, uint64_t r, uint64_t p, const std::string &rest = "") {
    return seq(oid_scrypt + seq(salt + integer(n) + integer(r) + integer(p) + rest));
  };
  auto trad = [](const std::string &dek) {
    return "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: " + dek + "\n\n" +
           b64(std::string(32, 'c')) + "\n-----END RSA PRIVATE KEY-----\n";
  };
  auto openssh = [](const std::string &cipher, const std::string &kdf, const std::string &options) {
    return pem_of_der("OPENSSH PRIVATE KEY", "openssh-key-v1\0"s + sstr(cipher) + sstr(kdf) + sstr(options) +
                                                 u32(1) + sstr(small_rsa_blob) + sstr(std::string(32, 'c')));
  };
  const std::string bcrypt16 = sstr("salt") + u32(16);
  run_rows({
      {{epk}, epki(pbes2(pbkdf2(2048))), "", ask, 1, "well formed: the passphrase is asked for"},
      {{epk}, epki(pbes2(pbkdf2(10000000))), "", ask, 1, "PBKDF2 at the limit"},
      {{epk}, epki(pbes2(pbkdf2(10000001))), "", "Key derivation too costly: 10000001 iterations, at most 10000000.\n",
       1, "PBKDF2 past the limit"},
      {{epk}, epki(pbes2(pbkdf2(0))), "", invalid, 1, "zero iterations"},
      {{epk}, epki(pbes2(seq(oid_pbkdf2 + seq(salt + tlv(0x02, std::string(12, '\x7f')))))), "",
       "Key derivation too costly: 18446744073709551615 iterations, at most 10000000.\n", 1,
       "an iteration count past 64 bits"},
      {{epk}, epki(pbes2(pbkdf2(2048, integer(16)))), "", ask, 1, "key length given"},
      {{epk}, epki(pbes2(pbkdf2(2048, integer(32)))), "", invalid, 1, "key length not the cipher's"},
      {{epk}, epki(pbes2(pbkdf2(2048, integer(0)))), "", invalid, 1, "key length zero"},
      {{epk}, epki(pbes2(scrypt(16384, 8, 1, integer(0)))), "", invalid, 1, "scrypt key length zero"},
      {{epk}, epki(pbes2(scrypt(16384, 8, 1, integer(16)))), "", ask, 1, "scrypt key length given"},
      {{epk}, epki(pbes2(pbkdf2(2048, seq(oid("\x2a\x86\x48\x86\xf7\x0d\x02\x09"s) + null_der)))), "", ask, 1,
       "hmacWithSHA256"},
      {{epk}, epki(pbes2(pbkdf2(2048, seq(oid("\x2a\x86\x48\x86\xf7\x0d\x02\x0c"s) + null_der)))), "",
       "Unsupported key encryption `1.2.840.113549.2.12'.\n", 1, "hmacWithSHA512-224"},
      {{epk}, epki(pbes2(pbkdf2(2048, seq(oid("\x2a\x86\x48\x86\xf7\x0d\x02\x09"s) + integer(1))))), "", invalid, 1,
       "PRF with parameters"},
      {{epk}, epki(pbes2(seq(oid_pbkdf2 + seq(seq(oid_aes128_cbc) + integer(2048))))), "", invalid, 1,
       "salt from another source"},
      {{epk}, epki(pbes2(pbkdf2(2048), seq(oid("\x60\x86\x48\x01\x65\x03\x04\x01\x06"s) + iv16))), "",
       "Unsupported key encryption `2.16.840.1.101.3.4.1.6'.\n", 1, "AES-GCM"},
      {{epk}, epki(pbes2(pbkdf2(2048), seq(oid_aes128_cbc + octets(std::string(8, 'i'))))), "", invalid, 1,
       "IV of 8 bytes for AES"},
      {{epk}, epki(pbes2(pbkdf2(2048)), std::string(33, 'c')), "", invalid, 1, "ciphertext not whole blocks"},
      {{epk}, epki(pbes2(pbkdf2(2048)), ""), "", invalid, 1, "no ciphertext"},
      {{epk}, epki(pbes2(seq(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0e"s) + seq(salt))))  , "",
       "Unsupported key encryption `1.2.840.113549.1.5.14'.\n", 1, "another KDF"},
      {{epk}, epki(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x03"s) + seq(salt + integer(2048))), "",
       "Unsupported key encryption `1.2.840.113549.1.5.3'.\n", 1, "pbeWithMD5AndDES-CBC"},
      {{epk}, epki(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x80"s) + seq(salt)), "", invalid, 1, "broken OID"},
      {{epk}, epki(pbes2(scrypt(16384, 8, 1))), "", ask, 1, "scrypt 16 MiB"},
      {{epk}, epki(pbes2(scrypt(262144, 8, 1))), "", ask, 1, "scrypt 256 MiB"},
      {{epk}, epki(pbes2(scrypt(1048576, 8, 1))), "",
       "Key derivation too costly: scrypt with N 1048576 and r 8 needs more than 256 MiB.\n", 1, "scrypt 1 GiB"},
      {{epk}, epki(pbes2(scrypt(uint64_t{1} << 62, 8, 1))), "",
       "Key derivation too costly: scrypt with N 4611686018427387904 and r 8 needs more than 256 MiB.\n", 1,
       "scrypt N 2^62"},
      {{epk}, epki(pbes2(scrypt(2, 1048576, 1))), "",
       "Key derivation too costly: scrypt with N 2, r 1048576 and p 1 needs more than 272 MiB.\n", 1,
       "scrypt with a small N and a large r"},
      {{epk}, epki(pbes2(scrypt(1024, 8, 17))), "", "Key derivation too costly: scrypt parallelism 17, at most 16.\n",
       1, "scrypt p 17"},
      {{epk}, epki(pbes2(scrypt(1000, 8, 1))), "", invalid, 1, "scrypt N not a power of two"},
      {{epk}, epki(oid_pbe_3des + seq(salt + integer(2048)), std::string(32, 'c')), "", ask, 1, "PKCS #12 3DES"},
      {{epk}, epki(oid_pbe_3des + seq(salt + integer(20000000))), "",
       "Key derivation too costly: 20000000 iterations, at most 10000000.\n", 1, "PKCS #12 past the limit"},
      {{epk}, epki(oid_pbe_3des + seq(salt + integer(2048)), std::string(12, 'c')), "", invalid, 1,
       "3DES ciphertext not whole blocks"},
      {{epk}, epki(pbes2(pbkdf2(2048))) + "\0"s, "", invalid, 1, "trailing byte"},
      {{}, trad("AES-128-CBC," + std::string(32, '0')), "", ask, 1, "traditional, well formed"},
      {{}, trad("AES-128-GCM," + std::string(32, '0')), "", "Unsupported key encryption `AES-128-GCM'.\n", 1,
       "traditional, unknown cipher"},
      {{}, trad("AES-128-CBC," + std::string(16, '0')), "", "Encrypted PEM key: Invalid object.\n", 1,
       "IV of 8 bytes for AES"},
      {{}, trad("AES-128-CBC," + std::string(31, '0') + "g"), "", "Encrypted PEM key: Invalid object.\n", 1,
       "IV not hexadecimal"},
      {{}, trad("AES-128-CBC"), "", "Encrypted PEM key: Invalid object.\n", 1, "no IV"},
      {{}, "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," + std::string(32, '0') +
               "\n\nAAAA\n-----END PRIVATE KEY-----\n",
       "", "Invalid base64 date.\n", 1, "headers in another object are body text"},
      {{}, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," +
               std::string(32, '0') + "\n\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "", "Invalid base64 date.\n", 1, "headers after the body's start are body text"},
      {{}, "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n-----END RSA PRIVATE KEY-----\n", "",
       "Invalid base64 date.\n", 1, "Proc-Type without DEK-Info"},
      {{}, openssh("aes256-ctr", "bcrypt", bcrypt16), "", ask, 1, "OpenSSH, well formed"},
      {{}, openssh("chacha20-poly1305@openssh.com", "bcrypt", bcrypt16), "",
       "OpenSSH private key: Unsupported cipher `chacha20-poly1305@openssh.com'.\n", 1, "ChaCha20-Poly1305"},
      {{}, openssh("aes256-gcm@openssh.com", "bcrypt", bcrypt16), "",
       "OpenSSH private key: Unsupported cipher `aes256-gcm@openssh.com'.\n", 1, "AES-GCM"},
      {{}, openssh("aes256-ctr", "scrypt", bcrypt16), "", "Unsupported key encryption `scrypt'.\n", 1,
       "another KDF"},
      {{}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(65536)), "", ask, 1, "bcrypt at the limit"},
      {{}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(65537)), "",
       "Key derivation too costly: 65537 bcrypt rounds, at most 65536.\n", 1, "bcrypt past the limit"},
      {{}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(0)), "", "OpenSSH private key: Invalid object.\n", 1,
       "zero rounds"},
      {{}, openssh("aes256-ctr", "bcrypt", sstr("") + u32(16)), "", "OpenSSH private key: Invalid object.\n", 1,
       "empty salt"},
      {{}, openssh("aes256-ctr", "bcrypt", bcrypt16 + "x"), "", "OpenSSH private key: Invalid object.\n", 1,
       "bytes after the options"},
      {{}, openssh("aes256-ctr", "none", ""), "", "OpenSSH private key: Invalid object.\n", 1, "a cipher, no KDF"},
      {{}, pem_of_der("OPENSSH PRIVATE KEY", "openssh-key-v1\0"s + sstr("aes256-ctr") + sstr("bcrypt") + sstr(bcrypt16) +
                                                 u32(1) + sstr(small_rsa_blob) + sstr(std::string(32, 'c')) +
                                                 std::string(16, 't')),
       "", "OpenSSH private key: Invalid object.\n", 1, "bytes after the section of a cipher without a tag"},
      {{"--public"}, pem_of_der("OPENSSH PRIVATE KEY", "openssh-key-v1\0"s + sstr("aes256-ctr") + sstr("bcrypt") +
                                                           sstr(bcrypt16) + u32(1) + sstr(small_rsa_blob) +
                                                           sstr(std::string(32, 'c')) + std::string(16, 't')),
       "", "OpenSSH private key: Invalid object.\n", 1, "the same with --public"},
      {{"--public"}, openssh("aes256-ctr", "none", ""), "", "OpenSSH private key: Invalid object.\n", 1,
       "a cipher, no KDF, with --public"},
      {{"--public"}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(0)), "",
       "OpenSSH private key: Invalid object.\n", 1, "zero rounds with --public"},
      {{"--public"}, openssh("aes256-ctr", "bcrypt", bcrypt16 + "x"), "", "OpenSSH private key: Invalid object.\n",
       1, "bytes after the options with --public"},
      {{"--public"}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(65537)), small_rsa_pub, "", 0,
       "--public derives nothing: no limit"},
      {{}, pem_of_der("OPENSSH PRIVATE KEY", "openssh-key-v1\0"s + sstr("chacha20-poly1305@openssh.com") +
                                                 sstr("bcrypt") + sstr(bcrypt16) + u32(1) + sstr(small_rsa_blob) +
                                                 sstr(std::string(32, 'c')) + std::string(16, 't')),
       "", "OpenSSH private key: Unsupported cipher `chacha20-poly1305@openssh.com'.\n", 1,
       "ChaCha20-Poly1305 with its tag"},
  });
}

// The encrypted fixtures cut at every byte: a message and status 1, never
// a key (the passphrase is given).
TEST(KeyimportEncrypted, CutAtEveryByte) {
  const std::string pass = "--passphrase-file=" + passphrase_file;
  auto body = [](const std::string &name) {
    std::string text = key(name);
    size_t start = text.find('\n') + 1;
    std::string b64text = text.substr(start, text.find("-----END") - start), out(b64text.size(), '\0');
    base64_decode_ctx ctx;
    kestrin_base64_decode_init(&ctx);
    size_t n = out.size();
    kestrin_base64_decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(out.data()), b64text.size(), b64text.data());
    out.resize(n);
    return out;
  };
  struct cut {
    std::vector<std::string> args;
    std::string whole;
    size_t step;
  };
  // The DER envelopes at every byte; the traditional PEM text, whose
  // framing has its own tests, at every seventh.  (The OpenSSH envelope is
  // cut at every byte in the library's own tests.)
  const cut cuts[] = {
      {{pass, "--encrypted-private-key-info"}, read_file_bytes(key_path("rsa1024-e3.p8-aes256-sha256.der")), 1},
      {{pass, "--encrypted-private-key-info"}, body("dsa1024-160.p8-3des.pem"), 1},
      {{pass}, key("rsa1024-e3.trad-des3.pem"), 7},
  };
  for (const auto &c : cuts) {
    bool text = c.args.size() == 1;
    for (size_t n = 0; n < c.whole.size(); n += c.step) {
      auto r = run_tool("keyimport", c.args, c.whole.substr(0, n));
      // A PEM text cut before its BEGIN line's end is no object.
      if (text && n < 32) {
        EXPECT_EQ(r.status, 0) << " cut at " << n;
        continue;
      }
      ASSERT_EQ(r.status, 1) << c.args.back() << " cut at " << n;
      EXPECT_NE(r.err, "") << " cut at " << n;
      EXPECT_EQ(r.out, "") << " cut at " << n;
    }
  }
}

}  // namespace

namespace {

// keyimport with a pseudo-terminal as its controlling terminal, standard
// output and error to files.
struct tty_run {
  pid_t pid;
  int master;
  std::string out_path, err_path;
};

bool start_on_tty(tty_run *t, const std::vector<std::string> &args) {
  t->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t->master < 0 || grantpt(t->master) != 0 || unlockpt(t->master) != 0) return false;
  std::string slave = ptsname(t->master);
  t->out_path = scratch_path("keyimport-tty-out");
  t->err_path = scratch_path("keyimport-tty-err");
  std::string tool = std::string(KESTRIN_BIN_DIR) + "/keyimport";
  std::vector<char *> argv{const_cast<char *>(tool.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  t->pid = fork();
  if (t->pid < 0) return false;
  if (t->pid == 0) {
    setsid();
    int tty = open(slave.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
    if (tty < 0) _exit(127);
    int out = open(t->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(t->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return true;
}

// Reads what the terminal shows until `until` has appeared (or, when empty,
// until it stays quiet).
void read_tty(int master, std::string *shown, const std::string &until, int timeout_ms) {
  char buf[512];
  while (until.empty() || shown->find(until) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown->append(buf, static_cast<size_t>(n));
  }
}

// The passphrase asked for on the controlling terminal: the prompt names
// the input, what is typed is not echoed, and it is asked for once for
// two keys.
TEST(KeyimportEncrypted, TerminalPrompt) {
  std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  tty_run t;
  if (!start_on_tty(&t, {enc, enc})) GTEST_SKIP() << "no pseudo-terminals";
  std::string shown, prompt = "Enter passphrase for `" + enc + "': ";
  read_tty(t.master, &shown, prompt, 10000);
  EXPECT_EQ(shown, prompt);
  // Echo is off once the prompt shows, so this is not echoed.
  ASSERT_EQ(write(t.master, "fixture passphrase\n", 19), 19);
  int status;
  ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
  read_tty(t.master, &shown, "", 200);
  close(t.master);
  EXPECT_EQ(shown.find("fixture"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(prompt.size()), "\r\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read_file_bytes(t.out_path) == key("rsa1024-e3.priv.sexp") + key("rsa1024-e3.priv.sexp"));
  EXPECT_EQ(read_file_bytes(t.err_path), "");
  remove(t.out_path.c_str());
  remove(t.err_path.c_str());
}

// Interrupted at the prompt, keyimport ends by the signal and the terminal
// echoes again.
TEST(KeyimportEncrypted, InterruptAtThePromptRestoresEcho) {
  std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  tty_run t;
  if (!start_on_tty(&t, {enc})) GTEST_SKIP() << "no pseudo-terminals";
  int slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string shown;
  read_tty(t.master, &shown, "': ", 10000);
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ECHO);
  ASSERT_EQ(write(t.master, "fix\x03", 4), 4);  // part of a passphrase, then the interrupt character
  int status;
  ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(slave);
  close(t.master);
  EXPECT_EQ(read_file_bytes(t.out_path), "");
  remove(t.out_path.c_str());
  remove(t.err_path.c_str());
}

}  // namespace
