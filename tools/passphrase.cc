#include "passphrase.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <span>

#include "misc.h"
#include "wipe.h"

namespace {

// Reads one line from `fd` into the record.  Returns 1, 0 on a read error
// (errno set), -1 when the line is too long.  When `restart` is given and
// becomes set (the program was stopped at a prompt and continued, the
// terminal's unread input flushed), what was read is dropped and the line
// begins anew.
int read_passphrase_line(passphrase *p, int fd, volatile sig_atomic_t *restart = nullptr) {
  p->length = 0;
  p->nothing_read = true;
  for (;;) {
    uint8_t c;
    ssize_t n = read(fd, &c, 1);
    if (restart && *restart) {
      *restart = 0;
      kestrin_wipe(p->text, p->length);
      p->length = 0;
      p->nothing_read = true;
      // A byte read just before the stop belongs to the line flushed.
      if (n == 1) continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      passphrase_wipe(p);
      return 0;
    }
    if (n == 0) break;
    p->nothing_read = false;
    if (c == '\n') break;
    if (p->length == passphrase_max) {
      passphrase_wipe(p);
      return -1;
    }
    p->text[p->length++] = c;
  }
  if (p->length > 0 && p->text[p->length - 1] == '\r') p->text[--p->length] = 0;
  p->have = true;
  return 1;
}

int report(passphrase *p, int res, const char *what) {
  if (res == 1) return 1;
  if (res == -1)
    werror("Passphrase too long: more than %zu bytes.\n", passphrase_max);
  else
    werror("Failed to read the passphrase from %s: %s.\n", what, strerror(errno));
  passphrase_wipe(p);
  return 0;
}

// While echo is off: the terminal, its settings before and with echo off,
// the input the prompt names (null when there is no prompt) and the record
// the passphrase is being read into.  A signal that ends the program gives
// the terminal its settings back and wipes what was typed so far (a core
// dump would show it); a stop (^Z, or a read or a change of the terminal
// from the background) gives the terminal back while the program is
// stopped and, once it is continued in the foreground, turns echo off and
// asks again.  This is the one piece of state the program keeps outside its
// records; a signal handler has no other way to it.
struct echo_off {
  int fd;
  termios saved, quiet;
  const char *name;
  passphrase *p;
  volatile sig_atomic_t restarted;  // stopped and continued: what was typed is gone
};
echo_off *volatile echo_restore = nullptr;

// Every signal whose default action ends the program and that can come
// from outside while the passphrase is typed (with the real-time signals,
// SIGRTMIN to SIGRTMAX, added where they are caught); and those that stop
// it.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM,
    SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Room for ending_signals and the real-time signals.
constexpr size_t max_ending_signals = std::size(ending_signals) + NSIG;

// Fills `out` with ending_signals and the real-time signals; returns how
// many.
size_t all_ending_signals(int (&out)[max_ending_signals]) {
  size_t n = 0;
  for (int sig : ending_signals) out[n++] = sig;
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && n < max_ending_signals; sig++) out[n++] = sig;
#endif
  return n;
}

// A prompt that cannot be written is no reason to stop: the reading that
// follows decides.  write_all makes only async-signal-safe calls, so the
// handlers use it too.
void put(int fd, const char *s) { write_all(fd, s, strlen(s)); }

void show_prompt(const echo_off *e) {
  if (!e->name) return;
  put(e->fd, "Enter passphrase for `");
  put(e->fd, e->name);
  put(e->fd, "': ");
}

bool in_foreground(const echo_off *e) { return tcgetpgrp(e->fd) == getpgrp(); }

void restore_echo_and_end(int sig) {
  if (echo_off *e = echo_restore) {
    kestrin_wipe(e->p->text, sizeof e->p->text);
    tcsetattr(e->fd, TCSAFLUSH, &e->saved);
  }
  signal(sig, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  raise(sig);
}

// The terminal gets its settings back, with what was typed and not yet
// read flushed (so that a shell does not read it), and the program stops
// by the signal's default action; continued in the foreground, it turns
// echo off again and shows the prompt, and the line is typed anew.
void restore_echo_and_stop(int sig) {
  int err = errno;
  echo_off *e = echo_restore;
  if (e && in_foreground(e)) tcsetattr(e->fd, TCSAFLUSH, &e->saved);
  struct sigaction stop = {}, mine;
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, &mine);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  raise(sig);  // pending while blocked; it stops the program when unblocked
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  sigprocmask(SIG_BLOCK, &s, nullptr);
  sigaction(sig, &mine, nullptr);
  if (e) {
    e->restarted = 1;
    if (in_foreground(e) && tcsetattr(e->fd, TCSAFLUSH, &e->quiet) == 0) show_prompt(e);
  }
  errno = err;
}

