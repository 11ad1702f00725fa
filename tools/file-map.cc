#include "file-map.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "blake3.h"

namespace {

// The windows mapped at this moment, one slot per thread that maps: the
// SIGBUS handler looks the faulting address up here.  A slot is taken by
// setting `used`; `base` is set last and cleared first, so that the handler
// never sees a base with another window's length.
struct map_slot {
  std::atomic<bool> used{false};
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<bool> spoiled{false};
};

constexpr size_t SLOTS = 512;
map_slot slots[SLOTS];
uintptr_t page_size = 4096;

// In the thread that touched the page (any of the library's workers): if
// the page lies in a mapped window, the rest of the window from it becomes
// zero pages and the window is spoiled; the access is then made again and
// reads zeros.  Otherwise the signal is not ours: with the default action
// restored, the access faults again and ends the process as it would have.
void on_sigbus(int, siginfo_t *info, void *) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (map_slot &s : slots) {
    uintptr_t base = s.base.load();
    size_t length = s.length.load();
    if (!base || address < base || address >= base + length) continue;
    uintptr_t from = address & ~(page_size - 1);
    // mmap is a plain system call here, safe in a signal handler.
    mmap(reinterpret_cast<void *>(from), base + length - from, PROT_READ,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    s.spoiled = true;
    return;
  }
  signal(SIGBUS, SIG_DFL);
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    long size = sysconf(_SC_PAGESIZE);
    if (size > 0) page_size = static_cast<uintptr_t>(size);
    struct sigaction action = {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
  });
}

map_slot *take_slot() {
  for (map_slot &s : slots) {
    bool expected = false;
    if (s.used.compare_exchange_strong(expected, true)) return &s;
  }
  return nullptr;  // more mapping threads than slots: cannot happen (JOB_MAX_THREADS)
}

bool parallel(const kestrin_hash *alg, unsigned threads) { return alg == &kestrin_blake3 && threads > 1; }

// One update of `alg` with the octets at `src`.
void feed(const kestrin_hash *alg, void *ctx, size_t length, const uint8_t *src, unsigned threads) {
  if (alg == &kestrin_blake3)
    kestrin_blake3_update_parallel(static_cast<kestrin_blake3_ctx *>(ctx), length, src, threads);
  else
    alg->update(ctx, length, src);
}

// Maps the pages of [at, at + length) in, a few MiB at a time, ahead of
// the thread that hashes them (measured on a cached 1 GiB file: SHA-256 6%,
// BLAKE3 on one thread 20% faster than faulting them in while hashing).
void map_in_ahead(uint8_t *at, size_t length) {
  constexpr size_t step = size_t{4} << 20;
  for (size_t o = 0; o < length; o += step)
    if (madvise(at + o, length - o < step ? length - o : step, MADV_POPULATE_READ) != 0) return;
}

// Maps, hashes and unmaps the `length` octets at `offset` (mapped from the
// page border below it).
map_result hash_window(const kestrin_hash *alg, void *ctx, int fd, uint64_t offset, size_t length,
                       unsigned threads, map_slot *slot) {
  size_t lead = static_cast<size_t>(offset & (page_size - 1));
  size_t mapped = lead + length;
  void *at = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset - lead));
  if (at == MAP_FAILED) return FILE_MAP_UNMAPPED;
  slot->spoiled = false;
  slot->length = mapped;
  slot->base = reinterpret_cast<uintptr_t>(at);
  // Several hashing threads fault their pages in at once by themselves.
  std::thread ahead;
  if (!parallel(alg, threads)) {
    try {
      ahead = std::thread(map_in_ahead, static_cast<uint8_t *>(at), mapped);
    } catch (const std::system_error &) {
      // No thread to spare: the pages are faulted in as they are hashed.
    }
  }
  feed(alg, ctx, length, static_cast<const uint8_t *>(at) + lead, threads);
  if (ahead.joinable()) ahead.join();
  slot->base = 0;
  munmap(at, mapped);
  return slot->spoiled ? FILE_MAP_SPOILED : FILE_MAP_DONE;
}

// A window of zeros that is never written: reading it maps the system's
// one zero page, so the holes of a sparse file cost neither memory nor
// page cache.  Null if it cannot be mapped.
const uint8_t *zero_window() {
  static void *zeros = mmap(nullptr, FILE_MAP_PARALLEL_WINDOW, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return zeros == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(zeros);
}

// The end of the run of data, or of hole (*hole), that starts at `offset`
// below `size`, as the file system tells (SEEK_DATA, SEEK_HOLE); data to
// the end where it cannot tell.
uint64_t extent_end(int fd, uint64_t offset, uint64_t size, bool *hole) {
  *hole = false;
  off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    *hole = errno == ENXIO;  // no data after offset
    return size;
  }
  if (static_cast<uint64_t>(data) > offset) {
    *hole = true;
    return static_cast<uint64_t>(data) < size ? static_cast<uint64_t>(data) : size;
  }
  off_t end = lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
  if (end < 0 || static_cast<uint64_t>(end) <= offset || static_cast<uint64_t>(end) > size) return size;
  return static_cast<uint64_t>(end);
}

// Feeds the hole [offset, offset + length) as zeros; spoiled when the file
// has shrunk below its end (a file that shrank shows a hole to its old size).
map_result hash_hole(const kestrin_hash *alg, void *ctx, int fd, uint64_t offset, size_t length,
                     unsigned threads, const uint8_t *zeros) {
  feed(alg, ctx, length, zeros, threads);
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < offset + length) return FILE_MAP_SPOILED;
  return FILE_MAP_DONE;
}

}  // namespace

map_result hash_update_window(const kestrin_hash *alg, void *ctx, int fd, uint64_t offset,
                              size_t length, unsigned threads) {
  install_handler();
  map_slot *slot = take_slot();
  if (!slot) {
    errno = ENOMEM;
    return FILE_MAP_UNMAPPED;
  }
  map_result r = hash_window(alg, ctx, fd, offset, length, threads, slot);
  slot->used = false;
  return r;
}

map_result hash_update_mapped(const kestrin_hash *alg, void *ctx, int fd, uint64_t from, uint64_t size,
                              unsigned threads, progress *p, bool draw,
                              const std::atomic<bool> *stop) {
  install_handler();
  map_slot *slot = take_slot();
  if (!slot) {
    errno = ENOMEM;
    return FILE_MAP_UNMAPPED;
  }
  const uint8_t *zeros = zero_window();
  const size_t window = parallel(alg, threads) ? FILE_MAP_PARALLEL_WINDOW : FILE_MAP_WINDOW;
  map_result r = FILE_MAP_DONE;
  for (uint64_t offset = from; offset < size && r == FILE_MAP_DONE;) {
    bool hole;
    uint64_t end = extent_end(fd, offset, size, &hole);
    size_t length = end - offset < window ? static_cast<size_t>(end - offset) : window;
    if (hole && zeros)
      r = hash_hole(alg, ctx, fd, offset, length, threads, zeros);
    else
      r = hash_window(alg, ctx, fd, offset, length, threads, slot);
    offset += length;
    if (p) progress_count(p, length, draw);
    if (r == FILE_MAP_DONE && stop && stop->load(std::memory_order_relaxed)) r = FILE_MAP_STOPPED;
  }
  slot->used = false;
  return r;
}
