#include "gmp-memory.h"

#include <gmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wipe.h"

namespace {

[[noreturn]] void exhausted() {
  fputs("Virtual memory exhausted.\n", stderr);
  exit(EXIT_FAILURE);
}

void *gmp_alloc(size_t size) {
  void *p = malloc(size);
  if (!p) exhausted();
  return p;
}

// A new block, the old contents copied, the old block wiped and freed: the
// C library's realloc could move the value and leave the old copy behind.
void *gmp_realloc(void *old, size_t old_size, size_t new_size) {
  void *p = malloc(new_size);
  if (!p) {
    // The program ends here: the old value must not outlive it in memory.
    kestrin_wipe(old, old_size);
    exhausted();
  }
  memcpy(p, old, old_size < new_size ? old_size : new_size);
  kestrin_wipe(old, old_size);
  free(old);
  return p;
}

void gmp_free(void *p, size_t size) {
  kestrin_wipe(p, size);
  free(p);
}

}  // namespace

void kestrin_gmp_set_memory_functions() { mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free); }
