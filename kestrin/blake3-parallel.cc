// BLAKE3 over one large input by several threads: the input is cut into
// complete subtrees (work items of one size, a power of two chunks, far
// larger than a cache line), threads take the next item from one counter,
// and this thread, which works too, feeds their chaining values to the
// context in the order of the input.
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "blake3.h"

namespace {

struct item {
  const uint8_t *src;
  uint64_t chunk_counter;
  unsigned log2_chunks;
};

// One chaining value per cache line: each is written by one thread.
struct alignas(64) item_cv {
  uint8_t cv[32];
};

// Inputs below this go through a plain update.
constexpr size_t parallel_min = size_t{1} << 20;

// The item size: about 8 items per thread, from 64 KiB to 16 MiB.
unsigned item_log2(size_t length, unsigned threads) {
  uint64_t chunks = length / KESTRIN_BLAKE3_CHUNK_SIZE / (uint64_t{threads} * 8);
  unsigned k = chunks ? static_cast<unsigned>(std::bit_width(chunks)) - 1 : 0;
  return k < 6 ? 6 : k > 14 ? 14 : k;
}

// The subtrees that a plain update would make of `length` octets at
// `chunk_counter` (no larger than 2^max_log2 chunks), leaving the last
// 1 to 1024 octets.
std::vector<item> plan(const uint8_t *src, size_t length, uint64_t chunk_counter,
                       unsigned max_log2) {
  std::vector<item> items;
  while (length > KESTRIN_BLAKE3_CHUNK_SIZE) {
    unsigned k = kestrin_blake3_subtree_log2(chunk_counter, length);
    if (k > max_log2) k = max_log2;
    items.push_back({src, chunk_counter, k});
    src += size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << k;
    length -= size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << k;
    chunk_counter += uint64_t{1} << k;
  }
  return items;
}

void work(const std::vector<item> &items, std::vector<item_cv> &cvs, std::atomic<size_t> &next) {
  for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items.size();)
    kestrin_blake3_subtree_cv(items[i].src, items[i].log2_chunks, items[i].chunk_counter,
                              cvs[i].cv);
}

}  // namespace

void kestrin_blake3_update_parallel(kestrin_blake3_ctx *ctx, size_t length, const uint8_t *src,
                                    unsigned threads) {
  if (threads <= 1 || length < parallel_min) {
    kestrin_blake3_update(ctx, length, src);
    return;
  }
  // Complete the current chunk, if begun, so that subtrees start on a border.
  unsigned in_chunk = ctx->held ? KESTRIN_BLAKE3_CHUNK_SIZE : 64 * ctx->blocks + ctx->block_len;
  if (in_chunk % KESTRIN_BLAKE3_CHUNK_SIZE) {
    size_t head = KESTRIN_BLAKE3_CHUNK_SIZE - in_chunk;
    kestrin_blake3_update(ctx, head, src);
    src += head;
    length -= head;
  }
  const uint64_t first = ctx->chunk_counter + (in_chunk ? 1 : 0);
  const std::vector<item> items = plan(src, length, first, item_log2(length, threads));
  std::vector<item_cv> cvs(items.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads && t < items.size(); ++t)
      pool.emplace_back(work, std::cref(items), std::ref(cvs), std::ref(next));
  } catch (const std::system_error &) {
    // Fewer threads than asked: the items are shared by those that run.
  }
  work(items, cvs, next);
  for (std::thread &t : pool) t.join();
  size_t done = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    kestrin_blake3_push_subtree(ctx, cvs[i].cv, items[i].log2_chunks);
    done += size_t{KESTRIN_BLAKE3_CHUNK_SIZE} << items[i].log2_chunks;
  }
  kestrin_blake3_update(ctx, length - done, src + done);
}