// Installs `handler` for `signals` (those the program ignores stay
// ignored), keeping the old actions in `before`, one for each.
void catch_signals(std::span<const int> signals, struct sigaction *before, void (*handler)(int)) {
  struct sigaction a = {};
  a.sa_handler = handler;
  sigfillset(&a.sa_mask);  // no handler interrupts another
  for (size_t k = 0; k < signals.size(); k++)
    if (sigaction(signals[k], nullptr, &before[k]) == 0 && before[k].sa_handler != SIG_IGN)
      sigaction(signals[k], &a, nullptr);
}

void restore_signals(std::span<const int> signals, const struct sigaction *before) {
  for (size_t k = 0; k < signals.size(); k++) sigaction(signals[k], &before[k], nullptr);
}

// Reads the passphrase line from the terminal `e->fd` with echo off,
// showing the prompt first when there is one.  Returns as
// read_passphrase_line; the terminal has its settings back on every way
// out.
int read_without_echo(echo_off *e) {
  int ending_list[max_ending_signals];
  std::span<const int> ending_signals_here(ending_list, all_ending_signals(ending_list));
  struct sigaction ending[max_ending_signals], stopping[std::size(stop_signals)];
  e->restarted = 0;
  echo_restore = e;
  catch_signals(ending_signals_here, ending, restore_echo_and_end);
  catch_signals(stop_signals, stopping, restore_echo_and_stop);
  // Echo goes off before the prompt shows, so that nothing typed in answer
  // is echoed.  Started in the background, the program stops here until it
  // is in the foreground, and the prompt shows on continuing.
  int res = 0, r;
  while ((r = tcsetattr(e->fd, TCSAFLUSH, &e->quiet)) != 0 && errno == EINTR) {
  }
  if (r == 0) {
    // A stop before this showed the prompt on continuing; nothing has
    // been read yet either way.
    if (!e->restarted) show_prompt(e);
    e->restarted = 0;
    res = read_passphrase_line(e->p, e->fd, &e->restarted);
  }
  int err = errno;
  // No signal is taken while the terminal gets its settings back and the
  // handlers go: a stop handler would turn echo off again on continuing,
  // and leave it off.  One that comes meanwhile acts by the action the
  // program had before.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  while (tcsetattr(e->fd, TCSAFLUSH, &e->saved) != 0 && errno == EINTR) {
  }
  restore_signals(stop_signals, stopping);
  restore_signals(ending_signals_here, ending);
  echo_restore = nullptr;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return res;
}

}  // namespace

void passphrase_init(passphrase *p) {
  // Kept out of swap where the limit on locked memory allows.
  mlock(p, sizeof *p);
  p->length = 0;
  p->have = false;
  p->asked = false;
  p->nothing_read = false;
  p->file = nullptr;
  p->fd = -1;
}

int passphrase_from_file(passphrase *p, const char *path) {
  p->file = path;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    werror("Failed to open `%s': %s.\n", path, strerror(errno));
    return 0;
  }
  int res = read_passphrase_line(p, fd);
  int err = errno;
  close(fd);
  errno = err;
  return report(p, res, "its file");
}

int passphrase_from_fd(passphrase *p, int fd) {
  p->fd = fd;
  echo_off e;
  if (!isatty(fd) || tcgetattr(fd, &e.saved) != 0)
    return report(p, read_passphrase_line(p, fd), "its descriptor");
  // A terminal: echo off as at the prompt, but the line end still echoes
  // (there is no prompt to end the line after).
  e.fd = fd;
  e.name = nullptr;
  e.p = p;
  e.quiet = e.saved;
  e.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  e.quiet.c_lflag |= ECHONL;
  return report(p, read_without_echo(&e), "its descriptor");
}

int passphrase_get(passphrase *p, const char *name) {
  if (p->have && p->nothing_read && p->file) {
    werror("The passphrase from `%s' is empty.\n", p->file);
    return 0;
  }
  if (p->have && p->nothing_read && p->fd >= 0) {
    werror("The passphrase from `descriptor %d' is empty.\n", p->fd);
    return 0;
  }
  if (p->have) return 1;
  if (!p->asked) {
    p->asked = true;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    echo_off e;
    if (tty >= 0 && tcgetattr(tty, &e.saved) == 0) {
      e.fd = tty;
      e.name = name;
      e.p = p;
      e.quiet = e.saved;
      e.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
      int res = read_without_echo(&e);
      int err = errno;
      put(tty, "\n");
      close(tty);
      errno = err;
      return report(p, res, "the terminal");
    }
    if (tty >= 0) close(tty);
  }
  werror("A passphrase is needed for `%s'; use --passphrase-file.\n", name);
  return 0;
}

void passphrase_wipe(passphrase *p) {
  kestrin_wipe(p->text, sizeof p->text);
  p->length = 0;
  p->have = false;
}
