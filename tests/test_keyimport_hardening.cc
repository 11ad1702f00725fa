// keyimport end to end on hostile and awkward inputs and command lines:
// text from the input in messages, the passphrase's sources, the costs
// and checks before a key is derived, and the hints for a new user.  The
// files named *.key, escape-in-marker.pem, scrypt-N2*.pem and
// pbkdf2-1e7-sha512.pem (passphrase in pw.txt) are regression cases kept
// as they were reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_tool.h"
#include "test_keyimport_support.h"

namespace {

const std::string pw = "--passphrase-file=" + key_path("pw.txt");

std::string ask(const std::string &path) {
  return "A passphrase is needed for `" + path + "'; use --passphrase-file.\n";
}

std::string write_scratch(const std::string &name, const std::string &content) {
  std::string path = scratch_path(name);
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_TRUE(f);
  if (f) {
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  return path;
}

// Text from the input stands in messages as at most 64 octets, with every
// byte outside printable ASCII as \xHH; unsupported PKCS #8 schemes by
// their usual names or else dotted.
TEST(KeyimportMessages, InputTextIsQuoted) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string a64(64, 'A');
  // A PBES2 key whose PRF is an OID of 2^19 arcs of 129, and a DEK-Info
  // cipher name of 1 MiB.
  std::string arcs;
  for (int k = 0; k < 1 << 19; k++) arcs += "\x81\x01";
  const std::string huge_prf = seq(oid(arcs) + null_der);
  const std::string pbes2 = oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d"s);
  const std::string pbkdf2 = oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0c"s);
  const std::string aes256 = oid("\x60\x86\x48\x01\x65\x03\x04\x01\x2a"s);
  auto epki = [&](const std::string &prf, const std::string &cipher) {
    std::string kdf = seq(pbkdf2 + seq(octets("saltsalt") + integer(2048) + prf));
    return pem_of_der("ENCRYPTED PRIVATE KEY",
                      seq(seq(pbes2 + seq(kdf + seq(cipher + octets(std::string(16, 'i'))))) +
                          octets(std::string(32, 'c'))));
  };
  std::string dotted = "2.49";
  while (dotted.size() <= 64) dotted += ".129";
  auto dek = [](const std::string &name) {
    return "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: " + name + "," +
           std::string(32, '0') + "\n\n" + b64(std::string(32, 'c')) + "\n-----END RSA PRIVATE KEY-----\n";
  };
  auto openssh = [](const std::string &cipher, const std::string &kdf) {
    return pem_of_der("OPENSSH PRIVATE KEY", "openssh-key-v1\0"s + sstr(cipher) + sstr(kdf) +
                                                 sstr(sstr("salt") + u32(16)) + u32(1) + sstr(small_rsa_blob) +
                                                 sstr(std::string(32, 'c')));
  };
  const std::string unsupported = "Unsupported key encryption `";
  run_rows({
      {{key_path("escape-in-marker.pem")}, "", "",
       "Ignoring unsupported object type `\\x1b]0;owned\\x07\\x1b[2J EVIL'.\n", 0, "escapes in a marker"},
      {{}, pem(std::string(1 << 20, 'M'), "AAAA\n"), "", "Ignoring unsupported object type `" + std::string(64, 'M') +
       "...'.\n", 0, "a 1 MiB marker"},
      {{}, pem("A\\B", "AAAA\n"), "", "Ignoring unsupported object type `A\\\\B'.\n", 0, "a backslash"},
      {{}, epki(huge_prf, aes256), "", unsupported + dotted.substr(0, 64) + "...'.\n", 1, "a PRF OID of 1 MB"},
      {{}, dek(std::string(1 << 20, 'A')), "", unsupported + a64 + "...'.\n", 1, "a DEK-Info cipher of 1 MiB"},
      {{}, dek("AES-128-\x1b[2J"), "", unsupported + "AES-128-\\x1b[2J'.\n", 1, "escapes in a DEK-Info cipher"},
      {{}, openssh("aes\x9b" "2J", "bcrypt"), "", "OpenSSH private key: Unsupported cipher `aes\\x9b2J'.\n", 1,
       "escapes in an OpenSSH cipher"},
      {{}, openssh("aes256-ctr", "kdf\r\n"), "", unsupported + "kdf\\x0d\\x0a'.\n", 1, "escapes in an OpenSSH KDF"},
      // Known names, the dotted form otherwise.
      {{}, epki(seq(oid("\x2a\x86\x48\x86\xf7\x0d\x02\x0d"s) + null_der), aes256), "",
       unsupported + "hmacWithSHA512-256'.\n", 1, "a PRF by name"},
      {{}, epki("", oid("\x60\x86\x48\x01\x65\x03\x04\x01\x2e"s)), "", unsupported + "aes-256-gcm'.\n", 1,
       "a cipher by name"},
      {{}, epki("", oid("\x2b\x06\x01\x04\x01\x86\x8d\x1f\x01"s)), "", unsupported + "1.3.6.1.4.1.99999.1'.\n", 1,
       "an OID without a name"},
      {{}, pem_of_der("ENCRYPTED PRIVATE KEY", seq(seq(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x01"s) +
                                                       seq(octets("saltsalt") + integer(2048))) +
                                                   octets(std::string(32, 'c')))),
       "", unsupported + "pbeWithSHAAnd128BitRC4'.\n", 1, "a scheme by name"},
  });
}

// The passphrase sources: one that ends before its first byte is refused
// when a key needs it, naming the file or descriptor; an empty line is the
// empty passphrase.  Descriptor 0 cannot give it while the keys come from
// standard input.
TEST(KeyimportPassphrase, EmptySourcesAndStandardInput) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  const std::string enc_text = key("rsa1024-e3.trad-aes128.pem");
  const std::string plain = key("rsa1024-e3.priv.sexp");
  const std::string empty = write_scratch("keyimport-empty-source", "");
  const std::string empty_line = write_scratch("keyimport-empty-line", "\n");
  const std::string refused = "The passphrase and the keys cannot both come from standard input.\n";
  run_rows({
      {{"--passphrase-file=/dev/null", enc}, "", "", "The passphrase from `/dev/null' is empty.\n", 1, "/dev/null"},
      {{"--passphrase-fd=0", enc}, "", "", "The passphrase from `descriptor 0' is empty.\n", 1,
       "a descriptor at its end"},
      {{"--passphrase-file=" + empty, key_path("rsa1024-e3.priv.pem")}, "", plain, "", 0,
       "no key needs it: no message"},
      {{"--passphrase-file=" + empty_line, enc}, "", "", wrong, 1, "an empty line is the empty passphrase"},
      {{"--passphrase-file=" + empty, key_path("rsa1024-e3.p8-3des.pem")}, "", "",
       "The passphrase from `" + empty + "' is empty.\n", 1, "PKCS #8 too"},
      {{"--passphrase-file=" + empty, key_path("rsa2048-ssh.openssh-enc.pem")}, "", "",
       "The passphrase from `" + empty + "' is empty.\n", 1, "OpenSSH too"},
      {{"--passphrase-fd=0"}, "fixture passphrase\n" + enc_text, "", refused, 1, "descriptor 0, keys on standard input"},
      {{"--passphrase-fd=0"}, "", "", refused, 1, "refused before anything is read"},
      {{"--passphrase-fd=0", "--passphrase-file=" + passphrase_file}, enc_text, plain, "", 0,
       "a later passphrase option replaces it"},
      {{"--passphrase-fd=0", "-"}, "fixture passphrase\n", "", "Failed to open `-': No such file or directory.\n", 1,
       "\"-\" names a file, not standard input"},
  });
  remove(empty.c_str());
  remove(empty_line.c_str());
}

