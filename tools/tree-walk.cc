#include "tree-walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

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

// Reads the entries of the open folder `fd` (which stays open) into *out,
// sorted by key.  False with errno set when reading fails.
bool read_entries(int fd, std::vector<tree_entry> *out) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR *d = copy < 0 ? nullptr : fdopendir(copy);
  if (!d) {
    int error = errno;
    if (copy >= 0) close(copy);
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
    tree_entry &entry = out->emplace_back();
    entry.key = e->d_name;
    entry.folder = kind == ENTRY_FOLDER;
    if (entry.folder) entry.key.push_back('/');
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

// The descriptor `fd` as a folder of the walk, with its device and inode
// in *frame; null (and fd closed) where it cannot be looked at.
bool adopt(tree_walk *w, int fd, tree_frame *frame) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  frame->dev = st.st_dev;
  frame->ino = st.st_ino;
  frame->folder = std::make_shared<tree_folder>(fd, &w->open);
  return true;
}

// Whether the open folder `fd` is the one `frame` was read from.
bool same_folder(int fd, const tree_frame &frame) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino;
}

// The name in its parent of the folder at stack[level] (level > 0).
std::string folder_name(const tree_walk &w, size_t level) {
  const tree_frame &parent = w.stack[level - 1];
  const std::string &key = parent.entries[parent.next - 1].key;
  return key.substr(0, key.size() - 1);
}

// Reopens the innermost folder, whose descriptor was closed on the way
// down, name by name from its nearest open ancestor, each folder checked to
// be the one read.  -1 where one has gone or is another folder by now.
int reopen_from_ancestor(const tree_walk &w) {
  size_t top = w.stack.size() - 1, level = top;
  while (!w.stack[level].folder) level--;  // the root's stays open
  int fd = w.stack[level].folder->fd;
  bool own = false;
  while (level < top) {
    level++;
    int next = openat(fd, folder_name(w, level).c_str(), FOLDER_FLAGS);
    if (own) close(fd);
    if (next < 0) return -1;
    fd = next;
    own = true;
    if (!same_folder(fd, w.stack[level])) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Leaves the innermost folder.  Its parent, if closed, is reopened:
// through ".." from the folder left when that is the same folder (the
// folder left was not moved away from it meanwhile), otherwise from an
// ancestor; a parent that cannot be found again is passed over, the rest
// of it.  A parent that is done is reopened too where ".." finds it, so
// that its own parent is found the same way.
void leave(tree_walk *w) {
  std::shared_ptr<tree_folder> child = std::move(w->stack.back().folder);
  w->stack.pop_back();
  if (w->stack.empty()) return;
  tree_frame &parent = w->stack.back();
  if (parent.folder) return;
  bool done = parent.next == parent.entries.size();
  if (done && !child) return;
  int fd = child ? openat(child->fd, "..", FOLDER_FLAGS) : -1;
  if (fd >= 0 && !same_folder(fd, parent)) {
    close(fd);
    fd = -1;
  }
  child.reset();
  if (fd < 0 && !done) fd = reopen_from_ancestor(*w);
  if (fd < 0 || !adopt(w, fd, &parent)) parent.next = parent.entries.size();
}

// Opens the folder whose prefix is w->path (the operand at the root, else
// the entry just taken of the innermost folder) and pushes its frame.
// TREE_FILE when it was pushed or is to be passed over.
tree_step enter(tree_walk *w, bool root, tree_item *item) {
  int fd;
  if (root) {
    item->name = w->root;
    fd = open(w->root.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  } else {
    item->name.assign(w->path, 0, w->path.size() - 1);  // without the final "/"
    tree_frame &parent = w->stack.back();
    fd = openat(parent.folder->fd, folder_name(*w, w->stack.size()).c_str(), FOLDER_FLAGS);
    // Replaced by a link or a file since it was read: no longer a folder.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) return TREE_FILE;
  }
  tree_frame frame;
  frame.prefix = w->path.size();
  if (fd < 0 || !adopt(w, fd, &frame)) {
    item->error = errno;
    w->stack.clear();
    return TREE_OPEN_FAILED;
  }
  if (!read_entries(frame.folder->fd, &frame.entries)) {
    item->error = errno;
    w->stack.clear();
    return TREE_READ_FAILED;
  }
  // Below the first levels only the innermost folder stays open.
  if (w->stack.size() >= TREE_KEEP) w->stack.back().folder.reset();
  w->stack.push_back(std::move(frame));
  return TREE_FILE;
}

}  // namespace

tree_folder::tree_folder(int fd, std::atomic<size_t> *open) : fd(fd), open(open) { open->fetch_add(1); }

tree_folder::~tree_folder() {
  close(fd);
  open->fetch_sub(1);
}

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

tree_step tree_walk_next(tree_walk *w, tree_item *item) {
  item->folder.reset();
  if (w->root_pending) {
    w->root_pending = false;
    tree_step s = enter(w, true, item);
    if (s != TREE_FILE) return s;
  }
  while (!w->stack.empty()) {
    tree_frame &f = w->stack.back();
    if (f.next == f.entries.size()) {
      leave(w);
      continue;
    }
    const tree_entry &e = f.entries[f.next++];
    w->path.resize(f.prefix);
    w->path += e.key;
    if (!e.folder) {
      item->name = w->path;
      item->folder = f.folder;
      item->leaf = f.prefix;
      return TREE_FILE;
    }
    tree_step s = enter(w, false, item);
    if (s != TREE_FILE) return s;
  }
  return TREE_END;
}
