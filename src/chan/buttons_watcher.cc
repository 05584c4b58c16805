#include "chan/buttons_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "store/paths.h"
#include "util/dir_trail.h"
#include "util/text.h"

namespace chan {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kPollInterval{1};

// Appends every file under `folder`. `trail` holds the folders being walked, from the root down:
// a folder link that leads back to one of them would walk for ever.
void walk(const fs::path& folder, const fs::path& root, util::DirTrail& trail, ButtonsSnapshot& out) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return;
    const fs::path& path = entries->path();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;  // unreadable, or a link that leads nowhere
    if (S_ISDIR(info.st_mode)) {
      if (trail.enter(path.native()).kind != util::DirTrail::Step::kEntered) continue;
      walk(path, root, trail, out);
      trail.leave();
      continue;
    }
    out.push_back({util::lossy_utf8(path.lexically_relative(root).generic_string()),
                   std::max<int64_t>(0, static_cast<int64_t>(info.st_mtim.tv_sec))});
  }
}

}  // namespace

ButtonsSnapshot snapshot_buttons(const fs::path& root) {
  ButtonsSnapshot snapshot;
  util::DirTrail trail;
  if (trail.enter(root.native()).kind == util::DirTrail::Step::kEntered) walk(root, root, trail, snapshot);
  std::sort(snapshot.begin(), snapshot.end());
  return snapshot;
}

bool ButtonsWatcher::poll() {
  ButtonsSnapshot current = snapshot_buttons(root_);
  const bool changed = previous_ && *previous_ != current;
  previous_ = std::move(current);
  return changed;
}

void watch_buttons(CmdQueue& queue) {
  ButtonsWatcher watcher(store::buttons_dir());
  for (;;) {
    if (watcher.poll()) (void)queue.send_blocking(Cmd{Cmd::ButtonsChanged{}});
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace chan
