// The progress line of kestrin-digest --progress (files and bytes done,
// the rate and the time left, redrawn on standard error, a terminal, at
// most ten times a second), and the checked writing of results to
// standard output that the line must make way for.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <string>

// Workers add to the byte count; only the main thread draws.
struct progress {
  bool on = false;
  std::atomic<uint64_t> bytes{0};
  uint64_t bytes_total = 0;  // 0: not known
  uint64_t files = 0, files_total = 0;
  double start = 0, last = 0;
  bool drawn = false;
  bool shares_terminal = false;  // standard output is a terminal too
};

// Turns the line on when `wanted` and standard error is a terminal, and
// starts its clock.
void progress_start(progress *p, bool wanted);

// Sets the totals for a run over the named files: their count, and the
// sum of their sizes when every one is a regular file (otherwise unknown).
void progress_expect_files(progress *p, char **files, int count);

// Adds `n` bytes read; redraws when `draw` (the calling thread is the one
// that draws) and the time has come.
void progress_count(progress *p, uint64_t n, bool draw);

// Redraws the line when a tenth of a second has passed since the last time.
void progress_tick(progress *p);

// Erases the line, before anything else is written to the terminal.
void progress_clear(progress *p);

// Erases the line before a result goes to standard output, when that is
// the terminal too.
void progress_clear_for_output(progress *p);

// Any failed write on standard output ends the run; a full disk or a closed
// pipe must never pass as success.  A progress line, if any, is erased
// before the message.
void check_output(progress *p = nullptr);

// Flushes standard output and checks that everything written arrived.
void finish_output();

// Writes `s` to standard output (checked by check_output later).
void put_text(const std::string &s);

#endif
