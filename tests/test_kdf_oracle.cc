// HMAC over every hash, PBKDF2 and scrypt against python3's hmac and
// hashlib on random keys, messages, salts, costs and output lengths (most
// not a multiple of the digest size).  HMAC messages are fed in random
// pieces.  The seed is printed; KESTRIN_TEST_SEED=N repeats a run.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hmac.h"
#include "pbkdf2.h"
#include "scrypt.h"
#include "test_cipher_support.h"

namespace {

// One request to the oracle per line: "hmac HASH KEY MESSAGE", "pbkdf2 HASH
// PASSWORD SALT ITERATIONS LENGTH" or "scrypt PASSWORD SALT N R P LENGTH",
// byte strings in hex ("-" for an empty one); it answers one hex line each.
const char script[] =
    "import hashlib, hmac, sys\n"
    "def b(s): return b'' if s == '-' else bytes.fromhex(s)\n"
    "for line in sys.stdin:\n"
    "    f = line.split()\n"
    "    if f[0] == 'hmac':\n"
    "        print(hmac.new(b(f[2]), b(f[3]), f[1]).hexdigest())\n"
    "    elif f[0] == 'pbkdf2':\n"
    "        print(hashlib.pbkdf2_hmac(f[1], b(f[2]), b(f[3]), int(f[4]), int(f[5])).hex())\n"
    "    else:\n"
    "        print(hashlib.scrypt(b(f[1]), salt=b(f[2]), n=int(f[3]), r=int(f[4]), p=int(f[5]),\n"
    "                             maxmem=1 << 28, dklen=int(f[6])).hex())\n";

std::string field(const bytes &b) { return b.empty() ? "-" : hex(b); }

struct request {
  std::string line;
  std::string ours;
};

TEST(KdfOracle, HmacPbkdf2AndScryptAgainstPython) {
  auto rng = seeded_rng("kdf oracle");
  std::vector<request> requests;

  for (const auto &[ours, theirs] : hashlib_names) {
    const kestrin_hash *h = find_hash(ours);
    ASSERT_NE(h, nullptr) << ours;
    for (int i = 0; i < 40; ++i) {
      // Keys around the block size and beyond, messages up to a few blocks.
      size_t key_length = i < 4 ? h->block_size - 1 + i : rng() % (3 * h->block_size);
      bytes key = random_bytes(rng, key_length), message = random_bytes(rng, rng() % 600);
      kestrin_hmac_ctx ctx;
      kestrin_hmac_set_key(&ctx, h, key.size(), key.data());
      for (size_t at = 0; at < message.size();) {
        size_t n = std::min<size_t>(message.size() - at, rng() % 200);
        kestrin_hmac_update(&ctx, n, message.data() + at);
        at += n;
      }
      bytes mac(h->digest_size);
      kestrin_hmac_digest(&ctx, mac.size(), mac.data());
      kestrin_hmac_clear(&ctx);
      requests.push_back({"hmac " + theirs + " " + field(key) + " " + field(message), hex(mac)});
    }
  }

  const char *pbkdf2_hashes[] = {"sha1", "sha256", "sha512", "md5", "sha384", "sha3-256"};
  for (int i = 0; i < 30; ++i) {
    const std::string name = pbkdf2_hashes[i % 6];
    const kestrin_hash *h = find_hash(name);
    bytes password = random_bytes(rng, rng() % 150), salt = random_bytes(rng, rng() % 40);
    uint32_t iterations = 1 + static_cast<uint32_t>(rng() % (i < 6 ? 3 : 3000));
    size_t length = 1 + rng() % (3 * h->digest_size + 7);
    bytes out(length);
    ASSERT_EQ(kestrin_pbkdf2(h, password.size(), password.data(), salt.size(), salt.data(),
                             iterations, length, out.data()),
              1);
    requests.push_back({"pbkdf2 " + hashlib_names.at(name) + " " + field(password) + " " +
                            field(salt) + " " + std::to_string(iterations) + " " +
                            std::to_string(length),
                        hex(out)});
  }

  for (int i = 0; i < 16; ++i) {
    uint32_t r = 1 + static_cast<uint32_t>(rng() % 8), p = 1 + static_cast<uint32_t>(rng() % 3);
    uint64_t n = uint64_t{2} << (rng() % 10);
    bytes password = random_bytes(rng, rng() % 70), salt = random_bytes(rng, rng() % 40);
    size_t length = 1 + rng() % 150;
    bytes out(length);
    ASSERT_EQ(kestrin_scrypt(password.size(), password.data(), salt.size(), salt.data(), n, r, p,
                             size_t{1} << 28, length, out.data()),
              KESTRIN_SCRYPT_OK);
    requests.push_back({"scrypt " + field(password) + " " + field(salt) + " " + std::to_string(n) +
                            " " + std::to_string(r) + " " + std::to_string(p) + " " +
                            std::to_string(length),
                        hex(out)});
  }

  std::string input;
  for (const auto &r : requests) input += r.line + "\n";
  std::string script_file = write_temp(script);
  int status;
  std::string text = run_oracle("python3 " + script_file, input, &status);
  unlink(script_file.c_str());
  ASSERT_EQ(status, 0) << "python3 failed";
  std::istringstream lines(text);
  for (const auto &r : requests) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << "python3 answered too few lines";
    EXPECT_EQ(r.ours, theirs) << r.line;
  }
}

}  // namespace
