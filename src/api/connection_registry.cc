/*
 * Each open connection has an entry in one list, and while idle or reading also a link in a
 * waiting list, so the longest waiter is that list's front. One mutex guards the lists and the
 * entries' state; the close action is touched only on the connection's executor. A connection
 * reports its progress through change_state, where false tells it to end, and destroying its
 * RegisteredConnection releases the entry.
 */
#include "api/connection_registry.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "platform/open_files.h"

namespace api {

struct ConnectionRegistry::Entry {
  Entry(asio::ip::address peer, asio::any_io_executor executor) : peer(peer), executor(std::move(executor)) {}

  const asio::ip::address peer;
  const asio::any_io_executor executor;
  // Under the registry's lock:
  State state = State::Busy;  // until admitted
  bool registered = true;     // false once released or closed by the registry
  bool close_asked = false;   // the connection is to end after its current reply
  std::list<std::shared_ptr<Entry>>::iterator in_open;
  std::list<Entry*>::iterator in_waiting;  // while Idle or Reading
  // Only on `executor`:
  std::function<void()> close;
};

size_t connection_cap(size_t open_files) {
  constexpr size_t kMinReserve = 64, kMinCap = 8, kMaxCap = 4096;
  const size_t reserve = std::max(open_files / 4, kMinReserve);
  // The comparison keeps the unsigned subtraction from wrapping. With 1,024 descriptors the
  // reserve is 256 and the cap 768; with 70 the reserve is 64, and the 6 left are raised to 8 by
  // the clamp.
  const size_t cap = open_files > reserve ? open_files - reserve : kMinCap;
  return std::clamp(cap, kMinCap, kMaxCap);
}

std::shared_ptr<ConnectionRegistry> ConnectionRegistry::make(size_t cap) {
  return std::shared_ptr<ConnectionRegistry>(new ConnectionRegistry(cap));
}

std::shared_ptr<ConnectionRegistry> ConnectionRegistry::process() {
  static const auto registry = make(connection_cap(platform::open_file_limit()));
  return registry;
}

std::optional<RegisteredConnection> ConnectionRegistry::admit(const asio::ip::address& peer,
                                                              asio::any_io_executor executor) {
  auto entry = std::make_shared<Entry>(peer, std::move(executor));
  std::lock_guard lock(mutex_);
  if (open_.size() >= cap_) {
    std::list<Entry*>& makes_room = idle_.empty() ? reading_ : idle_;
    if (makes_room.empty()) return std::nullopt;
    // Unlinks the entry at once, so the newcomer takes its place before the old socket has been
    // shut down.
    close_locked(*makes_room.front());
  }
  entry->in_open = open_.insert(open_.end(), entry);
  // The new entry is still Busy, a state with no waiting list, so its unset in_waiting is not
  // erased.
  set_state_locked(*entry, State::Idle);
  return RegisteredConnection(shared_from_this(), std::move(entry));
}

bool ConnectionRegistry::close_longest_idle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return false;
  close_locked(*idle_.front());
  return true;
}

void ConnectionRegistry::close_unless(const std::function<bool(const asio::ip::address&)>& keep) {
  std::lock_guard lock(mutex_);
  for (auto it = open_.begin(); it != open_.end();) {
    Entry& entry = **it++;  // closing unlinks the entry
    // Runs with the non-recursive mutex held, so keep must not call back into the registry.
    if (keep(entry.peer)) continue;
    if (entry.state == State::Busy) {
      // The entry stays linked and counted; the connection's next idle() returns false and it ends
      // itself.
      entry.close_asked = true;
    } else {
      close_locked(entry);
    }
  }
}

size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool ConnectionRegistry::change_state(Entry& entry, State state) {
  std::lock_guard lock(mutex_);
  if (!entry.registered || (state == State::Idle && entry.close_asked)) return false;
  set_state_locked(entry, state);
  return true;
}

bool ConnectionRegistry::is_closing(const Entry& entry) const {
  std::lock_guard lock(mutex_);
  return !entry.registered || entry.close_asked;
}

void ConnectionRegistry::release(Entry& entry) {
  std::lock_guard lock(mutex_);
  // An entry closed by the registry is already unlinked, and its list positions must not be erased
  // twice.
  if (entry.registered) unlink_locked(entry);
}

std::list<ConnectionRegistry::Entry*>* ConnectionRegistry::waiting_list(State state) {
  if (state == State::Idle) return &idle_;
  if (state == State::Reading) return &reading_;
  return nullptr;
}

void ConnectionRegistry::set_state_locked(Entry& entry, State state) {
  // The state must still be the old one here, because it tells which list in_waiting points into.
  // Setting the same waiting state again moves the entry to the tail.
  if (std::list<Entry*>* from = waiting_list(entry.state)) from->erase(entry.in_waiting);
  if (std::list<Entry*>* to = waiting_list(state)) entry.in_waiting = to->insert(to->end(), &entry);
  entry.state = state;
}

void ConnectionRegistry::close_locked(Entry& entry) {
  // Taken before unlinking, which erases the list's own reference; the capture below keeps the
  // entry alive until the action has run.
  std::shared_ptr<Entry> held = *entry.in_open;
  entry.close_asked = true;
  unlink_locked(entry);
  // Posting never runs the action inline, so it is not called under the lock. The action is empty
  // by then if the connection was destroyed first.
  asio::post(held->executor, [held] {
    if (held->close) held->close();
  });
}

void ConnectionRegistry::unlink_locked(Entry& entry) {
  if (std::list<Entry*>* waiting = waiting_list(entry.state)) waiting->erase(entry.in_waiting);
  entry.registered = false;
  open_.erase(entry.in_open);  // may drop the registry's reference: `entry` is held by its caller
}

RegisteredConnection::RegisteredConnection(RegisteredConnection&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_)) {}

RegisteredConnection::~RegisteredConnection() {
  if (!entry_) return;
  entry_->close = nullptr;
  registry_->release(*entry_);
}

void RegisteredConnection::on_close(std::function<void()> close) { entry_->close = std::move(close); }

bool RegisteredConnection::reading() { return registry_->change_state(*entry_, ConnectionRegistry::State::Reading); }

bool RegisteredConnection::busy() { return registry_->change_state(*entry_, ConnectionRegistry::State::Busy); }

bool RegisteredConnection::idle() { return registry_->change_state(*entry_, ConnectionRegistry::State::Idle); }

void RegisteredConnection::upgraded() { registry_->change_state(*entry_, ConnectionRegistry::State::Upgraded); }

bool RegisteredConnection::closing() const { return registry_->is_closing(*entry_); }

}  // namespace api
