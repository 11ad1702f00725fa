// Clearing secrets from memory.
#ifndef KESTRIN_WIPE_H
#define KESTRIN_WIPE_H

#include "kestrin-types.h"

// Sets `length` bytes at `p` to zero (p may be null when length is 0); the
// stores are never removed by the compiler, even when the memory is about to
// be freed or go out of scope.
void kestrin_wipe(void *p, size_t length);

// realloc for blocks that may hold secrets: a new block of `new_length`
// bytes gets the old contents of `p` (null for none; `old_length` bytes),
// and the old block is wiped and freed, since the C library's realloc could
// move the value and leave the old copy behind.  `new_length` 0 wipes and
// frees `p` and returns null.  On exhausted memory returns null with `p`
// wiped but still allocated (the caller's to free): what to do then is the
// caller's decision.
void *kestrin_wipe_realloc(void *p, size_t old_length, size_t new_length);

#endif
