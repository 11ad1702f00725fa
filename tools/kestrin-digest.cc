// kestrin-digest: hashes files or standard input with a chosen algorithm,
// and checks the files that digest lists name.
//
// Every named file is one job: opened, streamed through a fixed buffer and
// hashed.  With -j, worker threads run the jobs while the main thread hands
// them out and reports their results strictly in command-line or list
// order, through a ring of at most RING_PER_THREAD jobs per thread, so that
// the output is the serial output byte for byte and memory does not grow
// with the number of files or list lines.
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "base16.h"
#include "digest-check.h"
#include "kestrin-meta.h"
#include "misc.h"

namespace {

enum {
  OPT_HELP = 768,
  OPT_RAW,
  OPT_LIST,
  OPT_TAG,
  OPT_PLAIN,
  OPT_QUIET,
  OPT_STATUS,
  OPT_STRICT,
  OPT_IGNORE_MISSING,
  OPT_PROGRESS,
};

constexpr size_t BUFSIZE = 16384;
constexpr unsigned MAX_THREADS = 256;
constexpr size_t RING_PER_THREAD = 8;

const option options[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, OPT_LIST},
    {"raw", no_argument, nullptr, OPT_RAW},
    {"check", no_argument, nullptr, 'c'},
    {"tag", no_argument, nullptr, OPT_TAG},
    {"plain", no_argument, nullptr, OPT_PLAIN},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"status", no_argument, nullptr, OPT_STATUS},
    {"warn", no_argument, nullptr, 'w'},
    {"strict", no_argument, nullptr, OPT_STRICT},
    {"ignore-missing", no_argument, nullptr, OPT_IGNORE_MISSING},
    {"jobs", required_argument, nullptr, 'j'},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {nullptr, 0, nullptr, 0},
};

// The first paragraph is the tool's original help text, kept as it is.
const char help_text[] =
    "kestrin-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n"
    "\n"
    "kestrin-digest -c [-a ALGORITHM] [OPTIONS] [LIST ...]\n"
    "  -c, --check         Check the files that digest lists name.\n"
    "  --quiet             With -c: print no OK lines.\n"
    "  --status            With -c: print no results; the exit status tells.\n"
    "  -w, --warn          With -c: report each improperly formatted line.\n"
    "  --strict            With -c: improperly formatted lines fail the run.\n"
    "  --ignore-missing    With -c: skip listed files that do not exist.\n"
    "  --tag               Write TAG (FILE) = HEX lines.\n"
    "  --plain             Write HEX  FILE lines, as coreutils does.\n"
    "  -j, --jobs=N        Hash up to N files at once (0: one per processor).\n"
    "  --progress          Show progress on standard error (a terminal).\n";

enum output_form { FORM_DEFAULT, FORM_RAW, FORM_TAG, FORM_PLAIN };
const char *const form_options[] = {"", "--raw", "--tag", "--plain"};

// What the command line asks for.
struct settings {
  const kestrin_hash *alg = nullptr;
  unsigned length = 0;
  output_form form = FORM_DEFAULT;
  bool check = false, quiet = false, status = false, warn = false, strict = false;
  bool ignore_missing = false;
};

// ---- Progress line ----

// The status line of --progress.  Workers add to the byte count; only the
// main thread draws.
struct progress {
  bool on = false;
  std::atomic<uint64_t> bytes{0};
  uint64_t bytes_total = 0;  // 0: not known
  uint64_t files = 0, files_total = 0;
  double start = 0, last = 0;
  bool drawn = false;
  bool shares_terminal = false;  // standard output is a terminal too
};

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void put_stderr(const char *s, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void format_size(char *out, size_t room, double bytes) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    u++;
  }
  snprintf(out, room, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
}

