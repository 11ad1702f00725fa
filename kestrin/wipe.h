// Clearing secrets from memory.
#ifndef KESTRIN_WIPE_H
#define KESTRIN_WIPE_H

#include "kestrin-types.h"

// Sets `length` bytes at `p` to zero (p may be null when length is 0); the
// stores are never removed by the compiler, even when the memory is about to
// be freed or go out of scope.
void kestrin_wipe(void *p, size_t length);

#endif
