#include "gmp-memory.h"

#include <gmp.h>

#include <cstdlib>

#include "wipe.h"

namespace {

kestrin_gmp_exhausted_func *exhausted_handler = nullptr;

[[noreturn]] void exhausted() {
  if (exhausted_handler) exhausted_handler();
  abort();
}

void *gmp_alloc(size_t size) {
  void *p = malloc(size);
  if (!p) exhausted();
  return p;
}

void *gmp_realloc(void *old, size_t old_size, size_t new_size) {
  // On failure the old value is wiped already: it must not outlive the
  // program's end in memory.
  void *p = kestrin_wipe_realloc(old, old_size, new_size);
  if (!p && new_size) exhausted();
  return p;
}

void gmp_free(void *p, size_t size) {
  kestrin_wipe(p, size);
  free(p);
}

}  // namespace

void kestrin_gmp_set_memory_functions(kestrin_gmp_exhausted_func *exhausted) {
  exhausted_handler = exhausted;
  mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
}
