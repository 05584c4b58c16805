/*
 * Keeps channels in a hash map under one mutex and hands them out as shared pointers, so a channel
 * someone still holds outlives its removal from the map.
 */
#include "channels.h"

#include <mutex>
#include <unordered_map>

namespace dc::detail {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<int32_t, std::shared_ptr<Channel>> channels;
  int32_t next_id = 1;
};

Table& table() {
  static Table* table = new Table();  // used by the dc thread until the process ends
  return *table;
}

}  // namespace

std::shared_ptr<Channel> add_channel(std::string label, std::weak_ptr<Connection> connection) {
  auto channel = std::make_shared<Channel>();
  channel->label = std::move(label);
  channel->connection = std::move(connection);
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Ids run 1, 2, 3 and on. One lock covers both the increment and the insert, so two threads
  // cannot draw the same id.
  channel->id = t.next_id++;
  t.channels[channel->id] = channel;
  return channel;
}

std::shared_ptr<Channel> find_channel(int32_t id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.channels.find(id);
  return it == t.channels.end() ? nullptr : it->second;
}

void remove_channels(const std::vector<int32_t>& ids) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // An id that is not in the map is skipped without error.
  for (int32_t id : ids) t.channels.erase(id);
}

size_t channel_count() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.channels.size();
}

}  // namespace dc::detail
