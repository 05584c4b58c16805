// FileWatcher: file-level change events of chosen folders, through inotify.
//
// A watch covers a folder's direct entries, or with Recursion::kRecursive its whole tree: every
// sub-folder, including those created later, gets a watch of its own, and what was created
// inside a new sub-folder before its watch took is reported as created. Events go, from a
// thread of the watcher's own, into the queue given at creation; an error (such as the kernel's
// event queue overflowing, which loses events) arrives there as an error item. The queue is
// closed when the watcher is destroyed or its thread ends on a failure.
//
//   auto queue = std::make_shared<platform::FileWatchQueue>();
//   util::Result<std::unique_ptr<platform::FileWatcher>> watcher = platform::FileWatcher::create(queue);
//   (*watcher)->watch(folder, platform::Recursion::kRecursive);
//   auto next = queue->pop_for(150ms);
//
// Paths are absolute: a watched folder's path joined with the entry's name (links are not
// resolved). A folder moved within a watched tree keeps being watched under its new path; one
// moved out of it is no longer watched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/closable_queue.h"
#include "util/result.h"

namespace platform {

enum class FileEventKind {
  kAccess,  // opened, read, or closed (after writing too): nothing changed by it
  kCreate,  // an entry appeared (created, or found in a new sub-folder)
  kModify,  // content or metadata written (a `touch` of an existing file counts)
  kRemove,  // an entry was deleted
  kRename,  // an entry was moved away from or into this path
};

struct FileEvent {
  FileEventKind kind = FileEventKind::kModify;
  std::vector<std::filesystem::path> paths;  // absolute
};

// What the watcher delivers: an event, or an error text.
using FileWatchItem = std::variant<FileEvent, std::string>;
using FileWatchQueue = util::ClosableQueue<FileWatchItem>;

enum class Recursion { kDirectOnly, kRecursive };

struct FileWatchOptions {
  // Accesses are frequent (every listing of a watched tree opens its files) and change nothing;
  // a watcher that has no use for them can leave them out at the source.
  bool report_accesses = true;
};

class FileWatcher {
 public:
  // Starts the watcher and its delivery thread; fails with the system's text.
  static util::Result<std::unique_ptr<FileWatcher>> create(std::shared_ptr<FileWatchQueue> queue,
                                                           FileWatchOptions options = {});
  // Stops the delivery thread and closes the queue.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `folder` (which must exist); fails with the system's text. Safe from any thread.
  util::Status watch(const std::filesystem::path& folder, Recursion recursion);

  struct Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
