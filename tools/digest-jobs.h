// The jobs of kestrin-digest: hashing one file, and the ordered event
// stream that runs a hashing or checking run's steps serially or on a
// pool of worker threads.
//
// A run is a stream of events, each holding one digest_job: a file to hash,
// or a step with nothing to hash (an improperly formatted list line, the end
// of a list) that must still be reported in its place.  With several
// threads, workers hash the jobs while the main thread produces the events
// and reports them strictly in order, through a ring of at most
// JOB_RING_PER_THREAD events per thread, so that the output is the serial
// output byte for byte and memory does not grow with the number of files or
// list lines.  Jobs change hands in batches (the main thread hands over up
// to JOB_HAND_OVER events at once, a worker takes up to JOB_BATCH), and a
// thread is woken only when there is work for it or the job it waits for
// is done, so that many tiny files cost no more than they do serially.
#ifndef TOOLS_DIGEST_JOBS_H
#define TOOLS_DIGEST_JOBS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrin-meta.h"
#include "progress.h"

// Input that is not hashed from memory (file-map.h) is read through a
// buffer of this many bytes: large reads leave little time beside the
// hash's own.
constexpr size_t DIGEST_READ_SIZE = 512 * 1024;
constexpr unsigned JOB_MAX_THREADS = 256;
// Measured on 10,000 files of 4 KiB with -j 8: a ring of 64 events per
// thread handed over 64 at a time and taken 16 at a time gave 3.1-3.4x
// the speed of one thread, these 3.4-4.4x; the workers no longer run dry
// while the main thread reports.  At most JOB_RING_MAX events in all.
constexpr size_t JOB_RING_PER_THREAD = 256;
constexpr size_t JOB_RING_MAX = 8192;
constexpr size_t JOB_HAND_OVER = 256;
constexpr size_t JOB_BATCH = 64;

// The buffer a thread reads files through, of DIGEST_READ_SIZE bytes on a
// page boundary: the system copies into an aligned buffer markedly faster
// (measured here: 8% of the time of a SHA-256 run on a cached file).
struct read_buffer {
  void *block;
  uint8_t *data;
  read_buffer();
  ~read_buffer();
  read_buffer(const read_buffer &) = delete;
  read_buffer &operator=(const read_buffer &) = delete;
};

enum hash_state {
  HASH_OK,
  HASH_OPEN_FAILED,
  HASH_READ_FAILED,
  HASH_PASSED_OVER,  // found by a walk, and no longer a regular file: no line
};

struct hash_result {
  hash_state state = HASH_OK;
  int error = 0;  // errno of a failed open or read
  std::vector<uint8_t> digest;  // the octets asked for, when HASH_OK
};

// Feeds everything that can be read from fd to ctx through `buffer` (of
// DIGEST_READ_SIZE bytes).  Returns 1 at end of input, 0 on a read error
// with errno set (the bytes of the failing read are not fed), or when
// `stop` (may be null) is set.  `draw` says that this thread draws the
// progress line.
int hash_file(const kestrin_hash *hash, void *ctx, int fd, uint8_t *buffer, progress *p, bool draw,
              const std::atomic<bool> *stop);

// What the job layer does with one event.
struct digest_job {
  bool hash = true;  // false: nothing to hash, only to report in order
  const char *file = nullptr;  // the file, null for standard input
  bool regular = false;        // known to be a regular file (found by a walk)
  // A file found by a walk is opened as `leaf` in the folder `folder` (of
  // which `folder_fd` is the descriptor, held open by `folder` until the
  // file is opened); any other by its name.
  const char *leaf = nullptr;
  int folder_fd = -1;
  std::shared_ptr<const void> folder;
  const kestrin_hash *alg = nullptr;
  unsigned length = 0;
  unsigned threads = 1;  // for one large file (BLAKE3)
  hash_result result;
  // The worker is finished with it (stored after the result, with the
  // ordering of a lock, so that the main thread may look without one).
  std::atomic<bool> done{false};
};

// Computes the first `length` octets of the digest of j->file (standard
// input when null) into j->result; a file that cannot be opened or read is
// told in its state and error.  A file found by a walk (`leaf`) is opened
// without following a link or blocking, and passed over when it is no
// longer a regular file (HASH_PASSED_OVER).  A named regular file of
// FILE_MAP_MIN octets or more is hashed from memory (BLAKE3 by up to
// j->threads threads), as far as it reaches when opened, and what it has
// grown by since through reads; everything else is read.  Every file a run
// hashes is opened and read here.
void digest_file(digest_job *j, uint8_t *buffer, progress *p, bool draw,
                 const std::atomic<bool> *stop);

