// Growable byte buffers.
#ifndef KESTRIN_BUFFER_H
#define KESTRIN_BUFFER_H

#include "kestrin-types.h"

struct kestrin_buffer {
  uint8_t *contents;
  size_t alloc;  // bytes allocated at contents
  void *realloc_ctx;
  kestrin_realloc_func *realloc;
  size_t size;  // bytes in use
};

// Sets up an empty buffer that grows with the C library's realloc and
// reports exhausted memory through kestrin_buffer_grow's result.
void kestrin_buffer_init(kestrin_buffer *buffer);

// Sets up an empty buffer that grows through `realloc` with `realloc_ctx`.
void kestrin_buffer_init_realloc(kestrin_buffer *buffer, void *realloc_ctx,
                                 kestrin_realloc_func *realloc);

// Makes room for `length` more bytes after `size` (contents may move),
// growing geometrically.  Returns nonzero on success, zero when memory is
// out or the size would overflow; the buffer is unchanged on failure.
int kestrin_buffer_grow(kestrin_buffer *buffer, size_t length);

// Appends `length` bytes; returns nonzero on success, zero when memory is out.
int kestrin_buffer_write(kestrin_buffer *buffer, size_t length, const uint8_t *data);

// Empties the buffer, keeping its storage.
void kestrin_buffer_reset(kestrin_buffer *buffer);

// Frees the storage; the buffer is empty afterwards and may be reused.
void kestrin_buffer_clear(kestrin_buffer *buffer);

// The C library's realloc (free for length 0).
void *kestrin_realloc(void *ctx, void *p, size_t length);

// Like kestrin_realloc, but on exhausted memory prints
// "Virtual memory exhausted.\n" on standard error and exits with status 1.
void *kestrin_xrealloc(void *ctx, void *p, size_t length);

#endif
