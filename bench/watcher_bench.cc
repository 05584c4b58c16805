// The file watcher behind the events socket, under a temporary HOME that is removed afterwards:
//  - what watching costs a library listing: store::load_all of 1,000 bundles with no watcher,
//    with a watcher that leaves accesses out (as the program runs it) and with one that reports
//    them (every listing then opens every watched file under the watcher's eyes);
//  - the latency from a write of a button.yml to its event on the events channel, for the first
//    change after a quiet spell (which goes out at once, without coalescing).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/watcher.h"
#include "fixtures.h"
#include "platform/file_watcher.h"
#include "store/library.h"
#include "store/paths.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// 1,000 bundles, 20 to a folder, each with a history file.
void generate(const fs::path& buttons) {
  for (int n = 0; n < 1000; ++n) {
    const fs::path bundle = buttons / ("group-" + std::to_string(n / 20)) / ("button-" + std::to_string(n));
    write(bundle / "button.yml",
          bench::typical_button_yml("button-" + std::to_string(n), "Button " + std::to_string(n)));
    write(bundle / "history" / "2024-05.jsonl", "{}\n");
  }
}

void measure_listing(const std::string& label, size_t& sink) {
  bench::measure("store::load_all, 1000 bundles, " + label, 40, [&] { sink += store::load_all().buttons.size(); });
}

// A platform watcher over the library whose queue a thread drains, as the watcher thread would.
void measure_listing_watched(bool report_accesses, const std::string& label, size_t& sink) {
  auto queue = std::make_shared<platform::FileWatchQueue>();
  auto watcher = platform::FileWatcher::create(queue, {.report_accesses = report_accesses});
  if (!watcher || !(*watcher)->watch(store::knobulate_dir(), platform::Recursion::kRecursive)) {
    std::fprintf(stderr, "cannot watch the library\n");
    std::exit(1);
  }
  std::atomic<size_t> drained = 0;
  std::thread drain([&] {
    while (queue->pop_for(1s).status != util::PopStatus::kClosed) ++drained;
  });
  measure_listing(label, sink);
  watcher->reset();
  drain.join();
  std::printf("  (%zu file events delivered meanwhile)\n", drained.load());
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "knb-watcher-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  generate(store::buttons_dir());
  size_t sink = 0;

  measure_listing("no watcher", sink);
  measure_listing_watched(false, "watched, accesses left out", sink);
  measure_listing_watched(true, "watched, accesses reported", sink);

  auto events = std::make_shared<api::EventChannel>();
  api::EventReceiver receiver = events->subscribe();
  if (!api::spawn_watcher(events)) return 1;
  std::this_thread::sleep_for(500ms);  // let it set up its watches
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  const fs::path target = store::buttons_dir() / "group-0" / "button-0" / "button.yml";
  const std::string content = bench::typical_button_yml("button-0", "Changed");
  std::vector<double> samples;
  for (int run = 0; run < 40; ++run) {
    std::this_thread::sleep_for(200ms);  // a quiet spell: the next change is flushed at once
    std::future<api::Received> next = boost::asio::co_spawn(io, receiver.receive(), boost::asio::use_future);
    const auto start = std::chrono::steady_clock::now();
    write(target, content);
    next.wait();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    while (receiver.try_receive()) {
    }
  }
  bench::report("write of a button.yml -> its event on the channel", std::move(samples));
  work.reset();
  io.stop();
  runner.join();

  std::error_code ec;
  fs::remove_all(home, ec);
  return sink == 0;
}
