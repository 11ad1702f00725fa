// The base64 and base16 decoders on arbitrary text: whole and in place,
// byte by byte with room for one byte, and split in two.  All three ways must
// agree, and whatever decodes must encode back to a text that decodes to the
// same bytes.
#include <cstdlib>
#include <string>

#include "base16.h"
#include "base64.h"
#include "fuzz_seam.h"
#include "kestrin-meta.h"

namespace {

struct result {
  bool ok;
  std::string bytes;
};

result decode_whole(const kestrin_armor &armor, const std::string &text) {
  base64_decode_ctx ctx;
  armor.decode_init(&ctx);
  std::string buf = text;  // decoded in place
  size_t n = armor.decode_length(buf.size());
  bool ok = armor.decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(buf.data()), buf.size(), buf.data());
  ok = ok && armor.decode_final(&ctx);
  buf.resize(ok ? n : 0);
  return {ok, buf};
}

result decode_single(const kestrin_armor &armor, const std::string &text) {
  base64_decode_ctx ctx;
  armor.decode_init(&ctx);
  std::string out;
  for (char c : text) {
    size_t room = 1;
    if (!armor.decode_update(&ctx, &room, reinterpret_cast<uint8_t *>(&c), 1, &c)) return {false, ""};
    if (room) out.push_back(c);
  }
  if (!armor.decode_final(&ctx)) return {false, ""};
  return {true, out};
}

result decode_split(const kestrin_armor &armor, const std::string &text, size_t at) {
  base64_decode_ctx ctx;
  armor.decode_init(&ctx);
  std::string out(armor.decode_length(text.size()) + 1, '\0');
  size_t first = armor.decode_length(at);
  if (!armor.decode_update(&ctx, &first, reinterpret_cast<uint8_t *>(out.data()), at, text.data()))
    return {false, ""};
  size_t second = out.size() - first;
  if (!armor.decode_update(&ctx, &second, reinterpret_cast<uint8_t *>(out.data()) + first,
                           text.size() - at, text.data() + at))
    return {false, ""};
  if (!armor.decode_final(&ctx)) return {false, ""};
  out.resize(first + second);
  return {true, out};
}

std::string encode(const kestrin_armor &armor, const std::string &bytes) {
  base64_decode_ctx ctx;
  armor.encode_init(&ctx);
  std::string out(armor.encode_length(bytes.size()) + armor.encode_final_length, '\0');
  size_t n = armor.encode_update(&ctx, out.data(), bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
  n += armor.encode_final(&ctx, out.data() + n);
  out.resize(n);
  return out;
}

void check(const kestrin_armor &armor, const std::string &text) {
  result whole = decode_whole(armor, text);
  result single = decode_single(armor, text);
  result split = decode_split(armor, text, text.size() / 2);
  if (whole.ok != single.ok || whole.ok != split.ok) abort();
  if (!whole.ok) return;
  if (whole.bytes != single.bytes || whole.bytes != split.bytes) abort();
  result again = decode_whole(armor, encode(armor, whole.bytes));
  if (!again.ok || again.bytes != whole.bytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  check(kestrin_base64, text);
  check(kestrin_base16, text);
  return 0;
}
