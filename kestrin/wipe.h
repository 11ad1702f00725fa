// Clearing secrets from memory.
#ifndef KESTRIN_WIPE_H
#define KESTRIN_WIPE_H

#include "kestrin-types.h"

// Sets `length` bytes at `p` to zero (p may be null when length is 0); the
// stores are never removed by the compiler, even when the memory is about to
// be freed or go out of scope.
void kestrin_wipe(void *p, size_t length);

// The stretch of stack below the caller's frame that kestrin_wipe_stack
// clears: more than the deepest computation it follows uses (the AVX-512
// batch of the bitsliced DES, some 9.5 KiB).
constexpr size_t KESTRIN_WIPE_STACK_SIZE = 16384;

// Sets the KESTRIN_WIPE_STACK_SIZE bytes of stack below the caller's frame
// to zero: for after a computation on secrets whose helpers, inlined or
// not, kept scratch values in the frames of the functions it called.  The
// caller's own frame is not reached, so the computation belongs in a
// function of its own (noinline) that the caller calls first.
void kestrin_wipe_stack();

// realloc for blocks that may hold secrets: a new block of `new_length`
// bytes gets the old contents of `p` (null for none; `old_length` bytes),
// and the old block is wiped and freed, since the C library's realloc could
// move the value and leave the old copy behind.  `new_length` 0 wipes and
// frees `p` and returns null.  On exhausted memory returns null with `p`
// wiped but still allocated (the caller's to free): what to do then is the
// caller's decision.
void *kestrin_wipe_realloc(void *p, size_t old_length, size_t new_length);

#endif
