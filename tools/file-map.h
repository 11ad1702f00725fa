// Hashing a large regular file from memory: the file is mapped window by
// window and each window goes to the hash in one update (for BLAKE3 the
// library's parallel update, so that several threads share one file), with
// no copy made.  Where one thread hashes, another maps the pages of the
// window in ahead of it (MADV_POPULATE_READ), so that the time beside the
// hash's own is mostly spent on another processor.  The holes of a sparse
// file are hashed from zero pages, not read.
//
// A file that shrinks while it is mapped would end the run with SIGBUS when
// a page past its new end is touched.  A handler for SIGBUS puts zero pages
// in place of the rest of the window instead, and the hash of that window
// is marked spoiled; the caller then hashes the file again through reads,
// which see what the file holds.
#ifndef TOOLS_FILE_MAP_H
#define TOOLS_FILE_MAP_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kestrin-meta.h"
#include "progress.h"

// Files of at least this many octets are hashed from memory; smaller ones
// are read in one or two reads, which cost less than a mapping.
constexpr uint64_t FILE_MAP_MIN = uint64_t{1} << 20;

// Octets mapped at once: memory (the file's own pages in the page cache)
// does not grow with the size of the file.  BLAKE3 on several threads
// takes larger windows: each is one parallel update, whose threads start
// and finish together (measured: 256 MiB windows 5% slower on a 1 GiB
// file than 1 GiB ones).
constexpr size_t FILE_MAP_WINDOW = size_t{64} << 20;
constexpr size_t FILE_MAP_PARALLEL_WINDOW = size_t{1} << 30;

enum map_result {
  FILE_MAP_DONE,      // the octets are fed to ctx
  FILE_MAP_SPOILED,   // the file shrank while mapped: ctx is spoiled
  FILE_MAP_UNMAPPED,  // mmap failed (errno set): ctx is spoiled
  FILE_MAP_STOPPED,   // `stop` was set: ctx is spoiled
};

// Feeds ctx (of `alg`, fed the octets before `from`, a multiple of the
// page size) the octets from `from` to `size` of the open regular file
// `fd`: BLAKE3 by up to `threads` threads, the others on this thread.
// Progress is counted per window.
map_result hash_update_mapped(const kestrin_hash *alg, void *ctx, int fd, uint64_t from, uint64_t size,
                              unsigned threads, progress *p, bool draw,
                              const std::atomic<bool> *stop);

// Feeds ctx the `length` octets (at most one window) of `fd` at `offset`,
// mapped, holes and all; FILE_MAP_SPOILED when pages of them are past the
// end of the file by now.
map_result hash_update_window(const kestrin_hash *alg, void *ctx, int fd, uint64_t offset,
                              size_t length, unsigned threads);

#endif
