// The walk of kestrin-digest -r: every regular file under a folder, in the
// byte order of the whole paths, as `find DIR -type f | LC_ALL=C sort`
// lists them.
//
// Each folder's entries are read whole, sorted and the folder closed again
// before anything under it is opened, so that one folder is open at a time
// however deep the tree is; the walk keeps a stack of the folders on the
// current path, not the names of the whole tree.  Symbolic links and files
// that are neither regular files nor folders are passed over, and nothing
// is followed through a symbolic link.
#ifndef TOOLS_TREE_WALK_H
#define TOOLS_TREE_WALK_H

#include <cstddef>
#include <string>
#include <vector>

// An entry of a folder, by the key that puts it in place: its name, and
// for a folder the name and a "/", since every path under the folder
// continues so ("a-c" comes before "a/b": '-' is below '/').
struct tree_entry {
  std::string key;
  bool folder = false;
};

// A folder on the current path: its sorted entries, the next one to visit,
// and the length of its path prefix (ending in "/") in tree_walk::path.
struct tree_frame {
  std::vector<tree_entry> entries;
  size_t next = 0;
  size_t prefix = 0;
};

struct tree_walk {
  std::vector<tree_frame> stack;
  std::string path;  // the prefix of the innermost folder
  bool root_pending = false;
  std::string root;  // the folder operand, as given
};

enum tree_step {
  TREE_FILE,         // *name is a regular file to hash
  TREE_END,          // the walk is over
  TREE_OPEN_FAILED,  // *name is a folder that cannot be opened; *error says why
  TREE_READ_FAILED,  // *name is a folder whose entries cannot be read
};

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
tree_step tree_walk_next(tree_walk *w, std::string *name, int *error);

#endif
