// BLAKE3 in the hash mode: the portable compression function, the chunk
// being filled, the stack of chaining values of the complete subtrees to
// its left, and the output stream of the root.  Whole subtrees of the
// input go to kestrin_b3_many, which compresses several chunks (then
// several parent nodes) at once where the processor allows.
#include "blake3.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "blake3-internal.h"
#include "hash-internal.h"
#include "kestrin-meta.h"

namespace {

#define ADD(x, y) ((x) + (y))
#define XOR(x, y) ((x) ^ (y))
#define ROR16(x) std::rotr(x, 16)
#define ROR12(x) std::rotr(x, 12)
#define ROR8(x) std::rotr(x, 8)
#define ROR7(x) std::rotr(x, 7)

// The compression function: the 16 words of state after the 7 rounds, with
// the feed-forward of the output (the first 8 words are the new chaining
// value, all 16 a block of the output stream).  `out` is not `cv`.
void compress(const uint32_t cv[8], const uint8_t block[64], uint64_t counter,
              unsigned block_len, unsigned flags, uint32_t out[16]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = kestrin_load32_le(block + 4 * i);
  uint32_t v[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                    kestrin_b3_iv[0], kestrin_b3_iv[1], kestrin_b3_iv[2], kestrin_b3_iv[3],
                    static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32),
                    block_len, flags};
  KESTRIN_B3_ROUND(0);
  KESTRIN_B3_ROUND(1);
  KESTRIN_B3_ROUND(2);
  KESTRIN_B3_ROUND(3);
  KESTRIN_B3_ROUND(4);
  KESTRIN_B3_ROUND(5);
  KESTRIN_B3_ROUND(6);
  for (int i = 0; i < 8; ++i) {
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

#undef ADD
#undef XOR
#undef ROR16
#undef ROR12
#undef ROR8
#undef ROR7

void store_cv(uint8_t *dst, const uint32_t cv[8]) {
  for (int i = 0; i < 8; ++i) kestrin_store32_le(dst + 4 * i, cv[i]);
}

// One input of kestrin_b3_many in portable code.
void one(const uint8_t *in, unsigned blocks, uint64_t counter, unsigned flags,
         unsigned flags_start, unsigned flags_end, uint8_t *out) {
  uint32_t cv[8], state[16];
  std::memcpy(cv, kestrin_b3_iv, sizeof cv);
  for (unsigned b = 0; b < blocks; ++b) {
    unsigned f = flags | (b == 0 ? flags_start : 0) | (b + 1 == blocks ? flags_end : 0);
    compress(cv, in + 64 * b, counter, 64, f, state);
    std::memcpy(cv, state, sizeof cv);
  }
  store_cv(out, cv);
}

// The chaining value of the parent of two chaining values.
void parent_cv(const uint8_t left_right[64], uint8_t out[32]) {
  kestrin_b3_many(left_right, 64, 1, 1, 0, false, KESTRIN_B3_PARENT, 0, 0, out);
}

}  // namespace

void kestrin_b3_many(const uint8_t *in, size_t stride, size_t count, unsigned blocks,
                     uint64_t counter, bool increment, unsigned flags, unsigned flags_start,
                     unsigned flags_end, uint8_t *out) {
#if KESTRIN_X86_64
  const kestrin_cpu_features &cpu = kestrin_cpu();
  struct lanes {
    bool on;
    size_t n;
    kestrin_b3_lanes_func *f;
  };
  for (const lanes &l : {lanes{cpu.avx512f, 16, kestrin_b3_lanes16_avx512},
                         lanes{cpu.avx2, 8, kestrin_b3_lanes8_avx2},
                         lanes{cpu.sse41, 4, kestrin_b3_lanes4_sse41}}) {
    for (; l.on && count >= l.n; count -= l.n) {
      l.f(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
      in += l.n * stride;
      out += l.n * 32;
      if (increment) counter += l.n;
    }
  }
#endif
  for (; count; --count, in += stride, out += 32, counter += increment)
    one(in, blocks, counter, flags, flags_start, flags_end, out);
}

namespace {

// Chaining values of subtrees up to 2^base_log2 chunks are made in one
// array: every chunk first, then each level of parents, all several at once.
constexpr unsigned base_log2 = 8;

// Replaces the `n` (a power of two) chaining values at `cvs` by that of
// their subtree, each level of parents several at once.
void reduce(uint8_t *cvs, size_t n) {
  for (; n > 1; n /= 2)  // in place: parent i replaces chaining value i
    kestrin_b3_many(cvs, 64, n / 2, 1, 0, false, KESTRIN_B3_PARENT, 0, 0, cvs);
}

void many_chunks(const uint8_t *src, size_t n, uint64_t chunk_counter, uint8_t *cvs) {
  kestrin_b3_many(src, KESTRIN_BLAKE3_CHUNK_SIZE, n, KESTRIN_BLAKE3_CHUNK_SIZE / 64,
                  chunk_counter, true, 0, KESTRIN_B3_CHUNK_START, KESTRIN_B3_CHUNK_END, cvs);
}

void subtree(const uint8_t *src, unsigned log2_chunks, uint64_t chunk_counter, uint8_t cv[32]) {
  if (log2_chunks > base_log2) {
    uint8_t pair[64];
    const unsigned half = log2_chunks - 1;
    subtree(src, half, chunk_counter, pair);
    subtree(src + (size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << half), half,
            chunk_counter + (uint64_t{1} << half), pair + 32);
    parent_cv(pair, cv);
    return;
  }
  uint8_t cvs[32 << base_log2];
  many_chunks(src, size_t{1} << log2_chunks, chunk_counter, cvs);
  reduce(cvs, size_t{1} << log2_chunks);
  std::memcpy(cv, cvs, 32);
}

unsigned chunk_length(const kestrin_blake3_ctx *ctx) {
  return ctx->held ? KESTRIN_BLAKE3_CHUNK_SIZE : 64 * ctx->blocks + ctx->block_len;
}

void chunk_reset(kestrin_blake3_ctx *ctx, uint64_t chunk_counter) {
  std::memcpy(ctx->cv, kestrin_b3_iv, sizeof ctx->cv);
  ctx->chunk_counter = chunk_counter;
  ctx->blocks = ctx->block_len = ctx->held = 0;
}

// Feeds the current chunk `length` octets, no more than it has room for;
// a full block is compressed only once more octets come.
void chunk_update(kestrin_blake3_ctx *ctx, size_t length, const uint8_t *src) {
  while (length) {
    if (ctx->block_len == 64) {
      uint32_t state[16];
      compress(ctx->cv, ctx->block, ctx->chunk_counter, 64,
               ctx->blocks == 0 ? KESTRIN_B3_CHUNK_START : 0, state);
      std::memcpy(ctx->cv, state, sizeof ctx->cv);
      ++ctx->blocks;
      ctx->block_len = 0;
    }
    size_t n = 64 - ctx->block_len < length ? 64 - ctx->block_len : length;
    std::memcpy(ctx->block + ctx->block_len, src, n);
    ctx->block_len += static_cast<unsigned>(n);
    src += n;
    length -= n;
  }
}

// The node of the current chunk (the last, possibly partial, block).
void chunk_output(const kestrin_blake3_ctx *ctx, kestrin_blake3_output *out) {
  if (ctx->held) {  // the first 15 blocks once more, here alone
    kestrin_blake3_ctx chunk;
    chunk_reset(&chunk, ctx->chunk_counter);
    chunk_update(&chunk, KESTRIN_BLAKE3_CHUNK_SIZE, ctx->held_chunk);
    chunk_output(&chunk, out);
    return;
  }
  std::memcpy(out->cv, ctx->cv, sizeof out->cv);
  std::memcpy(out->block, ctx->block, ctx->block_len);
  std::memset(out->block + ctx->block_len, 0, 64 - ctx->block_len);
  out->counter = ctx->chunk_counter;
  out->block_len = ctx->block_len;
  out->flags = (ctx->blocks == 0 ? KESTRIN_B3_CHUNK_START : 0) | KESTRIN_B3_CHUNK_END;
  out->position = 0;
}

void output_cv(const kestrin_blake3_output *node, uint8_t cv[32]) {
  uint32_t state[16];
  compress(node->cv, node->block, node->counter, node->block_len, node->flags, state);
  store_cv(cv, state);
}

// Places the chaining value of a subtree of 2^log2_chunks chunks at the
// current chunk counter and merges the stack into one entry per set bit of
// the counter after it.  Merging at once is right because more input
// always follows: the root is never on the stack.
void push_cv(kestrin_blake3_ctx *ctx, const uint8_t cv[32], unsigned log2_chunks) {
  std::memcpy(ctx->stack[ctx->stack_len++], cv, 32);
  uint64_t next = ctx->chunk_counter + (uint64_t{1} << log2_chunks);
  while (ctx->stack_len > static_cast<unsigned>(std::popcount(next))) {
    --ctx->stack_len;
    parent_cv(ctx->stack[ctx->stack_len - 1], ctx->stack[ctx->stack_len - 1]);
  }
  chunk_reset(ctx, next);
}

// Closes a full current chunk, since more input follows.
void settle(kestrin_blake3_ctx *ctx) {
  if (chunk_length(ctx) != KESTRIN_BLAKE3_CHUNK_SIZE) return;
  uint8_t cv[32];
  if (ctx->held) {
    std::memcpy(cv, ctx->held_cv, 32);
  } else {
    kestrin_blake3_output node;
    chunk_output(ctx, &node);
    output_cv(&node, cv);
  }
  push_cv(ctx, cv, 0);
}

// Takes the n whole chunks at src (1 <= n <= 2^base_log2, the current chunk
// empty) at once: the first n - 1 as the subtrees they make, the last one
// held as the current chunk.
void batch(kestrin_blake3_ctx *ctx, size_t n, const uint8_t *src) {
  uint8_t cvs[32 << base_log2];
  many_chunks(src, n, ctx->chunk_counter, cvs);
  for (size_t at = 0; at + 1 < n;) {
    unsigned k = kestrin_blake3_subtree_log2(ctx->chunk_counter,
                                             (n - at) * uint64_t{KESTRIN_BLAKE3_CHUNK_SIZE});
    reduce(cvs + 32 * at, size_t{1} << k);
    push_cv(ctx, cvs + 32 * at, k);
    at += size_t{1} << k;
  }
  ctx->held = 1;
  std::memcpy(ctx->held_cv, cvs + 32 * (n - 1), 32);
  std::memcpy(ctx->held_chunk, src + (n - 1) * KESTRIN_BLAKE3_CHUNK_SIZE,
              KESTRIN_BLAKE3_CHUNK_SIZE);
}

}  // namespace

void kestrin_blake3_init(kestrin_blake3_ctx *ctx) {
  chunk_reset(ctx, 0);
  ctx->stack_len = 0;
}

void kestrin_blake3_update(kestrin_blake3_ctx *ctx, size_t length, const uint8_t *src) {
  while (length) {
    settle(ctx);
    if (chunk_length(ctx) == 0 && length > KESTRIN_BLAKE3_CHUNK_SIZE) {
      unsigned k = kestrin_blake3_subtree_log2(ctx->chunk_counter, length);
      if (k < base_log2) {  // the tail of this input, or a start off the subtree borders
        size_t n = length / KESTRIN_BLAKE3_CHUNK_SIZE, most = size_t{1} << base_log2;
        n = n < most ? n : most;
        batch(ctx, n, src);
        src += n * KESTRIN_BLAKE3_CHUNK_SIZE;
        length -= n * KESTRIN_BLAKE3_CHUNK_SIZE;
        continue;
      }
      uint8_t cv[32];
      subtree(src, k, ctx->chunk_counter, cv);
      push_cv(ctx, cv, k);
      src += size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << k;
      length -= size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << k;
      continue;
    }
    size_t room = KESTRIN_BLAKE3_CHUNK_SIZE - chunk_length(ctx);
    size_t n = room < length ? room : length;
    chunk_update(ctx, n, src);
    src += n;
    length -= n;
  }
}

void kestrin_blake3_final(const kestrin_blake3_ctx *ctx, kestrin_blake3_output *out) {
  // A pushed subtree with no input after it would have to be the root.
  if (ctx->stack_len && chunk_length(ctx) == 0) std::abort();
  chunk_output(ctx, out);
  uint8_t pair[64];
  for (unsigned i = ctx->stack_len; i-- > 0;) {
    output_cv(out, pair + 32);
    std::memcpy(pair, ctx->stack[i], 32);
    std::memcpy(out->cv, kestrin_b3_iv, sizeof out->cv);
    std::memcpy(out->block, pair, 64);
    out->counter = 0;
    out->block_len = 64;
    out->flags = KESTRIN_B3_PARENT;
  }
  out->flags |= KESTRIN_B3_ROOT;
}

void kestrin_blake3_output_read(kestrin_blake3_output *out, size_t length, uint8_t *dst) {
  while (length) {
    uint32_t state[16];
    compress(out->cv, out->block, out->position / 64, out->block_len, out->flags, state);
    uint8_t bytes[64];
    for (int i = 0; i < 16; ++i) kestrin_store32_le(bytes + 4 * i, state[i]);
    size_t at = out->position % 64, n = 64 - at < length ? 64 - at : length;
    std::memcpy(dst, bytes + at, n);
    kestrin_wipe(bytes, sizeof bytes);
    out->position += n;
    dst += n;
    length -= n;
  }
}

void kestrin_blake3_digest(kestrin_blake3_ctx *ctx, size_t length, uint8_t *dst) {
  kestrin_blake3_output out;
  kestrin_blake3_final(ctx, &out);
  kestrin_blake3_output_read(&out, length, dst);
  kestrin_wipe(&out, sizeof out);
  kestrin_blake3_init(ctx);
}

unsigned kestrin_blake3_subtree_log2(uint64_t chunk_counter, uint64_t length) {
  unsigned k = 0;
  while (k < KESTRIN_BLAKE3_MAX_SUBTREE_LOG2 && !((chunk_counter >> k) & 1) &&
         (uint64_t{KESTRIN_BLAKE3_CHUNK_SIZE} << (k + 1)) < length)
    ++k;
  return k;
}

void kestrin_blake3_subtree_cv(const uint8_t *src, unsigned log2_chunks, uint64_t chunk_counter,
                               uint8_t cv[32]) {
  if (log2_chunks > KESTRIN_BLAKE3_MAX_SUBTREE_LOG2 || chunk_counter % (uint64_t{1} << log2_chunks))
    std::abort();
  subtree(src, log2_chunks, chunk_counter, cv);
}

void kestrin_blake3_push_subtree(kestrin_blake3_ctx *ctx, const uint8_t cv[32],
                                 unsigned log2_chunks) {
  settle(ctx);
  if (log2_chunks > KESTRIN_BLAKE3_MAX_SUBTREE_LOG2 || chunk_length(ctx) != 0 ||
      ctx->chunk_counter % (uint64_t{1} << log2_chunks))
    std::abort();
  push_cv(ctx, cv, log2_chunks);
}

const kestrin_hash kestrin_blake3 =
    kestrin_hash_descriptor<kestrin_blake3_ctx, kestrin_blake3_init, kestrin_blake3_update,
                            kestrin_blake3_digest>("blake3", KESTRIN_BLAKE3_DIGEST_SIZE,
                                                   KESTRIN_BLAKE3_BLOCK_SIZE);
