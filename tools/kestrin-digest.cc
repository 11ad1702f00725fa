// kestrin-digest: hashes files or standard input with a chosen algorithm,
// and checks the files that digest lists name.
//
// This unit reads the command line and runs one of the two runs: hashing
// the named files (here), or checking lists (check-run).  Every named file
// is one job of the ordered event stream (digest-jobs); the lines are
// written by the line-forms unit (digest-check), the progress line by
// progress.
#include <getopt.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check-run.h"
#include "digest-check.h"
#include "digest-jobs.h"
#include "kestrin-meta.h"
#include "misc.h"
#include "progress.h"
#include "tree-walk.h"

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
    {"recursive", no_argument, nullptr, 'r'},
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
    "  --progress          Show progress on standard error (a terminal).\n"
    "  -r, --recursive     Hash every regular file under each FOLDER, in path order.\n"
    "  -a blake3 -l N      Up to 65536 octets of BLAKE3's output, also with --tag\n"
    "                      and --plain; large files on up to -j N threads.\n";

// The option of each output form, for messages.
const char *const form_options[] = {"", "--raw", "--tag", "--plain"};

// What the command line asks for.
struct settings {
  const char *alg_name = nullptr;
  const kestrin_hash *alg = nullptr;
  unsigned length = 0;
  bool given_length = false;
  digest_form form = DIGEST_FORM_DEFAULT;
  bool check = false;
  check_options checking;
  const char *check_only = nullptr;  // an option that means something only with -c
  unsigned jobs = 1;
  bool given_jobs = false;
  bool progress = false;
  bool recursive = false;
};

void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    printf("%10s %d (%d)\n", (*h)->name, static_cast<int>((*h)->digest_size),
           static_cast<int>((*h)->block_size));
}

const kestrin_hash *find_algorithm(const char *name) { return kestrin_hash_find(kestrin_hashes, name); }

// atoi's reading of a number (leading white space, sign, leading digits),
// with values beyond int clamped instead of undefined.
int parse_int(const char *s) {
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The number of processors this process may run on, at most
// JOB_MAX_THREADS.
unsigned processors() {
  long v;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    v = CPU_COUNT(&set);
  else
    v = sysconf(_SC_NPROCESSORS_ONLN);
  if (v < 1) v = 1;
  return v > static_cast<long>(JOB_MAX_THREADS) ? JOB_MAX_THREADS : static_cast<unsigned>(v);
}

// The argument of -j: digits only; 0 is the number of processors this
// process may run on.  At most JOB_MAX_THREADS.
unsigned parse_jobs(const char *s) {
  if (!*s) die("Invalid jobs argument: `%s'\n", s);
  unsigned long long v = 0;
  for (const char *c = s; *c; c++) {
    if (*c < '0' || *c > '9') die("Invalid jobs argument: `%s'\n", s);
    if (v < JOB_MAX_THREADS) v = v * 10 + static_cast<unsigned>(*c - '0');
  }
  if (v == 0) return processors();
  return v > JOB_MAX_THREADS ? JOB_MAX_THREADS : static_cast<unsigned>(v);
}

// Ends a run that only printed (help, version, list) with status 0.
[[noreturn]] void exit_after_output() {
  finish_output();
  exit(EXIT_SUCCESS);
}

// The options that only set a flag or a form; false for any other.
bool take_flag(settings *s, int c) {
  check_options &k = s->checking;
  switch (c) {
    case OPT_RAW:
    case OPT_TAG:
    case OPT_PLAIN: {
      digest_form form = c == OPT_RAW ? DIGEST_FORM_RAW : c == OPT_TAG ? DIGEST_FORM_TAG : DIGEST_FORM_PLAIN;
      if (s->form != DIGEST_FORM_DEFAULT && s->form != form)
        die("Option `%s' cannot be used with `%s'.\n", form_options[form], form_options[s->form]);
      s->form = form;
      return true;
    }
    case 'c': s->check = true; return true;
    case OPT_QUIET: k.quiet = true; s->check_only = "--quiet"; return true;
    case OPT_STATUS: k.status = true; s->check_only = "--status"; return true;
    case 'w': k.warn = true; s->check_only = "--warn"; return true;
    case OPT_STRICT: k.strict = true; s->check_only = "--strict"; return true;
    case OPT_IGNORE_MISSING: k.ignore_missing = true; s->check_only = "--ignore-missing"; return true;
    case OPT_PROGRESS: s->progress = true; return true;
    case 'r': s->recursive = true; return true;
    default: return false;
  }
}

// Reads the options in the order given; --help, --version and --list end
// the run at once, an option the parser refuses ends it with status 1.
void parse_options(settings *s, int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, "Va:l:cwj:r", options, nullptr)) != -1) {
    if (take_flag(s, c)) continue;
    switch (c) {
      case OPT_HELP:
        printf("%s", help_text);
        exit_after_output();
      case 'V':
        printf("kestrin-digest (kestrin 2.7)\n");
        exit_after_output();
      case OPT_LIST:
        list_algorithms();
        exit_after_output();
      case 'a':
        s->alg_name = optarg;
        break;
      case 'l': {
        int arg = parse_int(optarg);
        if (arg <= 0) die("Invalid length argument: `%s'\n", optarg);
        s->length = static_cast<unsigned>(arg);
        s->given_length = true;
        break;
      }
      case 'j':
        s->jobs = parse_jobs(optarg);
        s->given_jobs = true;
        break;
      default:
        exit(EXIT_FAILURE);
    }
  }
}

