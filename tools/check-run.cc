#include "check-run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "digest-check.h"
#include "digest-jobs.h"
#include "misc.h"

namespace {

enum event_kind { EV_HASH, EV_IMPROPER, EV_UNSUPPORTED, EV_STDIN_TAKEN, EV_LIST_END };

// One step of a check run, reported in order: a listed file to hash, an
// improperly formatted list line, a line of a digest that is not supported,
// a line naming standard input ("-") in a list read from it, or the end of
// a list.
struct check_event {
  digest_job job;
  event_kind kind = EV_HASH;
  digest_line listed;          // EV_HASH: what the list line says
  const char *list = nullptr;  // the list's name, null for standard input
  uintmax_t line_number = 0;
  bool needs_algorithm = false;  // EV_IMPROPER: a coreutils line without -a
  bool list_failed = false;      // EV_LIST_END: the list could not be opened or read
  bool open_failed = false;
  int error = 0;
};

struct check_run {
  const check_options *o = nullptr;
  char **lists = nullptr;
  int count = 0;  // 0: standard input
  int next = 0;
  bool reading = false;
  int fd = -1;
  const char *list = nullptr;
  digest_list_reader reader;
  progress *p = nullptr;
  // Counts of the run and of the current list.
  uintmax_t improper = 0, unreadable = 0, mismatched = 0, unchecked = 0;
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

// Opens the next list; false after the last.  A list that cannot be opened
// is an EV_LIST_END event of its own (*opened false).
bool open_next_list(check_run *c, check_event *e, bool *opened) {
  if (c->next == (c->count ? c->count : 1)) return false;
  c->list = c->count ? c->lists[c->next] : nullptr;
  if (c->list && strcmp(c->list, "-") == 0) c->list = nullptr;  // standard input
  c->next++;
  e->list = c->list;
  c->fd = STDIN_FILENO;
  *opened = !c->list || (c->fd = open(c->list, O_RDONLY | O_CLOEXEC)) >= 0;
  if (!*opened) {
    e->kind = EV_LIST_END;
    e->job.hash = false;
    e->list_failed = e->open_failed = true;
    e->error = errno;
    return true;
  }
  digest_list_init(&c->reader, c->fd);
  c->reading = true;
  return true;
}

// Makes the event of the line just read; false for a blank line.  A
// listed "-" is standard input, as in coreutils.
bool take_line(check_run *c, check_event *e) {
  e->line_number = c->reader.number;
  e->needs_algorithm = false;
  digest_line_result r = DIGEST_LINE_IMPROPER;
  if (!c->reader.overlong)
    r = digest_parse_line(std::string_view(c->reader.line.data(), c->reader.length), c->o->alg,
                          &e->listed);
  if (r == DIGEST_LINE_BLANK) return false;
  e->job.hash = false;
  switch (r) {
    case DIGEST_LINE_OK: {
      bool standard_input = e->listed.name == "-";
      e->kind = standard_input && !c->list ? EV_STDIN_TAKEN : EV_HASH;
      e->job.hash = e->kind == EV_HASH;
      e->job.file = standard_input ? nullptr : e->listed.name.c_str();
      e->job.regular = false;
      e->job.alg = e->listed.alg;
      e->job.length = e->listed.length;
      e->job.threads = c->o->file_threads;
      break;
    }
    case DIGEST_LINE_UNSUPPORTED: e->kind = EV_UNSUPPORTED; break;
    default:
      e->kind = EV_IMPROPER;
      e->needs_algorithm = r == DIGEST_LINE_NEEDS_ALGORITHM;
  }
  return true;
}

// Produces the next event of the lists: a line to check, an improperly
// formatted line or the end of a list.  Returns false after the last list.
bool next_line(check_run *c, check_event *e) {
  for (;;) {
    if (!c->reading) {
      bool opened;
      if (!open_next_list(c, e, &opened)) return false;
      if (!opened) return true;
    }
    e->list = c->list;
    int got = digest_list_read(&c->reader);
    if (got == 1) {
      if (take_line(c, e)) return true;
      continue;
    }
    e->kind = EV_LIST_END;
    e->job.hash = false;
    e->list_failed = got < 0;
    e->open_failed = false;
    e->error = got < 0 ? errno : 0;
    if (c->list) close(c->fd);
    c->reading = false;
    return true;
  }
}

void report_improper(check_run *c, const check_event *e) {
  c->improper++;
  if (e->needs_algorithm) c->hint = true;
  if (c->o->warn && !c->o->status)
    report(c, "kestrin-digest: %s, line %ju: improperly formatted digest line.\n",
           list_label(e->list).c_str(), e->line_number);
}

// A line that names its digest properly, in a form the run cannot check:
// told with its reason whatever --warn says, and failing the run.
void report_unchecked(check_run *c, const check_event *e) {
  c->list_proper++;
  c->unchecked++;
  if (c->o->status) return;
  if (e->kind == EV_UNSUPPORTED)
    report(c, "kestrin-digest: %s, line %ju: BLAKE2b with a %u-bit digest is not supported.\n",
           list_label(e->list).c_str(), e->line_number, e->listed.unsupported_bits);
  else
    report(c, "kestrin-digest: %s, line %ju: `-' cannot be checked: standard input holds the list.\n",
           list_label(e->list).c_str(), e->line_number);
}

void report_list_end(check_run *c, const check_event *e) {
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
  } else if (c->o->ignore_missing && c->list_verified == 0) {
    c->list_fault = true;
    if (!c->o->status)
      report(c, "kestrin-digest: No file was verified from %s.\n", list_label(e->list).c_str());
  }
  c->list_proper = c->list_verified = 0;
  check_output(c->p);
}

// The verdict on a hashed listed file, null when nothing is to be printed.
const char *judge_file(check_run *c, const check_event *e) {
  const hash_result &h = e->job.result;
  if (h.state != HASH_OK) {
    if (h.state == HASH_OPEN_FAILED && h.error == ENOENT && c->o->ignore_missing) return nullptr;
    c->unreadable++;
    const char *name = e->listed.name.c_str();
    if (h.state == HASH_OPEN_FAILED)
      report(c, "Cannot open `%s': %s\n", name, strerror(h.error));
    else
      report(c, "Reading `%s' failed: %s\n", name, strerror(h.error));
    return ": FAILED open or read\n";
  }
  c->list_verified++;
  if (memcmp(h.digest.data(), e->listed.digest.data(), e->job.length) == 0) return c->o->quiet ? nullptr : ": OK\n";
  c->mismatched++;
  return ": FAILED\n";
}

void report_line(check_run *c, check_event *e, const first_failure_hook &) {
  switch (e->kind) {
    case EV_IMPROPER:
      report_improper(c, e);
      return;
    case EV_UNSUPPORTED:
    case EV_STDIN_TAKEN:
      report_unchecked(c, e);
      return;
    case EV_LIST_END:
      report_list_end(c, e);
      return;
    case EV_HASH:
      break;
  }
  c->list_proper++;
  c->p->files++;
  const char *verdict = judge_file(c, e);
  if (!verdict || c->o->status) return;
  progress_clear_for_output(c->p);
  std::string line;
  digest_format_result(&line, e->listed.name, verdict);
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
  if (!c->o->status) {
    if (c->improper) warn_count(c->improper, "line is improperly formatted", "lines are improperly formatted");
    if (c->hint) werror("kestrin-digest: A line without an algorithm name needs -a ALGORITHM.\n");
    if (c->unreadable)
      warn_count(c->unreadable, "listed file could not be read", "listed files could not be read");
    if (c->mismatched)
      warn_count(c->mismatched, "computed digest did NOT match", "computed digests did NOT match");
    if (c->unchecked)
      warn_count(c->unchecked, "listed file could not be checked", "listed files could not be checked");
  }
  bool failed = c->list_fault || c->unreadable || c->mismatched || c->unchecked ||
                (c->o->strict && c->improper);
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace

int check_lists(const check_options &o, char **lists, int count, unsigned threads, progress *p) {
  check_run run;
  run.o = &o;
  run.lists = lists;
  run.count = count;
  run.p = p;
  run_events(&run, threads, p, next_line, report_line);
  return check_summary(&run);
}
