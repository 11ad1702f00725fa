// BLAKE3, the hash mode (unkeyed): the tree of 1024-octet chunks and the
// extendable output of its root, with SIMD code that compresses several
// chunks or parent nodes at once, and a way to hash one large input by
// several threads that gives the digest of a plain update.
#ifndef KESTRIN_BLAKE3_H
#define KESTRIN_BLAKE3_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_BLAKE3_DIGEST_SIZE = 32;  // the default output length
constexpr unsigned KESTRIN_BLAKE3_BLOCK_SIZE = 64;
constexpr unsigned KESTRIN_BLAKE3_CHUNK_SIZE = 1024;
// Subtrees of at most 2^53 chunks (2^63 octets) are placed at once.
constexpr unsigned KESTRIN_BLAKE3_MAX_SUBTREE_LOG2 = 53;
// Chaining values held for the complete subtrees left of the current chunk:
// one per set bit of the chunk counter, below 2^54 for inputs below 2^64
// octets, and one more while two are merged.
constexpr unsigned KESTRIN_BLAKE3_STACK_SIZE = 55;

// The fields are the library's own: use the functions below.
struct kestrin_blake3_ctx {
  uint32_t cv[8];          // chaining value of the current chunk so far
  uint64_t chunk_counter;  // index of the current chunk in the input
  unsigned blocks;         // blocks of the current chunk compressed
  unsigned block_len;      // octets in block; a full block waits for more input
  uint8_t block[KESTRIN_BLAKE3_BLOCK_SIZE];
  unsigned stack_len;
  uint8_t stack[KESTRIN_BLAKE3_STACK_SIZE][32];  // oldest, largest subtree first
  // Or the current chunk is whole and was hashed with others at once: its
  // chaining value for more input, its octets for a root made of it.
  unsigned held;
  uint8_t held_cv[32];
  uint8_t held_chunk[KESTRIN_BLAKE3_CHUNK_SIZE];
};

// The root node of a finished input and a position in its output stream:
// every 64 octets of output are one compression of the root with its own
// output block counter, so any length streams from this record alone.
struct kestrin_blake3_output {
  uint32_t cv[8];
  uint8_t block[KESTRIN_BLAKE3_BLOCK_SIZE];
  uint64_t counter;  // the node's chunk counter (0 for a parent node)
  unsigned block_len;
  unsigned flags;
  uint64_t position;  // octets of output already read
};

// Init; update with `length` bytes (0 allowed, src may then be null);
// digest writes the first `length` octets of the output stream (any
// length: 32 is the usual digest, more is the extendable output) and
// reinitialises the context.
void kestrin_blake3_init(kestrin_blake3_ctx *ctx);
void kestrin_blake3_update(kestrin_blake3_ctx *ctx, size_t length, const uint8_t *src);
void kestrin_blake3_digest(kestrin_blake3_ctx *ctx, size_t length, uint8_t *dst);

// Sets `*out` to the root of the input fed to `ctx` so far, at output
// position 0; the context is left as it is and may take more input.
void kestrin_blake3_final(const kestrin_blake3_ctx *ctx, kestrin_blake3_output *out);
// Writes the next `length` octets of the output stream and advances the
// position (set `out->position` to seek; the stream ends at 2^64 octets).
void kestrin_blake3_output_read(kestrin_blake3_output *out, size_t length, uint8_t *dst);

// Hashing one input in subtrees, for several threads.  A subtree of 2^k
// chunks may stand at chunk counter c when c is a multiple of 2^k and at
// least one octet of the input follows it (the last chunk of an input is
// never a complete subtree on its own: the root is made from it).

// The largest k (at most KESTRIN_BLAKE3_MAX_SUBTREE_LOG2) for which a
// subtree of 2^k chunks may stand at `chunk_counter` when `length` octets
// of the input follow from there; `length` must exceed one chunk
// (KESTRIN_BLAKE3_CHUNK_SIZE), else no subtree fits and 0 is returned.
unsigned kestrin_blake3_subtree_log2(uint64_t chunk_counter, uint64_t length);

// Writes to `cv` the chaining value of the subtree of 2^log2_chunks whole
// chunks at `src` (1024 << log2_chunks octets) standing at `chunk_counter`,
// which must be a multiple of 2^log2_chunks.  Needs no context: threads may
// call it at once on parts of one input.
void kestrin_blake3_subtree_cv(const uint8_t *src, unsigned log2_chunks, uint64_t chunk_counter,
                               uint8_t cv[32]);

// Feeds `ctx` the subtree of 2^log2_chunks chunks whose chaining value is
// `cv`, as if its octets had been updated.  The input fed so far must end
// on a chunk border at a chunk counter that is a multiple of 2^log2_chunks,
// and at least one more octet must be fed before the digest; the program
// aborts on either misuse (the digest would be wrong).
void kestrin_blake3_push_subtree(kestrin_blake3_ctx *ctx, const uint8_t cv[32],
                                 unsigned log2_chunks);

// The same as kestrin_blake3_update, with the complete subtrees of the
// input hashed by up to `threads` threads: this one and threads - 1 that it
// starts and joins (none for 0 or 1, nor for inputs below 1 MiB).  Where no
// thread can be started, this one does the work.
void kestrin_blake3_update_parallel(kestrin_blake3_ctx *ctx, size_t length, const uint8_t *src,
                                    unsigned threads);

#endif
