#include "tree-walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The kind of a folder entry: a regular file or a folder to keep, or
// anything else (links, FIFOs, devices, sockets) to pass over.
enum entry_kind { ENTRY_FILE, ENTRY_FOLDER, ENTRY_OTHER };

entry_kind kind_of(DIR *d, const dirent *e) {
  switch (e->d_type) {
    case DT_REG: return ENTRY_FILE;
    case DT_DIR: return ENTRY_FOLDER;
    case DT_UNKNOWN: break;
    default: return ENTRY_OTHER;
  }
  // Some file systems do not say; ask without following a link.
  struct stat st;
  if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ENTRY_OTHER;
  return S_ISREG(st.st_mode) ? ENTRY_FILE : S_ISDIR(st.st_mode) ? ENTRY_FOLDER : ENTRY_OTHER;
}

// Reads the entries of the open folder `fd` (which it closes) into *out,
// sorted by key.  False with errno set when reading fails.
bool read_entries(int fd, std::vector<tree_entry> *out) {
  DIR *d = fdopendir(fd);
  if (!d) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  out->clear();
  for (;;) {
    errno = 0;
    const dirent *e = readdir(d);
    if (!e) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    entry_kind kind = kind_of(d, e);
    if (kind == ENTRY_OTHER) continue;
    tree_entry entry;
    entry.key = e->d_name;
    entry.folder = kind == ENTRY_FOLDER;
    if (entry.folder) entry.key.push_back('/');
    out->push_back(std::move(entry));
  }
  int error = errno;
  closedir(d);
  if (error) {
    errno = error;
    return false;
  }
  std::sort(out->begin(), out->end(),
            [](const tree_entry &a, const tree_entry &b) { return a.key < b.key; });
  return true;
}

// Opens the folder whose prefix is w->path (or the operand) and pushes its
// frame.  TREE_FILE when it was pushed or is to be passed over.
tree_step enter(tree_walk *w, bool root, std::string *name, int *error) {
  int fd;
  if (root) {
    *name = w->root;
    fd = open(w->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    name->assign(w->path, 0, w->path.size() - 1);  // without the final "/"
    fd = open(name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Replaced by a link or a file since it was read: no longer a folder.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) return TREE_FILE;
  }
  if (fd < 0) {
    *error = errno;
    w->stack.clear();
    return TREE_OPEN_FAILED;
  }
  tree_frame frame;
  frame.prefix = w->path.size();
  if (!read_entries(fd, &frame.entries)) {
    *error = errno;
    w->stack.clear();
    return TREE_READ_FAILED;
  }
  w->stack.push_back(std::move(frame));
  return TREE_FILE;
}

}  // namespace

bool tree_is_folder(const char *operand, bool *skip) {
  *skip = false;
  struct stat st;
  if (lstat(operand, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  *skip = S_ISLNK(st.st_mode) && stat(operand, &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

void tree_walk_begin(tree_walk *w, const char *operand) {
  w->stack.clear();
  w->root = operand;
  w->path = operand;
  if (w->path.empty() || w->path.back() != '/') w->path.push_back('/');
  w->root_pending = true;
}

tree_step tree_walk_next(tree_walk *w, std::string *name, int *error) {
  if (w->root_pending) {
    w->root_pending = false;
    tree_step s = enter(w, true, name, error);
    if (s != TREE_FILE) return s;
  }
  while (!w->stack.empty()) {
    tree_frame &f = w->stack.back();
    if (f.next == f.entries.size()) {
      w->stack.pop_back();
      continue;
    }
    const tree_entry &e = f.entries[f.next++];
    w->path.resize(f.prefix);
    w->path += e.key;
    if (!e.folder) {
      *name = w->path;
      return TREE_FILE;
    }
    tree_step s = enter(w, false, name, error);
    if (s != TREE_FILE) return s;
  }
  return TREE_END;
}
