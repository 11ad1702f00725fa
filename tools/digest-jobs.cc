#include "digest-jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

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
bool reads_alone(const char *name) {
  struct stat st;
  return stat(name, &st) != 0 || !S_ISREG(st.st_mode);
}

void worker(job_pool *w) {
  std::vector<uint8_t> buffer(DIGEST_READ_SIZE);
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->work.wait(hold, [w] { return w->closing || w->taken < w->submitted; });
    if (w->stop || w->taken == w->submitted) return;
    size_t index = w->taken++;
    digest_job &j = *w->ring[index % w->ring.size()];
    pass_over_done(w);
    hold.unlock();
    if (reads_alone(j.file)) {
      hold.lock();
      w->turn.wait(hold, [w, index] { return w->stop || w->consumed == index; });
      hold.unlock();
    }
    digest_file(j.alg, j.length, j.file, buffer.data(), w->progress_line, false, &w->stop, &j.result);
    hold.lock();
    j.done = true;
    w->finished.notify_one();
  }
}

}  // namespace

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

void digest_file(const kestrin_hash *alg, unsigned length, const char *name, uint8_t *buffer,
                 progress *p, bool draw, const std::atomic<bool> *stop, hash_result *out) {
  int fd = STDIN_FILENO;
  if (name) {
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out->state = HASH_OPEN_FAILED;
      out->error = errno;
      return;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  void *ctx = xalloc(alg->context_size);
  alg->init(ctx);
  if (hash_file(alg, ctx, fd, buffer, p, draw, stop)) {
    out->digest.resize(length);
    alg->digest(ctx, length, out->digest.data());
    out->state = HASH_OK;
  } else {
    out->state = HASH_READ_FAILED;
    out->error = errno;
  }
  free(ctx);
  if (name) close(fd);
}

unsigned job_pool_start(job_pool *w, std::vector<digest_job *> ring, unsigned threads,
                        progress *p) {
  w->ring = std::move(ring);
  w->progress_line = p;
  try {
    for (unsigned i = 0; i < threads; i++) w->threads.emplace_back(worker, w);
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

void job_pool_submit(job_pool *w) {
  std::lock_guard<std::mutex> hold(w->lock);
  digest_job *j = w->ring[w->submitted % w->ring.size()];
  j->done = !j->hash;
  w->submitted++;
  if (j->done)
    pass_over_done(w);
  else
    w->work.notify_one();
}

bool job_pool_wait_head(job_pool *w) {
  digest_job *head = w->ring[w->consumed % w->ring.size()];
  std::unique_lock<std::mutex> hold(w->lock);
  if (!head->done)
    w->finished.wait_for(hold, std::chrono::milliseconds(100), [head] { return head->done; });
  return head->done;
}

void job_pool_consume(job_pool *w) {
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->consumed++;
  }
  w->turn.notify_all();
}
