// DER for hand-built test inputs: one element is its tag, its length in
// the shortest form (X.690 10.1) and its content.  The same encoder serves
// both kinds of test: der_text builds std::string (files fed to the
// tools), der_bytes builds std::vector<uint8_t> (input to the library's
// readers).
#ifndef TESTS_DER_BUILDER_H
#define TESTS_DER_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace der_detail {

// One element of tag `tag` around `content`, in the container type of the
// content.
template <class Bytes>
Bytes element(uint8_t tag, const Bytes &content) {
  using value = typename Bytes::value_type;
  Bytes out(1, static_cast<value>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<value>(n));
  } else {
    Bytes length;
    for (; n; n >>= 8) length.insert(length.begin(), static_cast<value>(n & 0xff));
    out.push_back(static_cast<value>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace der_detail

namespace der_text {

inline std::string tlv(uint8_t tag, const std::string &content) { return der_detail::element(tag, content); }
inline std::string seq(const std::string &content) { return tlv(0x30, content); }
inline std::string set_of(const std::string &content) { return tlv(0x31, content); }
inline std::string oid(const std::string &content) { return tlv(0x06, content); }
inline std::string octets(const std::string &content) { return tlv(0x04, content); }

// A non-negative INTEGER in its minimal encoding.
inline std::string integer(uint64_t v) {
  std::string b;
  do {
    b.insert(b.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  } while (v);
  if (b[0] & 0x80) b.insert(b.begin(), '\0');
  return tlv(0x02, b);
}

}  // namespace der_text

namespace der_bytes {

using bytes = std::vector<uint8_t>;

// Hexadecimal digits, spaces between them skipped.
inline bytes hex(std::string_view h) {
  bytes out;
  for (size_t k = 0; k + 1 < h.size(); k += 2) {
    if (h[k] == ' ') {
      k--;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16)));
  }
  return out;
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline bytes tlv(uint8_t tag, const bytes &content) { return der_detail::element(tag, content); }
inline bytes seq(std::initializer_list<bytes> parts) { return tlv(0x30, cat(parts)); }
// An INTEGER of the content octets `h`, in hexadecimal, as they stand.
inline bytes integer(std::string_view h) { return tlv(0x02, hex(h)); }

}  // namespace der_bytes

#endif