// --passphrase is known only to be refused, with or without a value, and
// the value is never shown, nor is that of a guessed option the parser
// rejects; the passphrase-file and passphrase-fd abbreviations work as
// before.
TEST(KeyimportPassphrase, CommandLineOptionRefused) {
  const std::string refused =
      "A passphrase on the command line is visible to other users; use --passphrase-file or --passphrase-fd.\n";
  const std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  const std::string plain = key("rsa1024-e3.priv.sexp");
  run_rows({
      {{"--passphrase"}, "", "", refused, 1, "no value"},
      {{"--passphrase=SECRET", enc}, "", "", refused, 1, "a value"},
      {{"--passphrase", "SECRET"}, "", "", refused, 1, "the value as the next word"},
      {{"--passphrase="}, "", "", refused, 1, "an empty value"},
      {{"--passphrase-fi=" + passphrase_file, enc}, "", plain, "", 0, "--passphrase-file abbreviated"},
      {{"--passphrase-fd=9", enc}, "", "", "Failed to read the passphrase from its descriptor: Bad file descriptor.\n",
       1, "--passphrase-fd in full"},
  });
  // An unknown or ambiguous name is the option parser's to report, naming
  // the option without its value; a word taken as an option's argument is
  // left as it is.
  for (const char *arg : {"--pass=SECRET", "--passphrase-f=SECRET", "--passwd=SECRET", "--pa=SECRET", "--=SECRET"}) {
    auto r = run_tool("keyimport", {arg, enc});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_NE(r.err, "") << arg;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
  }
  run_rows({
      {{"--passphrase-file", "--pass=x", enc}, "", "", "Failed to open `--pass=x': No such file or directory.\n", 1,
       "the argument of --passphrase-file"},
      {{"--", "--pass=x"}, "", "", "Failed to open `--pass=x': No such file or directory.\n", 1,
       "a file name after --"},
  });
  // With POSIXLY_CORRECT the options end at the first file name.
  auto r = run_tool("keyimport", {key_path("rsa1024-e3.priv.pem"), "--pass=x"}, "", nullptr, {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == plain);
  EXPECT_EQ(r.err, "Failed to open `--pass=x': No such file or directory.\n");
}

// Costs and checks before any key is derived, on the reported keys: with
// no terminal and no passphrase, a key the limits accept asks for one.
TEST(KeyimportCosts, ReportedKeys) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string bcrypt = key_path("bcrypt-65536-rounds.key"), empty = key_path("openssh-empty-private-section.key");
  const std::string big = key_path("scrypt-N2e20-r2-p16.pem"), pbkdf2 = key_path("pbkdf2-1e7-sha512.pem");
  const std::string area = key_path("scrypt-N2-r65536-p1.pem");
  run_rows({
      {{bcrypt}, "", "", "Key derivation too costly: 65536 bcrypt rounds, at most 1024.\n", 1,
       "bcrypt at 65,536 rounds, refused before the passphrase"},
      {{empty}, "", "", "OpenSSH private key: Invalid object.\n", 1, "an empty private section, before the passphrase"},
      {{pw, empty}, "", "", "OpenSSH private key: Invalid object.\n", 1, "the same with the passphrase"},
      {{"--public", empty}, "", "", "OpenSSH private key: Invalid object.\n", 1, "the same with --public"},
      {{big}, "", "", ask(big), 1, "scrypt N 2^20, r 2, p 16: the largest work accepted"},
      {{pbkdf2}, "", "", ask(pbkdf2), 1, "PBKDF2 at 10^7 iterations: at the limit"},
      // Its ciphertext holds no key: the derivation runs, and the key does
      // not open.
      {{pw, area}, "", "", wrong, 1, "scrypt with 40 MiB in all: derived"},
      {{"--passphrase-file=" + passphrase_file, key_path("dsa1024-160.p8-scrypt-N2-r65536.pem")}, "",
       key("dsa1024-160.priv.sexp"), "", 0, "a key with those parameters converts"},
  });
}

