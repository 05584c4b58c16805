// api::ConnectionRegistry: the open HTTP connections of this process's servers, kept so that
// their number stays below the limit on open descriptors, whoever opens them, and so that a
// narrowed access range can close the connections it now excludes.
//
// A connection is admitted when it is accepted and stays registered until it ends. It is idle
// while it waits for the first byte of a request (a new connection, or one kept alive between
// requests), reading once that byte has come and until its head is whole, busy while the request
// is answered, and upgraded once it is a WebSocket. At the cap, admitting a connection closes the
// one that has been idle the longest, or with none idle the one that has been reading its head
// the longest (a client sending a byte now and then holds nothing up); when every connection is
// busy or upgraded the newcomer is turned away. A busy connection is never cut by the registry:
// asked to close, it ends once its reply is written.
//
//   auto registry = api::ConnectionRegistry::make(api::connection_cap(platform::open_file_limit()));
//   std::optional<api::RegisteredConnection> connection = registry->admit(peer, socket.get_executor());
//   if (!connection) return;                       // full of busy connections: close the socket
//   connection->on_close([&] { stream.socket().shutdown(tcp::socket::shutdown_both, ignored); });
//   if (!connection->reading()) return;            // the first byte came; false: closed meanwhile
//   ... read the head ...
//   if (!connection->busy()) return;               // the head is whole
//   ... answer ...
//   if (!connection->idle()) return;               // false: asked to close
//
// Closing runs the connection's close action on the connection's own executor, so the action
// may touch its socket. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

namespace api {

namespace asio = boost::asio;

class RegisteredConnection;

// The most connections to keep open under a soft limit of `open_files` descriptors: a quarter
// of them (at least 64) is left for files, runs and the phone channel, and never more than
// 4,096 connections.
size_t connection_cap(size_t open_files);

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
 public:
  static std::shared_ptr<ConnectionRegistry> make(size_t cap);

  // The registry that every server of the program shares, sized by the open-file limit in force
  // when it is first asked for.
  static std::shared_ptr<ConnectionRegistry> process();

  // Registers a new connection from `peer` whose operations run on `executor`, as idle. None
  // when the cap is reached and no connection is idle.
  std::optional<RegisteredConnection> admit(const asio::ip::address& peer, asio::any_io_executor executor);

  // Closes the connection idle the longest; false when none is idle.
  bool close_longest_idle();

  // Closes every connection whose peer `keep` turns down: busy ones once their reply is written,
  // the others at once.
  void close_unless(const std::function<bool(const asio::ip::address&)>& keep);

  size_t size() const;
  size_t cap() const { return cap_; }

  struct Entry;

 private:
  friend class RegisteredConnection;
  explicit ConnectionRegistry(size_t cap) : cap_(cap) {}

  enum class State { Idle, Reading, Busy, Upgraded };

  // These take the lock. A change of state fails (false) once the registry has closed the
  // connection, and a return to idle also once it was asked to close.
  bool change_state(Entry& entry, State state);
  bool is_closing(const Entry& entry) const;
  void release(Entry& entry);

  // These need it held.
  std::list<Entry*>* waiting_list(State state);
  void set_state_locked(Entry& entry, State state);
  void close_locked(Entry& entry);
  void unlink_locked(Entry& entry);

  const size_t cap_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> open_;  // in the order of admission
  std::list<Entry*> idle_;                  // idle the longest first
  std::list<Entry*> reading_;               // reading a head the longest first
};

// A connection's place in the registry, held by the connection for as long as it is open and
// used on its own executor. Moving it keeps the place; destroying it gives the place up.
class RegisteredConnection {
 public:
  RegisteredConnection(RegisteredConnection&&) noexcept;
  RegisteredConnection& operator=(RegisteredConnection&&) = delete;
  ~RegisteredConnection();

  // What closing the connection does (shutting its socket down, so that its pending operations
  // end). Replaced when the connection changes its stream (an upgrade).
  void on_close(std::function<void()> close);

  // The first byte of a request has come; false when the registry has closed the connection.
  bool reading();
  // The request's head is whole and its answer begins; false when the registry has closed the
  // connection.
  bool busy();
  // The reply is written and the connection waits for the next request; false when it was asked
  // to close (it ends then).
  bool idle();
  // The connection is a WebSocket now.
  void upgraded();
  // True once the connection was asked to close.
  bool closing() const;

 private:
  friend class ConnectionRegistry;
  RegisteredConnection(std::shared_ptr<ConnectionRegistry> registry, std::shared_ptr<ConnectionRegistry::Entry> entry)
      : registry_(std::move(registry)), entry_(std::move(entry)) {}

  std::shared_ptr<ConnectionRegistry> registry_;
  std::shared_ptr<ConnectionRegistry::Entry> entry_;
};

}  // namespace api
