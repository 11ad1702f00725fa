// The DER iterator, the RSA and DSA readers and the key S-expression
// writers of libtholwort.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asn1.h"
#include "dsa.h"
#include "gmp-memory.h"
#include "mpz-bytes.h"
#include "rsa.h"
#include "ssh.h"
#include "x509.h"
#include "base64.h"
#include "der_builder.h"
#include "run_tool.h"

using namespace der_bytes;

namespace {

using namespace std::string_literals;

// Takes the length from the buffer and not from a terminator, so the zero bytes inside binary
// atoms such as \0\x80 stay in the compared string.
std::string text(const kestrin_buffer &b) {
  return std::string(reinterpret_cast<const char *>(b.contents), b.size);
}

// One input and what the first step of the iterator must make of it. The type and length are
// compared for primitive and constructed results alone; END and ERROR rows carry 0 there as
// filler.
struct iterator_row {
  asn1_iterator_result result;  // of kestrin_asn1_der_iterator_first
  unsigned type;
  size_t length;
  bytes der;
  const char *what;
};

TEST(Asn1Iterator, FirstElement) {
  // 81 announces one length octet and 80 is its value, 128. That is the smallest length the short
  // form cannot hold, so it is the first one for which DER allows the long form.
  bytes long128 = cat({hex("0481 80"), bytes(128, 0xaa)});
  // The wrapping row works by arithmetic: tag, 88 and eight length octets make a header of 10
  // bytes, and 10 + 0xfffffffffffffff6 is 2^64, which is 0 in a 64-bit size_t. A check that adds
  // header and length before comparing would let it pass.
  const iterator_row rows[] = {
      {ASN1_ITERATOR_PRIMITIVE, ASN1_INTEGER, 1, hex("020100"), "short form"},
      {ASN1_ITERATOR_CONSTRUCTED, ASN1_SEQUENCE, 0, hex("3000"), "empty SEQUENCE"},
      {ASN1_ITERATOR_PRIMITIVE, ASN1_OCTETSTRING, 128, long128, "long form, one octet"},
      {ASN1_ITERATOR_END, 0, 0, {}, "no bytes at all"},
      {ASN1_ITERATOR_CONSTRUCTED, ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED, 0,
       hex("a000"), "context-specific [0]"},
      {ASN1_ITERATOR_PRIMITIVE, ASN1_CLASS_CONTEXT_SPECIFIC | 1, 1, hex("8101ff"),
       "context-specific [1], primitive"},
      {ASN1_ITERATOR_PRIMITIVE, ASN1_NULL, 0, hex("0500 0500"), "only the first of two"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("3080 0000"), "indefinite length"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0481 05 0102030405"), "long form mistakenly used"},
      {ASN1_ITERATOR_ERROR, 0, 0, cat({hex("0482 0080"), bytes(128, 0)}), "leading zero length octet"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("1f01 00"), "high tag number form"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0000"), "universal tag 0"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0405 0102"), "content runs past the end"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("04"), "tag without a length"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0482 01"), "length octets cut short"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("04ff 00"), "reserved length octet 0xff"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0489 010000000000000000"), "length of more octets than size_t"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0488 ffffffffffffffff 00"), "length SIZE_MAX must not wrap"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0488 fffffffffffffff6 00"), "length that wraps with the header"},
      {ASN1_ITERATOR_ERROR, 0, 0, hex("0484 ffffffff 00"), "4 GiB declared, one byte there"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    asn1_der_iterator i;
    EXPECT_EQ(kestrin_asn1_der_iterator_first(&i, r.der.size(), r.der.data()), r.result);
    if (r.result == ASN1_ITERATOR_PRIMITIVE || r.result == ASN1_ITERATOR_CONSTRUCTED) {
      // The type holds the class and constructed bits along with the tag number, so a0 is expected
      // as context-specific | constructed with number 0, and 81 as context-specific | 1.
      EXPECT_EQ(static_cast<unsigned>(i.type), r.type);
      EXPECT_EQ(i.length, r.length);
    }
  }
}

