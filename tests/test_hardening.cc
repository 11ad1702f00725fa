// keyimport's secrets under job control, signals and other processes of
// the user, the cost bound of DSA keys, and how the tools are linked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace {

using std::chrono::milliseconds;

// The AddressSanitizer runtime makes mlock do nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool mlock_works = false;
#else
constexpr bool mlock_works = true;
#endif

std::string key(const std::string &name) { return read_file_bytes(test_data("keys/" + name)); }
std::string key_path(const std::string &name) { return test_data("keys/" + name); }

const std::string encrypted = key_path("rsa1024-e3.trad-aes128.pem");
constexpr char passphrase_line[] = "fixture passphrase\n";

std::string scratch(const std::string &name) {
  const char *dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

// The contents of a file of /proc, or "" when it cannot be read.
std::string read_proc(const std::string &path) {
  std::string s;
  if (FILE *f = fopen(path.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// One field of /proc/PID/stat: the state letter ('S' sleeping, 'T'
// stopped), or 0 when the process is gone.
char process_state(pid_t pid) {
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Waits up to 10 s for `done`; true when it came.
template <class F>
bool wait_for(F done) {
  for (int k = 0; k < 1000; k++) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// keyimport as a job of a small shell on a pseudo-terminal.  The shell is
// a session leader with the terminal as its controlling terminal, and puts
// keyimport into a process group of its own in the foreground, as a
// job-control shell does: so a stop signal stops it (in an orphaned group
// the system would drop it).  Standard output and error go to files, and
// standard input is the terminal too when `stdin_tty` is set.
struct job {
  int master = -1, slave = -1;  // the slave opened here only to read its settings
  pid_t shell = -1, tool = -1;
  std::string out_path, err_path;
  std::string out, err;  // what keyimport wrote, once it has ended
  bool echo_after = false;  // the terminal echoes once it has ended
  std::string preload;  // a library preloaded into keyimport, or ""
};

[[noreturn]] void run_shell(const std::string &slave, const std::vector<std::string> &args, bool stdin_tty,
                            const job &j, int report) {
  setsid();
  int tty = open(slave.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
  if (tty < 0) _exit(127);
  signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal on from the foreground
  int go[2];
  if (pipe(go) != 0) _exit(127);
  pid_t tool = fork();
  if (tool == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(127);  // in the foreground now
    signal(SIGTTOU, SIG_DFL);
    if (!j.preload.empty()) {
      // The sanitizers' runtime would insist on coming first.
      const char *asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
      setenv("LD_PRELOAD", j.preload.c_str(), 1);
    }
    int out = open(j.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(j.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = stdin_tty ? tty : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::string path = std::string(KESTRIN_BIN_DIR) + "/keyimport";
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  setpgid(tool, tool);
  tcsetpgrp(tty, tool);
  if (write(report, &tool, sizeof tool) != sizeof tool || write(go[1], "x", 1) != 1) _exit(127);
  int status;
  while (waitpid(tool, &status, 0) < 0) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

bool start_job(job *j, const std::vector<std::string> &args, bool stdin_tty = false) {
  j->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (j->master < 0 || grantpt(j->master) != 0 || unlockpt(j->master) != 0) return false;
  std::string slave = ptsname(j->master);
  j->out_path = scratch("hardening-tty-out");
  j->err_path = scratch("hardening-tty-err");
  int report[2];
  if (pipe(report) != 0) return false;
  j->shell = fork();
  if (j->shell < 0) return false;
  if (j->shell == 0) run_shell(slave, args, stdin_tty, *j, report[1]);
  close(report[1]);
  bool ok = read(report[0], &j->tool, sizeof j->tool) == sizeof j->tool;
  close(report[0]);
  j->slave = open(slave.c_str(), O_RDWR | O_NOCTTY);
  return ok && j->slave >= 0;
}

bool echo_on(const job &j) {
  termios t;
  return tcgetattr(j.slave, &t) == 0 && (t.c_lflag & ECHO);
}

// Waits for the job to end.  Returns the shell's status: keyimport's exit
// status, or 128 + its signal.
int finish_job(job *j) {
  int status = -1;
  waitpid(j->shell, &status, 0);
  j->out = read_file_bytes(j->out_path);
  j->err = read_file_bytes(j->err_path);
  j->echo_after = echo_on(*j);
  close(j->slave);
  close(j->master);
  remove(j->out_path.c_str());
  remove(j->err_path.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Appends what the terminal shows until `until` has appeared `times`
// times in all (or, when empty, until it stays quiet).
void read_tty(int master, std::string *shown, const std::string &until, int times = 1) {
  auto count = [&] {
    int n = 0;
    for (size_t at = shown->find(until); at != std::string::npos; at = shown->find(until, at + 1)) n++;
    return n;
  };
  char buf[512];
  while (until.empty() || count() < times) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, until.empty() ? 200 : 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown->append(buf, static_cast<size_t>(n));
  }
}

// Stopped at the prompt (^Z typed, or SIGTSTP sent), keyimport gives the
// terminal its echo back and flushes what was typed, so that a shell does
// not read it; continued, it turns echo off and asks again, and the
// passphrase typed anew opens the key (were the flushed part kept, the
// passphrase would be wrong).
TEST(PromptJobControl, StopRestoresEchoAndContinueAsksAgain) {
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "^Z typed" : "SIGTSTP sent");
    job j;
    if (!start_job(&j, {encrypted})) GTEST_SKIP() << "no pseudo-terminals";
    std::string shown, prompt = "Enter passphrase for `" + encrypted + "': ";
    read_tty(j.master, &shown, prompt);
    EXPECT_FALSE(echo_on(j));
    ASSERT_EQ(write(j.master, "fixture", 7), 7);
    // The line discipline takes what the master writes in a kernel worker
    // of its own; a poll of the slave waits for that worker, so that the
    // signal below cannot overtake the typing (the bytes would then meet
    // the echo that the stop gives back).
    pollfd settle{j.slave, POLLIN, 0};
    poll(&settle, 1, 0);
    if (typed)
      ASSERT_EQ(write(j.master, "\x1a", 1), 1);
    else
      kill(j.tool, SIGTSTP);
    EXPECT_TRUE(wait_for([&] { return process_state(j.tool) == 'T'; }));
    EXPECT_TRUE(echo_on(j));
    kill(j.tool, SIGCONT);
    read_tty(j.master, &shown, prompt, 2);
    EXPECT_FALSE(echo_on(j));
    ASSERT_EQ(write(j.master, passphrase_line, sizeof passphrase_line - 1), 19);
    read_tty(j.master, &shown, "");
    EXPECT_EQ(finish_job(&j), 0) << j.err;
    EXPECT_TRUE(j.echo_after);
    EXPECT_TRUE(j.out == key("rsa1024-e3.priv.sexp"));
    EXPECT_EQ(shown.find("fixture"), std::string::npos) << shown;
    // Once at first and once on continuing, then the line end.
    EXPECT_EQ(shown, prompt + prompt + "\r\n");
  }
}

// A stop that comes once the line is read and the terminal has its echo
// back, while the stop handler is still in place, stops keyimport as any
// stop would: continued, it goes on with echo on and asks for nothing.
TEST(PromptJobControl, StopJustAfterTheLineLeavesEchoOn) {
  job j;
  j.preload = STOP_AFTER_ECHO;
  if (!start_job(&j, {encrypted})) GTEST_SKIP() << "no pseudo-terminals";
  std::string shown, prompt = "Enter passphrase for `" + encrypted + "': ";
  read_tty(j.master, &shown, prompt);
  ASSERT_EQ(write(j.master, passphrase_line, sizeof passphrase_line - 1), 19);
  EXPECT_TRUE(wait_for([&] { return process_state(j.tool) == 'T'; }));
  EXPECT_TRUE(echo_on(j));
  kill(j.tool, SIGCONT);
  read_tty(j.master, &shown, "");
  EXPECT_EQ(finish_job(&j), 0) << j.err;
  EXPECT_TRUE(j.echo_after);
  EXPECT_EQ(shown, prompt + "\r\n");
  EXPECT_TRUE(j.out == key("rsa1024-e3.priv.sexp"));
}

// A signal that ends keyimport while echo is off, at the prompt or on a
// terminal given by --passphrase-fd, gives the terminal its echo back; it
// ends the program as the signal would, and nothing is written.
TEST(PromptSignals, EndingSignalRestoresEcho) {
  struct row {
    bool fd;
    int sig;
  };
  for (row r : {row{false, SIGUSR1}, row{false, SIGPIPE}, row{false, SIGIO}, row{false, SIGRTMIN},
                row{false, SIGRTMAX}, row{true, SIGUSR1}, row{true, SIGTERM}}) {
    SCOPED_TRACE(std::string(r.fd ? "--passphrase-fd=0, signal " : "prompt, signal ") + strsignal(r.sig));
    job j;
    std::vector<std::string> args{encrypted};
    if (r.fd) args.insert(args.begin(), "--passphrase-fd=0");
    if (!start_job(&j, args, r.fd)) GTEST_SKIP() << "no pseudo-terminals";
    std::string shown;
    if (!r.fd) read_tty(j.master, &shown, "': ");
    EXPECT_TRUE(wait_for([&] { return !echo_on(j) && process_state(j.tool) == 'S'; }));
    ASSERT_EQ(write(j.master, "fix", 3), 3);
    kill(j.tool, r.sig);
    EXPECT_EQ(finish_job(&j), 128 + r.sig);
    EXPECT_TRUE(j.echo_after);
    EXPECT_EQ(j.out, "");
  }
}

// --passphrase-fd naming a terminal reads with echo off (the line end
// still shows) and gives the echo back after.
TEST(PassphraseDescriptor, TerminalReadsWithoutEcho) {
  job j;
  if (!start_job(&j, {"--passphrase-fd=0", encrypted}, true)) GTEST_SKIP() << "no pseudo-terminals";
  EXPECT_TRUE(wait_for([&] { return !echo_on(j); }));
  ASSERT_EQ(write(j.master, passphrase_line, sizeof passphrase_line - 1), 19);
  std::string shown;
  read_tty(j.master, &shown, "");
  EXPECT_EQ(finish_job(&j), 0) << j.err;
  EXPECT_TRUE(j.echo_after);
  EXPECT_EQ(shown, "\r\n");
  EXPECT_TRUE(j.out == key("rsa1024-e3.priv.sexp"));
}

// keyimport waiting for its passphrase on a pipe it was given by
// --passphrase-fd, as user `uid` (the test's own when not root), with
// RLIMIT_MEMLOCK set to `memlock`.  Returns its pid, or -1 with *why set.
pid_t start_waiting(int fds[2], uid_t uid, rlim_t memlock, std::string *why) {
  std::string tool = std::string(KESTRIN_BIN_DIR) + "/keyimport";
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    dup2(fds[0], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    rlimit l{memlock, memlock};
    if (setrlimit(RLIMIT_MEMLOCK, &l) != 0 || (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)))
      _exit(126);
    if (access(tool.c_str(), R_OK | X_OK) != 0 || access(encrypted.c_str(), R_OK) != 0) _exit(125);
    execl(tool.c_str(), tool.c_str(), "--passphrase-fd=3", encrypted.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  if (!wait_for([&] { return read_proc(comm) == "keyimport\n" && process_state(pid) == 'S'; })) {
    int status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    *why = WIFEXITED(status) && WEXITSTATUS(status) == 125 ? "the build is not readable by user nobody"
                                                           : "keyimport did not start";
    return -1;
  }
  return pid;
}

// A field of /proc/PID/status, such as "VmLck:\t       4 kB".
std::string status_field(pid_t pid, const std::string &name) {
  std::string s = read_proc("/proc/" + std::to_string(pid) + "/status");
  size_t at = s.find("\n" + name + ":");
  return at == std::string::npos ? "" : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
}

// Waiting for its passphrase, keyimport is not dumpable: its /proc files
// then belong to root (not to the user it runs as), and no other process of
// that user can read its memory or debug it.  Its passphrase record is
// locked in memory where the limit allows, and a limit of 0 changes
// nothing but that.  Run as a user other than root (nobody, when the test
// runs as root, which would own the files anyway).
TEST(KeyimportProcess, NotDumpableAndLockedWhereAllowed) {
  uid_t uid = geteuid() == 0 ? 65534 : geteuid();
  for (rlim_t memlock : {rlim_t{65536}, rlim_t{0}}) {
    SCOPED_TRACE("RLIMIT_MEMLOCK " + std::to_string(memlock));
    int fds[2];
    std::string why;
    pid_t pid = start_waiting(fds, uid, memlock, &why);
    if (pid < 0) GTEST_SKIP() << why;
    struct stat st;
    ASSERT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "owned by the user: dumpable";
    if (mlock_works) {
      EXPECT_EQ(status_field(pid, "VmLck") == "VmLck:\t       0 kB", memlock == 0) << status_field(pid, "VmLck");
    }
    ASSERT_EQ(write(fds[1], passphrase_line, sizeof passphrase_line - 1), 19);
    close(fds[1]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The check tells the two apart: a dumpable program of the same user
  // owns its files.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[1]);
    if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execlp("cat", "cat", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  EXPECT_TRUE(wait_for([&] { return read_proc(comm) == "cat\n"; }));
  struct stat st;
  EXPECT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  close(fds[1]);
  waitpid(pid, nullptr, 0);
}

// An unencrypted DSA PKCS #8 key with a 16,384-bit p and a q nearly as
// large (the exponent of y = g^x mod p, since x < q) is refused as an
// invalid key before anything is computed, as other invalid DSA keys are.
TEST(KeyimportDsa, HugeQIsAnInvalidKey) {
  auto r = run_tool("keyimport", {key_path("dsa-pkcs8-16384-bit.pem")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "PrivateKeyInfo: Invalid DSA key.\n");
}

// Every tool is linked with full RELRO: bound at start-up (BIND_NOW or the
// NOW flag) and with a read-only relocation segment.
TEST(ToolBinaries, FullRelro) {
  if (std::system("readelf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no readelf";
  for (const char *t : {"keyimport", "symtrans", "kestrin-digest", "kestrin-randstream"}) {
    SCOPED_TRACE(t);
    std::string path = std::string(KESTRIN_BIN_DIR) + "/" + t, listing;
    std::string cmd = "readelf -d -l -W " + path;
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) listing.append(buf, n);
    EXPECT_EQ(pclose(f), 0);
    EXPECT_NE(listing.find("GNU_RELRO"), std::string::npos);
    EXPECT_TRUE(listing.find("BIND_NOW") != std::string::npos ||
                listing.find("Flags: NOW") != std::string::npos);
  }
}

}  // namespace