// Refuses options that do not go together, then chooses the algorithm and
// the length; all before any input is opened.
void check_settings(settings *s) {
  if (s->check && s->form != DIGEST_FORM_DEFAULT)
    die("Option `%s' cannot be used with `--check'.\n", form_options[s->form]);
  if (s->check && s->given_length) die("Option `--length' cannot be used with `--check'.\n");
  if (s->check && s->recursive) die("Option `--recursive' cannot be used with `--check'.\n");
  if (s->recursive && s->form == DIGEST_FORM_RAW)
    die("Option `--raw' cannot be used with `--recursive'.\n");
  if (!s->check && s->check_only) die("Option `%s' is meaningful only with `--check'.\n", s->check_only);
  // A length of an extendable output is a whole digest, which these lines hold.
  const kestrin_hash *named = s->alg_name ? find_algorithm(s->alg_name) : nullptr;
  if (s->given_length && (s->form == DIGEST_FORM_TAG || s->form == DIGEST_FORM_PLAIN) &&
      !(named && digest_is_xof(named)))
    die("Option `--length' cannot be used with `%s'.\n", form_options[s->form]);

  if (!s->alg_name && !s->check)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrin-digest --help for further information.\n");
  if (s->alg_name) {
    s->alg = find_algorithm(s->alg_name);
    if (!s->alg)
      // "not supported or ." is the tool's wording, kept as it is on purpose.
      die("Hash algorithm `%s' not supported or .\n"
          "Use kestrin-digest --list to list available algorithms.\n",
          s->alg_name);
  }
  for (const kestrin_hash *const *h = kestrin_hashes; *h; h++)
    assert((*h)->digest_size <= KESTRIN_MAX_DIGEST_SIZE);
  if (s->alg) {
    if (s->length == 0)
      s->length = s->alg->digest_size;
    else if (s->length > digest_length_limit(s->alg))
      die("Length argument %d too large for selected algorithm.\n", static_cast<int>(s->length));
  }
  s->checking.alg = s->alg;
}

// The threads that hash one large file (BLAKE3) when `workers` hash files
// at once: the run's share of -j N, or of one per processor without -j, as
// b3sum does.
unsigned file_threads(const settings &s, unsigned workers) {
  unsigned budget = s.given_jobs ? s.jobs : processors();
  unsigned share = budget / (workers ? workers : 1);
  return share ? share : 1;
}

// ---- Hashing the named files ----

struct hash_event {
  digest_job job;
  tree_item item;  // a file found by the walk of a folder
};

// The folders that jobs in flight may hold open, beside the walk's own:
// a wide tree of small folders would otherwise hold one per job in the
// ring, past the descriptor limit with many threads.  A quarter of the
// limit, at most HELD_FOLDERS_MAX.
constexpr size_t HELD_FOLDERS_MAX = 256;

size_t held_folders_max() {
  rlimit l;
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return HELD_FOLDERS_MAX;
  rlim_t quarter = l.rlim_cur / 4;
  return quarter < 1 ? 1 : quarter > HELD_FOLDERS_MAX ? HELD_FOLDERS_MAX : static_cast<size_t>(quarter);
}

struct hash_run {
  const settings *s = nullptr;
  char **files = nullptr;
  int count = 0, next = 0;
  progress *p = nullptr;
  unsigned file_threads = 1;
  bool walking = false;  // -r: in the walk of a folder operand
  tree_walk walk;
  size_t in_flight = 0;  // events given out and not yet reported
  size_t held_max = 1;   // held_folders_max()
};

