// What a computation on a secret leaves on the stack: the stack below the
// caller is painted with a pattern, the computation runs with one secret
// and then with another, and the bytes of that stretch that differ between
// the two runs are values that depend on the secret and were not wiped.
// The computation must keep its result off the stack (in static storage),
// so that only what it left behind is counted.  A sanitizer build lays out
// its frames with red zones of its own: the count means nothing there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_STACK_RESIDUE_MEASURABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_STACK_RESIDUE_MEASURABLE 0
#endif
#endif
#ifndef KESTRIN_STACK_RESIDUE_MEASURABLE
#define KESTRIN_STACK_RESIDUE_MEASURABLE 1
#endif

namespace stack_residue {

constexpr size_t WINDOW = 32768;
inline uint8_t after[2][WINDOW];

// The empty asm statements claim to read and write the array, so that the
// compiler neither drops the painting nor sees the copy read nothing.
[[gnu::noinline]] inline void paint() {
  uint8_t stack[WINDOW];
  std::memset(stack, 0xaa, WINDOW);
  __asm__ __volatile__("" : : "r"(stack) : "memory");
}

[[gnu::noinline]] inline void copy(uint8_t *to) {
  uint8_t stack[WINDOW];
  __asm__ __volatile__("" : : "r"(stack) : "memory");
  std::memcpy(to, stack, WINDOW);
}

// Runs `run(0)` (to build any tables), then `run(0)` and `run(1)` each on a
// freshly painted stack, and returns the count of stack bytes that differ
// afterwards.  `run` takes the index of its secret.
inline size_t count(void (*derive)(int)) {
  void (*volatile run)(int) = derive;  // called, never inlined
  run(0);
  for (int secret = 0; secret < 2; ++secret) {
    paint();
    run(secret);
    copy(after[secret]);
  }
  size_t differing = 0;
  for (size_t i = 0; i < WINDOW; ++i) differing += after[0][i] != after[1][i];
  return differing;
}

}  // namespace stack_residue