// The input is 30 07, 02 01 05, 30 02, 05 00 and then 04 05, which declares five content bytes and
// has none. Iterator i stays on the outer level while j walks inside it.
TEST(Asn1Iterator, WalksLevelsAndStaysBroken) {
  // SEQUENCE { INTEGER 5, SEQUENCE { NULL } }, then a cut-off element.
  bytes der = cat({seq({integer("05"), seq({hex("0500")})}), hex("0405")});
  asn1_der_iterator i, j, k;
  // Succeeds although a broken element follows: the first step judges the first element alone, and
  // the fault shows when i is moved on below.
  ASSERT_EQ(kestrin_asn1_der_iterator_first(&i, der.size(), der.data()), ASN1_ITERATOR_CONSTRUCTED);
  ASSERT_EQ(kestrin_asn1_der_decode_constructed(&i, &j), ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(j.type, ASN1_INTEGER);
  EXPECT_EQ(kestrin_asn1_der_decode_constructed(&j, &k), ASN1_ITERATOR_ERROR);  // primitive
  EXPECT_EQ(kestrin_asn1_der_decode_constructed_last(&j), ASN1_ITERATOR_ERROR);  // not last
  // Starts j again from i's content, the seven bytes inside the outer SEQUENCE, so that the walk
  // does not depend on what the two refused calls left in j.
  ASSERT_EQ(kestrin_asn1_der_iterator_first(&j, i.length, i.data), ASN1_ITERATOR_PRIMITIVE);
  ASSERT_EQ(kestrin_asn1_der_iterator_next(&j), ASN1_ITERATOR_CONSTRUCTED);
  // With a single argument the call descends in place: j leaves the inner SEQUENCE and stands on
  // the NULL within it. It is accepted here because the SEQUENCE is the last element of its level.
  ASSERT_EQ(kestrin_asn1_der_decode_constructed_last(&j), ASN1_ITERATOR_PRIMITIVE);
  EXPECT_EQ(j.type, ASN1_NULL);
  // Asked twice on purpose: once at the end, a further step must report END again and not read on
  // into the bytes behind this level.
  EXPECT_EQ(kestrin_asn1_der_iterator_next(&j), ASN1_ITERATOR_END);
  EXPECT_EQ(kestrin_asn1_der_iterator_next(&j), ASN1_ITERATOR_END);
  // The outer SEQUENCE is not the last element: there is a broken one after it.
  asn1_der_iterator outer = i;
  // Works on a copy because this call changes the iterator it is given, and i is still needed on
  // the outer SEQUENCE for the next two steps.
  EXPECT_EQ(kestrin_asn1_der_decode_constructed_last(&outer), ASN1_ITERATOR_ERROR);
  // Moving onto 04 05 fails, and the repeated call must fail too. A caller that misses the first
  // error therefore cannot step over the broken element.
  EXPECT_EQ(kestrin_asn1_der_iterator_next(&i), ASN1_ITERATOR_ERROR);
  EXPECT_EQ(kestrin_asn1_der_iterator_next(&i), ASN1_ITERATOR_ERROR);
}

// The first content octet of a BIT STRING counts the unused bits at its end. It must be 0 here,
// and the octets after it are then read as DER of their own, so 03 04 00 02 01 03 leads to INTEGER
// 3.
TEST(Asn1Iterator, BitString) {
  struct row {
    asn1_iterator_result result;
    bytes der;
    const char *what;
  };
  // Tag 23 is 03 with the constructed bit 20 added, a form that DER forbids for BIT STRING. An
  // empty wrapped content is no error but gives END.
  const row rows[] = {
      {ASN1_ITERATOR_PRIMITIVE, tlv(0x03, hex("00 020103")), "holds INTEGER 3"},
      {ASN1_ITERATOR_END, tlv(0x03, hex("00")), "holds nothing"},
      {ASN1_ITERATOR_ERROR, tlv(0x03, hex("01 020103")), "unused bits"},
      {ASN1_ITERATOR_ERROR, tlv(0x03, {}), "no unused-bits octet"},
      {ASN1_ITERATOR_ERROR, tlv(0x23, hex("00 020103")), "constructed encoding"},
      {ASN1_ITERATOR_ERROR, tlv(0x04, hex("00 020103")), "an OCTET STRING"},
      {ASN1_ITERATOR_ERROR, cat({tlv(0x03, hex("00 020103")), hex("0500")}), "not the last"},
      {ASN1_ITERATOR_ERROR, tlv(0x03, hex("00 0205")), "holds a broken element"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    asn1_der_iterator i;
    // The result is not checked because the outer element is well formed in each row; the faults
    // lie in its tag, in its content or in what follows it.
    kestrin_asn1_der_iterator_first(&i, r.der.size(), r.der.data());
    EXPECT_EQ(kestrin_asn1_der_decode_bitstring_last(&i), r.result);
  }
}

TEST(Asn1Integer, PositiveMinimal) {
  struct row {
    int ok;
    bytes der;
    // 0 stands for no limit. Otherwise it is the largest bit count accepted: 0080 is 128 and has 8
    // bits, which fits a limit of 8, while 0100 is 256 and has 9.
    unsigned max_bits;
    const char *what;
  };
  const row rows[] = {
      {1, integer("01"), 0, "one"},
      {1, integer("7f"), 0, "largest one-octet value"},
      {1, integer("0080"), 0, "leading zero for the top bit"},
      {1, integer("0080"), 8, "eight bits within a limit of 8"},
      {0, integer("0100"), 8, "nine bits beyond a limit of 8"},
      {0, integer("00"), 0, "zero is not positive"},
      {0, integer("80"), 0, "negative"},
      {0, integer("ff7f"), 0, "negative, two octets"},
      {0, integer("0001"), 0, "needless leading zero"},
      {0, integer("ff80"), 0, "needless leading 0xff"},
      {0, tlv(0x02, {}), 0, "no content octets"},
      {0, tlv(0x0a, hex("01")), 0, "ENUMERATED, not INTEGER"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    asn1_der_iterator i;
    kestrin_asn1_der_iterator_first(&i, r.der.size(), r.der.data());
    // A fresh x for each row, cleared whether or not the reader accepted the input, since a
    // refusal does not release the caller's integer.
    mpz_t x;
    mpz_init(x);
    EXPECT_EQ(kestrin_asn1_der_get_positive_mpz(&i, x, r.max_bits), r.ok);
    mpz_clear(x);
  }
}

// Counts and versions: non-negative, minimal, saturated past 64 bits.
TEST(Asn1Integer, SmallCount) {
  struct row {
    int ok;
    bytes der;
    uint64_t value;
    const char *what;
  };
  // Both 2^64 - 1 and 2^64 take nine content octets, the first because its top bit calls for a
  // leading zero. The octet count alone cannot tell them apart; the first octet, 00 or 01, does.
  const row rows[] = {
      {1, integer("00"), 0, "zero"},
      {1, integer("7f"), 127, "largest one-octet value"},
      {1, integer("0080"), 128, "leading zero for the top bit"},
      {1, integer("00ffffffffffffffff"), UINT64_MAX, "largest 64-bit value"},
      {1, integer("010000000000000000"), UINT64_MAX, "2^64, saturated"},
      {0, integer("80"), 0, "negative"},
      {0, integer("0001"), 0, "needless leading zero"},
      {0, tlv(0x02, {}), 0, "no content octets"},
      {0, tlv(0x0a, hex("01")), 0, "ENUMERATED, not INTEGER"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    asn1_der_iterator i;
    kestrin_asn1_der_iterator_first(&i, r.der.size(), r.der.data());
    uint64_t v = 0;
    EXPECT_EQ(kestrin_asn1_der_get_uint64(&i, &v), r.ok);
    // The value means something on success alone. A result of UINT64_MAX can stand for that number
    // or for a larger one, as the 2^64 row shows.
    if (r.ok) {
      EXPECT_EQ(v, r.value);
    }
  }
}

// "The last element of its level": at the end or after an error, no
// element stands there.
TEST(Asn1Iterator, IsLast) {
  const bytes two = cat({integer("01"), integer("02")});
  asn1_der_iterator i;
  kestrin_asn1_der_iterator_first(&i, two.size(), two.data());
  EXPECT_FALSE(kestrin_asn1_der_is_last(&i));
  kestrin_asn1_der_iterator_next(&i);
  EXPECT_TRUE(kestrin_asn1_der_is_last(&i));
  kestrin_asn1_der_iterator_next(&i);
  // False again past the second element, though nothing follows. A caller that sees false must ask
  // at_end to tell "more to come" from "nothing here".
  EXPECT_FALSE(kestrin_asn1_der_is_last(&i));
  EXPECT_TRUE(kestrin_asn1_der_at_end(&i));
}

// Hex of the INTEGER contents. The modulus 0xc1 has its top bit set and needs the 00 in front to
// count as positive; without it the same octet is the "negative modulus" row.
const std::string N = "00c1", E = "03";

TEST(RsaReader, PublicKeyStructure) {
  struct row {
    int ok;
    bytes der;
    const char *what;
  };
  // The reader must consume the input exactly. Bytes after the SEQUENCE are refused even when they
  // form a valid element, and so is an extra element inside it.
  const row rows[] = {
      {1, seq({integer(N), integer(E)}), "n and e"},
      {0, seq({integer(N)}), "e missing"},
      {0, seq({integer(N), integer(E), integer("05")}), "extra element"},
      {0, cat({seq({integer(N), integer(E)}), hex("00")}), "trailing byte"},
      {0, cat({seq({integer(N), integer(E)}), seq({})}), "trailing element"},
      {0, tlv(0x31, cat({integer(N), integer(E)})), "SET, not SEQUENCE"},
      {0, seq({integer("c1"), integer(E)}), "negative modulus"},
      {0, seq({integer(N), integer("00")}), "zero exponent"},
      {0, seq({integer(N), integer("0003")}), "non-minimal exponent"},
      {0, seq({integer(N), tlv(0x04, hex("03"))}), "OCTET STRING for e"},
      {0, hex("3006 020200"), "cut short"},
      {0, {}, "empty input"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    rsa_public_key pub;
    kestrin_rsa_public_key_init(&pub);
    // A null private key asks for the two-value public structure, and 0 sets no limit on the
    // modulus size.
    EXPECT_EQ(kestrin_rsa_keypair_from_der(&pub, nullptr, 0, r.der.size(), r.der.data()), r.ok);
    if (r.ok) {
      EXPECT_EQ(mpz_get_ui(pub.n), 0xc1u);
      EXPECT_EQ(mpz_get_ui(pub.e), 3u);
      // The size counts the octets of the value, one for 0xc1, and not the two content octets 00
      // c1 of its encoding.
      EXPECT_EQ(pub.size, 1u);
    }
    kestrin_rsa_public_key_clear(&pub);
  }
}

TEST(RsaReader, PrivateKeyStructure) {
  // Encodes the version and then the values in the order n, e, d, p, q, a, b, c, so a row can
  // drop, add or spoil one of them by position.
  auto key = [](const std::string &version, std::initializer_list<const char *> values) {
    bytes content = integer(version);
    for (const char *v : values) content = cat({content, integer(v)});
    return tlv(0x30, content);
  };
  struct row {
    int ok;
    bytes der;
    const char *what;
  };
  // The accepted row is no consistent key: p * q is 11 * 19 = 209 while n is 193. What is tested
  // here is the structure and the sign of the values, not their arithmetic.
  const row rows[] = {
      {1, key("00", {"00c1", "03", "11", "0b", "13", "05", "07", "09"}), "version 0 and eight values"},
      {0, key("01", {"00c1", "03", "11", "0b", "13", "05", "07", "09"}), "version 1 (multi-prime)"},
      {0, key("0000", {"00c1", "03", "11", "0b", "13", "05", "07", "09"}), "non-minimal version"},
      {0, key("00", {"00c1", "03", "11", "0b", "13", "05", "07"}), "coefficient missing"},
      {0, key("00", {"00c1", "03", "11", "0b", "13", "05", "07", "09", "01"}), "extra element"},
      {0, key("00", {"00c1", "03", "11", "0b", "13", "85", "07", "09"}), "negative exponent1"},
      {0, seq({integer(N), integer(E)}), "a public key"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    rsa_public_key pub;
    rsa_private_key priv;
    kestrin_rsa_public_key_init(&pub);
    kestrin_rsa_private_key_init(&priv);
    EXPECT_EQ(kestrin_rsa_keypair_from_der(&pub, &priv, 0, r.der.size(), r.der.data()), r.ok);
    if (r.ok) {
      // d is the first private value and c the last, so a reader that slips by one position shows
      // up at one of the two ends.
      EXPECT_EQ(mpz_get_ui(priv.d), 0x11u);
      EXPECT_EQ(mpz_get_ui(priv.c), 9u);
    }
    kestrin_rsa_public_key_clear(&pub);
    kestrin_rsa_private_key_clear(&priv);
  }
}

TEST(RsaReader, SizeAndLimit) {
  std::string der = read_file_bytes(test_data("keys/rsa2048-e65537.rsapub.der"));
  auto *p = reinterpret_cast<const uint8_t *>(der.data());
  rsa_public_key pub;
  kestrin_rsa_public_key_init(&pub);
  // The limit is inclusive: a 2048-bit modulus passes at 2048 and is refused at 2047. Its size of
  // 256 is 2048 / 8 octets.
  ASSERT_EQ(kestrin_rsa_keypair_from_der(&pub, nullptr, 2048, der.size(), p), 1);
  EXPECT_EQ(pub.size, 256u);
  EXPECT_EQ(kestrin_rsa_keypair_from_der(&pub, nullptr, 2047, der.size(), p), 0);
  kestrin_rsa_public_key_clear(&pub);
}

TEST(DsaReader, PrivateKeyStructure) {
  // Unlike the RSA helper, this one takes the version as the first of its values; p, q, g, y and x
  // follow.
  auto key = [](std::initializer_list<const char *> values) {
    bytes content;
    for (const char *v : values) content = cat({content, integer(v)});
    return tlv(0x30, content);
  };
  struct row {
    int ok;
    bytes der;
    const char *what;
  };
  // These rows too test structure alone: with g = 4 and x = 2 the public value would be 16 mod 23,
  // yet y = 8 is accepted.
  const row rows[] = {
      {1, key({"00", "17", "0b", "04", "08", "02"}), "version, p, q, g, y, x"},
      {0, key({"01", "17", "0b", "04", "08", "02"}), "version 1"},
      {0, key({"00", "17", "0b", "04", "08"}), "x missing"},
      {0, key({"00", "17", "0b", "04", "08", "02", "02"}), "extra element"},
      {0, cat({key({"00", "17", "0b", "04", "08", "02"}), hex("00")}), "trailing byte"},
      {0, key({"00", "17", "0b", "04", "88", "02"}), "negative y"},
      {0, key({"00", "17", "0b", "00", "08", "02"}), "zero g"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    dsa_public_key pub;
    dsa_private_key priv;
    kestrin_dsa_public_key_init(&pub);
    kestrin_dsa_private_key_init(&priv);
    EXPECT_EQ(kestrin_openssl_provate_key_from_der(&pub, &priv, 0, r.der.size(), r.der.data()), r.ok);
    if (r.ok) {
      EXPECT_EQ(mpz_get_ui(pub.p), 0x17u);
      EXPECT_EQ(mpz_get_ui(priv.x), 2u);
    }
    kestrin_dsa_public_key_clear(&pub);
    kestrin_dsa_private_key_clear(&priv);
  }
}

// Both readers take an iterator that already stands on their first value, and both insist that
// nothing follows their last one. An outer format can thus hand over a level without checking its
// end itself.
TEST(DsaReader, ParamsAndPublicValueEndTheirLevel) {
  bytes params = cat({integer("17"), integer("0b"), integer("04")});
  bytes extra = cat({params, integer("01")});
  bytes y = integer("08"), y2 = cat({integer("08"), hex("0500")});
  dsa_public_key pub;
  kestrin_dsa_public_key_init(&pub);
  asn1_der_iterator i;
  kestrin_asn1_der_iterator_first(&i, params.size(), params.data());
  EXPECT_EQ(kestrin_dsa_params_from_der_iterator(&pub, 0, &i), 1);
  // The iterator is set up anew before each call, because reading moves it along the level.
  kestrin_asn1_der_iterator_first(&i, extra.size(), extra.data());
  EXPECT_EQ(kestrin_dsa_params_from_der_iterator(&pub, 0, &i), 0);
  kestrin_asn1_der_iterator_first(&i, params.size(), params.data());
  EXPECT_EQ(kestrin_dsa_params_from_der_iterator(&pub, 4, &i), 0);  // p has 5 bits
  kestrin_asn1_der_iterator_first(&i, y.size(), y.data());
  EXPECT_EQ(kestrin_dsa_public_key_from_der_iterator(&pub, 0, &i), 1);
  kestrin_asn1_der_iterator_first(&i, y2.size(), y2.data());
  EXPECT_EQ(kestrin_dsa_public_key_from_der_iterator(&pub, 0, &i), 0);
  kestrin_dsa_public_key_clear(&pub);
}

TEST(DsaCompute, PublicValueAndRefusals) {
  struct row {
    int ok;
    unsigned long p, q, g, x;
    const char *what;
  };
  // The rows mark the edges of 1 < g < p, 0 < x < q and q < p. For the first, 4^3 is 64, and 64
  // mod 23 is 18.
  const row rows[] = {
      {1, 23, 11, 4, 3, "4^3 mod 23"},
      {1, 23, 11, 4, 10, "x just below q"},
      {0, 23, 11, 4, 11, "x equal to q"},
      {0, 23, 11, 4, 0, "x zero"},
      {0, 23, 11, 1, 3, "g of 1"},
      {0, 23, 11, 23, 3, "g equal to p"},
      {0, 23, 23, 4, 3, "q equal to p"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    dsa_public_key pub;
    dsa_private_key priv;
    kestrin_dsa_public_key_init(&pub);
    kestrin_dsa_private_key_init(&priv);
    mpz_set_ui(pub.p, r.p);
    mpz_set_ui(pub.q, r.q);
    mpz_set_ui(pub.g, r.g);
    mpz_set_ui(priv.x, r.x);
    EXPECT_EQ(kestrin_dsa_compute_public_value(&pub, &priv), r.ok);
    if (r.ok) {
      mpz_t y;
      mpz_init(y);
      // Computes the full power first and reduces it afterwards, a different route from modular
      // exponentiation. That is affordable because the largest power in the table is 4^10 =
      // 1048576.
      mpz_ui_pow_ui(y, r.g, r.x);
      mpz_mod_ui(y, y, r.p);
      EXPECT_EQ(mpz_cmp(y, pub.y), 0);
      mpz_clear(y);
    }
    kestrin_dsa_public_key_clear(&pub);
    kestrin_dsa_private_key_clear(&priv);
  }
  // A p beyond the bound is refused before any arithmetic.
  dsa_public_key pub;
  dsa_private_key priv;
  kestrin_dsa_public_key_init(&pub);
  kestrin_dsa_private_key_init(&priv);
  // Setting the bit numbered DSA_COMPUTE_MAX_BITS gives a number one bit longer than the bound,
  // since bits count from 0. Adding 1 makes it odd.
  mpz_setbit(pub.p, DSA_COMPUTE_MAX_BITS);
  mpz_add_ui(pub.p, pub.p, 1);
  mpz_set_ui(pub.q, 11);
  mpz_set_ui(pub.g, 4);
  mpz_set_ui(priv.x, 3);
  EXPECT_EQ(kestrin_dsa_compute_public_value(&pub, &priv), 0);
  mpz_clrbit(pub.p, DSA_COMPUTE_MAX_BITS);
  // With the top bit moved down by one, p has exactly DSA_COMPUTE_MAX_BITS bits and must be
  // accepted. The other values are unchanged, so the size of p alone decides.
  mpz_setbit(pub.p, DSA_COMPUTE_MAX_BITS - 1);
  EXPECT_EQ(kestrin_dsa_compute_public_value(&pub, &priv), 1);
  // So is a q beyond its bound (x < q is the exponent), with p allowed.
  mpz_set_ui(pub.q, 1);
  // q becomes 2^(DSA_COMPUTE_MAX_Q_BITS - 1) + 1, which has exactly the allowed number of bits.
  mpz_setbit(pub.q, DSA_COMPUTE_MAX_Q_BITS - 1);
  EXPECT_EQ(kestrin_dsa_compute_public_value(&pub, &priv), 1);
  // One bit more and the call is refused, although x is still 3: the bound applies to q itself and
  // not to the exponent in use.
  mpz_setbit(pub.q, DSA_COMPUTE_MAX_Q_BITS);
  EXPECT_EQ(kestrin_dsa_compute_public_value(&pub, &priv), 0);
  kestrin_dsa_public_key_clear(&pub);
  kestrin_dsa_private_key_clear(&priv);
}

TEST(KeyWriters, CanonicalLayoutAndMinimalIntegers) {
  kestrin_buffer b;
  kestrin_buffer_init(&b);
  rsa_public_key pub;
  rsa_private_key priv;
  kestrin_rsa_public_key_init(&pub);
  kestrin_rsa_private_key_init(&priv);
  mpz_set_ui(pub.n, 0x80);  // top bit set: a zero byte in front
  mpz_set_ui(pub.e, 0x7f);
  // A null algorithm name selects the default, rsa-pkcs1 here, and a null private key selects the
  // public-key form.
  ASSERT_GT(kestrin_rsa_keypair_to_sexp(&b, nullptr, &pub, nullptr), 0);
  // Each atom is its byte count, a colon and the raw bytes, so 0x80 becomes 2:\0\x80. The s suffix
  // is needed because a plain literal would be cut at the zero byte.
  EXPECT_EQ(text(b), "(10:public-key(9:rsa-pkcs1(1:n2:\0\x80)(1:e1:\x7f)))"s);
  // The writers append, so the buffer must be emptied before the next exact comparison.
  kestrin_buffer_reset(&b);
  // 0x0100 also takes two bytes, 01 00, but without a zero in front because its top bit is clear.
  // The exponent 0x7f is kept from above.
  mpz_set_ui(pub.n, 0x0100);
  mpz_set_ui(priv.d, 1);
  mpz_set_ui(priv.p, 2);
  mpz_set_ui(priv.q, 3);
  mpz_set_ui(priv.a, 4);
  mpz_set_ui(priv.b, 5);
  // The second value that needs a leading zero, this time in the private part: 0xff is written as
  // 2:\0\xff.
  mpz_set_ui(priv.c, 0xff);
  ASSERT_GT(kestrin_rsa_keypair_to_sexp(&b, "rsa", &pub, &priv), 0);
  EXPECT_EQ(text(b), "(11:private-key(3:rsa(1:n2:\x01\0)(1:e1:\x7f)(1:d1:\x01)(1:p1:\x02)"
                     "(1:q1:\x03)(1:a1:\x04)(1:b1:\x05)(1:c2:\0\xff)))"s);
  kestrin_rsa_public_key_clear(&pub);
  kestrin_rsa_private_key_clear(&priv);

  dsa_public_key dpub;
  dsa_private_key dpriv;
  kestrin_dsa_public_key_init(&dpub);
  kestrin_dsa_private_key_init(&dpriv);
  mpz_set_ui(dpub.p, 0x17);
  mpz_set_ui(dpub.q, 0x0b);
  mpz_set_ui(dpub.g, 4);
  mpz_set_ui(dpub.y, 8);
  mpz_set_ui(dpriv.x, 2);
  kestrin_buffer_reset(&b);
  ASSERT_GT(kestrin_dsa_keypair_to_sexp(&b, nullptr, &dpub, &dpriv), 0);
  // No s suffix here: the values are all below 0x80, so no zero byte is written. The null name
  // gave the DSA default, dsa.
  EXPECT_EQ(text(b), "(11:private-key(3:dsa(1:p1:\x17)(1:q1:\x0b)(1:g1:\x04)(1:y1:\x08)(1:x1:\x02)))");
  kestrin_buffer_reset(&b);
  ASSERT_GT(kestrin_dsa_keypair_to_sexp(&b, "dsa-sha1", &dpub, nullptr), 0);
  EXPECT_EQ(text(b), "(10:public-key(8:dsa-sha1(1:p1:\x17)(1:q1:\x0b)(1:g1:\x04)(1:y1:\x08)))");
  // Appends: what was there stays.
  std::string before = text(b);
  ASSERT_GT(kestrin_dsa_keypair_to_sexp(&b, "dsa-sha1", &dpub, nullptr), 0);
  EXPECT_EQ(text(b), before + before);
  kestrin_dsa_public_key_clear(&dpub);
  kestrin_dsa_private_key_clear(&dpriv);
  kestrin_buffer_clear(&b);
}

}  // namespace

namespace {

// GMP's memory functions: values survive growth and moves, and exhausted
// memory ends the program with the message and status 1.
[[noreturn]] void exhausted() {
  // GMP's allocation functions have no way to report failure to their caller, so this handler must
  // not return. The text and the status are what the exit test below matches.
  fputs("Virtual memory exhausted.\n", stderr);
  exit(1);
}

TEST(GmpMemory, GrowsValuesAndExitsWhenMemoryIsOut) {
  // Installed before x and y exist, so that one set of functions allocates, resizes and frees
  // them. The setting is global to the process and is not put back, so tests that run later in it
  // use these functions too.
  kestrin_gmp_set_memory_functions(exhausted);
  mpz_t x, y;
  mpz_init(x);
  mpz_init_set_ui(y, 1);
  // 3^4000 has 6340 bits, so y grows from one 64-bit limb to 100. A byte lost in a move would
  // spoil the products after it and show in the comparison with the power computed in one call.
  for (int k = 0; k < 4000; k++) mpz_mul_ui(y, y, 3);  // grows through many reallocations
  mpz_ui_pow_ui(x, 3, 4000);
  EXPECT_EQ(mpz_cmp(x, y), 0);
  mpz_clear(x);
  mpz_clear(y);
  void *(*alloc)(size_t);
  // Fetches the allocator just installed so that it can be called directly; GMP accepts null for
  // the two functions not wanted.
  mp_get_memory_functions(&alloc, nullptr, nullptr);
  // The exit happens in a child process, so the test program itself goes on. The request is about
  // half the address space, more than can be served.
  EXPECT_EXIT(alloc(SIZE_MAX / 2), testing::ExitedWithCode(1), "Virtual memory exhausted.\n$");
}

}  // namespace

namespace {

// The limb-wise conversions against GMP's own byte-wise mpz_import and
// mpz_export, for every length around the limb boundaries, leading zero
// bytes included.
TEST(MpzBytes, SameAsGmpByteWise) {
  // A fixed seed makes a failure repeatable with the same C library, and the trace prints it.
  unsigned seed = 20261221;
  SCOPED_TRACE("seed " + std::to_string(seed));
  srand(seed);
  mpz_t x, y;
  mpz_init(x);
  mpz_init(y);
  // Up to 40 bytes, that is five 8-byte limbs, with each length in between, so partly filled top
  // limbs are covered as well as full ones. Length 0 must give the value 0.
  for (size_t length = 0; length <= 40; length++) {
    for (int round = 0; round < 20; round++) {
      bytes in(length);
      for (auto &b : in) b = static_cast<uint8_t>(rand());
      if (length && round % 4 == 0) in[0] = 0;  // fewer significant bytes
      kestrin_mpz_from_bytes(x, length, in.data());
      // The four settings mean most significant word first, words of one byte, big-endian bytes
      // and no unused bits: a plain big-endian number.
      mpz_import(y, length, 1, 1, 1, 0, in.data());
      ASSERT_EQ(mpz_cmp(x, y), 0) << "length " << length;
      // Written back in the same length, and in one byte more.
      for (size_t out_length : {length, length + 1}) {
        // Filled with 0xee so that a byte the conversion fails to write stands out and cannot pass
        // for a padding zero.
        bytes out(out_length, 0xee);
        kestrin_mpz_to_bytes(out.data(), out_length, x);
        // The output is right-aligned with zeros in front: the same length gives the input back,
        // leading zeros included, and one byte more puts 00 before it.
        bytes expected(out_length - length, 0);
        expected.insert(expected.end(), in.begin(), in.end());
        EXPECT_EQ(out, expected) << "length " << length;
      }
    }
  }
  mpz_clear(x);
  mpz_clear(y);
}

}  // namespace

namespace {

std::string unbase64(const std::string &text) {
  // The macro gives an upper bound, since padding and line breaks in the text yield no output; the
  // string is cut to the true size at the end.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  base64_decode_ctx ctx;
  kestrin_base64_decode_init(&ctx);
  // Goes in as the room available and comes back as the number of bytes written.
  size_t length = out.size();
  EXPECT_TRUE(kestrin_base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t *>(out.data()), text.size(),
                                           text.data()));
  out.resize(length);
  return out;
}

// The body of the first PEM-like object of a fixture file.
std::string fixture_body(const std::string &name) {
  std::string text = read_file_bytes(test_data("keys/" + name)), body;
  // Skips the BEGIN line. The text up to the END marker is passed on with its line breaks, which
  // the decoder has to skip.
  size_t start = text.find('\n') + 1;
  return unbase64(text.substr(start, text.find("-----END") - start));
}

// Every fixture in the SSH and certificate formats is read whole, and
// every shorter prefix of it is refused, by each reader.
TEST(SshAndX509Readers, FixturesWholeAndEveryTruncation) {
  for (const char *name : {"rsa2048-ssh", "rsa3072-ssh", "dsa1024-ssh"}) {
    SCOPED_TRACE(name);
    // The name decides which family of readers the helpers below use; the checks after them are
    // shared by both.
    bool rsa = std::string(name).starts_with("rsa");
    std::string file = fixture_body(std::string(name) + ".openssh.pem");
    // Each call makes new key holders, so a refused prefix cannot profit from values that an
    // earlier successful read left behind.
    auto read_private = [&](byte_view blob, byte_view list) {
      if (rsa) {
        rsa_public_key_holder pub;
        rsa_private_key_holder priv;
        return kestrin_openssh_rsa_private_key(&pub.key, &priv.key, blob, list, 8);
      }
      dsa_public_key_holder pub;
      dsa_private_key_holder priv;
      return kestrin_openssh_dsa_private_key(&pub.key, &priv.key, blob, list, 8);
    };
    auto read_public = [&](byte_view blob) {
      const uint8_t *p = blob.data();
      rsa_public_key_holder rpub;
      dsa_public_key_holder dpub;
      return rsa ? kestrin_ssh_rsa_public_key_from_blob(&rpub.key, blob.size(), p)
                 : kestrin_ssh_dsa_public_key_from_blob(&dpub.key, blob.size(), p);
    };
    openssh_key_file f;
    const auto *data = reinterpret_cast<const uint8_t *>(file.data());
    ASSERT_TRUE(kestrin_openssh_key_file_parse(&f, file.size(), data));
    // The private list can be read directly because this form is not encrypted. For the encrypted
    // forms below, the envelope alone is parsed.
    EXPECT_EQ(f.cipher, "none");
    EXPECT_TRUE(read_private(f.public_blob, f.private_list));
    EXPECT_TRUE(read_public(f.public_blob));
    // The encrypted forms have the same envelope.
    for (const char *form : {".openssh.pem", ".openssh-enc.pem", ".openssh-aes256cbc.pem"}) {
      std::string whole = fixture_body(std::string(name) + form);
      const auto *w = reinterpret_cast<const uint8_t *>(whole.data());
      openssh_key_file g;
      EXPECT_TRUE(kestrin_openssh_key_file_parse(&g, whole.size(), w)) << form;
      // The cut is in the length passed, while the bytes behind it stay in memory. A reader that
      // ignored the length would find a whole file there, succeed and fail this check.
      for (size_t n = 0; n < whole.size(); n++) EXPECT_FALSE(kestrin_openssh_key_file_parse(&g, n, w)) << form << n;
    }
    // One input is shortened while the other stays whole, so a refusal can be put down to the cut.
    // The next loop does the same with the public blob, for both readers that take it.
    for (size_t n = 0; n < f.private_list.size(); n++)
      EXPECT_FALSE(read_private(f.public_blob, f.private_list.first(n))) << n;
    for (size_t n = 0; n < f.public_blob.size(); n++) {
      EXPECT_FALSE(read_public(f.public_blob.first(n))) << n;
      EXPECT_FALSE(read_private(f.public_blob.first(n), f.private_list)) << n;
    }
  }
  for (const char *name : {"rsa2048-e65537", "dsa1024-160"}) {
    SCOPED_TRACE(name);
    std::string crt = read_file_bytes(test_data("keys/" + std::string(name) + ".crt.der"));
    std::string csr = read_file_bytes(test_data("keys/" + std::string(name) + ".csr.der"));
    std::string spki = read_file_bytes(test_data("keys/" + std::string(name) + ".spki.der"));
    size_t length;
    const uint8_t *key;
    auto *c = reinterpret_cast<const uint8_t *>(crt.data());
    auto *r = reinterpret_cast<const uint8_t *>(csr.data());
    ASSERT_TRUE(kestrin_x509_certificate_spki(crt.size(), c, false, &length, &key));
    // Compared before the next call overwrites length and key. Certificate and request must both
    // yield the complete key element, byte for byte the same as the separate file.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(key), length), spki);
    ASSERT_TRUE(kestrin_x509_request_spki(csr.size(), r, &length, &key));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(key), length), spki);
    for (size_t n = 0; n < crt.size(); n++)
      EXPECT_FALSE(kestrin_x509_certificate_spki(n, c, true, &length, &key)) << n;
    for (size_t n = 0; n < csr.size(); n++) EXPECT_FALSE(kestrin_x509_request_spki(n, r, &length, &key)) << n;
  }
}

// The SSH cursor: each getter fails without moving.
TEST(SshReader, CheckedFields) {
  // Three fields, each with a four-byte big-endian length in front: the string "abc", the integer
  // 0x80 with its sign byte, and 0x7f, which needs none.
  const bytes data = hex("00000003 616263 00000002 0080 00000001 7f");
  ssh_reader r{data.data(), data.size()};
  std::string_view s;
  ASSERT_TRUE(kestrin_ssh_get_string(&r, &s));
  EXPECT_EQ(s, "abc");
  mpz_t x;
  mpz_init(x);
  ASSERT_TRUE(kestrin_ssh_get_positive_mpint(&r, x));
  EXPECT_EQ(mpz_get_ui(x), 0x80u);
  ASSERT_TRUE(kestrin_ssh_get_positive_mpint(&r, x));
  EXPECT_EQ(mpz_get_ui(x), 0x7fu);
  EXPECT_TRUE(kestrin_ssh_at_end(&r));
  uint32_t v;
  // With nothing left, a four-byte read must report failure.
  EXPECT_FALSE(kestrin_ssh_get_uint32(&r, &v));
  const struct {
    const char *hex;
    const char *why;
  } refused[] = {
      {"00000001", "length past the end"},
      {"ffffffff 00", "length 2^32 - 1"},
      {"00000002 0001", "needless leading zero"},
      {"00000001 00", "zero written as a byte"},
      {"00000000", "zero"},
      {"00000001 80", "sign bit set"},
      {"000000", "length cut short"},
  };
  for (const auto &row : refused) {
    const bytes b = hex(row.hex);
    ssh_reader q{b.data(), b.size()};
    EXPECT_FALSE(kestrin_ssh_get_positive_mpint(&q, x)) << row.why;
    // In a row such as 00000001 80 the length can be read and the fault shows only in the byte
    // behind it, yet all five bytes must still be left. A caller can thus try another reading from
    // the same place.
    EXPECT_EQ(q.left, b.size()) << row.why;
  }
  mpz_clear(x);
}

}  // namespace
