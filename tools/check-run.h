// kestrin-digest -c: checks the files that digest lists name, in list
// order, and sums up what failed.
#ifndef TOOLS_CHECK_RUN_H
#define TOOLS_CHECK_RUN_H

#include "kestrin-meta.h"
#include "progress.h"

// The options of a check run.
struct check_options {
  const kestrin_hash *alg = nullptr;  // -a: lines of other algorithms are improper
  bool quiet = false, status = false, warn = false, strict = false;
  bool ignore_missing = false;
  unsigned file_threads = 1;  // threads for one large file (BLAKE3)
};

// Checks every file that the lists name (standard input when `count` is
// 0), hashing with up to `threads` workers; prints a result line per file
// and the summary warnings, and returns the exit status of the run.
int check_lists(const check_options &o, char **lists, int count, unsigned threads, progress *p);

#endif
