// Helpers shared by the hash tests: lookup, hex, hashing in chosen pieces,
// and rerunning tests of this program on the portable code path.
#ifndef TESTS_TEST_HASHES_SUPPORT_H
#define TESTS_TEST_HASHES_SUPPORT_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestrin-meta.h"

// The descriptor named `name` in kestrin_hashes, or null.
inline const kestrin_hash *find_hash(const std::string &name) {
  return kestrin_hash_find(kestrin_hashes, name);
}

inline std::string to_hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Feeds `data` to a fresh context in pieces of the given sizes (the rest in
// one last piece), then returns the full digest in hex.
inline std::string hash_pieces(const kestrin_hash *h, const std::string &data,
                               const std::vector<size_t> &pieces = {}) {
  std::vector<uint8_t> ctx(h->context_size);
  h->init(ctx.data());
  const auto *p = reinterpret_cast<const uint8_t *>(data.data());
  size_t at = 0;
  for (size_t n : pieces) {
    if (n > data.size() - at) n = data.size() - at;
    h->update(ctx.data(), n, n ? p + at : nullptr);
    at += n;
  }
  h->update(ctx.data(), data.size() - at, p + at);
  std::vector<uint8_t> out(h->digest_size);
  h->digest(ctx.data(), out.size(), out.data());
  return to_hex(out.data(), out.size());
}

// Whether this process was started with the portable code forced.
inline bool portable_forced() {
  const char *v = std::getenv("KESTRIN_PORTABLE");
  return v && *v && std::strcmp(v, "0") != 0;
}

// Whether this process was started with KESTRIN_X86_CAP set, i.e. as one of
// the reruns below.
inline bool x86_capped() { return std::getenv("KESTRIN_X86_CAP") != nullptr; }

// Runs this test program again with the environment variable `name` set to
// `value` and the gtest `filter`; returns its exit status (0 when every
// selected test passed).
inline int rerun_with(const char *name, const char *value, const std::string &filter) {
  std::string arg = "--gtest_filter=" + filter;
  pid_t pid = fork();
  if (pid == 0) {
    setenv(name, value, 1);
    execl("/proc/self/exe", "/proc/self/exe", arg.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same with the portable code forced.
inline int rerun_portable(const std::string &filter) {
  return rerun_with("KESTRIN_PORTABLE", "1", filter);
}

// Our hash names and python3 hashlib's.
inline const std::map<std::string, std::string> hashlib_names = {
    {"md5", "md5"},           {"sha1", "sha1"},           {"sha224", "sha224"},
    {"sha256", "sha256"},     {"sha384", "sha384"},       {"sha512", "sha512"},
    {"sha512-224", "sha512_224"}, {"sha512-256", "sha512_256"}, {"sha3-224", "sha3_224"},
    {"sha3-256", "sha3_256"}, {"sha3-384", "sha3_384"},   {"sha3-512", "sha3_512"},
    {"blake2b512", "blake2b"}, {"blake2s256", "blake2s"},
};

// Writes `data` to a fresh temporary file and returns its name.
inline std::string write_temp(const std::string &data) {
  char name[] = "/tmp/kestrin-test.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

#endif
