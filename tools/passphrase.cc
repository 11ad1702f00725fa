#include "passphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstring>

#include "misc.h"
#include "wipe.h"

namespace {

// Reads one line from `fd` into the record.  Returns 1, 0 on a read error
// (errno set), -1 when the line is too long.
int read_passphrase_line(passphrase *p, int fd) {
  p->length = 0;
  for (;;) {
    uint8_t c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      passphrase_wipe(p);
      return 0;
    }
    if (n == 0 || c == '\n') break;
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

// While echo is off: the terminal and its settings before, so that a
// signal that ends the program gives the terminal its echo back, and the
// record the passphrase is being read into, wiped by the same signal (a
// core dump would show what was typed so far).  This is the one piece of
// state the program keeps outside its records; a signal handler has no
// other way to it.
struct echo_off {
  int fd;
  termios saved;
  passphrase *p;
};
echo_off *volatile echo_restore = nullptr;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_echo_and_end(int sig) {
  if (echo_off *e = echo_restore) {
    kestrin_wipe(e->p->text, sizeof e->p->text);
    tcsetattr(e->fd, TCSAFLUSH, &e->saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// A prompt that cannot be written is no reason to stop: the reading that
// follows decides.
void put(int fd, const char *s) { write_all(fd, s, strlen(s)); }

}  // namespace

void passphrase_init(passphrase *p) {
  p->length = 0;
  p->have = false;
  p->asked = false;
}

int passphrase_from_file(passphrase *p, const char *path) {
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

int passphrase_from_fd(passphrase *p, int fd) { return report(p, read_passphrase_line(p, fd), "its descriptor"); }

int passphrase_get(passphrase *p, const char *name) {
  if (p->have) return 1;
  if (!p->asked) {
    p->asked = true;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    echo_off state;
    if (tty >= 0 && tcgetattr(tty, &state.saved) == 0) {
      state.fd = tty;
      state.p = p;
      termios quiet = state.saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
      // Echo goes off before the prompt shows, so that nothing typed in
      // answer is echoed.
      int res = 0;
      struct sigaction restore = {}, before[std::size(ending_signals)];
      restore.sa_handler = restore_echo_and_end;
      sigemptyset(&restore.sa_mask);
      echo_restore = &state;
      // Signals the program ignores stay ignored.
      for (size_t k = 0; k < std::size(ending_signals); k++)
        if (sigaction(ending_signals[k], nullptr, &before[k]) == 0 && before[k].sa_handler != SIG_IGN)
          sigaction(ending_signals[k], &restore, nullptr);
      if (tcsetattr(tty, TCSAFLUSH, &quiet) == 0) {
        put(tty, "Enter passphrase for `");
        put(tty, name);
        put(tty, "': ");
        res = read_passphrase_line(p, tty);
        int err = errno;
        tcsetattr(tty, TCSAFLUSH, &state.saved);
        errno = err;
      }
      for (size_t k = 0; k < std::size(ending_signals); k++) sigaction(ending_signals[k], &before[k], nullptr);
      echo_restore = nullptr;
      put(tty, "\n");
      close(tty);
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
