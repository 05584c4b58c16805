// DirTrail: the folders a recursive walk is inside, from where it started down to where it is,
// each known by device and inode. A walk that follows symbolic links asks it before going into a
// folder: a folder that is already on the trail is reached again through a link that leads back
// up (a loop), and going in would repeat the walk without end.
//
//   util::DirTrail trail;
//   trail.enter(root);
//   ... for a sub-folder:
//   if (trail.enter(sub).kind == util::DirTrail::Step::kEntered) { walk(sub); trail.leave(); }
//
// Folders reached twice through links that do not lead back up (two links to one folder) are
// not loops, and are entered each time.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace util {

class DirTrail {
 public:
  struct Step {
    enum Kind {
      kEntered,     // the folder is now the innermost one of the trail
      kLoop,        // the folder is already on the trail: `loops_to` is the path it was entered by
      kUnreadable,  // no folder could be examined at the path (links followed)
    } kind;
    std::string_view loops_to{};
  };

  // Goes into the folder that `path` leads to, links followed, unless it is already on the
  // trail or cannot be examined; only kEntered changes the trail.
  Step enter(const std::string& path);
  // Leaves the innermost folder.
  void leave() { trail_.pop_back(); }

 private:
  struct Folder {
    dev_t dev;
    ino_t ino;
    std::string path;
  };
  std::vector<Folder> trail_;
};

}  // namespace util
