// keyimport end to end, its SSH forms (ssh-text, the OpenSSH file): key
// lines, RFC 4716 files and "openssh-key-v1" private keys.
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

// A security key's public blob (PROTOCOL.u2f): a key type that is ignored.
const std::string sk_blob = sstr("sk-ssh-ed25519@openssh.com") + sstr(std::string(32, 'k')) + sstr("ssh:");

// The small RSA key of the support header as a private key.
const std::string small_rsa_priv =
    "(11:private-key(9:rsa-pkcs1(1:n2:\x0c\xa1)(1:e1:\x11)(1:d2:\x0a\xc1)(1:p1:=)(1:q1:5)"
    "(1:a1:5)(1:b1:1)(1:c1:&)))";

// A key line is a type name followed by a base64 blob that starts with the same type. Where the
// two don't agree, the line is plain text and passes with status 0; once they agree, a fault in
// the rest of the blob is an error and ends the input.
TEST(KeyimportSsh, PublicKeyLines) {
  const std::string line = "ssh-rsa " + b64(small_rsa_blob);
  const std::string invalid = "SSH public key: Invalid object.\n";
  // Puts the type string in front of the given fields, so the line is taken for an RSA key and the
  // row tests only how e and n are read.
  auto rsa_line = [](const std::string &blob) { return "ssh-rsa " + b64(sstr("ssh-rsa") + blob) + "\n"; };
  // An mpint is signed, with the highest bit of its first byte as the sign. 0x0ca1 (3233) needs no
  // leading zero, so one before it is refused, while 0x8ca1 would read as negative without one and
  // is accepted only with it. The lengths 3 and 2^32 - 1 stand before just two bytes, so the
  // reader must compare a length with what is left.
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
      {{}, "sk-ssh-ed25519@openssh.com " + b64(sk_blob) + "\n" + line + "\n", small_rsa_pub,
       "Ignoring unsupported SSH key type `sk-ssh-ed25519@openssh.com'.\n", 0, "another key type"},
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
       run_tool("keyimport", {key_path("rsa2048-ssh.ssh.pub"), key_path("other-ed25519.ssh.pub"),
                              key_path("dsa1024-ssh.ssh.pub"), key_path("rsa3072-ssh.ssh.pub"),
                              key_path("other-ecdsa.ssh.pub")})
           .out,
       "", 0, "authorized_keys and known_hosts"},
  });
}

// Header lines are accepted only before the body; after the first base64 line, a line with a colon
// is a bad body line. A backslash at the end carries a header on, so the text after it is not body
// even when it has no colon. The blob itself meets the same messages as in the one-line form.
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
      {{}, begin + b64(sk_blob) + "\n" + end, "",
       "Ignoring unsupported SSH key type `sk-ssh-ed25519@openssh.com'.\n", 0, "another key type"},
  });
}

// An unencrypted "openssh-key-v1" file: header, one public blob, the
// private section padded to 8 bytes.
std::string openssh_file(const std::string &private_section, const std::string &public_blob = small_rsa_blob,
                         const std::string &cipher = "none", uint32_t count = 1, const std::string &kdf = "none") {
  // `count` sets both the number field and how many public blobs follow, so with 0 or 2 keys the
  // public part still agrees with itself. The public blob is not derived from the private section,
  // which lets a row make the two disagree.
  std::string keys;
  for (uint32_t k = 0; k < count; k++) keys += sstr(public_blob);
  // The `s` suffix keeps the zero byte that ends the magic, 15 bytes in all; the wrong-magic row
  // cuts the file at that offset. The empty string after the KDF name is its options.
  return "openssh-key-v1\0"s + sstr(cipher) + sstr(kdf) + sstr("") + u32(count) + keys + sstr(private_section);
}

// Appends the bytes 1, 2, 3 and so on up to the next multiple of `block`: 13 bytes gain 1, 2, 3
// and become 16. A string that already fits gains nothing.
std::string padded(std::string s, size_t block = 8) {
  for (char k = 1; s.size() % block; k++) s += k;
  return s;
}

