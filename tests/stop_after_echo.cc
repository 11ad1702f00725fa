// Preloaded into keyimport by test_hardening: tcsetattr as the C
// library's, and SIGTSTP raised once, right after the first call that turns
// echo back on.  So the stop comes at a fixed point: after the terminal got
// its settings back at the end of the passphrase, before the program's stop
// handler is gone.
#include <dlfcn.h>
#include <termios.h>

#include <csignal>

extern "C" int tcsetattr(int fd, int action, const termios *t) {
  using tcsetattr_fn = int (*)(int, int, const termios *);
  static auto real = reinterpret_cast<tcsetattr_fn>(dlsym(RTLD_NEXT, "tcsetattr"));
  static bool raised = false;
  int res = real(fd, action, t);
  if (res == 0 && !raised && (t->c_lflag & ECHO)) {
    raised = true;
    raise(SIGTSTP);
  }
  return res;
}
