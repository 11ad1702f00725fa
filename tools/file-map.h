// Hashing a large regular file with BLAKE3 from memory: the file is mapped
// window by window and each window goes to the library's parallel update,
// so that several threads share one file and no copy is made.  The holes
// of a sparse file are hashed from zero pages, not read.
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

#include "blake3.h"
#include "progress.h"

// Files of at least this many octets are hashed from memory.
constexpr uint64_t FILE_MAP_MIN = uint64_t{1} << 20;

// Octets mapped at once: memory (the file's own pages in the page cache)
// does not grow with the size of the file.  Smaller windows cost time: each
// is one parallel update, whose threads start and finish together
// (measured: 256 MiB windows 5% slower on a 1 GiB file).
constexpr size_t FILE_MAP_WINDOW = size_t{1} << 30;

enum map_result {
  FILE_MAP_DONE,      // the first `size` octets are fed to ctx
  FILE_MAP_SPOILED,   // the file shrank while mapped: ctx is spoiled
  FILE_MAP_UNMAPPED,  // mmap failed (errno set): ctx is spoiled
  FILE_MAP_STOPPED,   // `stop` was set: ctx is spoiled
};

// Feeds ctx the `length` octets (at most FILE_MAP_WINDOW) of `fd` at
// `offset`, mapped, holes and all; FILE_MAP_SPOILED when pages of them are
// past the end of the file by now.
map_result blake3_update_window(kestrin_blake3_ctx *ctx, int fd, uint64_t offset, size_t length,
                                unsigned threads);

// Feeds ctx (fresh) the first `size` octets of the open regular file `fd`
// by up to `threads` threads.  Progress is counted per window.
map_result blake3_update_mapped(kestrin_blake3_ctx *ctx, int fd, uint64_t size, unsigned threads,
                                progress *p, bool draw, const std::atomic<bool> *stop);

#endif
