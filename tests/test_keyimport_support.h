// keyimport run end to end: the fixture keys, PEM and SSH wire pieces, and one
// runner for a table of runs with their expected output, message and status.
#ifndef TESTS_TEST_KEYIMPORT_SUPPORT_H
#define TESTS_TEST_KEYIMPORT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base64.h"
#include "der_builder.h"
#include "run_tool.h"

using namespace std::string_literals;
using namespace der_text;

inline std::string key(const std::string &name) { return read_file_bytes(test_data("keys/" + name)); }

inline std::string key_path(const std::string &name) { return test_data("keys/" + name); }

inline const char *const rsa_names[] = {"rsa1024-e3",     "rsa1024-e65537", "rsa2048-e3",
                                 "rsa2048-e65537", "rsa4096-e3",     "rsa4096-e65537"};

inline const char *const dsa_names[] = {"dsa1024-160", "dsa2048-256"};

// A small key for the framing cases: its PEM body and its S-expression.
inline const std::string pub_body = key("rsa1024-e3.rsapub.b64");

inline const std::string pub_sexp = key("rsa1024-e3.pub.sexp");

inline const std::string priv_body = key("rsa1024-e3.priv.b64");

inline const std::string priv_sexp = key("rsa1024-e3.priv.sexp");

inline std::string pem(const std::string &marker, const std::string &body) {
  return "-----BEGIN " + marker + "-----\n" + body + "-----END " + marker + "-----\n";
}

// Standard error is not compared for this row (the option parser's own
// messages).
inline const char *const any_error = "\x01";

struct tool_row {
  std::vector<std::string> args;
  std::string in;
  std::string out;
  std::string err;
  int status;
  const char *what;
};

inline void run_rows(const std::vector<tool_row> &rows) {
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

inline const std::string null_der = "\x05\x00"s;

inline std::string pem_of_der(const std::string &marker, const std::string &der) {
  std::string b64(BASE64_ENCODE_RAW_LENGTH(der.size()), '\0');
  kestrin_base64_encode_raw(b64.data(), der.size(), reinterpret_cast<const uint8_t *>(der.data()));
  return pem(marker, b64 + "\n");
}

// The decoded body of the PEM object in `text` (its first).
inline std::string pem_body(const std::string &text) {
  size_t start = text.find('\n') + 1;
  std::string b = text.substr(start, text.find("-----END") - start), out(b.size(), '\0');
  base64_decode_ctx ctx;
  kestrin_base64_decode_init(&ctx);
  size_t n = out.size();
  kestrin_base64_decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(out.data()), b.size(), b.data());
  out.resize(n);
  return out;
}

// SSH wire format pieces (RFC 4251 section 5).
inline std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string sstr(const std::string &s) { return u32(static_cast<uint32_t>(s.size())) + s; }

inline std::string b64(const std::string &s) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(s.size()), '\0');
  kestrin_base64_encode_raw(out.data(), s.size(), reinterpret_cast<const uint8_t *>(s.data()));
  return out;
}

// A small RSA key: n = 61 * 53, e = 17, d = 2753, iqmp = 53^-1 mod 61 = 38;
// a = d mod 60 = 53, b = d mod 52 = 49.
inline const std::string small_n = sstr("\x0c\xa1"), small_e = sstr("\x11");

inline const std::string small_rsa_blob = sstr("ssh-rsa") + small_e + small_n;

inline const std::string small_rsa_pub = "(10:public-key(9:rsa-pkcs1(1:n2:\x0c\xa1)(1:e1:\x11)))";

inline const std::string passphrase_file = key_path("passphrase");

// A file name in the temporary directory that no other test run uses at
// the same time (they run in parallel, and other checkouts share /tmp).
inline std::string scratch_path(const std::string &name) {
  return testing::TempDir() + name + "-" + std::to_string(getpid());
}

inline const std::string wrong = "Wrong passphrase, or the key is damaged.\n";

// Runs the test's tools without a controlling terminal (a new session);
// false where that cannot be had.
inline bool detach_from_terminal() {
  setsid();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd >= 0) close(fd);
  return fd < 0;
}

#endif
