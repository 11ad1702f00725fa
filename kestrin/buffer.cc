/*
 * Keeps bytes in one block that grows through a caller-chosen reallocation function, where length
 * 0 means free. Writing first secures room through the grow step, then copies and advances the
 * size; reset keeps the block for reuse, while clear hands it back through the same function.
 */
#include "buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void *kestrin_realloc(void *, void *p, size_t length) {
  if (length == 0) {
    free(p);
    return nullptr;
  }
  return realloc(p, length);
}

void *kestrin_xrealloc(void *, void *p, size_t length) {
  if (length == 0) {
    free(p);
    return nullptr;
  }
  void *q = realloc(p, length);
  if (!q) {
    // The program ends as on any other reported failure: exit handlers
    // run and what standard output holds is written.
    fputs("Virtual memory exhausted.\n", stderr);
    exit(EXIT_FAILURE);
  }
  return q;
}

void kestrin_buffer_init(kestrin_buffer *buffer) {
  kestrin_buffer_init_realloc(buffer, nullptr, kestrin_realloc);
}

void kestrin_buffer_init_realloc(kestrin_buffer *buffer, void *realloc_ctx,
                                 kestrin_realloc_func *realloc) {
  buffer->contents = nullptr;
  buffer->alloc = 0;
  buffer->realloc_ctx = realloc_ctx;
  buffer->realloc = realloc;
  buffer->size = 0;
}

int kestrin_buffer_grow(kestrin_buffer *buffer, size_t length) {
  // Compared by subtraction, since size + length could wrap and pass as a small request.
  if (length > SIZE_MAX - buffer->size) return 0;
  size_t needed = buffer->size + length;
  if (needed <= buffer->alloc) return 1;
  // Double, so that appending byte by byte costs amortised constant time.
  size_t alloc = buffer->alloc > SIZE_MAX / 2 ? SIZE_MAX : buffer->alloc * 2;
  if (alloc < 64) alloc = 64;
  // With 64 allocated, 60 used and 100 more wanted, doubling gives 128, short of the 160 needed,
  // so 160 is taken.
  if (alloc < needed) alloc = needed;
  auto *p = static_cast<uint8_t *>(buffer->realloc(buffer->realloc_ctx, buffer->contents, alloc));
  if (!p) return 0;
  buffer->contents = p;
  buffer->alloc = alloc;
  return 1;
}

int kestrin_buffer_write(kestrin_buffer *buffer, size_t length, const uint8_t *data) {
  if (!kestrin_buffer_grow(buffer, length)) return 0;
  // A zero-length write to a fresh buffer leaves contents null, which memcpy must not be given.
  if (length) memcpy(buffer->contents + buffer->size, data, length);
  buffer->size += length;
  return 1;
}

void kestrin_buffer_reset(kestrin_buffer *buffer) { buffer->size = 0; }

void kestrin_buffer_clear(kestrin_buffer *buffer) {
  // The function and its context stay set, so later writes can allocate again.
  if (buffer->contents) buffer->realloc(buffer->realloc_ctx, buffer->contents, 0);
  buffer->contents = nullptr;
  buffer->alloc = 0;
  buffer->size = 0;
}