// Redraws the line when a tenth of a second has passed since the last time.
void progress_tick(progress *p) {
  if (!p->on) return;
  double t = now_seconds();
  if (t - p->last < 0.1) return;
  p->last = t;
  uint64_t bytes = p->bytes.load(std::memory_order_relaxed);
  double elapsed = t - p->start;
  double rate = elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0;
  char done[32], total[32], speed[32], line[160];
  format_size(done, sizeof done, static_cast<double>(bytes));
  format_size(speed, sizeof speed, rate);
  int n;
  if (p->files_total)
    n = snprintf(line, sizeof line, "\r%llu/%llu files", static_cast<unsigned long long>(p->files),
                 static_cast<unsigned long long>(p->files_total));
  else
    n = snprintf(line, sizeof line, "\r%llu files", static_cast<unsigned long long>(p->files));
  if (p->bytes_total) {
    format_size(total, sizeof total, static_cast<double>(p->bytes_total));
    n += snprintf(line + n, sizeof line - n, ", %s/%s, %s/s", done, total, speed);
    if (rate > 0 && bytes <= p->bytes_total) {
      auto left = static_cast<unsigned long long>(static_cast<double>(p->bytes_total - bytes) / rate);
      n += snprintf(line + n, sizeof line - n, ", %llu:%02llu left", left / 60, left % 60);
    }
  } else {
    n += snprintf(line + n, sizeof line - n, ", %s, %s/s", done, speed);
  }
  n += snprintf(line + n, sizeof line - n, "\033[K");
  put_stderr(line, static_cast<size_t>(n));
  p->drawn = true;
}

// Erases the line, before anything else is written to the terminal.
void progress_clear(progress *p) {
  if (!p->drawn) return;
  fflush(stdout);
  put_stderr("\r\033[K", 4);
  p->drawn = false;
}

// Erases the line before a result goes to standard output, when that is
// the terminal too.
void progress_clear_for_output(progress *p) {
  if (p->shares_terminal) progress_clear(p);
}

// ---- Hashing ----

enum hash_state { HASH_OK, HASH_OPEN_FAILED, HASH_READ_FAILED };

struct hash_result {
  hash_state state = HASH_OK;
  int error = 0;  // errno of a failed open or read
  uint8_t digest[DIGEST_MAX_OCTETS] = {};
};

// Feeds everything that can be read from fd to ctx through `buffer`.
// Returns 1 at end of input, 0 on a read error with errno set (the bytes of
// the failing read are not fed), or when `stop` is set.  `draw` says that
// this thread draws the progress line.
int hash_file(const kestrin_hash *hash, void *ctx, int fd, uint8_t *buffer, progress *p, bool draw,
              const std::atomic<bool> *stop) {
  for (;;) {
    ssize_t n = read(fd, buffer, BUFSIZE);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    hash->update(ctx, static_cast<size_t>(n), buffer);
    if (n == 0) return 1;
    if (p->on) {
      p->bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      if (draw) progress_tick(p);
    }
    if (stop && stop->load(std::memory_order_relaxed)) return 0;
  }
}

// Computes the first `length` octets of the digest of the file `name`
// (standard input when null) into *out.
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
    alg->digest(ctx, length, out->digest);
    out->state = HASH_OK;
  } else {
    out->state = HASH_READ_FAILED;
    out->error = errno;
  }
  free(ctx);
  if (name) close(fd);
}

// ---- Output ----

// Any failed write on standard output ends the run; a full disk or a closed
// pipe must never pass as success.  A progress line, if any, is erased
// before the message.
void check_output(progress *p = nullptr) {
  if (!ferror(stdout)) return;
  int error = errno ? errno : EIO;
  if (p) progress_clear(p);
  die("Write failed: %s\n", strerror(error));
}

// Flushes standard output and checks that everything written arrived.
void finish_output() {
  if (fflush(stdout) != 0) die("Write failed: %s\n", strerror(errno));
  check_output();
}

void put_text(const std::string &s) { fwrite(s.data(), 1, s.size(), stdout); }

