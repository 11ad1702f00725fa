// The walk of kestrin-digest -r: every regular file under a folder, in the
// byte order of the whole paths, as `find DIR -type f | LC_ALL=C sort`
// lists them.
//
// Each folder's entries are read whole and sorted before anything under it
// is opened; the walk keeps a stack of the folders on the current path, not
// the names of the whole tree, and is no recursion.  Every folder and file
// is opened relative to the descriptor of its parent folder with one name,
// never through a path, so that trees of any depth are walked (paths may
// pass PATH_MAX) and no symbolic link is followed on the way: a folder or
// file that became a link is passed over.
//
// Descriptors stay bounded whatever the depth: the folders of the first
// TREE_KEEP levels stay open, deeper ones are closed when the walk goes
// down from them and reopened through ".." from the folder below on the
// way back up, checked to be the same folder (device and inode); where it
// is not, the folder is reopened name by name from the nearest open
// ancestor, and passed over, the rest of it, where that fails too.
#ifndef TOOLS_TREE_WALK_H
#define TOOLS_TREE_WALK_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

constexpr size_t TREE_KEEP = 32;

// An entry of a folder, by the key that puts it in place: its name, and
// for a folder the name and a "/", since every path under the folder
// continues so ("a-c" comes before "a/b": '-' is below '/').
struct tree_entry {
  std::string key;
  bool folder = false;
};

// An open folder: its descriptor is closed when the last holder (the walk,
// or a job that has yet to open a file in it) lets it go.  `open` counts
// the walk's folders open at this moment.
struct tree_folder {
  int fd = -1;
  std::atomic<size_t> *open = nullptr;
  tree_folder(int fd, std::atomic<size_t> *open);
  ~tree_folder();
  tree_folder(const tree_folder &) = delete;
  tree_folder &operator=(const tree_folder &) = delete;
};

// A folder on the current path: its sorted entries, the next one to visit,
// the length of its path prefix (ending in "/") in tree_walk::path, what
// it is (device and inode) and its descriptor (null while closed).
struct tree_frame {
  std::vector<tree_entry> entries;
  size_t next = 0;
  size_t prefix = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<tree_folder> folder;
};

struct tree_walk {
  std::vector<tree_frame> stack;
  std::string path;  // the prefix of the innermost folder
  bool root_pending = false;
  std::string root;  // the folder operand, as given
  std::atomic<size_t> open{0};  // folders open, also those jobs hold
};

enum tree_step {
  TREE_FILE,         // a regular file to hash
  TREE_END,          // the walk is over
  TREE_OPEN_FAILED,  // `name` is a folder that cannot be opened; `error` says why
  TREE_READ_FAILED,  // `name` is a folder whose entries cannot be read
};

// What a step found: the whole name; for a file, its folder and its name
// in that folder (from name[leaf] on).
struct tree_item {
  std::string name;
  std::shared_ptr<tree_folder> folder;
  size_t leaf = 0;
  int error = 0;
};

// The most folders the walk itself holds open at this step (the rest of
// tree_walk::open are held by jobs).
inline size_t tree_walk_own_most(const tree_walk &w) {
  return (w.stack.size() < TREE_KEEP ? w.stack.size() : TREE_KEEP) + 1;
}

// Whether `operand` is walked with -r: a folder, or a symbolic link written
// with a final "/" (which the system follows).  `*skip` is set for a
// symbolic link to a folder without the "/": it is neither walked nor
// hashed, as find does not descend it.
bool tree_is_folder(const char *operand, bool *skip);

// Starts a walk of the folder `operand`.  Names are the operand joined to
// the path below it with one "/" (none is added after an operand that ends
// in "/", as find prints them).
void tree_walk_begin(tree_walk *w, const char *operand);

// The next step of the walk.  After a failure the walk is over.
tree_step tree_walk_next(tree_walk *w, tree_item *item);

#endif
