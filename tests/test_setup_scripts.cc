// make install and make uninstall (scripts/install, scripts/uninstall) on
// a small CMake project of two files: where they go, which folders the
// uninstallation removes, and that it is quiet with nothing installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f) << path;
  fputs(text.c_str(), f);
  fclose(f);
}

// Runs `command` in the shell; its status, and what it wrote on both
// outputs in *out.
int shell(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The project's make targets for the fixture's build folder, outside any
// make that runs the tests.
std::string make(const std::string &target, const std::string &build, const std::string &prefix = "") {
  std::string cmd = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C '" KESTRIN_SOURCE_DIR "' " + target +
                    " BUILD='" + build + "'";
  return prefix.empty() ? cmd : cmd + " PREFIX='" + prefix + "'";
}

// Into a PREFIX with a space, next to a folder whose name is its first
// word: the files go below PREFIX; uninstalling removes them and the
// folders the installation created, and keeps PREFIX and the folder that
// was there before; once more it does nothing and says nothing.
TEST(SetupScripts, InstallAndUninstall) {
  if (std::system("cmake --version >/dev/null 2>&1 && make --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no cmake or make";
  char dir_template[] = "/tmp/kestrin-setup-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string dir = dir_template, project = dir + "/project", build = dir + "/build";
  const std::string prefix = dir + "/my prefix";
  ASSERT_EQ(mkdir(project.c_str(), 0755), 0);
  write_text(project + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.13)\nproject(fixture NONE)\n"
             "install(FILES tool DESTINATION bin)\ninstall(FILES tool.1 DESTINATION share/man/man1)\n");
  write_text(project + "/tool", "tool\n");
  write_text(project + "/tool.1", "page\n");
  ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((prefix + "/share").c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(shell("cmake -S '" + project + "' -B '" + build + "'", &out), 0) << out;

  EXPECT_EQ(shell(make("install", build, prefix), &out), 0) << out;
  EXPECT_TRUE(exists(prefix + "/bin/tool")) << out;
  EXPECT_TRUE(exists(prefix + "/share/man/man1/tool.1"));
  EXPECT_FALSE(exists(dir + "/my")) << "installed below the first word of PREFIX";

  EXPECT_EQ(shell(make("uninstall", build), &out), 0) << out;
  EXPECT_FALSE(exists(prefix + "/bin"));
  EXPECT_FALSE(exists(prefix + "/share/man"));
  EXPECT_TRUE(exists(prefix + "/share"));
  EXPECT_TRUE(exists(prefix));
  EXPECT_EQ(shell(make("uninstall", build), &out), 0);
  EXPECT_EQ(out, "");
  std::string ignored;
  shell("rm -rf '" + dir + "'", &ignored);
}

}  // namespace