// The next step of a folder's walk: a file to hash, a folder that cannot
// be read (ending the run as a file that cannot be read does), or false at
// the end of the walk.
bool next_walked(hash_run *r, hash_event *e) {
  tree_step step = tree_walk_next(&r->walk, &e->item);
  if (step == TREE_END) {
    r->walking = false;
    return false;
  }
  digest_job &j = e->job;
  j.file = e->item.name.c_str();
  j.regular = step == TREE_FILE;
  j.hash = step == TREE_FILE;
  j.leaf = j.hash ? j.file + e->item.leaf : nullptr;
  j.folder_fd = j.hash ? e->item.folder->fd : -1;
  j.folder = std::move(e->item.folder);
  j.result.state = step == TREE_OPEN_FAILED ? HASH_OPEN_FAILED : HASH_READ_FAILED;
  j.result.error = e->item.error;
  return true;
}

// The next file to hash, in order: the operands, and with -r the files
// under each folder operand in place of the folder.  While jobs in flight
// hold many folders open, none for now.
event_next next_file(hash_run *r, hash_event *e) {
  if (r->walking && r->in_flight > 0 && r->walk.open.load() > tree_walk_own_most(r->walk) + r->held_max)
    return EVENT_LATER;
  e->job.alg = r->s->alg;
  e->job.length = r->s->length;
  e->job.threads = r->file_threads;
  e->job.leaf = nullptr;
  e->job.folder.reset();
  for (;;) {
    if (r->walking && next_walked(r, e)) {
      r->in_flight++;
      return EVENT_READY;
    }
    if (r->next == r->count) return EVENT_NONE;
    const char *operand = r->files[r->next++];
    bool skip = false;
    if (r->s->recursive && tree_is_folder(operand, &skip)) {
      tree_walk_begin(&r->walk, operand);
      r->walking = true;
      continue;
    }
    if (skip) continue;
    e->job.hash = true;
    e->job.regular = false;
    e->job.file = operand;
    r->in_flight++;
    return EVENT_READY;
  }
}

// Prints the line of a hashed file (name null for standard input).
void print_digest(const settings &s, const char *name, const std::vector<uint8_t> &digest) {
  std::string line;
  digest_format_line(&line, s.form, s.alg, name, digest.data(), s.length);
  put_text(line);
}

// Reports a hashed file; the first failure ends the run, as it would
// serially: nothing for later files.
void report_file(hash_run *r, hash_event *e, const first_failure_hook &hook) {
  r->in_flight--;
  e->job.folder.reset();
  const hash_result &h = e->job.result;
  if (h.state == HASH_PASSED_OVER) return;
  r->p->files++;
  const char *file = e->job.file;
  if (h.state == HASH_OPEN_FAILED) {
    on_first_failure(hook);
    progress_clear(r->p);
    die("Cannot open `%s': %s\n", file, strerror(h.error));
  }
  progress_clear_for_output(r->p);
  if (h.state == HASH_READ_FAILED) {
    progress_clear(r->p);
    on_first_failure(hook);
    std::string prefix;
    digest_format_prefix(&prefix, r->s->form, file);
    put_text(prefix);
    die("Reading `%s' failed: %s\n", file, strerror(h.error));
  }
  print_digest(*r->s, file, h.digest);
  check_output(r->p);
}

// Hashes standard input, the run without operands.
void hash_standard_input(const settings &s, progress *p) {
  read_buffer buffer;
  digest_job j;
  j.file = nullptr;
  j.alg = s.alg;
  j.length = s.length;
  digest_file(&j, buffer.data, p, true, nullptr);
  const hash_result &h = j.result;
  progress_clear(p);
  if (h.state != HASH_OK) die("Reading standard input failed: %s\n", strerror(h.error));
  print_digest(s, nullptr, h.digest);
  check_output();
}

// Hashes the named files in order, with at most one worker per file.
void hash_files(const settings &s, char **files, int count, progress *p) {
  if (!s.recursive) progress_expect_files(p, files, count);
  hash_run run;
  run.s = &s;
  run.files = files;
  run.count = count;
  run.p = p;
  run.held_max = held_folders_max();
  unsigned threads = s.jobs;
  if (!s.recursive && threads > static_cast<unsigned>(count)) threads = static_cast<unsigned>(count);
  run.file_threads = file_threads(s, threads);
  run_events(&run, threads, p, next_file, report_file, s.recursive);
}

}  // namespace

int main(int argc, char **argv) {
  settings s;
  parse_options(&s, argc, argv);
  check_settings(&s);

  progress p;
  progress_start(&p, s.progress);
  int count = argc - optind;
  if (s.check) {
    s.checking.file_threads = file_threads(s, s.jobs);
    return check_lists(s.checking, argv + optind, count, s.jobs, &p);
  }

  if (count == 0)
    hash_standard_input(s, &p);
  else
    hash_files(s, argv + optind, count, &p);
  progress_clear(&p);
  finish_output();
  return EXIT_SUCCESS;
}