// A named file that is one DER SEQUENCE, given without a kind option, gets
// a hint; other files without a key, and standard input, do not.
TEST(KeyimportHints, DerWithoutAKindOption) {
  const std::string hint = "(DER input needs a kind option, such as --private-key-info.)\n";
  const std::string der = key_path("dsa1024-160.p8.der"), pub = key_path("rsa1024-e3.rsapub.der");
  const std::string trailing = write_scratch("keyimport-der-trailing", key("dsa1024-160.p8.der") + "\n");
  const std::string text = write_scratch("keyimport-zero-text", "0\x05hello\n");
  auto none = [](const std::string &path) { return "No key found in `" + path + "'.\n"; };
  run_rows({
      {{der}, "", "", none(der) + hint, 1, "PKCS #8 DER"},
      {{pub}, "", "", none(pub) + hint, 1, "a short DER public key"},
      {{trailing}, "", "", none(trailing), 1, "bytes after the SEQUENCE"},
      {{text}, "", "", none(text), 1, "text that starts like a SEQUENCE, but longer"},
      {{passphrase_file}, "", "", none(passphrase_file), 1, "text"},
      {{}, key("dsa1024-160.p8.der"), "", "", 0, "standard input"},
      {{"--private-key-info", der}, "", key("dsa1024-160.priv.sexp"), "", 0, "with the kind option"},
  });
  remove(trailing.c_str());
  remove(text.c_str());
}

}  // namespace
