/*
 * Runs a command-line tool as a child process, feeds it input and collects its output, error text
 * and exit status, with helpers for pseudo-terminals, file contents and shell commands. The parent
 * forks, closes the pipe ends it does not use, and serves the three remaining ones from a single
 * poll loop before it reaps the child. Failed system calls throw here, except in the
 * pseudo-terminal helper, which returns false.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps the tool from inheriting the spare pipe ends; holding the write end of its
  // own stdin, it would never see end of file. The copies dup2 makes on 0, 1 and 2 lack the flag
  // and survive.
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
}

}  // namespace

tool_result run_tool(const std::string &tool, const std::vector<std::string> &args,
                     const std::string &input, const char *stdout_path,
                     const std::vector<std::string> &env, size_t out_limit) {
  std::string path = std::string(KESTRIN_BIN_DIR) + "/" + tool;
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  // A tool that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the default is restored for the tool.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    if (stdout_path) {
      int fd = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  // End of file arrives only once every write end is closed, the parent's copies included.
  close(out[1]);
  close(err[1]);

  tool_result r{{}, {}, -1};
  size_t written = 0;
  int in_fd = in[1];
  // Non-blocking, so that a large input cannot block the loop while the
  // tool waits for its output to be read.
  fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed streams are left out of the poll set, so each index is looked up afresh and -1 means
    // not polled this round.
    int io = -1, ie = -1, ii = -1;
    if (out_open) fds[io = n++] = {out[0], POLLIN, 0};
    if (err_open) fds[ie = n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[ii = n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    auto drain = [&](int idx, int fd, bool &open, std::string &dst) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0)
        dst.append(buf, static_cast<size_t>(k));
      else if (k == 0 || errno != EINTR)
        open = false;
    };
    drain(io, out[0], out_open, r.out);
    // Closing the read end makes a tool that keeps writing die of SIGPIPE, reported as 128 + 13 =
    // 141, so endless output still terminates.
    if (out_open && r.out.size() >= out_limit) {
      r.out.resize(out_limit);
      close(out[0]);
      out[0] = -1;
      out_open = false;
    }
    drain(ie, err[0], err_open, r.err);
    if (ii >= 0 && fds[ii].revents) {
      ssize_t k = (fds[ii].revents & POLLOUT)
                      ? write(in_fd, input.data() + written, input.size() - written)
                      : -1;
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // An error such as EPIPE means the tool stopped reading; the rest of the input is dropped
      // without failing the run.
      if (k < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (out[0] >= 0) close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

bool open_raw_pty(int *master, int *slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY);
  if (*master < 0) return false;
  termios t;
  if (grantpt(*master) != 0 || unlockpt(*master) != 0 ||
      (*slave = open(ptsname(*master), O_RDWR | O_NOCTTY)) < 0) {
    close(*master);
    return false;
  }
  // Raw mode passes bytes through without echo, line editing or newline translation.
  if (tcgetattr(*slave, &t) != 0 || (cfmakeraw(&t), tcsetattr(*slave, TCSANOW, &t)) != 0) {
    close(*slave);
    close(*master);
    return false;
  }
  return true;
}

std::string read_file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string test_data(const std::string &name) { return std::string(KESTRIN_TEST_DATA) + "/" + name; }

// `status` receives pclose's undecoded wait status, unlike the exit code in run_tool's result.
std::string shell_output(const std::string &dir, const std::string &command, int *status) {
  FILE *p = popen(("cd '" + dir + "' && " + command).c_str(), "r");
  if (!p) fail("popen");
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  int s = pclose(p);
  if (status) *status = s;
  return out;
}
