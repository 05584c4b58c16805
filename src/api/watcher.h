// The file watcher behind the events socket: a thread that watches the program folder (its
// "buttons" and "order" trees, and its own direct entries), turns changed files into
// api::WatchEvents and sends them on the events channel, coalesced:
//  - the first change after at least 150 ms without a flush goes out at once;
//  - later ones are collected per scope, the last path seen winning, and flushed when 150 ms
//    pass without a file event, or with the first file event at least 150 ms after the last
//    flush; accesses (opens, reads, closes: a write is reported by the write itself, not again
//    when its file is closed) neither count as events nor cause a flush.
// Files whose path below the program folder starts with "." or ends with "~" or ".tmp"
// (temporary files of editors and writers) are not reported.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/event_channel.h"
#include "platform/file_watcher.h"
#include "util/result.h"

namespace api {

inline constexpr std::chrono::milliseconds kCoalesceWindow{150};

// Starts the watcher thread over store::knobulate_dir() and returns at once (the thread is not
// joined; it runs for the life of the process unless the platform watcher fails). Makes the
// "buttons" and "order" folders when missing. Fails only when the thread cannot be started.
util::Status spawn_watcher(std::shared_ptr<EventChannel> events);

// Where the watch loop gets its items and its time: the platform watcher's queue and the steady
// clock in the program, a script in tests.
class WatchFeed {
 public:
  virtual ~WatchFeed() = default;
  // The next item, waiting at most `limit`; kClosed once the platform watcher has gone.
  virtual util::Popped<platform::FileWatchItem> next(std::chrono::milliseconds limit) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The watcher thread's loop: coalesces the feed's events below `root` into `send` until the
// feed closes ("[watch] channel gone"; pending events are dropped). Errors are logged as
// "[watch] event error: {e}" and watching goes on.
void run_watch_loop(const std::filesystem::path& root, WatchFeed& feed, const std::function<void(WatchEvent)>& send);

// The text of `path` relative to `root` as events carry it ("/" separators, ill-formed UTF-8
// replaced), or none when the path is outside `root` or names a temporary or hidden file.
std::optional<std::string> event_path_text(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace api
