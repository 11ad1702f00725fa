// keyimport's input paths on arbitrary bytes.  The first byte picks the
// mode: its low four bits PEM objects (0) or one kind of key (1 to 12, the
// binary form of each kind), bit 4 the base64 flag for a kind, bit 5
// --public; the remaining bytes are the input, read as a named file.
// Keys converted go to /dev/null.  Encrypted keys open with the passphrase
// "fuzz" (the seeds of that kind were made with it), under limits low
// enough that no input holds the fuzzer for long.
#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "convert.h"
#include "fuzz_seam.h"

namespace {
constexpr int fuzz_kinds[] = {0,
                               RSA_PRIVATE_KEY,
                               RSA_PUBLIC_KEY,
                               DSA_PRIVATE_KEY,
                               GENERAL_PUBLIC_KEY,
                               PKCS8_PRIVATE_KEY,
                               CERTIFICATE,
                               CERTIFICATE_REQUEST,
                               TRUSTED_CERTIFICATE,
                               OPENSSH_PRIVATE_KEY,
                               SSH_PUBLIC_KEY,
                               ENCRYPTED_PRIVATE_KEY,
                               EC_PRIVATE_KEY};
constexpr kdf_limits fuzz_limits = {4096, size_t{1} << 20, (size_t{1} << 20) + (size_t{1} << 16), 2, 16};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  if (size < 1 || !sink) return 0;
  constexpr size_t count = sizeof fuzz_kinds / sizeof fuzz_kinds[0];
  int type = fuzz_kinds[(data[0] & 0x0f) % count];
  int base64 = (data[0] >> 4) & 1;
  bool public_only = (data[0] >> 5) & 1;
  // fmemopen wants at least one byte; an empty input is the mode byte's
  // own stream cut to nothing.
  FILE *f = size > 1 ? fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r")
                     : fmemopen(const_cast<uint8_t *>(data), 1, "r");
  if (!f) return 0;
  if (size == 1) getc(f);
  kestrin_buffer buffer;
  kestrin_buffer_init_realloc(&buffer, &buffer, key_buffer_realloc);
  passphrase pass;
  passphrase_init(&pass);
  memcpy(pass.text, "fuzz", 4);
  pass.length = 4;
  pass.have = true;
  try {
    convert_file(key_output{&buffer, sink, public_only, {&pass, &fuzz_limits, nullptr}, false, false}, f, "input", type,
                 base64);
  } catch (const fuzz_exit &) {
  }
  kestrin_buffer_clear(&buffer);
  passphrase_wipe(&pass);
  fclose(f);
  return 0;
}