// Prints the digest of a file (name null for standard input) in the chosen
// form; the default line is "NAME: " and groups of 16 digits, then the
// algorithm's name.
void print_digest(const settings &s, const char *name, const uint8_t *digest) {
  unsigned length = s.length;
  if (s.form == FORM_TAG || s.form == FORM_PLAIN) {
    std::string line;
    std::string_view shown = name ? name : "-";
    bool escape = digest_name_needs_escape(shown);
    if (escape) line.push_back('\\');
    char hex[2 * DIGEST_MAX_OCTETS];
    kestrin_base16_encode_update(hex, length, digest);
    if (s.form == FORM_TAG) {
      line.append(digest_tag(s.alg));
      line.append(" (");
    } else {
      line.append(hex, 2 * length);
      line.append("  ");
    }
    if (escape)
      digest_append_escaped(&line, shown);
    else
      line.append(shown);
    if (s.form == FORM_TAG) {
      line.append(") = ");
      line.append(hex, 2 * length);
    }
    line.push_back('\n');
    put_text(line);
    return;
  }
  if (name) printf("%s: ", name);
  if (s.form == FORM_RAW) {
    fwrite(digest, 1, length, stdout);
    return;
  }
  char hex[17];
  unsigned i;
  for (i = 0; i + 8 < length; i += 8) {
    kestrin_base16_encode_update(hex, 8, digest + i);
    hex[16] = 0;
    printf("%s ", hex);
  }
  kestrin_base16_encode_update(hex, length - i, digest + i);
  hex[BASE16_ENCODE_LENGTH(length - i)] = 0;
  printf("%s %s\n", hex, s.alg->name);
}

// ---- Jobs ----

enum event_kind { EV_HASH, EV_IMPROPER, EV_LIST_END };

// One step of a run, reported in order: a file to hash, or (when checking)
// an improperly formatted list line or the end of a list.
struct event {
  event_kind kind = EV_HASH;
  const char *file = nullptr;  // EV_HASH: the file, null for standard input
  const kestrin_hash *alg = nullptr;
  unsigned length = 0;
  hash_result result;
  digest_line listed;  // checking: what the list line says
  const char *list = nullptr;  // checking: the list's name, null for standard input
  uintmax_t line_number = 0;
  bool needs_algorithm = false;  // EV_IMPROPER: a coreutils line without -a
  bool list_failed = false;      // EV_LIST_END: the list could not be opened or read
  bool open_failed = false;
  int error = 0;
  bool done = false;  // the worker is finished with it
};

// Worker threads and the ring of events they share with the main thread.
// Events [consumed, submitted) are in flight, consumed <= taken <= submitted;
// workers take the events to hash in order, the main thread fills the ring
// and consumes the events in order once they are done.  `consumed` moves
// under the lock, as workers wait for it (reads_alone).
struct pool {
  std::mutex lock;
  std::condition_variable work, finished;
  std::condition_variable turn;  // `consumed` has moved on
  std::vector<event> ring;
  size_t submitted = 0, taken = 0, consumed = 0;
  bool closing = false;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  progress *progress_line = nullptr;
};

// Takes the hash events in order.  Events that need no work are passed over
// as soon as they are in reach, so that the event at `taken`, if any, is
// always one to hash: no event is consumed before it is taken.
void pass_over_done(pool *w) {
  while (w->taken < w->submitted && w->ring[w->taken % w->ring.size()].kind != EV_HASH) w->taken++;
}

// Whether a file must wait for every file before it to be done, as it would
// serially: anything but a regular file (and what cannot be looked at) may be
// one stream under two names, such as /dev/stdin named twice, and two
// workers reading it at once would share out its bytes between them.
bool reads_alone(const char *name) {
  struct stat st;
  return stat(name, &st) != 0 || !S_ISREG(st.st_mode);
}

void worker(pool *w) {
  std::vector<uint8_t> buffer(BUFSIZE);
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->work.wait(hold, [w] { return w->closing || w->taken < w->submitted; });
    if (w->stop || w->taken == w->submitted) return;
    size_t index = w->taken++;
    event &e = w->ring[index % w->ring.size()];
    pass_over_done(w);
    hold.unlock();
    if (reads_alone(e.file)) {
      hold.lock();
      w->turn.wait(hold, [w, index] { return w->stop || w->consumed == index; });
      hold.unlock();
    }
    digest_file(e.alg, e.length, e.file, buffer.data(), w->progress_line, false, &w->stop, &e.result);
    hold.lock();
    e.done = true;
    w->finished.notify_one();
  }
}

