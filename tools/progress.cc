/*
 * Draws a status line on standard error and ends the run when standard output has failed.
 * progress_start has to come first, because counting, totals and drawing do nothing while `on` is
 * false. Byte counts gather in an atomic that progress_tick reads to work out the average rate
 * since the start. `drawn` links drawing to erasing, so clearing writes nothing unless a line is
 * showing.
 */
#include "progress.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "misc.h"

namespace {

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Nothing is done when the terminal takes no more: the line is only a view.
void put_stderr(const char *s, size_t n) { write_all(STDERR_FILENO, s, n); }

// Divides by 1024 until the value fits, stopping at TiB: 1536 becomes "1.5 KiB", while 1023 stays
// "1023 B".
void format_size(char *out, size_t room, double bytes) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    u++;
  }
  snprintf(out, room, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
}

}  // namespace

void progress_start(progress *p, bool wanted) {
  p->on = wanted && isatty(STDERR_FILENO);
  p->shares_terminal = p->on && isatty(STDOUT_FILENO);
  p->start = p->last = now_seconds();
}

void progress_expect_files(progress *p, char **files, int count) {
  if (!p->on) return;
  p->files_total = static_cast<uint64_t>(count);
  uint64_t total = 0;
  for (int i = 0; i < count; i++) {
    struct stat st;
    // Returning here leaves bytes_total at 0, so the line shows no total or time left, though the
    // file count stays set.
    if (stat(files[i], &st) != 0 || !S_ISREG(st.st_mode)) return;
    total += static_cast<uint64_t>(st.st_size);
  }
  p->bytes_total = total;
}

void progress_count(progress *p, uint64_t n, bool draw) {
  if (!p->on) return;
  // Relaxed order is enough: the sum is only displayed, and no other data is published through it.
  p->bytes.fetch_add(n, std::memory_order_relaxed);
  if (draw) progress_tick(p);
}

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
    // A file that grew after its size was taken can push `bytes` past the total, and the unsigned
    // subtraction would wrap. With 150 MiB left at 2 MiB/s, 75 seconds print as "1:15 left".
    if (rate > 0 && bytes <= p->bytes_total) {
      auto left = static_cast<unsigned long long>(static_cast<double>(p->bytes_total - bytes) / rate);
      n += snprintf(line + n, sizeof line - n, ", %llu:%02llu left", left / 60, left % 60);
    }
  } else {
    n += snprintf(line + n, sizeof line - n, ", %s, %s/s", done, speed);
  }
  // Erases what remains of a longer earlier line.
  n += snprintf(line + n, sizeof line - n, "\033[K");
  put_stderr(line, static_cast<size_t>(n));
  p->drawn = true;
}

void progress_clear(progress *p) {
  if (!p->drawn) return;
  fflush(stdout);
  put_stderr("\r\033[K", 4);
  p->drawn = false;
}

void progress_clear_for_output(progress *p) {
  if (p->shares_terminal) progress_clear(p);
}

void check_output(progress *p) {
  if (!ferror(stdout)) return;
  // Saved first, since erasing the line may change errno.
  int error = errno ? errno : EIO;
  if (p) progress_clear(p);
  die("Write failed: %s\n", strerror(error));
}

void finish_output() {
  if (fflush(stdout) != 0) die("Write failed: %s\n", strerror(errno));
  // Catches an earlier failed write, which a successful last flush would not report.
  check_output();
}

void put_text(const std::string &s) { fwrite(s.data(), 1, s.size(), stdout); }
