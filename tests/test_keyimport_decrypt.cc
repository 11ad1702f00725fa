// keyimport end to end, its decryption (decrypt): every encrypted form, the
// refusals before the passphrase and invalid parameters.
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
       "Unsupported key encryption `hmacWithSHA512-224'.\n", 1, "hmacWithSHA512-224"},
      {{epk}, epki(pbes2(pbkdf2(2048, seq(oid("\x2a\x86\x48\x86\xf7\x0d\x02\x09"s) + integer(1))))), "", invalid, 1,
       "PRF with parameters"},
      {{epk}, epki(pbes2(seq(oid_pbkdf2 + seq(seq(oid_aes128_cbc) + integer(2048))))), "", invalid, 1,
       "salt from another source"},
      {{epk}, epki(pbes2(pbkdf2(2048), seq(oid("\x60\x86\x48\x01\x65\x03\x04\x01\x06"s) + iv16))), "",
       "Unsupported key encryption `aes-128-gcm'.\n", 1, "AES-GCM"},
      {{epk}, epki(pbes2(pbkdf2(2048), seq(oid_aes128_cbc + octets(std::string(8, 'i'))))), "", invalid, 1,
       "IV of 8 bytes for AES"},
      {{epk}, epki(pbes2(pbkdf2(2048)), std::string(33, 'c')), "", invalid, 1, "ciphertext not whole blocks"},
      {{epk}, epki(pbes2(pbkdf2(2048)), ""), "", invalid, 1, "no ciphertext"},
      {{epk}, epki(pbes2(seq(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0e"s) + seq(salt))))  , "",
       "Unsupported key encryption `PBMAC1'.\n", 1, "another KDF"},
      {{epk}, epki(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x03"s) + seq(salt + integer(2048))), "",
       "Unsupported key encryption `pbeWithMD5AndDES-CBC'.\n", 1, "pbeWithMD5AndDES-CBC"},
      {{epk}, epki(oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x80"s) + seq(salt)), "", invalid, 1, "broken OID"},
      {{epk}, epki(pbes2(scrypt(16384, 8, 1))), "", ask, 1, "scrypt 16 MiB"},
      {{epk}, epki(pbes2(scrypt(262144, 8, 1))), "", ask, 1, "scrypt 256 MiB"},
      {{epk}, epki(pbes2(scrypt(262144, 9, 1))), "",
       "Key derivation too costly: scrypt with N 262144 and r 9 needs more than 256 MiB.\n", 1, "scrypt 288 MiB"},
      {{epk}, epki(pbes2(scrypt(1048576, 8, 1))), "",
       "Key derivation too costly: scrypt with N 1048576 and r 8 needs more than 256 MiB.\n", 1, "scrypt 1 GiB"},
      {{epk}, epki(pbes2(scrypt(uint64_t{1} << 62, 8, 1))), "",
       "Key derivation too costly: scrypt with N 4611686018427387904 and r 8 needs more than 256 MiB.\n", 1,
       "scrypt N 2^62"},
      {{epk}, epki(pbes2(scrypt(2, 1048576, 1))), "",
       "Key derivation too costly: scrypt with N 2, r 1048576 and p 1 needs more than 272 MiB.\n", 1,
       "scrypt with a small N and a large r"},
      // The whole area, 128 r (N + p + 2) bytes, at most 272 MiB.
      {{epk}, epki(pbes2(scrypt(2, 111411, 16))), "", ask, 1, "scrypt's whole area just within"},
      {{epk}, epki(pbes2(scrypt(2, 111412, 16))), "",
       "Key derivation too costly: scrypt with N 2, r 111412 and p 16 needs more than 272 MiB.\n", 1,
       "scrypt's whole area just past"},
      {{epk}, epki(pbes2(scrypt(1024, 8, 16))), "", ask, 1, "scrypt p 16"},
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
      {{}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(1024)), "", ask, 1, "bcrypt at the limit"},
      {{}, openssh("aes256-ctr", "bcrypt", sstr("salt") + u32(1025)), "",
       "Key derivation too costly: 1025 bcrypt rounds, at most 1024.\n", 1, "bcrypt past the limit"},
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
  auto body = [](const std::string &name) { return pem_body(key(name)); };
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