// Starts up to `threads` workers; returns how many the system gave.
unsigned start_pool(pool *w, unsigned threads, progress *p) {
  w->ring.resize(threads * RING_PER_THREAD);
  w->progress_line = p;
  try {
    for (unsigned i = 0; i < threads; i++) w->threads.emplace_back(worker, w);
  } catch (const std::system_error &) {
    // Out of threads: go on with those there are.
  }
  return static_cast<unsigned>(w->threads.size());
}

// Lets the workers finish what they hold, and joins them.
void stop_pool(pool *w) {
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
void abandon_pool(pool *w) {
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

// ---- Hashing files ----

struct hash_run {
  const settings *s;
  char **files;
  int count, next = 0;
  progress *p;
  pool *w = nullptr;
};

bool next_file(hash_run *r, event *e) {
  if (r->next == r->count) return false;
  e->kind = EV_HASH;
  e->file = r->files[r->next++];
  e->alg = r->s->alg;
  e->length = r->s->length;
  return true;
}

// Reports a hashed file; the first failure ends the run, as it would
// serially: nothing for later files.
void report_file(hash_run *r, event *e) {
  r->p->files++;
  const hash_result &h = e->result;
  if (h.state == HASH_OPEN_FAILED) {
    if (r->w) abandon_pool(r->w);
    progress_clear(r->p);
    die("Cannot open `%s': %s\n", e->file, strerror(h.error));
  }
  progress_clear_for_output(r->p);
  if (h.state == HASH_READ_FAILED) {
    progress_clear(r->p);
    if (r->w) abandon_pool(r->w);
    if (r->s->form == FORM_DEFAULT || r->s->form == FORM_RAW) printf("%s: ", e->file);
    die("Reading `%s' failed: %s\n", e->file, strerror(h.error));
  }
  print_digest(*r->s, e->file, h.digest);
  check_output(r->p);
}

// ---- Checking lists ----

struct check_run {
  const settings *s;
  char **lists;
  int count;  // 0: standard input
  int next = 0;
  bool reading = false;
  int fd = -1;
  const char *list = nullptr;
  digest_list_reader reader;
  progress *p;
  // Counts of the run and of the current list.
  uintmax_t improper = 0, unreadable = 0, mismatched = 0;
  uintmax_t list_proper = 0, list_verified = 0;
  bool list_fault = false, hint = false;
};

// The list as messages name it.
std::string list_label(const char *list) {
  return list ? std::string("`") + list + "'" : std::string("standard input");
}

// Writes a message to standard error after the results so far.
void report(check_run *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(check_run *c, const char *format, ...) {
  progress_clear(c->p);
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// Produces the next event of the lists: a line to check, an improperly
// formatted line or the end of a list.  Returns false after the last list.
bool next_line(check_run *c, event *e) {
  for (;;) {
    if (!c->reading) {
      if (c->next == (c->count ? c->count : 1)) return false;
      c->list = c->count ? c->lists[c->next] : nullptr;
      c->next++;
      e->list = c->list;
      c->fd = STDIN_FILENO;
      if (c->list && (c->fd = open(c->list, O_RDONLY | O_CLOEXEC)) < 0) {
        e->kind = EV_LIST_END;
        e->list_failed = e->open_failed = true;
        e->error = errno;
        return true;
      }
      digest_list_init(&c->reader, c->fd);
      c->reading = true;
    }
    e->list = c->list;
    int got = digest_list_read(&c->reader);
    if (got == 1) {
      e->line_number = c->reader.number;
      e->needs_algorithm = false;
      digest_line_result r = DIGEST_LINE_IMPROPER;
      if (!c->reader.overlong)
        r = digest_parse_line(std::string_view(c->reader.line.data(), c->reader.length), c->s->alg,
                              &e->listed);
      if (r == DIGEST_LINE_BLANK) continue;
      if (r == DIGEST_LINE_OK) {
        e->kind = EV_HASH;
        e->file = e->listed.name.c_str();
        e->alg = e->listed.alg;
        e->length = e->listed.length;
      } else {
        e->kind = EV_IMPROPER;
        e->needs_algorithm = r == DIGEST_LINE_NEEDS_ALGORITHM;
      }
      return true;
    }
    e->kind = EV_LIST_END;
    e->list_failed = got < 0;
    e->open_failed = false;
    e->error = got < 0 ? errno : 0;
    if (c->list) close(c->fd);
    c->reading = false;
    return true;
  }
}

void report_line(check_run *c, event *e) {
  const settings &s = *c->s;
  switch (e->kind) {
    case EV_IMPROPER:
      c->improper++;
      if (e->needs_algorithm) c->hint = true;
      if (s.warn && !s.status)
        report(c, "kestrin-digest: %s, line %ju: improperly formatted digest line.\n",
               list_label(e->list).c_str(), e->line_number);
      return;
    case EV_LIST_END:
      if (e->list_failed) {
        c->list_fault = true;
        if (e->open_failed)
          report(c, "Cannot open `%s': %s\n", e->list, strerror(e->error));
        else if (e->list)
          report(c, "Reading `%s' failed: %s\n", e->list, strerror(e->error));
        else
          report(c, "Reading standard input failed: %s\n", strerror(e->error));
      } else if (c->list_proper == 0) {
        c->list_fault = true;
        report(c, "kestrin-digest: %s holds no properly formatted digest line.\n",
               list_label(e->list).c_str());
      } else if (s.ignore_missing && c->list_verified == 0) {
        c->list_fault = true;
        if (!s.status)
          report(c, "kestrin-digest: No file was verified from %s.\n", list_label(e->list).c_str());
      }
      c->list_proper = c->list_verified = 0;
      check_output(c->p);
      return;
    case EV_HASH:
      break;
  }
  c->list_proper++;
  c->p->files++;
  const hash_result &h = e->result;
  const char *verdict;
  if (h.state != HASH_OK) {
    if (h.state == HASH_OPEN_FAILED && h.error == ENOENT && s.ignore_missing) return;
    c->unreadable++;
    if (h.state == HASH_OPEN_FAILED)
      report(c, "Cannot open `%s': %s\n", e->file, strerror(h.error));
    else
      report(c, "Reading `%s' failed: %s\n", e->file, strerror(h.error));
    verdict = ": FAILED open or read\n";
  } else {
    c->list_verified++;
    if (memcmp(h.digest, e->listed.digest, e->length) == 0) {
      if (s.quiet) return;
      verdict = ": OK\n";
    } else {
      c->mismatched++;
      verdict = ": FAILED\n";
    }
  }
  if (s.status) return;
  progress_clear_for_output(c->p);
  std::string line;
  digest_append_result_name(&line, e->listed.name);
  line.append(verdict);
  put_text(line);
  check_output(c->p);
}

// "1 line is" or "2 lines are".
void warn_count(uintmax_t n, const char *one, const char *many) {
  werror("kestrin-digest: WARNING: %ju %s.\n", n, n == 1 ? one : many);
}

int check_summary(check_run *c) {
  progress_clear(c->p);
  finish_output();
  const settings &s = *c->s;
  if (!s.status) {
    if (c->improper) warn_count(c->improper, "line is improperly formatted", "lines are improperly formatted");
    if (c->hint) werror("kestrin-digest: A line without an algorithm name needs -a ALGORITHM.\n");
    if (c->unreadable)
      warn_count(c->unreadable, "listed file could not be read", "listed files could not be read");
    if (c->mismatched)
      warn_count(c->mismatched, "computed digest did NOT match", "computed digests did NOT match");
  }
  bool failed = c->list_fault || c->unreadable || c->mismatched || (s.strict && c->improper);
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

// ---- Driving the jobs ----

// Runs the events of a hashing or checking run: serially on this
// thread, or with `threads` workers while this thread reports in order.
template <typename Run, typename Next, typename Report>
void run_events(Run *run, unsigned threads, progress *p, Next next, Report done) {
  pool w;
  if (threads <= 1 || start_pool(&w, threads, p) == 0) {
    std::vector<uint8_t> buffer(BUFSIZE);
    event e;
    while (next(run, &e)) {
      if (e.kind == EV_HASH) digest_file(e.alg, e.length, e.file, buffer.data(), p, true, nullptr, &e.result);
      done(run, &e);
      progress_tick(p);
    }
    return;
  }
  if constexpr (std::is_same_v<Run, hash_run>) run->w = &w;
  bool exhausted = false;
  for (;;) {
    while (!exhausted && w.submitted - w.consumed < w.ring.size()) {
      event &e = w.ring[w.submitted % w.ring.size()];
      if (!next(run, &e)) {
        exhausted = true;
        break;
      }
      std::lock_guard<std::mutex> hold(w.lock);
      e.done = e.kind != EV_HASH;
      w.submitted++;
      if (e.done)
        pass_over_done(&w);
      else
        w.work.notify_one();
    }
    if (w.consumed == w.submitted) break;
    event &head = w.ring[w.consumed % w.ring.size()];
    {
      std::unique_lock<std::mutex> hold(w.lock);
      if (!head.done) {
        w.finished.wait_for(hold, std::chrono::milliseconds(100), [&head] { return head.done; });
        if (!head.done) {
          hold.unlock();
          progress_tick(p);
          continue;
        }
      }
    }
    done(run, &head);
    progress_tick(p);
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.consumed++;
    }
    w.turn.notify_all();
  }
  stop_pool(&w);
  if constexpr (std::is_same_v<Run, hash_run>) run->w = nullptr;
}

void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    printf("%10s %d (%d)\n", (*h)->name, static_cast<int>((*h)->digest_size),
           static_cast<int>((*h)->block_size));
}

const kestrin_hash *find_algorithm(const char *name) {
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    if (strcmp((*h)->name, name) == 0) return *h;
  return nullptr;
}

// atoi's reading of a number (leading white space, sign, leading digits),
// with values beyond int clamped instead of undefined.
int parse_int(const char *s) {
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The argument of -j: digits only; 0 is the number of processors this
// process may run on.  At most MAX_THREADS.
unsigned parse_jobs(const char *s) {
  if (!*s) die("Invalid jobs argument: `%s'\n", s);
  unsigned long long v = 0;
  for (const char *c = s; *c; c++) {
    if (*c < '0' || *c > '9') die("Invalid jobs argument: `%s'\n", s);
    if (v < MAX_THREADS) v = v * 10 + static_cast<unsigned>(*c - '0');
  }
  if (v == 0) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
      v = static_cast<unsigned>(CPU_COUNT(&set));
    else
      v = static_cast<unsigned long long>(sysconf(_SC_NPROCESSORS_ONLN));
    if (v < 1) v = 1;
  }
  return v > MAX_THREADS ? MAX_THREADS : static_cast<unsigned>(v);
}

// The sizes of the named files, for --progress; 0 when one is not a
// regular file.
uint64_t total_size(char **files, int count) {
  uint64_t total = 0;
  for (int i = 0; i < count; i++) {
    struct stat st;
    if (stat(files[i], &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

int main(int argc, char **argv) {
  const char *alg_name = nullptr;
  settings s;
  unsigned jobs = 1;
  bool want_progress = false, given_length = false;
  const char *check_only = nullptr;  // an option that means something only with -c

  int c;
  while ((c = getopt_long(argc, argv, "Va:l:cwj:", options, nullptr)) != -1) {
    switch (c) {
      case OPT_HELP:
        printf("%s", help_text);
        finish_output();
        return EXIT_SUCCESS;
      case 'V':
        printf("kestrin-digest (kestrin 2.7)\n");
        finish_output();
        return EXIT_SUCCESS;
      case 'a':
        alg_name = optarg;
        break;
      case 'l': {
        int arg = parse_int(optarg);
        if (arg <= 0) die("Invalid length argument: `%s'\n", optarg);
        s.length = static_cast<unsigned>(arg);
        given_length = true;
        break;
      }
      case OPT_LIST:
        list_algorithms();
        finish_output();
        return EXIT_SUCCESS;
      case OPT_RAW:
      case OPT_TAG:
      case OPT_PLAIN: {
        output_form form = c == OPT_RAW ? FORM_RAW : c == OPT_TAG ? FORM_TAG : FORM_PLAIN;
        if (s.form != FORM_DEFAULT && s.form != form)
          die("Option `%s' cannot be used with `%s'.\n", form_options[form], form_options[s.form]);
        s.form = form;
        break;
      }
      case 'c':
        s.check = true;
        break;
      case OPT_QUIET:
        s.quiet = true;
        check_only = "--quiet";
        break;
      case OPT_STATUS:
        s.status = true;
        check_only = "--status";
        break;
      case 'w':
        s.warn = true;
        check_only = "--warn";
        break;
      case OPT_STRICT:
        s.strict = true;
        check_only = "--strict";
        break;
      case OPT_IGNORE_MISSING:
        s.ignore_missing = true;
        check_only = "--ignore-missing";
        break;
      case 'j':
        jobs = parse_jobs(optarg);
        break;
      case OPT_PROGRESS:
        want_progress = true;
        break;
      default:
        return EXIT_FAILURE;
    }
  }

  if (s.check && s.form != FORM_DEFAULT)
    die("Option `%s' cannot be used with `--check'.\n", form_options[s.form]);
  if (s.check && given_length) die("Option `--length' cannot be used with `--check'.\n");
  if (!s.check && check_only) die("Option `%s' is meaningful only with `--check'.\n", check_only);
  if (given_length && (s.form == FORM_TAG || s.form == FORM_PLAIN))
    die("Option `--length' cannot be used with `%s'.\n", form_options[s.form]);

  if (!alg_name && !s.check)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrin-digest --help for further information.\n");
  if (alg_name) {
    s.alg = find_algorithm(alg_name);
    if (!s.alg)
      // "not supported or ." is the tool's wording, kept as it is on purpose.
      die("Hash algorithm `%s' not supported or .\n"
          "Use kestrin-digest --list to list available algorithms.\n",
          alg_name);
  }
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++) assert((*h)->digest_size <= DIGEST_MAX_OCTETS);
  if (s.alg) {
    if (s.length == 0)
      s.length = s.alg->digest_size;
    else if (s.length > s.alg->digest_size)
      die("Length argument %d too large for selected algorithm.\n", static_cast<int>(s.length));
  }

  progress p;
  p.on = want_progress && isatty(STDERR_FILENO);
  p.shares_terminal = p.on && isatty(STDOUT_FILENO);
  p.start = p.last = now_seconds();
  int count = argc - optind;

  if (s.check) {
    check_run run;
    run.s = &s;
    run.lists = argv + optind;
    run.count = count;
    run.p = &p;
    run_events(&run, jobs, &p, next_line, report_line);
    return check_summary(&run);
  }

  if (count == 0) {
    std::vector<uint8_t> buffer(BUFSIZE);
    hash_result h;
    digest_file(s.alg, s.length, nullptr, buffer.data(), &p, true, nullptr, &h);
    progress_clear(&p);
    if (h.state != HASH_OK) die("Reading standard input failed: %s\n", strerror(h.error));
    print_digest(s, nullptr, h.digest);
    check_output();
  } else {
    if (p.on) {
      p.files_total = static_cast<uint64_t>(count);
      p.bytes_total = total_size(argv + optind, count);
    }
    hash_run run;
    run.s = &s;
    run.files = argv + optind;
    run.count = count;
    run.p = &p;
    run_events(&run, jobs < static_cast<unsigned>(count) ? jobs : static_cast<unsigned>(count), &p,
               next_file, report_file);
  }
  progress_clear(&p);
  finish_output();
  return EXIT_SUCCESS;
}
