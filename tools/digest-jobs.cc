#include "digest-jobs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "file-map.h"
#include "misc.h"

namespace {

// Takes the hash jobs in order.  Jobs that need no work are passed over as
// soon as they are in reach, so that the job at `taken`, if any, is always
// one to hash: no job is consumed before it is taken.
void pass_over_done(job_pool *w) {
  while (w->taken < w->submitted && !w->ring[w->taken % w->ring.size()]->hash) w->taken++;
}

// Whether a file must wait for every file before it to be done, as it would
// serially: anything but a regular file (and what cannot be looked at) may be
// one stream under two names, such as /dev/stdin named twice, and two
// workers reading it at once would share out its bytes between them.
bool reads_alone(const digest_job &j) {
  if (j.regular) return false;
  struct stat st;
  return !j.file || stat(j.file, &st) != 0 || !S_ISREG(st.st_mode);
}

// Wakes the main thread when it waits for a job in [from, to); with the
// lock held.  Either the main thread sees a job's `done` before it sleeps,
// or the worker that stored it sees `waiting` here.
void wake_main_for(job_pool *w, size_t from, size_t to) {
  if (w->waiting.load() && w->consumed >= from && w->consumed < to) w->finished.notify_one();
}

// Hashes the job at `index` of the batch from `first`, after the jobs
// before it when it must read alone.  The main thread hears of a job that
// took long at once, of quick ones at the end of the batch: woken for each
// tiny file, it would spend more time sleeping and waking than reporting.
void hash_job(job_pool *w, size_t index, size_t first, uint8_t *buffer) {
  digest_job &j = *w->ring[index % w->ring.size()];
  if (reads_alone(j)) {
    std::unique_lock<std::mutex> hold(w->lock);
    wake_main_for(w, first, index);
    w->turn_waiters++;
    w->turn.wait(hold, [w, index] { return w->stop || w->consumed == index; });
    w->turn_waiters--;
  }
  auto start = std::chrono::steady_clock::now();
  digest_file(&j, buffer, w->progress_line, false, &w->stop);
  j.done.store(true);
  if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1) && w->waiting.load()) {
    std::lock_guard<std::mutex> hold(w->lock);
    wake_main_for(w, index, index + 1);
  }
}

// Takes a batch of consecutive jobs, a fair share of those waiting (at
// least one, at most JOB_BATCH), and hashes the ones that need it in order.
void worker(job_pool *w, unsigned threads) {
  if (!w->shared_descriptors) unshare(CLONE_FILES);
  read_buffer buffer;
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->idle++;
    w->work.wait(hold, [w] { return w->closing || w->taken < w->submitted; });
    w->idle--;
    if (w->stop || w->taken == w->submitted) return;
    size_t share = (w->submitted - w->taken) / threads;
    size_t first = w->taken;
    w->taken += share < 1 ? 1 : share > JOB_BATCH ? JOB_BATCH : share;
    size_t end = w->taken;
    pass_over_done(w);
    hold.unlock();
    for (size_t i = first; i < end && !w->stop; i++)
      if (w->ring[i % w->ring.size()]->hash) hash_job(w, i, first, buffer.data);
    hold.lock();
    wake_main_for(w, first, end);
  }
}

}  // namespace

read_buffer::read_buffer() {
  constexpr uintptr_t page = 4096;
  block = xalloc(DIGEST_READ_SIZE + page - 1);
  data = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1));
}

read_buffer::~read_buffer() { free(block); }

int hash_file(const kestrin_hash *hash, void *ctx, int fd, uint8_t *buffer, progress *p, bool draw,
              const std::atomic<bool> *stop) {
  for (;;) {
    ssize_t n = read(fd, buffer, DIGEST_READ_SIZE);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    hash->update(ctx, static_cast<size_t>(n), buffer);
    if (n == 0) return 1;
    progress_count(p, static_cast<uint64_t>(n), draw);
    if (stop && stop->load(std::memory_order_relaxed)) return 0;
  }
}

