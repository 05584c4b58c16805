// The process-wide table of data channels, so that a channel id alone reaches its connection
// from any thread (sends, labels, buffered amounts). Ids are unique within the process and never
// reused; a channel stays in the table until its connection is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dc::detail {

class Connection;

struct Channel {
  int32_t id = 0;
  std::string label;
  std::weak_ptr<Connection> connection;
  std::atomic<bool> open{false};
  std::atomic<int64_t> buffered{0};  // bytes accepted for sending and not yet handed to SCTP
};

// Adds a channel with a fresh id.
std::shared_ptr<Channel> add_channel(std::string label, std::weak_ptr<Connection> connection);
std::shared_ptr<Channel> find_channel(int32_t id);
void remove_channels(const std::vector<int32_t>& ids);
// How many channels the table holds, for checks that connections leave nothing behind.
size_t channel_count();

}  // namespace dc::detail