// Worker threads and the ring of jobs they share with the main thread.
// Jobs [consumed, submitted) are in flight, consumed <= taken <= submitted;
// workers take the jobs to hash in order, the main thread fills the ring
// and consumes the jobs in order once they are done.  `consumed` moves
// under the lock, as workers wait for it (see digest-jobs.cc).
struct job_pool {
  std::mutex lock;
  std::condition_variable work, finished;
  std::condition_variable turn;  // `consumed` has moved on
  std::vector<digest_job *> ring;
  size_t submitted = 0, taken = 0, consumed = 0;
  bool closing = false;
  // The main thread waits for the job at `consumed` (set under the lock).
  std::atomic<bool> waiting{false};
  unsigned turn_waiters = 0;  // workers waiting on `turn`
  unsigned idle = 0;          // workers waiting on `work`
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  progress *progress_line = nullptr;
  // Workers open files in folders the main thread opened (-r), so they
  // share its descriptors; otherwise each keeps a table of its own, which
  // spares them contending for one on every open and close.
  bool shared_descriptors = false;
};

// Handed to a run's report step.  On the first failure that ends the run,
// the step calls on_first_failure() before die(): workers drop what they
// hold, so that nothing is hashed that the serial run would not reach.
struct first_failure_hook {
  job_pool *pool = nullptr;  // null in a serial run
};
void on_first_failure(const first_failure_hook &hook);

// Starts up to `threads` workers over `ring`; returns how many the system
// gave (0: run serially).
unsigned job_pool_start(job_pool *w, std::vector<digest_job *> ring, unsigned threads,
                        progress *p, bool shared_descriptors);

// Lets the workers finish what they hold, and joins them.
void job_pool_stop(job_pool *w);

// Hands the `count` jobs just filled in from `submitted` on to the workers.
void job_pool_submit(job_pool *w, size_t count);

// Waits a while for the job at `consumed` to be done; true when it is.
bool job_pool_wait_head(job_pool *w);

// Moves `consumed` on, once the job at it has been reported.
void job_pool_consume(job_pool *w);

// Runs the events of a run: `next(run, e)` fills in the next event (false
// or EVENT_NONE after the last, see event_next), whose `job` member is hashed when it asks for it;
// `report(run, e, hook)` reports each event once it and every one before it
// are done.  Serially on this thread, or with `threads` workers while this
// thread reports in order; with `shared_descriptors` the workers may use
// descriptors this thread opens meanwhile.
// What a run's `next` step gives: an event, none (after the last), or
// none for now (EVENT_LATER: only while events are in flight, until one
// more of them is reported).
enum event_next { EVENT_NONE, EVENT_READY, EVENT_LATER };
inline event_next as_event_next(bool ready) { return ready ? EVENT_READY : EVENT_NONE; }
inline event_next as_event_next(event_next e) { return e; }

template <typename Run, typename Event, typename Next>
void run_events(Run *run, unsigned threads, progress *p, Next (*next)(Run *, Event *),
                void (*report)(Run *, Event *, const first_failure_hook &),
                bool shared_descriptors = false) {
  size_t ring_size = threads * JOB_RING_PER_THREAD;
  std::vector<Event> events(threads <= 1 ? 1 : ring_size < JOB_RING_MAX ? ring_size : JOB_RING_MAX);
  std::vector<digest_job *> ring;
  for (Event &e : events) ring.push_back(&e.job);
  job_pool w;
  if (threads <= 1 || job_pool_start(&w, std::move(ring), threads, p, shared_descriptors) == 0) {
    read_buffer buffer;
    Event &e = events[0];
    while (as_event_next(next(run, &e)) == EVENT_READY) {
      digest_job &j = e.job;
      if (j.hash) digest_file(&j, buffer.data, p, true, nullptr);
      report(run, &e, first_failure_hook{});
      progress_tick(p);
    }
    return;
  }
  const first_failure_hook hook{&w};
  const size_t size = events.size();
  bool exhausted = false, later = false;
  for (;;) {
    // Refill when half the ring is free, or nothing is left in flight, or
    // after each report while the run has held events back.
    size_t free = size - (w.submitted - w.consumed);
    if (!exhausted && (later || free >= size / 2 || free == size)) {
      later = false;
      size_t filled = 0;
      while (filled < free) {
        event_next got = as_event_next(next(run, &events[(w.submitted + filled) % size]));
        if (got != EVENT_READY) {
          exhausted = got == EVENT_NONE;
          later = got == EVENT_LATER;
          break;
        }
        if (++filled == JOB_HAND_OVER) {
          job_pool_submit(&w, filled);
          free -= filled;
          filled = 0;
        }
      }
      job_pool_submit(&w, filled);
    }
    if (w.consumed == w.submitted) break;
    if (!job_pool_wait_head(&w)) {
      progress_tick(p);
      continue;
    }
    report(run, &events[w.consumed % events.size()], hook);
    progress_tick(p);
    job_pool_consume(&w);
  }
  job_pool_stop(&w);
}

#endif
