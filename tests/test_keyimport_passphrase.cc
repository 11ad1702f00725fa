// keyimport end to end, its passphrase sources (passphrase): a file, a
// descriptor and the controlling terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base64.h"
#include "run_tool.h"
#include "test_keyimport_support.h"

namespace {

// Runs the tool on an encrypted RSA key and compares its output, messages and status with what
// each passphrase source should give. The first test leaves the controlling terminal, so a run
// without a passphrase option must fail instead of prompting. The other two call start_on_tty,
// which forks the tool onto a pseudo-terminal; the test then plays the user on the master side,
// with read_tty to see the prompt and write to type. They reap the child before they judge its
// status and its output files.
TEST(KeyimportEncrypted, PassphraseSources) {
  if (!detach_from_terminal()) GTEST_SKIP() << "cannot leave the controlling terminal";
  const std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  const std::string enc_text = key("rsa1024-e3.trad-aes128.pem");
  const std::string plain = key("rsa1024-e3.priv.sexp");
  // Writes the content by its size and in binary mode, so carriage returns, a missing line end and
  // an empty content reach the file unchanged.
  auto file_with = [&](const std::string &name, const std::string &content) {
    std::string path = scratch_path(name);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  };
  std::string crlf = file_with("keyimport-crlf", "fixture passphrase\r\nsecond line\n");
  std::string no_end = file_with("keyimport-no-end", "fixture passphrase");
  std::string empty = file_with("keyimport-empty", "");
  // One byte over the bound of 1024, not counting the line feed.
  std::string long_line = file_with("keyimport-long", std::string(1025, 'x') + "\n");
  std::string spaces = file_with("keyimport-spaces", "fixture passphrase \n");
  // With `--passphrase-fd=0` two files share one typed line: a second read would find the input at
  // its end, so `plain + plain` shows that the passphrase is kept. The row for descriptor 9 relies
  // on that number not being open in the tool.
  run_rows({
      {{"--passphrase-file", passphrase_file, enc}, "", plain, "", 0, "two arguments"},
      {{"--passphrase-file=" + crlf, enc}, "", plain, "", 0, "CR LF line end, first line only"},
      {{"--passphrase-file=" + no_end, enc}, "", plain, "", 0, "no line end"},
      {{"--passphrase-file=" + spaces, enc}, "", "", wrong, 1, "a trailing space counts"},
      {{"--passphrase-file=" + empty, enc}, "", "", "The passphrase from `" + empty + "' is empty.\n", 1,
       "empty file: no passphrase"},
      {{"--passphrase-file=" + long_line, enc}, "", "", "Passphrase too long: more than 1024 bytes.\n", 1,
       "too long"},
      {{"--passphrase-file=/nonexistent/pass", enc}, "", "",
       "Failed to open `/nonexistent/pass': No such file or directory.\n", 1, "missing file"},
      {{"--passphrase-fd=0", enc, enc}, "fixture passphrase\n", plain + plain, "", 0,
       "descriptor 0 with files; read once for both"},
      {{"--passphrase-fd=9", enc}, "", "", "Failed to read the passphrase from its descriptor: Bad file descriptor.\n",
       1, "closed descriptor"},
      {{"--passphrase-fd=x", enc}, "", "", "Invalid descriptor `x'.\n", 1, "not a number"},
      {{"--passphrase-fd=-1", enc}, "", "", "Invalid descriptor `-1'.\n", 1, "negative"},
      {{enc}, "", "", "A passphrase is needed for `" + enc + "'; use --passphrase-file.\n", 1, "no terminal"},
      {{}, enc_text, "", "A passphrase is needed for `standard input'; use --passphrase-file.\n", 1,
       "no terminal, standard input"},
      {{key_path("rsa1024-e3.priv.pem")}, "", plain, "", 0, "no passphrase needed"},
      {{"--public", key_path("rsa2048-ssh.openssh-enc.pem")}, "", key("rsa2048-ssh.pub.sexp"), "", 0,
       "--public with an encrypted OpenSSH key needs none"},
      {{"--public", enc}, "", "", "A passphrase is needed for `" + enc + "'; use --passphrase-file.\n", 1,
       "--public with another encrypted key needs one"},
  });
  for (const auto &p : {crlf, no_end, empty, long_line, spaces}) remove(p.c_str());
}

// keyimport with a pseudo-terminal as its controlling terminal, standard
// output and error to files.
struct tty_run {
  pid_t pid;
  // What is read here is what the terminal shows, and what is written arrives as typed keys. The
  // test closes it.
  int master;
  std::string out_path, err_path;
};

// True means only that the fork worked. A child that cannot open the terminal or start the tool
// ends with status 127, which the caller sees from waitpid.
bool start_on_tty(tty_run *t, const std::vector<std::string> &args) {
  t->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t->master < 0 || grantpt(t->master) != 0 || unlockpt(t->master) != 0) return false;
  std::string slave = ptsname(t->master);
  t->out_path = scratch_path("keyimport-tty-out");
  t->err_path = scratch_path("keyimport-tty-err");
  std::string tool = std::string(KESTRIN_BIN_DIR) + "/keyimport";
  // The pointers lead into `tool` and `args`, which must therefore stay unchanged until execv.
  std::vector<char *> argv{const_cast<char *>(tool.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  t->pid = fork();
  if (t->pid < 0) return false;
  if (t->pid == 0) {
    // Must come before the open below: only a session leader without a terminal gains one by
    // opening it. A forked child leads no process group, so setsid can succeed here.
    setsid();
    int tty = open(slave.c_str(), O_RDWR);  // the first terminal a session leader opens is its own
    if (tty < 0) _exit(127);
    int out = open(t->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(t->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    // With standard input empty, the passphrase can come only from the controlling terminal.
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return true;
}

// Reads what the terminal shows until `until` has appeared (or, when empty,
// until it stays quiet).
void read_tty(int master, std::string *shown, const std::string &until, int timeout_ms) {
  char buf[512];
  while (until.empty() || shown->find(until) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    // The timeout covers each wait for more output, not the whole call. Running out of time is not
    // reported here; the caller's checks on `shown` find it.
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails once the last descriptor of the other side is closed, so
    // an error also counts as the end of output.
    if (n <= 0) break;
    shown->append(buf, static_cast<size_t>(n));
  }
}

// The passphrase asked for on the controlling terminal: the prompt names
// the input, what is typed is not echoed, and it is asked for once for
// two keys.
TEST(KeyimportEncrypted, TerminalPrompt) {
  std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  tty_run t;
  if (!start_on_tty(&t, {enc, enc})) GTEST_SKIP() << "no pseudo-terminals";
  std::string shown, prompt = "Enter passphrase for `" + enc + "': ";
  read_tty(t.master, &shown, prompt, 10000);
  EXPECT_EQ(shown, prompt);
  // Echo is off once the prompt shows, so this is not echoed.
  ASSERT_EQ(write(t.master, "fixture passphrase\n", 19), 19);
  int status;
  ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
  read_tty(t.master, &shown, "", 200);
  close(t.master);
  EXPECT_EQ(shown.find("fixture"), std::string::npos) << shown;
  // A second prompt for the second key would show up here. The terminal turns a line feed into CR
  // LF on output.
  EXPECT_EQ(shown.substr(prompt.size()), "\r\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read_file_bytes(t.out_path) == key("rsa1024-e3.priv.sexp") + key("rsa1024-e3.priv.sexp"));
  // The prompt belongs on the terminal, so nothing of it may reach standard error.
  EXPECT_EQ(read_file_bytes(t.err_path), "");
  remove(t.out_path.c_str());
  remove(t.err_path.c_str());
}

// Interrupted at the prompt, keyimport ends by the signal and the terminal
// echoes again.
TEST(KeyimportEncrypted, InterruptAtThePromptRestoresEcho) {
  std::string enc = key_path("rsa1024-e3.trad-aes128.pem");
  tty_run t;
  if (!start_on_tty(&t, {enc})) GTEST_SKIP() << "no pseudo-terminals";
  // This second descriptor keeps the terminal open after the tool has ended, so its settings can
  // still be read. O_NOCTTY keeps it from becoming the test's own controlling terminal.
  int slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string shown;
  read_tty(t.master, &shown, "': ", 10000);
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ECHO);
  ASSERT_EQ(write(t.master, "fix\x03", 4), 4);  // part of a passphrase, then the interrupt character
  int status;
  ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
  // The terminal turns the interrupt character into SIGINT for the foreground process group, which
  // is the tool's. Exiting with a status of its own would fail here: the tool must die by the
  // signal.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(slave);
  close(t.master);
  EXPECT_EQ(read_file_bytes(t.out_path), "");
  remove(t.out_path.c_str());
  remove(t.err_path.c_str());
}

}  // namespace