namespace {

// Feeds ctx the whole input of fd through reads, but for a large regular
// file named on the command line or in a list: after the first read, which
// tells a small file without a look at its size, the rest from memory (a
// file that shrank meanwhile, or that cannot be mapped, once more through
// reads).  1 or 0 as hash_file.
int hash_input(const digest_job &j, void *ctx, int fd, uint8_t *buffer, progress *p, bool draw,
               const std::atomic<bool> *stop) {
  ssize_t n;
  do n = read(fd, buffer, DIGEST_READ_SIZE);
  while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  j.alg->update(ctx, static_cast<size_t>(n), buffer);
  progress_count(p, static_cast<uint64_t>(n), draw);
  struct stat st;
  if (j.file && static_cast<size_t>(n) == DIGEST_READ_SIZE && fstat(fd, &st) == 0 &&
      S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= FILE_MAP_MIN) {
    auto size = static_cast<uint64_t>(st.st_size);
    map_result r = hash_update_mapped(j.alg, ctx, fd, DIGEST_READ_SIZE, size, j.threads, p, draw, stop);
    if (r == FILE_MAP_STOPPED) return 0;
    // What the file has grown by since, through reads.
    if (r == FILE_MAP_DONE) {
      if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return 0;
      return hash_file(j.alg, ctx, fd, buffer, p, draw, stop);
    }
    j.alg->init(ctx);
    if (lseek(fd, 0, SEEK_SET) < 0) return 0;
  } else if (n == 0) {
    return 1;
  }
  return hash_file(j.alg, ctx, fd, buffer, p, draw, stop);
}

// Opens a file found by a walk in its folder, which is let go then: not
// through a link, and without blocking on a FIFO or a device that took the
// file's place meanwhile; such a file is passed over, as the walk would
// have.  False with j->result set when there is nothing to hash.
bool open_walked(digest_job *j, int *fd) {
  *fd = openat(j->folder_fd, j->leaf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  int error = errno;
  j->folder.reset();
  struct stat st;
  if (*fd >= 0 && fstat(*fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
  if (*fd >= 0) close(*fd);
  j->result.state = *fd < 0 && error != ELOOP ? HASH_OPEN_FAILED : HASH_PASSED_OVER;
  j->result.error = error;
  return false;
}

}  // namespace

void digest_file(digest_job *j, uint8_t *buffer, progress *p, bool draw,
                 const std::atomic<bool> *stop) {
  hash_result *out = &j->result;
  int fd = STDIN_FILENO;
  if (j->leaf) {
    if (!open_walked(j, &fd)) return;
  } else if (j->file) {
    fd = open(j->file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out->state = HASH_OPEN_FAILED;
      out->error = errno;
      return;
    }
  }
  void *ctx = xalloc(j->alg->context_size);
  j->alg->init(ctx);
  if (hash_input(*j, ctx, fd, buffer, p, draw, stop)) {
    out->digest.resize(j->length);
    j->alg->digest(ctx, j->length, out->digest.data());
    out->state = HASH_OK;
  } else {
    out->state = HASH_READ_FAILED;
    out->error = errno;
  }
  free(ctx);
  if (j->file) close(fd);
}

unsigned job_pool_start(job_pool *w, std::vector<digest_job *> ring, unsigned threads,
                        progress *p, bool shared_descriptors) {
  w->ring = std::move(ring);
  w->progress_line = p;
  w->shared_descriptors = shared_descriptors;
  try {
    for (unsigned i = 0; i < threads; i++) w->threads.emplace_back(worker, w, threads);
  } catch (const std::system_error &) {
    // Out of threads: go on with those there are.
  }
  return static_cast<unsigned>(w->threads.size());
}

void job_pool_stop(job_pool *w) {
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->closing = true;
  }
  w->work.notify_all();
  for (auto &t : w->threads) t.join();
  w->threads.clear();
}

// Tells the workers to drop what they hold, before the run ends through
// die().  They are not waited for: one may be blocked opening or reading a
// file that the serial run would never have reached (a FIFO without a
// writer, a stalled mount), and the process ends without it.
void on_first_failure(const first_failure_hook &hook) {
  job_pool *w = hook.pool;
  if (!w) return;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->closing = true;
    w->stop = true;
  }
  w->work.notify_all();
  w->turn.notify_all();
  for (auto &t : w->threads) t.detach();
  w->threads.clear();
}

void job_pool_submit(job_pool *w, size_t count) {
  if (count == 0) return;
  size_t work = 0, wake;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    for (size_t i = 0; i < count; i++) {
      digest_job *j = w->ring[(w->submitted + i) % w->ring.size()];
      j->done = !j->hash;
      work += j->hash;
    }
    w->submitted += count;
    pass_over_done(w);
    // Enough idle workers for the new jobs in batches; busy ones come back
    // for more without being woken.
    wake = (work + JOB_BATCH - 1) / JOB_BATCH;
    if (wake > w->idle) wake = w->idle;
  }
  for (size_t i = 0; i < wake; i++) w->work.notify_one();
}

bool job_pool_wait_head(job_pool *w) {
  digest_job *head = w->ring[w->consumed % w->ring.size()];
  std::unique_lock<std::mutex> hold(w->lock);
  if (!head->done.load()) {
    w->waiting.store(true);
    w->finished.wait_for(hold, std::chrono::milliseconds(100), [head] { return head->done.load(); });
    w->waiting.store(false);
  }
  return head->done.load();
}

void job_pool_consume(job_pool *w) {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->consumed++;
    wake = w->turn_waiters > 0;
  }
  if (wake) w->turn.notify_all();
}