// The private form has n before e, the reverse of the public blob. Then come d = 2753, iqmp = 38
// (`&`), p = 61 (`=`) and q = 53 (`5`). The comment comes last, so its length decides how much
// padding the section needs.
std::string small_rsa_private_with(const std::string &comment) {
  return sstr("ssh-rsa") + small_n + small_e + sstr("\x0a\xc1") + sstr("&") + sstr("=") + sstr("5") + sstr(comment);
}

const std::string small_rsa_private = small_rsa_private_with("comment");

TEST(KeyimportSsh, OpensshPrivateKey) {
  const std::string invalid = "OpenSSH private key: Invalid object.\n";
  // The private section starts with the same number twice; a reader that finds two different ones
  // must refuse the key.
  const std::string checks = u32(0x12345678) + u32(0x12345678);
  auto file = [](const std::string &der) { return pem_of_der("OPENSSH PRIVATE KEY", der); };
  // 8 bytes of check integers and 54 of key make 62, so the padding is the bytes 1 and 2.
  std::string good = padded(checks + small_rsa_private);
  std::string bad_pad = good;
  // The last padding byte should be 2; the length stays right, so only the value is at fault.
  bad_pad.back() = 9;
  std::string long_pad = good;
  // Carries the padding on from where `good` stops: its two bytes make the first new one 3, and
  // eight more run from 3 to 10. The section grows from 64 to 72 bytes, still a multiple of 8.
  for (char k = static_cast<char>(good.size() - checks.size() - small_rsa_private.size() + 1), n = 0; n < 8; n++)
    long_pad += static_cast<char>(k + n);
  // A comment of the length that fills the last block.
  std::string unpadded = checks + small_rsa_private_with("");
  // With an empty comment the section has 55 bytes, so one `x` brings it to 56. The outer
  // remainder turns a gap of 8 into 0 when the section already fits.
  unpadded = checks + small_rsa_private_with(std::string((8 - unpadded.size() % 8) % 8, 'x'));
  // An unsupported type in a private key file is an error with status 1, unlike a public key line
  // of such a type, which is ignored with status 0. The ECDSA row puts a good key after the
  // unsupported one and expects no output, so the error must end the input.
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
      {{}, file(openssh_file(good, sk_blob)), "", "OpenSSH private key: Unsupported algorithm.\n", 1,
       "a security key"},
      {{}, file(openssh_file(good, sstr("ecdsa-sha2-nistp224") + sstr("nistp224") + sstr("\x04"))) +
               key("rsa2048-ssh.openssh.pem"),
       "", "OpenSSH private key: Unsupported algorithm.\n", 1, "an ECDSA curve not read ends the input"},
      {{}, file(""), "", invalid, 1, "empty"},
  });
}

// The text forms cut at every byte: a clean result or a message with
// status 1, and never a key that differs from the whole file's.
TEST(KeyimportSsh, TextFormsCutAtEveryByte) {
  for (const char *name : {"rsa2048-ssh.rfc4716.pub", "rsa2048-ssh.ssh.pub"}) {
    std::string text = key(name);
    // The reference is the tool's own output for the whole file, so this test compares cut input
    // with uncut input and does not judge the key itself.
    std::string whole = run_tool("keyimport", {key_path(name)}).out;
    // Starts with empty input and stops one byte short of the whole text. Each length is a
    // separate run of the tool.
    for (size_t n = 0; n < text.size(); n++) {
      auto r = run_tool("keyimport", {}, text.substr(0, n));
      ASSERT_TRUE(r.status == 0 || r.status == 1) << name << " cut at " << n;
      if (r.status == 1) {
        EXPECT_NE(r.err, "") << name << " cut at " << n;
      }
      // A cut may leave no key at all, or may lose only bytes that don't matter, such as a final
      // line feed, and then the full key is right. Any other output would be a key made from part
      // of a blob.
      EXPECT_TRUE(r.out.empty() || r.out == whole) << name << " cut at " << n;
    }
  }
}

}  // namespace
