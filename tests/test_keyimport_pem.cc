// keyimport end to end, its input layer (pem): PEM framing, the bound on
// input and exhausted memory.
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through `__has_feature` and GCC through `__SANITIZE_ADDRESS__`. The
// two conditions are nested because a preprocessor without `__has_feature` could not parse the
// inner one.
#define KEYIMPORT_TEST_ASAN 1
#endif
#endif

namespace {

// Feeds the tool PEM text and endless devices and compares its output, message and status exactly.
// Text outside an object is skipped with status 0, but once a BEGIN line is accepted, a missing
// END line or a bad body is an error that ends the input; keys printed before it stay in the
// output. The framing and size tests are tables for run_rows. The memory test forks its own child,
// because the address space limit must hold for the tool and not for the test process.
TEST(KeyimportPem, Framing) {
  const std::string begin = "-----BEGIN RSA PUBLIC KEY-----";
  const std::string end = "-----END RSA PUBLIC KEY-----";
  const std::string cut_short = "PEM object cut short: no END line.\n";
  run_rows({
      {{}, "", "", "", 0, "empty input"},
      {{}, "just some text\nand more\n", "", "", 0, "no BEGIN line"},
      {{}, "text before\n" + pem("RSA PUBLIC KEY", pub_body) + "text after\n", pub_sexp, "", 0,
       "text around an object"},
      {{}, begin + " \t\r\n" + pub_body + end + "\r\n", pub_sexp, "", 0,
       "trailing white space and carriage returns"},
      {{}, begin + "\n" + pub_body + end, pub_sexp, "", 0, "END line without a final line feed"},
      {{}, begin + "\n" + pub_body + end + "  \r", pub_sexp, "", 0,
       "END line with trailing white space and no line feed"},
      {{}, begin + "\n" + pub_body + "-----END rsa public key-----\n", "",
       "PEM END line doesn't match BEGIN.\n", 1, "END marker differs in case"},
      {{}, begin + "\n" + pub_body + "-----END rsa public key-----", "",
       "PEM END line doesn't match BEGIN.\n", 1, "END marker differs in case, no line feed"},
      {{}, " " + pem("RSA PUBLIC KEY", pub_body), "", "", 0, "space before the first dash"},
      {{}, "-----BEGIN -----\n" + pub_body + "-----END -----\n", "", "", 0, "empty marker"},
      {{}, "-----BEGIN RSA PUBLIC KEY------\n" + pub_body + "-----END RSA PUBLIC KEY------\n", "",
       "Ignoring unsupported object type `RSA PUBLIC KEY-'.\n", 0, "six closing dashes"},
      {{}, "-----BEGIN RSA PUBLIC KEY-----", "", "", 0, "BEGIN line without a line feed"},
      {{}, begin + "\n" + pub_body, "", cut_short, 1, "no END line"},
      {{}, begin + "\n" + pub_body + "MIIB", "", cut_short, 1, "unfinished body line at the end"},
      {{}, begin + "\n", "", cut_short, 1, "nothing after the BEGIN line"},
      {{}, begin + "\n-----END-----\n" + pub_body + end + "\n", "", "Invalid base64 date.\n", 1,
       "END without a space is body text"},
      {{}, begin + "\nProc-Type: 4,ENCRYPTED\n\n" + pub_body + end + "\n", "",
       "Invalid base64 date.\n", 1, "header lines are body text"},
      {{}, begin + "\n" + begin + "\n" + pub_body + end + "\n", "", "Invalid base64 date.\n", 1,
       "second BEGIN line inside a body"},
      {{}, pem("RSA PRIVATE KEY", priv_body) + pem("X509 CRL", "AAAA\n") + pem("RSA PUBLIC KEY", pub_body),
       priv_sexp + pub_sexp, "Ignoring unsupported object type `X509 CRL'.\n", 0,
       "two keys around an unknown marker"},
      {{}, pem("RSA PRIVATE KEY", priv_body) + pem("X509 CRL", "Not: base64\n") +
               pem("RSA PUBLIC KEY", pub_body),
       priv_sexp, "Invalid base64 date.\n", 1, "unknown marker with a broken body ends the input"},
      {{}, pem("ENCRYPTED PRIVATE KEY", "AAAA\n"), "", "EncryptedPrivateKeyInfo: Invalid object.\n", 1,
       "broken encrypted private key"},
      {{}, pem("RSA PUBLIC KEY\0X"s, pub_body), "",
       "Ignoring unsupported object type `RSA PUBLIC KEY\\x00X'.\n", 0, "zero byte inside a marker"},
      {{"-b"}, pem("RSA PUBLIC KEY", pub_body), pub_sexp, "", 0, "-b alone changes nothing"},
      {{}, std::string(100000, 'x') + "\n" + pem("RSA PUBLIC KEY", pub_body) + std::string(70000, 'y'),
       pub_sexp, "", 0, "lines longer than the stream's buffer"},
      {{}, pem("RSA PUBLIC KEY", "AAA\n"), "", "Invalid base64 date.\n", 1, "body stops inside a group"},
  });
}

// Inputs past the 64 MiB bound: a line, a PEM object of short lines, a
// whole input with a kind.
TEST(KeyimportLimits, InputTooLarge) {
  const std::string too_large = "Input too large.\n";
  // The loop adds lines of 77 bytes until the text passes 67108864 bytes, which happens at 871544
  // lines or 67108888 bytes. No single line comes near the bound, so the row that uses it shows
  // that the whole object is counted.
  std::string lines;
  while (lines.size() <= (64u << 20)) lines += std::string(76, 'A') + "\n";
  // `/dev/zero` never ends, so these runs finish only because the tool stops reading at its bound.
  // Zero bytes are not base64 either, yet the `-b` row expects the message about size.
  run_rows({
      {{"/dev/zero"}, "", "", too_large, 1, "one endless line"},
      {{"--private-rsa-key", "/dev/zero"}, "", "", too_large, 1, "endless DER"},
      {{"-b", "--public-key-info", "/dev/zero"}, "", "", too_large, 1, "endless base64"},
      {{}, "-----BEGIN RSA PUBLIC KEY-----\n" + lines, "", too_large, 1, "endless PEM body"},
  });
}

// With too little address space the buffer cannot grow: the message and
// status 1, not an abort.
TEST(KeyimportLimits, MemoryExhausted) {
#if defined(__SANITIZE_ADDRESS__) || KEYIMPORT_TEST_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit";
#else
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // 48 MiB lies below the 64 MiB bound on input, so memory runs out before the input counts as
    // too large. The limit is set after the fork and stays in force across execl.
    rlimit limit{size_t{48} << 20, size_t{48} << 20};
    setrlimit(RLIMIT_AS, &limit);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::string tool = std::string(KESTRIN_BIN_DIR) + "/keyimport";
    execl(tool.c_str(), tool.c_str(), "--private-rsa-key", "/dev/zero", static_cast<char *>(nullptr));
    // Reached only when execl fails; 127 keeps that apart from the expected status 1.
    _exit(127);
  }
  // While the parent holds the writing end, the read loop below would never see the end of the
  // pipe. Reading to the end before waitpid also keeps the child from blocking on a full pipe.
  close(err[1]);
  std::string message;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only after a normal exit. An abort, as from an uncaught
  // allocation failure, shows up here as a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(message, "Virtual memory exhausted.\n");
#endif
}

}  // namespace
