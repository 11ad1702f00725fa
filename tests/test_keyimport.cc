// keyimport end to end, the whole run: the kind options, help and version,
// several inputs in order, a failed write, and symtrans reading the output.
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

// Runs the keyimport program itself and compares its standard output, its error text and its exit
// status with fixed expectations. Most cases are rows for run_rows: arguments, standard input,
// expected output, expected errors, exit status and the reason for the row. Options are expected
// to act in the order given, inputs are handled one after another, and the first failing input
// ends the run with status 1. One test pipes the output through symtrans and back, to show that
// another program reads it the same way.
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

TEST(KeyimportFiles, SeveralInputsInOrder) {
  std::string priv = key_path("rsa1024-e3.priv.pem"), pub = key_path("rsa1024-e3.rsapub.pem");
  std::string broken = passphrase_file;  // text without a key
  std::string missing = "/nonexistent/key.pem";
  std::string dsa_priv = key_path("dsa1024-160.priv.pem");
  // What was converted before a failure stays written, and later inputs are left alone: after a
  // failing first file there is no message about the missing second one. An ignored SSH key type
  // leaves the status at 0, while a file with no key at all gives 1. "/" can be opened but not
  // read, hence the different message.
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
      {{pub, key_path("unsupported-sk.ssh.pub")}, "", pub_sexp,
       "Ignoring unsupported SSH key type `sk-ssh-ed25519@openssh.com'.\n", 0, "a file with an ignored key only"},
      {{"/"}, "", "", "Read failed: Is a directory\n", 1, "read error"},
      {{"--private-rsa-key", key_path("rsa1024-e3.priv.der"), key_path("rsa1024-e3.priv.der")}, "",
       priv_sexp + priv_sexp, "", 0, "a kind and two DER files"},
      {{"-b", "--public-rsa-key", key_path("rsa1024-e3.rsapub.b64"), key_path("rsa1024-e3.rsapub.b64")},
       "", pub_sexp + pub_sexp, "", 0, "a kind and two base64 files"},
  });
}

TEST(KeyimportOutput, FailedWriteIsAFailure) {
  // On Linux each write to /dev/full fails with "No space left on device", so the error path runs
  // without filling a disk.
  auto r = run_tool("keyimport", {key_path("rsa1024-e3.priv.pem")}, "", "/dev/full");
  EXPECT_EQ(r.err, "Write failed: No space left on device.\n");
  EXPECT_EQ(r.status, 1);
  // Output larger than the stream's buffer fails inside the run.
  std::vector<std::string> args;
  // The moduli alone come to 8 * 512 = 4096 bytes, and the private parts add more.
  for (int k = 0; k < 8; k++) args.push_back(key_path("rsa4096-e3.priv.pem"));
  r = run_tool("keyimport", args, "", "/dev/full");
  // Still exactly one message, although the failure can come while inputs remain.
  EXPECT_EQ(r.err, "Write failed: No space left on device.\n");
  EXPECT_EQ(r.status, 1);
  r = run_tool("keyimport", {"--version"}, "", "/dev/full");
  EXPECT_EQ(r.status, 1);
}

// keyimport's output read back by symtrans, in advanced syntax with base64
// strings on unbroken lines.
TEST(KeyimportSymtrans, AdvancedForm) {
  std::string symtrans = std::string(KESTRIN_BIN_DIR) + "/symtrans";
  // Without a runnable symtrans the test is skipped, not failed; GTEST_SKIP leaves the test body
  // here.
  if (access(symtrans.c_str(), X_OK) != 0) GTEST_SKIP() << "symtrans is not built";
  auto r = run_tool("keyimport", {key_path("rsa1024-e3.rsapub.pem")});
  ASSERT_EQ(r.status, 0);
  auto s = run_tool("symtrans", {"-w", "0"}, r.out);
  ASSERT_EQ(s.status, 0) << s.err;
  // The DER starts with a three-byte SEQUENCE header and a three-byte INTEGER header, since both
  // lengths exceed 127 and need an extra byte. The modulus therefore begins at offset 6 and takes
  // 1 + 128 bytes.
  std::string n = key("rsa1024-e3.rsapub.der").substr(6, 129);  // n with its leading zero
  // 129 bytes are 43 groups of three, which gives 172 characters and no padding.
  std::string b64(BASE64_ENCODE_RAW_LENGTH(n.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), n.size(), reinterpret_cast<const uint8_t *>(n.data()));
  // The 23 spaces are the width of "(public-key (rsa-pkcs1 ", which puts (e right under (n. "Aw=="
  // is the single byte 3, the public exponent.
  EXPECT_EQ(s.out, "(public-key (rsa-pkcs1 (n |" + b64 + "|)\n" + std::string(23, ' ') + "(e |Aw==|)))\n");
  // Converting back to canonical form must restore keyimport's output byte for byte, so nothing
  // was lost on the way.
  auto back = run_tool("symtrans", {"-s", "canonical"}, s.out);
  EXPECT_TRUE(back.out == r.out);
}

TEST(KeyimportOptions, HelpAndByteOrderMark) {
  auto r = run_tool("keyimport", {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match only at the very start, so this tests for a prefix; the
  // options below may stand anywhere.
  EXPECT_EQ(r.out.rfind("Usage: keyimport [OPTION]... [FILE]...\n", 0), 0u);
  for (const char *option : {"--private-rsa-key", "--certificate-request", "--encrypted-private-key-info",
                             "--public", "-b, --base-64", "--passphrase-file=FILE", "--passphrase-fd=N"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  const std::string bom = "\xef\xbb\xbf";
  // The mark is skipped before text only. In front of DER it hides the SEQUENCE tag, so the key is
  // invalid. After a second mark no PEM object is found, and on standard input that gives empty
  // output and status 0, unlike the named file without a key above.
  run_rows({
      {{}, bom + pem("RSA PUBLIC KEY", pub_body), pub_sexp, "", 0, "before a PEM object"},
      {{"-b", "--public-rsa-key"}, bom + pub_body, pub_sexp, "", 0, "before base64"},
      {{"--public-rsa-key"}, bom + key("rsa1024-e3.rsapub.der"), "", "Invalid PKCS#1 public key.\n", 1,
       "not before DER"},
      {{}, bom + bom + pem("RSA PUBLIC KEY", pub_body), "", "", 0, "only one is skipped"},
  });
}

}  // namespace
