#include "file-map.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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

// Maps, hashes and unmaps one window at `offset`.
map_result hash_window(kestrin_blake3_ctx *ctx, int fd, uint64_t offset, size_t length,
                       unsigned threads, map_slot *slot) {
  // One thread is faster with the pages mapped in one go (measured: 10%);
  // several fault theirs in at once, faster than one thread populating.
  int populate = threads <= 1 ? MAP_POPULATE : 0;
  void *at = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | populate, fd, static_cast<off_t>(offset));
  if (at == MAP_FAILED) return FILE_MAP_UNMAPPED;
  slot->spoiled = false;
  slot->length = length;
  slot->base = reinterpret_cast<uintptr_t>(at);
  kestrin_blake3_update_parallel(ctx, length, static_cast<const uint8_t *>(at), threads);
  slot->base = 0;
  munmap(at, length);
  return slot->spoiled ? FILE_MAP_SPOILED : FILE_MAP_DONE;
}

}  // namespace

map_result blake3_update_mapped(kestrin_blake3_ctx *ctx, int fd, uint64_t size, unsigned threads,
                                progress *p, bool draw, const std::atomic<bool> *stop) {
  install_handler();
  map_slot *slot = take_slot();
  if (!slot) {
    errno = ENOMEM;
    return FILE_MAP_UNMAPPED;
  }
  map_result r = FILE_MAP_DONE;
  for (uint64_t offset = 0; offset < size && r == FILE_MAP_DONE; offset += FILE_MAP_WINDOW) {
    size_t length = size - offset < FILE_MAP_WINDOW ? static_cast<size_t>(size - offset) : FILE_MAP_WINDOW;
    r = hash_window(ctx, fd, offset, length, threads, slot);
    if (p) progress_count(p, length, draw);
    if (r == FILE_MAP_DONE && stop && stop->load(std::memory_order_relaxed)) r = FILE_MAP_STOPPED;
  }
  slot->used = false;
  return r;
}
