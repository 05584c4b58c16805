// The desktop's side of the browser test: one dc::Peer driven by JSON lines on stdin, reporting
// its events as JSON lines on stdout. The driver (driver.mjs) relays between it and the page.
//
// Commands: {"op":"offer","sdp":...} {"op":"cand","cand":...}
//           {"op":"send","label":...,"size":N,"count":C,"seed":S} {"op":"close","label":...}
// Reports:  {"ev":"answer","sdp":...} {"ev":"cand","cand":...,"mid":...} {"ev":"state","state":N}
//           {"ev":"open","label":...} {"ev":"msg","label":...,"size":N,"ok":bool}
//           {"ev":"closed","label":...} {"ev":"error","error":...}
// Messages carry pattern(size, seed), whose first byte is the seed, so each end checks them.
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "lib/peer.h"
#include "testpeer/test_peer.h"
#include "util/json.h"

namespace {

// The sum wraps modulo 256. Since 256 * 7 is a multiple of 256, the `i >> 8` term is what keeps
// one block of 256 bytes from looking like the next. With seed 5 and i = 300: 5 + 2100 + 1 = 2106,
// which is stored as 58.
uint8_t pattern_byte(size_t i, uint8_t seed) { return static_cast<uint8_t>(seed + i * 7 + (i >> 8)); }

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i, seed);
  return bytes;
}

// Takes the seed from the first byte, so the receiver needs no other knowledge of what was sent.
// An empty message has no seed and counts as a mismatch.
bool is_pattern(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != pattern_byte(i, bytes[0])) return false;
  }
  return true;
}

// Flushes after each line because stdout into a pipe is block buffered, and the driver would
// otherwise wait for a report that is still in this process.
void report(const util::Json& line) {
  std::string text = util::to_compact(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Shared by the stdin thread and the main loop; `mutex` guards both fields.
struct Commands {
  std::mutex mutex;
  std::deque<std::string> lines;
  bool ended = false;
};

}  // namespace

int main() {
  auto peer = dc::Peer::create({.bind_address = "127.0.0.1"});
  if (!peer) {
    report({{"ev", "error"}, {"error", peer.error()}});
    return 1;
  }
  dc::EventReceiver events = (*peer)->events();
  // Handed to the event waiter and also notified by the stdin thread, so the main loop has a
  // single place to sleep.
  auto wakeup = std::make_shared<dc::testing::Wakeup>();
  dc::testing::EventWaiter waiter(events, wakeup);

  Commands commands;
  // Reading stdin blocks, so it has a thread of its own while the main loop keeps handling events.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lock(commands.mutex);
      commands.lines.push_back(line);
      wakeup->notify();
    }
    std::lock_guard lock(commands.mutex);
    commands.ended = true;
    wakeup->notify();
  });
  reader.detach();

  std::map<std::string, int32_t> channels;
  while (true) {
    // Read before the queues are emptied: a notify that comes in during the work below moves the
    // count past `seen`, and the wait at the end returns at once.
    uint64_t seen = wakeup->count();
    std::deque<std::string> lines;
    bool ended = false;
    {
      std::lock_guard lock(commands.mutex);
      // Takes the whole batch, so the lock is not held while commands run.
      lines.swap(commands.lines);
      ended = commands.ended;
    }
    for (const std::string& line : lines) {
      auto command = util::parse_json(line);
      if (!command || !command->is_object()) continue;
      std::string op = command->value("op", "");
      util::Status status;
      if (op == "offer") {
        status = (*peer)->set_remote_description(command->value("sdp", ""), "offer");
      } else if (op == "cand") {
        status = (*peer)->add_remote_candidate(command->value("cand", ""));
      } else if (op == "send") {
        int32_t channel = channels[command->value("label", "")];
        int count = command->value("count", 1);
        for (int i = 0; i < count; ++i) {
          // Message i carries seed + i, wrapped to a byte: seed 250 with count 10 gives 250 to
          // 255, then 0 to 3.
          auto bytes = pattern(command->value("size", 0), static_cast<uint8_t>(command->value("seed", 0) + i));
          if (int32_t code = dc::send_message(channel, bytes); code < 0) {
            status = util::Error{"send failed (" + std::to_string(code) + ")"};
          }
        }
      } else if (op == "close") {
        dc::close_channel(channels[command->value("label", "")]);
      }
      if (!status) report({{"ev", "error"}, {"error", status.error()}});
    }
    while (auto event = waiter.poll()) {
      if (auto* answer = std::get_if<dc::event::LocalDescription>(&*event)) {
        report({{"ev", "answer"}, {"sdp", answer->sdp}, {"type", answer->type}});
      } else if (auto* cand = std::get_if<dc::event::LocalCandidate>(&*event)) {
        report({{"ev", "cand"}, {"cand", cand->cand}, {"mid", cand->mid}});
      } else if (auto* state = std::get_if<dc::event::StateChange>(&*event)) {
        report({{"ev", "state"}, {"state", state->state}});
      } else if (auto* open = std::get_if<dc::event::Open>(&*event)) {
        std::string label = dc::Peer::dc_label(open->channel);
        // Later "send" and "close" commands find the channel by this label.
        channels[label] = open->channel;
        report({{"ev", "open"}, {"label", label}});
      } else if (auto* message = std::get_if<dc::event::Message>(&*event)) {
        report({{"ev", "msg"},
                {"label", dc::Peer::dc_label(message->channel)},
                {"size", message->bytes.size()},
                {"ok", is_pattern(message->bytes)}});
      } else if (auto* closed = std::get_if<dc::event::Closed>(&*event)) {
        report({{"ev", "closed"}, {"label", dc::Peer::dc_label(closed->channel)}});
      }
    }
    // Tested last, so commands read before the end of input still run and events already queued
    // are reported.
    if (ended) break;
    wakeup->wait_past(seen, std::chrono::milliseconds(200));
  }
  (*peer)->close();
  return 0;
}
