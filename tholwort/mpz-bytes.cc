#include "mpz-bytes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t limb_bytes = sizeof(mp_limb_t);

// The limb in the `limb_bytes` bytes at `p`, most significant first.
mp_limb_t load_limb(const uint8_t *p) {
  mp_limb_t v = 0;
  for (size_t b = 0; b < limb_bytes; b++) v = v << 8 | p[b];
  return v;
}

void store_limb(uint8_t *p, mp_limb_t v) {
  for (size_t b = limb_bytes; b-- > 0;) {
    p[b] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

void kestrin_mpz_from_bytes(mpz_t x, size_t length, const uint8_t *data) {
  size_t count = (length + limb_bytes - 1) / limb_bytes;
  if (count == 0) {
    mpz_set_ui(x, 0);
    return;
  }
  mp_limb_t *limbs = mpz_limbs_write(x, static_cast<mp_size_t>(count));
  // Whole limbs from the end; the first bytes make the top limb.
  const uint8_t *end = data + length;
  size_t k = 0;
  for (; end - data >= static_cast<ptrdiff_t>(limb_bytes); k++) {
    end -= limb_bytes;
    limbs[k] = load_limb(end);
  }
  if (end > data) {
    mp_limb_t v = 0;
    for (const uint8_t *p = data; p < end; p++) v = v << 8 | *p;
    limbs[k++] = v;
  }
  mpz_limbs_finish(x, static_cast<mp_size_t>(count));
}

void kestrin_mpz_to_bytes(uint8_t *dst, size_t length, const mpz_t x) {
  size_t count = mpz_size(x);
  const mp_limb_t *limbs = mpz_limbs_read(x);
  uint8_t *end = dst + length;
  size_t k = 0;
  for (; k + 1 < count; k++) {
    if (static_cast<size_t>(end - dst) < limb_bytes) abort();
    end -= limb_bytes;
    store_limb(end, limbs[k]);
  }
  if (k < count) {
    // The top limb without its leading zero bytes.
    for (mp_limb_t v = limbs[k]; v; v >>= 8) {
      if (end == dst) abort();
      *--end = static_cast<uint8_t>(v);
    }
  }
  if (end > dst) memset(dst, 0, static_cast<size_t>(end - dst));
}
