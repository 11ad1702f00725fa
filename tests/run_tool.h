// Runs a tool of the build with given arguments and standard input and
// captures what it writes and how it ends.
#ifndef TESTS_RUN_TOOL_H
#define TESTS_RUN_TOOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct tool_result {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

// Runs KESTRIN_BIN_DIR/`tool` with `args`, feeding `input` on standard
// input.  With `stdout_path` set, standard output goes to that file instead
// of being captured (e.g. "/dev/full").  `env` entries ("NAME=value") are
// added to the environment.  After `out_limit` bytes of standard output the
// pipe is closed (a tool that writes on then dies of SIGPIPE: status 141).
tool_result run_tool(const std::string &tool, const std::vector<std::string> &args,
                     const std::string &input = "", const char *stdout_path = nullptr,
                     const std::vector<std::string> &env = {}, size_t out_limit = SIZE_MAX);

// Opens a pseudo-terminal in raw mode: true with *master and *slave set;
// false, with nothing left open, where the machine has none usable.
bool open_raw_pty(int *master, int *slave);

// The whole contents of a file; fails the test when it cannot be read.
std::string read_file_bytes(const std::string &path);

// Runs `command` with sh in the folder `dir` and returns its standard
// output; *status (may be null) gets pclose's status.
std::string shell_output(const std::string &dir, const std::string &command, int *status = nullptr);

// Path of a file in tests/data.
std::string test_data(const std::string &name);

#endif
