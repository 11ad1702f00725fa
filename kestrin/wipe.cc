#include "wipe.h"

#include <cstring>

void kestrin_wipe(void *p, size_t length) {
  if (length == 0)
    return;
  std::memset(p, 0, length);
  // The empty asm takes the pointer and claims to read memory, so the
  // compiler must assume the zeros are observed and keep the memset.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
