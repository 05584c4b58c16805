#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "util/fs.h"
#include "util/os_error.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChangeMask =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A close, after writing too, changes nothing: the writes were reported as they happened.
constexpr uint32_t kAccessMask = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE;

// The kind of one inotify event, or none for events about the watched folder itself, which the
// watch of its parent folder reports under the folder's own name.
std::optional<FileEventKind> kind_of(uint32_t mask) {
  if (mask & kAccessMask) return FileEventKind::kAccess;
  if (mask & IN_CREATE) return FileEventKind::kCreate;
  if (mask & (IN_MODIFY | IN_ATTRIB)) return FileEventKind::kModify;
  if (mask & IN_DELETE) return FileEventKind::kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) return FileEventKind::kRename;
  return std::nullopt;
}

// A real folder, not a link to one: recursion never follows links, so a link cannot make the
// walk loop or leave the tree.
bool is_plain_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

struct FileWatcher::Impl {
  struct Watch {
    fs::path path;
    bool recursive = false;
    dev_t device = 0;
    ino_t inode = 0;
  };

  std::shared_ptr<FileWatchQueue> queue;
  uint32_t mask = kChangeMask;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  // Guards `watches`. Held while a watch is added and recorded, so the delivery thread never
  // sees an event for a watch it does not know yet.
  std::mutex mutex;
  std::unordered_map<int, Watch> watches;

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void report(FileEventKind kind, std::vector<fs::path> paths) {
    queue->push(FileWatchItem{std::in_place_index<0>, FileEvent{kind, std::move(paths)}});
  }
  void report_error(std::string text) { queue->push(FileWatchItem{std::in_place_index<1>, std::move(text)}); }

  // Adds a watch on `folder` and, when recursive, on every plain sub-folder below it; then the
  // entries found below `folder` are appended to `found` when it is given. Caller holds `mutex`.
  util::Status add_tree(const fs::path& folder, bool recursive, std::vector<fs::path>* found) {
    int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask | IN_ONLYDIR);
    if (wd < 0) return util::Error{util::last_os_error_text()};
    struct stat info {};
    ::stat(folder.c_str(), &info);
    // Adding a watch twice for one folder gives the same descriptor: the newer path wins.
    watches[wd] = Watch{folder, recursive, info.st_dev, info.st_ino};
    if (!recursive) return {};

    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      if (found != nullptr) found->push_back(entry);
      if (is_plain_folder(entry)) {
        util::Status sub = add_tree(entry, true, found);
        if (!sub) report_error(entry.string() + ": " + sub.error());
      }
    }
    return {};
  }

  // Forgets the watches of `folder` and of everything below it. Caller holds `mutex`.
  void remove_tree(const fs::path& folder) {
    for (auto it = watches.begin(); it != watches.end();) {
      if (util::lexically_within(it->second.path, folder)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      report_error("the kernel's event queue overflowed: some file events were lost");
      return;
    }
    std::vector<fs::path> found;
    fs::path path;
    std::optional<FileEventKind> kind;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = watches.find(event.wd);
      if (it == watches.end()) return;  // a watch removed while its events were under way
      if (event.mask & IN_IGNORED) {
        watches.erase(it);
        return;
      }
      const Watch watch = it->second;
      if (event.mask & IN_MOVE_SELF) {
        // Moved within a watched tree, the folder was already re-watched under its new path;
        // moved anywhere else, its old path names something else now.
        struct stat info {};
        if (::stat(watch.path.c_str(), &info) != 0 || info.st_dev != watch.device || info.st_ino != watch.inode) {
          remove_tree(watch.path);
        }
        return;
      }
      kind = kind_of(event.mask);
      if (!kind) return;
      path = event.len > 0 ? watch.path / event.name : watch.path;

      const bool folder = (event.mask & IN_ISDIR) != 0 && event.len > 0;
      if (folder && watch.recursive && (event.mask & IN_MOVED_FROM)) remove_tree(path);
      if (folder && watch.recursive && (event.mask & (IN_CREATE | IN_MOVED_TO)) && is_plain_folder(path)) {
        util::Status added = add_tree(path, true, &found);
        if (!added && ::access(path.c_str(), F_OK) == 0) report_error(path.string() + ": " + added.error());
      }
    }
    report(*kind, {path});
    if (!found.empty()) report(FileEventKind::kCreate, std::move(found));
  }

  // Delivery thread: reads inotify until woken through `wake_fd` or a read fails.
  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        report_error(util::last_os_error_text());
        break;
      }
      if (fds[1].revents != 0) break;
      ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        report_error(util::last_os_error_text());
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    queue->close();
  }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

util::Result<std::unique_ptr<FileWatcher>> FileWatcher::create(std::shared_ptr<FileWatchQueue> queue,
                                                               FileWatchOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->queue = std::move(queue);
  if (options.report_accesses) impl->mask |= kAccessMask;
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return util::Error{util::last_os_error_text()};
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) return util::Error{util::last_os_error_text()};
  try {
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return util::Error{e.what()};
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::~FileWatcher() {
  const uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  impl_->thread.join();
}

util::Status FileWatcher::watch(const std::filesystem::path& folder, Recursion recursion) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return util::Error{util::fs_error_text(ec)};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->add_tree(absolute, recursion == Recursion::kRecursive, nullptr);
}

}  // namespace platform
