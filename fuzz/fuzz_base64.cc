// The base64 and base16 decoders on arbitrary text: whole and in place,
// byte by byte with room for one byte, and split in two.  All three ways must
// agree with the per-character reference (decode_single for each
// character), bytes written before a refusal included, and whatever decodes
// must encode back to a text that decodes to the same bytes.  The block
// encoders must agree with encode_single on the same text taken as bytes.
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

// The per-character reference: the bytes decode_single gives up to the end
// or the first refusal, whether it refused, and the final check.
struct reference_result {
  bool update_ok;
  bool final_ok;
  std::string bytes;
};

reference_result decode_reference(const kestrin_armor &armor, const std::string &text) {
  reference_result r{true, false, ""};
  base64_decode_ctx b64;
  base16_decode_ctx b16;
  kestrin_base64_decode_init(&b64);
  kestrin_base16_decode_init(&b16);
  for (char c : text) {
    uint8_t byte;
    int n = &armor == &kestrin_base64 ? kestrin_base64_decode_single(&b64, &byte, c)
                                      : kestrin_base16_decode_single(&b16, &byte, c);
    if (n < 0) {
      r.update_ok = false;
      return r;
    }
    if (n) r.bytes.push_back(static_cast<char>(byte));
  }
  r.final_ok = &armor == &kestrin_base64 ? kestrin_base64_decode_final(&b64) : kestrin_base16_decode_final(&b16);
  return r;
}

// The block decoder in one call, in place, against the reference.
void check_block_decoder(const kestrin_armor &armor, const std::string &text) {
  reference_result ref = decode_reference(armor, text);
  base64_decode_ctx ctx;
  armor.decode_init(&ctx);
  std::string buf = text;
  size_t n = armor.decode_length(buf.size());
  bool ok = armor.decode_update(&ctx, &n, reinterpret_cast<uint8_t *>(buf.data()), buf.size(), buf.data());
  if (ok != ref.update_ok || buf.substr(0, n) != ref.bytes) abort();
  if (ok && static_cast<bool>(armor.decode_final(&ctx)) != ref.final_ok) abort();
}

// The block encoders against encode_single, split at `at`.
void check_block_encoders(const std::string &bytes, size_t at) {
  const auto *src = reinterpret_cast<const uint8_t *>(bytes.data());
  std::string block(BASE64_ENCODE_LENGTH(bytes.size()) + BASE64_ENCODE_FINAL_LENGTH, '\0');
  std::string single = block;
  base64_encode_ctx a, b;
  kestrin_base64_encode_init(&a);
  kestrin_base64_encode_init(&b);
  size_t n = kestrin_base64_encode_update(&a, block.data(), at, src);
  n += kestrin_base64_encode_update(&a, block.data() + n, bytes.size() - at, src + at);
  n += kestrin_base64_encode_final(&a, block.data() + n);
  size_t m = 0;
  for (uint8_t c : bytes) m += kestrin_base64_encode_single(&b, single.data() + m, c);
  m += kestrin_base64_encode_final(&b, single.data() + m);
  if (block.substr(0, n) != single.substr(0, m)) abort();

  std::string hex(2 * bytes.size(), '\0'), hex_single = hex;
  kestrin_base16_encode_update(hex.data(), bytes.size(), src);
  for (size_t i = 0; i < bytes.size(); i++) kestrin_base16_encode_single(hex_single.data() + 2 * i, src[i]);
  if (hex != hex_single) abort();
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
  check_block_decoder(armor, text);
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
  check_block_encoders(text, size ? data[0] % (size + 1) : 0);
  return 0;
}
