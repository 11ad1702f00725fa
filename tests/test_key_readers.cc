// The envelopes around keys: the "openssh-key-v1" container and the X.509
// certificate and PKCS #10 request structures, one table of inputs and
// the result each must give.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs8.h"
#include "ssh.h"
#include "x509.h"

#include "der_builder.h"

using namespace der_bytes;

namespace {

// Checks that the parsers for OpenSSH key files, X.509 certificates and requests, and PKCS #8 keys
// find the right parts in well-formed envelopes and refuse malformed ones. Small builders assemble
// the inputs from DER or SSH pieces, so that a bad row differs from a good one in a single field.
// The table tests loop over rows, compare the parser's verdict first, and look at its outputs only
// when a row was both accepted and meant to be. The encrypted-key test instead runs one parse
// after another on a shared result.
bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

std::string as_text(byte_view b) { return std::string(b.begin(), b.end()); }

// ---- openssh-key-v1 ----

bytes uint32(uint32_t x) {
  // Most significant byte first, as the SSH encoding needs: 16 becomes 00 00 00 10.
  return {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
          static_cast<uint8_t>(x)};
}

// An SSH string is a four-byte length and then the bytes, so an empty one still takes four zero
// bytes.
bytes string(const bytes &s) { return cat({uint32(static_cast<uint32_t>(s.size())), s}); }

// A file with one key; `after` follows the private section.
bytes openssh_file(std::string_view cipher, std::string_view kdf, const bytes &after) {
  // The explicit length matters: a view made from the literal alone would stop after 14 characters
  // and lose the zero.
  const bytes magic = text(std::string_view("openssh-key-v1", 15));  // its zero byte too
  // In order: cipher, KDF, empty KDF options, a key count of 1, the public blob and the private
  // section. `after` goes in raw, without a length prefix. Nothing is really encrypted; the
  // sixteen 0xaa bytes are filler that the parser must hand back unchanged.
  return cat({magic, string(text(cipher)), string(text(kdf)), string({}), uint32(1),
              string(text("public blob")), string(bytes(16, 0xaa)), after});
}

// Whether bytes may follow the private section depends on the cipher: one stray byte is refused
// under "none", while sixteen are accepted as the tag under the two AEAD ciphers.
TEST(OpenSshKeyFile, WhatFollowsThePrivateSection) {
  const struct {
    bytes file;
    bool ok;
    size_t tag_length;
    const char *why;
  } rows[] = {
      {openssh_file("none", "none", {}), true, 0, "unencrypted, nothing after"},
      {openssh_file("none", "none", {0}), false, 0, "unencrypted, a byte after"},
      {openssh_file("aes256-ctr", "bcrypt", {}), true, 0, "encrypted, no tag"},
      {openssh_file("chacha20-poly1305@openssh.com", "bcrypt", bytes(16, 0x5c)), true, 16,
       "the AEAD tag after the private section (ssh-keygen -Z chacha20-poly1305@openssh.com)"},
      {openssh_file("aes256-gcm@openssh.com", "bcrypt", bytes(16, 0x5c)), true, 16,
       "the AEAD tag after the private section (ssh-keygen -Z aes256-gcm@openssh.com)"},
  };
  for (const auto &row : rows) {
    openssh_key_file f;
    bool ok = kestrin_openssh_key_file_parse(&f, row.file.size(), row.file.data());
    EXPECT_EQ(ok, row.ok) << row.why;
    // A wrong verdict is already reported above, and EXPECT_EQ does not stop the test, so this
    // keeps the checks below away from a result that was not filled in as expected.
    if (!ok || !row.ok) continue;
    EXPECT_EQ(as_text(f.private_list), std::string(16, '\xaa')) << row.why;
    // With tag_length 0 the expected string is empty, so the rows without a tag also check that
    // none is reported.
    EXPECT_EQ(as_text(f.tag), std::string(row.tag_length, '\x5c')) << row.why;
  }
}

// ---- DER envelopes ----

// The fields of a TBSCertificate up to its key, and what follows.
const bytes version_3 = tlv(0xa0, hex("020102"));
const bytes serial = hex("020101");
const bytes algorithm = seq({hex("0609 2a864886f70d01010b"), hex("0500")});
// One SET holding one attribute; it serves as both issuer and subject.
const bytes name = seq({tlv(0x31, seq({hex("0603 550403"), hex("0c01 74")}))});
const bytes validity = seq({hex("170d 3236313232313030303030305a"), hex("170d 3236313232343030303030305a")});
// The BIT STRING's six bytes are a zero count of unused bits and a five-byte SEQUENCE with the
// single INTEGER 3. That is no real RSA key, so the envelope readers must accept it without
// judging the key inside.
const bytes spki = seq({seq({hex("0609 2a864886f70d010101"), hex("0500")}), hex("0306 00 3003 020103")});
const bytes extensions = tlv(0xa3, seq({}));
const bytes signature = hex("0303 00 abcd");

// Only the version and serial number vary between rows. An empty `version` adds no bytes at all,
// which is how a version 1 certificate is encoded.
bytes tbs_with(const bytes &version, const bytes &serial_number) {
  return seq({version, serial_number, algorithm, name, validity, name, spki, extensions});
}

bytes certificate(const bytes &tbs) { return seq({tbs, algorithm, signature}); }

// Each refused row spoils one field or one outer element of the accepted certificate. Needless
// leading 00 or ff bytes in an INTEGER are refused because DER allows only the shortest form.
TEST(X509Certificate, EnvelopeFieldsBeforeTheKey) {
  const bytes tbs = tbs_with(version_3, serial);
  const struct {
    bytes der;
    bool trusted;
    bool ok;
    const char *why;
  } rows[] = {
      {certificate(tbs), false, true, "version 3"},
      {certificate(tbs_with({}, serial)), false, true, "version 1: no [0]"},
      {cat({certificate(tbs), seq({})}), true, true, "trust settings after it"},
      {certificate(tbs_with(tlv(0xa0, {}), serial)), false, false, "[0] holds no version"},
      {certificate(tbs_with(tlv(0xa0, hex("020102 020102")), serial)), false, false, "[0] holds two INTEGERs"},
      {certificate(tbs_with(tlv(0xa0, hex("040102")), serial)), false, false, "[0] holds an OCTET STRING"},
      {certificate(tbs_with(tlv(0xa0, hex("02020002")), serial)), false, false, "version with a needless zero"},
      {certificate(tbs_with(version_3, hex("0200"))), false, false, "serial number without content"},
      {certificate(tbs_with(version_3, hex("02020001"))), false, false, "serial with a needless zero"},
      {certificate(tbs_with(version_3, hex("0202ff80"))), false, false, "serial with a needless 0xff"},
      {seq({tbs}), false, false, "no signature algorithm or value"},
      {seq({tbs, algorithm}), false, false, "no signature value"},
      {seq({tbs, tlv(0x31, {}), signature}), false, false, "signature algorithm a SET"},
      {seq({tbs, algorithm, tlv(0x04, hex("00abcd"))}), false, false, "signature an OCTET STRING"},
      {seq({tbs, algorithm, signature, hex("0500")}), false, false, "an element after the signature"},
  };
  for (const auto &row : rows) {
    size_t length = 0;
    const uint8_t *key = nullptr;
    bool ok = kestrin_x509_certificate_spki(row.der.size(), row.der.data(), row.trusted, &length, &key);
    EXPECT_EQ(ok, row.ok) << row.why;
    if (ok && row.ok) {
      // `spki` includes its own SEQUENCE header, so the reader must return the complete element
      // and not just its contents.
      EXPECT_EQ(bytes(key, key + length), spki) << row.why;
    }
  }
}

// The empty [0] element is the attributes field, which ends the signed part of a request.
bytes request(const bytes &version, const bytes &subject) {
  return seq({seq({version, subject, spki, tlv(0xa0, {})}), algorithm, signature});
}

TEST(X509Request, EnvelopeFieldsBeforeTheKey) {
  // The same bytes request() builds for version 0, kept apart so that the last rows can leave out
  // or replace the outer elements.
  const bytes info = seq({hex("020100"), name, spki, tlv(0xa0, {})});
  const struct {
    bytes der;
    bool ok;
    const char *why;
  } rows[] = {
      {request(hex("020100"), name), true, "version 0"},
      {request(hex("020101"), name), false, "version 1: not defined"},
      {request(hex("02020000"), name), false, "version 0 with a needless zero"},
      {request(hex("0200"), name), false, "version without content"},
      {request(hex("020100"), tlv(0x31, {})), false, "subject a SET"},
      {seq({info}), false, "no signature algorithm or value"},
      {seq({info, algorithm, hex("0500")}), false, "NULL where the signature belongs"},
      {seq({info, algorithm, signature, hex("0500")}), false, "an element after the signature"},
  };
  for (const auto &row : rows) {
    size_t length = 0;
    const uint8_t *key = nullptr;
    bool ok = kestrin_x509_request_spki(row.der.size(), row.der.data(), &length, &key);
    EXPECT_EQ(ok, row.ok) << row.why;
    if (ok && row.ok) {
      EXPECT_EQ(bytes(key, key + length), spki) << row.why;
    }
  }
}

// ---- PKCS #8 ----

const bytes rsa_algorithm = seq({hex("0609 2a864886f70d010101"), hex("0500")});

TEST(Pkcs8PrivateKeyInfo, Fields) {
  const bytes v0 = hex("020100"), v1 = hex("020101"), key = tlv(0x04, hex("aabb"));
  // The public key is an implicitly tagged BIT STRING: 0x81 replaces the usual 0x03, and the
  // leading 00 still counts the unused bits.
  const bytes attributes = tlv(0xa0, tlv(0x30, {})), public_key = tlv(0x81, hex("00ccdd"));
  const struct {
    bytes der;
    bool ok;
    bool has_public_key;
    const char *why;
  } rows[] = {
      {seq({v0, rsa_algorithm, key}), true, false, "version 0"},
      {seq({v0, rsa_algorithm, key, attributes}), true, false, "with attributes"},
      {seq({v1, rsa_algorithm, key, attributes, public_key}), true, true, "version 1 with its public key"},
      {seq({v1, rsa_algorithm, key, public_key}), true, true, "version 1, no attributes"},
      {seq({v0, rsa_algorithm, key, public_key}), false, false, "a public key in version 0"},
      {seq({v1, rsa_algorithm, key, public_key, attributes}), false, false, "attributes after the public key"},
      {seq({hex("020102"), rsa_algorithm, key}), false, false, "version 2"},
      {seq({hex("02020000"), rsa_algorithm, key}), false, false, "version with a needless zero"},
      {seq({v0, seq({hex("0500")}), key}), false, false, "no algorithm OID"},
      {seq({v0, rsa_algorithm, tlv(0x03, hex("00aabb"))}), false, false, "key in a BIT STRING"},
      {cat({seq({v0, rsa_algorithm, key}), hex("0500")}), false, false, "bytes after the SEQUENCE"},
  };
  for (const auto &row : rows) {
    pkcs8_private_key_info info;
    bool ok = kestrin_pkcs8_private_key_info_parse(&info, row.der.size(), row.der.data());
    EXPECT_EQ(ok, row.ok) << row.why;
    if (!ok || !row.ok) continue;
    // Contents only: the 06 09 header of the OID is not part of the result, nor is the 04 02
    // header of the key below.
    EXPECT_EQ(bytes(info.algorithm.begin(), info.algorithm.end()), hex("2a864886f70d010101")) << row.why;
    EXPECT_EQ(bytes(info.private_key.begin(), info.private_key.end()), hex("aabb")) << row.why;
    EXPECT_EQ(info.has_public_key, row.has_public_key) << row.why;
    if (row.has_public_key) {
      // The count of unused bits stays in front, so a caller gets 00 cc dd and not cc dd.
      EXPECT_EQ(bytes(info.public_key.begin(), info.public_key.end()), hex("00ccdd")) << row.why;
    }
    // The parameters follow the OID.
    EXPECT_EQ(kestrin_asn1_der_iterator_next(&info.parameters), ASN1_ITERATOR_PRIMITIVE) << row.why;
    // The iterator is handed over standing before the first parameter, so a single step must land
    // on the NULL.
    EXPECT_EQ(info.parameters.type, ASN1_NULL) << row.why;
  }
}

// What each scheme's parameters give the caller.
TEST(Pkcs8EncryptedKey, Parameters) {
  const bytes salt = tlv(0x04, text("saltsalt")), iv = tlv(0x04, bytes(16, 'i'));
  const bytes aes128_gcm = seq({hex("0609 608648016503040106"), iv});  // a cipher not read
  const bytes aes128 = seq({hex("0609 608648016503040102"), iv});
  const bytes pbkdf2_oid = hex("0609 2a864886f70d01050c"), pbes2_oid = hex("0609 2a864886f70d01050d");
  const bytes sha256 = seq({hex("0608 2a864886f70d0209"), hex("0500")});
  // Wraps the scheme's OID and parameters in the algorithm SEQUENCE and adds 32 bytes of
  // ciphertext, a whole number of blocks for both the 16-byte and the 8-byte cipher used here.
  auto epki = [](const bytes &algorithm) { return seq({seq({algorithm}), tlv(0x04, bytes(32, 'c'))}); };
  // One result is reused by all the parses below, so each group of checks has to stay right behind
  // its own parse.
  pkcs8_encrypted_key k;
  // PBES2 nests two algorithms: PBKDF2 with its salt and count, then the cipher with its IV. The
  // count 02020800 is 0x0800, or 2048.
  bytes der = epki(cat({pbes2_oid, seq({seq({pbkdf2_oid, seq({salt, hex("02020800")})}), aes128})}));
  ASSERT_EQ(kestrin_pkcs8_encrypted_key_parse(&k, der.size(), der.data()), PKCS8_OK);
  EXPECT_EQ(k.scheme, PKCS8_PBES2_PBKDF2);
  EXPECT_EQ(k.iterations, 2048u);
  // The input names no PRF, and PKCS #5 makes HMAC with SHA-1 the default.
  EXPECT_EQ(k.prf, &kestrin_sha1);
  EXPECT_EQ(k.cipher, PKCS8_AES128_CBC);
  // No keyLength is given either, so the 16 follows from AES-128.
  EXPECT_EQ(k.key_length, 16u);
  EXPECT_EQ(bytes(k.iv.begin(), k.iv.end()), bytes(16, 'i'));
  EXPECT_EQ(bytes(k.salt.begin(), k.salt.end()), text("saltsalt"));
  EXPECT_EQ(k.ciphertext.size(), 32u);
  // Both optional fields are present: keyLength 0x10 is 16 and agrees with AES-128, and the PRF
  // after it replaces the default.
  der = epki(cat({pbes2_oid, seq({seq({pbkdf2_oid, seq({salt, hex("020101"), hex("020110"), sha256})}), aes128})}));
  ASSERT_EQ(kestrin_pkcs8_encrypted_key_parse(&k, der.size(), der.data()), PKCS8_OK);
  EXPECT_EQ(k.prf, &kestrin_sha256);
  // 0x18 is 24, which contradicts the 16 bytes AES-128 needs, so the input is invalid and not
  // merely unsupported.
  der = epki(cat({pbes2_oid, seq({seq({pbkdf2_oid, seq({salt, hex("020101"), hex("020118")})}), aes128})}));
  EXPECT_EQ(kestrin_pkcs8_encrypted_key_parse(&k, der.size(), der.data()), PKCS8_INVALID) << "keyLength 24";
  // This older scheme has no nested algorithms: the OID fixes hash and cipher together, and its
  // parameters are just the salt and a count of 0x64, or 100.
  der = epki(cat({hex("060a 2a864886f70d010c0103"), seq({salt, hex("020164")})}));
  ASSERT_EQ(kestrin_pkcs8_encrypted_key_parse(&k, der.size(), der.data()), PKCS8_OK);
  EXPECT_EQ(k.scheme, PKCS8_PBE_SHA1_3DES);
  EXPECT_EQ(k.iterations, 100u);
  EXPECT_EQ(k.cipher, PKCS8_DES_EDE3_CBC);
  EXPECT_EQ(k.block_size, 8u);
  // The input carries no IV, and the sixteen bytes from the earlier parses must not linger in `k`.
  EXPECT_TRUE(k.iv.empty());
  der = epki(cat({pbes2_oid, seq({seq({pbkdf2_oid, seq({salt, hex("020101")})}), aes128_gcm})}));
  ASSERT_EQ(kestrin_pkcs8_encrypted_key_parse(&k, der.size(), der.data()), PKCS8_UNSUPPORTED);
  // On PKCS8_UNSUPPORTED the result still names the culprit: the contents of the cipher's OID, not
  // those of the outer scheme.
  EXPECT_EQ(bytes(k.unsupported.begin(), k.unsupported.end()), hex("608648016503040106"));
}

}  // namespace
