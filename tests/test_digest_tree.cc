// kestrin-digest -r: folder trees against `find -type f | LC_ALL=C sort |
// xargs` with the same options, the operand forms, the refused options,
// folders that cannot be read and trees too deep for a path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "digest-jobs.h"
#include "run_tool.h"
#include "tree-walk.h"

namespace {

struct tree {
  std::string dir;
  tree() {
    char tmpl[] = "/tmp/kestrin-digest-tree.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~tree() {
    std::system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  void write(const std::string &name, const std::string &data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  void folder(const std::string &name) const { mkdir(path(name).c_str(), 0755); }
  std::string shell(const std::string &command, int *status = nullptr) const {
    return shell_output(dir, command, status);
  }
};

// Nested folders; names that sort differently as names and as paths
// ("a-c" before "a/b", '-' is below '/'), with spaces, a line feed and a
// backslash; links to a file, to a folder and in a loop; an empty folder and
// a FIFO, all of which the walk passes over.
void make_tree(const tree &t) {
  for (const char *f : {"t", "t/a", "t/a/b", "t/a b", "t/empty", "t/z", "t/z/y", "t/z/y/x"}) t.folder(f);
  const char *files[] = {"t/a/b/c", "t/a-c",     "t/a.d",  "t/a/b-",   "t/a b/sp ace", "t/a0",
                         "t/z/y/x/deep", "t/n\nl", "t/back\\slash", "t/\xc3\xa9t\xc3\xa9", "t/A"};
  int i = 0;
  for (const char *f : files) t.write(f, std::string(static_cast<size_t>(i++ * 3001), 'q'));
  symlink("a-c", t.path("t/link-to-file").c_str());
  symlink("z", t.path("t/link-to-folder").c_str());
  symlink("../t", t.path("t/z/loop").c_str());
  mkfifo(t.path("t/fifo").c_str(), 0600);
}

TEST(DigestTree, MatchesFindSortXargs) {
  tree t;
  make_tree(t);
  const std::string bin = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest";
  const std::vector<std::vector<std::string>> option_sets = {
      {"-a", "md5"}, {"-a", "sha256", "--tag"}, {"-a", "sha1", "--plain"},
      {"-a", "sha512", "-l", "5"}, {"-a", "sha256", "--tag", "-j", "4"}, {"-j", "3", "-a", "md5"},
  };
  for (const auto &options : option_sets) {
    std::string joined;
    for (const auto &o : options) joined += " " + o;
    for (const char *operand : {"t", "t/"}) {
      std::string expected = t.shell("find " + std::string(operand) +
                                     " -type f -print0 | LC_ALL=C sort -z | xargs -0 '" + bin + "'" + joined);
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-r", t.path(operand)});
      auto r = run_tool("kestrin-digest", args);
      // find ran in the folder: its names are relative.
      std::string ours = r.out;
      for (size_t at; (at = ours.find(t.dir + "/")) != std::string::npos;) ours.erase(at, t.dir.size() + 1);
      EXPECT_EQ(ours, expected) << joined << " " << operand;
      EXPECT_EQ(r.err, "") << joined;
      EXPECT_EQ(r.status, 0) << joined;
    }
  }
  // The same lines as coreutils writes them, escapes included.
  EXPECT_EQ(t.shell("'" + bin + "' -r --plain -a sha256 t"),
            t.shell("find t -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum"));
  EXPECT_EQ(t.shell("'" + bin + "' -r --tag -a sha256 t"),
            t.shell("find t -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum --tag"));
  // And they check back.
  EXPECT_EQ(t.shell("'" + bin + "' -r --tag -a sha256 t | '" + bin + "' -c --quiet && echo ok"), "ok\n");
}

TEST(DigestTree, Operands) {
  tree t;
  t.folder("t");
  t.folder("t/e");
  t.write("t/e/f", "abc");
  t.write("file", "abc");
  symlink("t", t.path("link").c_str());
  symlink("file", t.path("flink").c_str());
  const std::string md5 = ": 900150983cd24fb0 d6963f7d28e17f72 md5\n";
  struct operand_case {
    std::vector<std::string> operands;
    std::string out;
  } cases[] = {
      {{"t"}, "@t/e/f" + md5},
      {{"t//"}, "@t//e/f" + md5},             // as find prints it
      {{"link"}, ""},                         // find does not descend a link
      {{"link/"}, "@link/e/f" + md5},         // ... written with a "/", the system follows it
      {{"flink", "file", "t"}, "@flink" + md5 + "@file" + md5 + "@t/e/f" + md5},  // files as without -r
      {{"t", "t/e"}, "@t/e/f" + md5 + "@t/e/f" + md5},  // operands in the order given
      {{"t/e/"}, "@t/e/f" + md5},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-r", "-a", "md5"};
    for (const auto &o : c.operands) args.push_back(t.path(o));
    auto r = run_tool("kestrin-digest", args);
    std::string expected = c.out;
    for (size_t at = 0; (at = expected.find('@', at)) != std::string::npos;) expected.replace(at, 1, t.dir + "/");
    EXPECT_EQ(r.out, expected) << testing::PrintToString(c.operands);
    EXPECT_EQ(r.status, 0);
  }
  // Without operands, standard input as always; an operand that does not
  // exist as without -r.
  EXPECT_EQ(run_tool("kestrin-digest", {"-r", "-a", "md5"}, "abc").out, md5.substr(2));
  auto r = run_tool("kestrin-digest", {"-r", "-a", "md5", t.path("t"), t.path("missing")});
  EXPECT_EQ(r.out, t.path("t/e/f") + md5);
  EXPECT_EQ(r.err, "Cannot open `" + t.path("missing") + "': No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST(DigestTree, RefusedOptions) {
  struct refused {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-r", "--raw", "-a", "md5", "."}, "Option `--raw' cannot be used with `--recursive'.\n"},
      {{"--raw", "--recursive", "-a", "md5"}, "Option `--raw' cannot be used with `--recursive'.\n"},
      {{"-c", "-r", "."}, "Option `--recursive' cannot be used with `--check'.\n"},
  };
  for (const auto &c : cases) {
    auto r = run_tool("kestrin-digest", c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// Runs kestrin-digest with `args` as user `uid` (nobody when the test runs
// as root, who reads every folder); status 125 when that user cannot run
// the build.
tool_result run_digest_as(uid_t uid, const std::vector<std::string> &args) {
  std::string bin = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest";
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {"", "pipe", 126};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    if (access(bin.c_str(), X_OK) != 0) _exit(125);
    std::vector<char *> argv = {bin.data()};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  tool_result r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  close(out[0]);
  close(err[0]);
  int status;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A folder that cannot be read ends the run in its place in the output
// order, with the message of a file that cannot be opened (the last row),
// serially and with workers.
TEST(DigestTree, UnreadableFoldersAreReportedAsUnreadableFiles) {
  tree t;
  chmod(t.dir.c_str(), 0755);
  for (const char *f : {"r1", "r1/locked", "r2", "r2/noexec", "r3", "r4"}) t.folder(f);
  for (const char *f : {"r1/a", "r1/locked/x", "r1/m", "r2/a", "r2/noexec/x", "r4/a", "r4/secret", "r4/z"})
    t.write(f, "abc");
  const std::pair<const char *, mode_t> modes[] = {
      {"r1/locked", 0}, {"r2/noexec", 0644}, {"r3", 0}, {"r4/secret", 0}};
  for (const auto &[name, mode] : modes) chmod(t.path(name).c_str(), mode);
  const std::string md5 = ": 900150983cd24fb0 d6963f7d28e17f72 md5\n";
  struct unreadable_case {
    const char *operand, *out, *cannot_open;
  } cases[] = {
      {"r1", "r1/a", "r1/locked"},      // neither readable nor searchable
      {"r2", "r2/a", "r2/noexec/x"},    // read, but nothing in it opens
      {"r3", nullptr, "r3"},            // the operand itself
      {"r4", "r4/a", "r4/secret"},      // a file, for comparison
  };
  uid_t uid = geteuid() == 0 ? 65534 : geteuid();
  for (const auto &c : cases) {
    for (const char *j : {"-j1", "-j4"}) {
      auto r = run_digest_as(uid, {j, "-r", "-a", "md5", t.path(c.operand)});
      if (r.status == 125) GTEST_SKIP() << "the build is not readable by user " << uid;
      EXPECT_EQ(r.out, c.out ? t.path(c.out) + md5 : "") << c.operand << " " << j;
      EXPECT_EQ(r.err, "Cannot open `" + t.path(c.cannot_open) + "': Permission denied\n") << c.operand << " " << j;
      EXPECT_EQ(r.status, 1) << c.operand << " " << j;
    }
  }
}

// A wide tree of folders with one file each: jobs in flight hold their
// folders open until the file is opened, and with many workers they would
// hold more than a low descriptor limit allows.
TEST(DigestTree, ManyFoldersInFlightStayWithinTheDescriptorLimit) {
  tree t;
  t.folder("w");
  for (int i = 0; i < 600; i++) {
    std::string d = "w/" + std::to_string(i);
    t.folder(d);
    t.write(d + "/f", std::to_string(i));
  }
  const std::string bin = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest";
  int status = 0;
  std::string serial = t.shell("'" + bin + "' -r -a md5 w", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(std::count(serial.begin(), serial.end(), '\n'), 600);
  EXPECT_EQ(t.shell("ulimit -n 40 && '" + bin + "' -r -j 8 -a md5 w 2>&1", &status), serial);
  EXPECT_EQ(status, 0);
}

// The names a walk of `root` gives until one ends in `until` (all of them
// when empty).
std::vector<std::string> walk_names(tree_walk *w, const std::string &until) {
  std::vector<std::string> names;
  tree_item item;
  for (tree_step s; (s = tree_walk_next(w, &item)) != TREE_END;) {
    EXPECT_EQ(s, TREE_FILE) << item.name;
    names.push_back(item.name);
    if (!until.empty() && item.name.size() >= until.size() &&
        item.name.compare(item.name.size() - until.size(), until.size(), until) == 0)
      break;
  }
  return names;
}

// Below the first levels the walk closes folders on the way down and
// reopens them through ".." on the way up.  A folder moved away while it
// is walked has another ".." by then: the folder it came from is found
// again by name from an open ancestor, and the rest of it is walked; where
// that folder has gone too, the rest of it is passed over.
TEST(DigestTree, FoldersMovedDuringTheWalk) {
  tree t;
  std::string deep = "w";
  t.folder(deep);
  for (size_t i = 0; i < TREE_KEEP + 8; i++) t.folder(deep += "/d");
  for (const char *f : {"/a", "/a/sub"}) t.folder(deep + f);
  for (const char *f : {"/a/f1", "/a/sub/f2", "/a/sub/f3", "/b", "/c"}) t.write(deep + f, "x");
  const std::string top = t.path(deep);
  struct moved_case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> renames;  // when the walk gave .../a/sub/f2
    std::vector<std::string> rest;
  } cases[] = {
      {"the folder walked", {{deep + "/a/sub", "m1"}}, {top + "/a/sub/f3", top + "/b", top + "/c"}},
      {"its parent", {{deep + "/a", "m1"}}, {top + "/a/sub/f3", top + "/b", top + "/c"}},
      {"the folder above", {{deep, "m1"}}, {top + "/a/sub/f3", top + "/b", top + "/c"}},
      // The folder that holds b and c is out of reach of ".." and its name.
      {"both", {{deep + "/a", "m1"}, {deep, "m2"}}, {top + "/a/sub/f3"}},
  };
  for (const auto &c : cases) {
    tree_walk w;
    tree_walk_begin(&w, t.path("w").c_str());
    EXPECT_EQ(walk_names(&w, "/f2").back(), top + "/a/sub/f2") << c.what;
    for (const auto &[from, to] : c.renames) ASSERT_EQ(rename(t.path(from).c_str(), t.path(to).c_str()), 0);
    EXPECT_EQ(walk_names(&w, ""), c.rest) << c.what;
    for (auto r = c.renames.rbegin(); r != c.renames.rend(); ++r)
      ASSERT_EQ(rename(t.path(r->second).c_str(), t.path(r->first).c_str()), 0);
  }
}

// A file found by the walk may be replaced before a worker opens it: what
// is no longer a regular file then is passed over as the walk passes it
// over, and a FIFO is not waited on (opening it for reading would block
// until a writer came).
TEST(DigestTree, WalkedFileReplacedMeanwhile) {
  tree t;
  t.write("file", "abc");
  ASSERT_EQ(mkfifo(t.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", t.path("link").c_str()), 0);
  int folder = open(t.dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  struct walked_case {
    const char *leaf;
    hash_state state;
  } cases[] = {{"file", HASH_OK}, {"fifo", HASH_PASSED_OVER}, {"link", HASH_PASSED_OVER},
               {"missing", HASH_OPEN_FAILED}};
  read_buffer buffer;
  progress quiet;  // no progress line
  for (const auto &c : cases) {
    digest_job j;
    std::string name = t.path(c.leaf);
    j.file = name.c_str();
    j.regular = true;
    j.leaf = c.leaf;
    j.folder_fd = folder;
    j.alg = kestrin_hash_find(kestrin_hashes, "md5");
    j.length = 16;
    digest_file(&j, buffer.data, &quiet, false, nullptr);
    EXPECT_EQ(j.result.state, c.state) << c.leaf;
  }
  close(folder);
}

// A tree 10,000 folders deep ("d" in "d" ...), its paths far past PATH_MAX,
// with files at several depths, made and hashed by python through
// descriptors (dir_fd) so that no path grows with the depth; it prints the
// sha256sum line of each file, in no particular order.
const char deep_tree_script[] = R"(
import hashlib, os
def put(fd, name, data):
    f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(f, data)
    os.close(f)
    return hashlib.sha256(data).hexdigest()
os.mkdir("deep")
fd, path, lines = os.open("deep", os.O_RDONLY), "deep", []
for depth in range(10001):
    if depth in (0, 1, 2047, 5000, 9999, 10000):
        lines.append(put(fd, "f", b"x" * depth) + "  " + path + "/f")
    if depth == 5000:
        lines.append(put(fd, "e", b"e") + "  " + path + "/e")
    if depth < 10000:
        os.mkdir("d", dir_fd=fd)
        nxt = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd, path = nxt, path + "/d"
print("\n".join(lines))
)";

// Every file of a tree 10,000 folders deep is hashed, in the order of
// `find -type f | LC_ALL=C sort`, with the descriptors limited to far
// fewer than the depth: folders are opened one level at a time, not
// through their paths, and not one per level is kept open.
TEST(DigestTree, DeepTrees) {
  tree t;
  {
    std::ofstream(t.path("make.py")) << deep_tree_script;
  }
  int status = 0;
  std::string lines = t.shell("python3 make.py", &status);
  ASSERT_EQ(status, 0);
  std::map<std::string, std::string> digest_of;  // name -> its line
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
    digest_of[lines.substr(at + 66, end - at - 66)] = lines.substr(at, end - at + 1);
  ASSERT_EQ(digest_of.size(), 7u);
  std::string names = t.shell("find deep -type f -print0 | LC_ALL=C sort -z");
  std::string expected;
  for (size_t at = 0, end; (end = names.find('\0', at)) != std::string::npos; at = end + 1) {
    auto line = digest_of.find(names.substr(at, end - at));
    ASSERT_NE(line, digest_of.end()) << "find lists a file python did not make";
    expected += line->second;
  }
  ASSERT_GT(expected.size(), 20000u + 4096u);
  const std::string bin = std::string(KESTRIN_BIN_DIR) + "/kestrin-digest";
  for (const char *jobs : {"-j1", "-j4"}) {
    std::string out = t.shell("ulimit -n 64 && '" + bin + "' -r --plain -a sha256 " + jobs + " deep", &status);
    EXPECT_EQ(status, 0) << jobs;
    EXPECT_TRUE(out == expected) << jobs << ": " << out.size() << " bytes, " << expected.size() << " expected";
  }
}

}  // namespace
