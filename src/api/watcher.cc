/*
 * Turns raw file notifications into coalesced events on a detached thread. The platform watcher
 * fills a queue, QueueFeed hands its items and the time to run_watch_loop, and the loop filters
 * the paths, keeps one per scope and flushes them through a callback into the event channel. The
 * loop knows neither the queue nor the channel, so both can be replaced.
 */
#include "api/watcher.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace api {
namespace {

namespace fs = std::filesystem;

class QueueFeed final : public WatchFeed {
 public:
  explicit QueueFeed(std::shared_ptr<platform::FileWatchQueue> queue) : queue_(std::move(queue)) {}
  util::Popped<platform::FileWatchItem> next(std::chrono::milliseconds limit) override {
    return queue_->pop_for(limit);
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

 private:
  std::shared_ptr<platform::FileWatchQueue> queue_;
};

void watch_program_folder(const fs::path& root, const std::shared_ptr<EventChannel>& events) {
  auto queue = std::make_shared<platform::FileWatchQueue>();
  // Every listing of the library opens every bundle file; those accesses would only be skipped
  // below, so they are not asked for at all.
  auto watcher = platform::FileWatcher::create(queue, {.report_accesses = false});
  if (!watcher) {
    util::log_err("[watch] disabled: " + watcher.error());
    return;
  }
  // The folders must exist before they can be watched. A creation error is ignored because the
  // watch call reports its own failure, and one failed folder does not stop the other from being
  // watched.
  for (const char* name : {"buttons", "order"}) {
    std::error_code ignored;
    fs::create_directories(root / name, ignored);
    util::Status watched = (*watcher)->watch(root / name, platform::Recursion::kRecursive);
    if (!watched) util::log_err("[watch] " + std::string(name) + ": " + watched.error());
  }
  // Direct entries are enough for bind_scope and device_name; the two trees above have their own
  // recursive watches.
  util::Status watched = (*watcher)->watch(root, platform::Recursion::kDirectOnly);
  if (!watched) util::log_err("[watch] root: " + watched.error());

  QueueFeed feed(queue);
  run_watch_loop(root, feed, [&](WatchEvent event) { events->send(std::move(event)); });
}

}  // namespace

std::optional<std::string> event_path_text(const fs::path& root, const fs::path& path) {
  if (!util::lexically_within(path, root)) return std::nullopt;
  std::string text = util::lossy_utf8(path.lexically_relative(root).generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  // The root's own path becomes "." here, so the dot test drops it as well.
  if (text.empty() || text.front() == '.' || text.back() == '~' || text.ends_with(".tmp")) return std::nullopt;
  return text;
}

void run_watch_loop(const fs::path& root, WatchFeed& feed, const std::function<void(WatchEvent)>& send) {
  // The keys view static scope names, so they remain valid after the event they came from is
  // destroyed.
  std::map<std::string_view, std::string> pending;  // scope -> the last path seen for it
  auto last_flush = feed.now();
  auto flush = [&] {
    // Events leave in the byte order of their scopes, not in the order of the changes: "buttons"
    // goes before "order" even if it changed later.
    for (auto& [scope, path] : pending) send(WatchEvent{scope, std::move(path), false});
    pending.clear();
    last_flush = feed.now();
  };

  for (;;) {
    util::Popped<platform::FileWatchItem> next = feed.next(kCoalesceWindow);
    if (next.status == util::PopStatus::kClosed) {
      util::log_err("[watch] channel gone");
      return;
    }
    // A quiet window ends a burst: whatever is pending goes out now, and an idle loop sends
    // nothing.
    if (next.status == util::PopStatus::kTimeout) {
      if (!pending.empty()) flush();
      continue;
    }
    if (const std::string* error = std::get_if<std::string>(&*next.item)) {
      util::log_err("[watch] event error: " + *error);
      continue;
    }
    const auto& event = std::get<platform::FileEvent>(*next.item);
    if (event.kind == platform::FileEventKind::kAccess) continue;
    for (const fs::path& path : event.paths) {
      std::optional<std::string> text = event_path_text(root, path);
      if (!text) continue;
      if (std::optional<WatchEvent> change = WatchEvent::for_path(*text)) pending[change->scope] = change->path;
    }
    // With a flush at 0 ms, changes at 60 and 120 ms wait. Another at 155 ms sends everything at
    // once, as 155 is at least 150; without it, the timeout at about 270 ms does.
    if (!pending.empty() && feed.now() - last_flush >= kCoalesceWindow) flush();
  }
}

util::Status spawn_watcher(std::shared_ptr<EventChannel> events) {
  try {
    // The lambda owns a reference to the channel, so the detached thread can use it after the
    // caller has let go. The thread constructor throws when no thread can be started, which
    // becomes the returned error.
    std::thread([events = std::move(events)] {
      std::error_code ignored;
      // event_path_text compares paths as text, so the root is made absolute and normalized before
      // anything is watched below it.
      watch_program_folder(fs::absolute(store::knobulate_dir(), ignored).lexically_normal(), events);
    }).detach();
  } catch (const std::system_error& e) {
    return util::Error{std::string("failed to spawn thread: ") + e.what()};
  }
  return {};
}

}  // namespace api
