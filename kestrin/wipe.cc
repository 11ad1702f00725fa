#include "wipe.h"

#include <cstdlib>
#include <cstring>

void kestrin_wipe(void *p, size_t length) {
  if (length == 0)
    return;
  std::memset(p, 0, length);
  // The empty asm takes the pointer and claims to read memory, so the
  // compiler must assume the zeros are observed and keep the memset.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

void *kestrin_wipe_realloc(void *p, size_t old_length, size_t new_length) {
  void *q = nullptr;
  if (new_length) {
    q = malloc(new_length);
    if (!q) {
      if (p) kestrin_wipe(p, old_length);
      return nullptr;
    }
    if (p) memcpy(q, p, old_length < new_length ? old_length : new_length);
  }
  if (p) {
    kestrin_wipe(p, old_length);
    free(p);
  }
  return q;
}
