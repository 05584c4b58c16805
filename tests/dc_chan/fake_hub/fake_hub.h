// A relay hub for tests: the hub's REST endpoints and its signalling WebSocket over plain HTTP on
// 127.0.0.1, on a thread of its own. Desks register and pair phones as with the real hub; phones
// connect their signalling socket with "?role=phone&dev_id=<id>", and the hub relays frames
// between a desk and its phones ("to" on the way in becomes "from" on the way out). The test side
// plays the phone's part of pairing and looks at everything the hub received.
//
// Every public method is safe to call from the test's thread; each runs on the hub's thread and
// waits for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace dc::chan::testing {

class FakeHub {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // the identity headers only
    std::string body;
  };

  // Listens on 127.0.0.1:`port` (0: a free port) under the path prefix "/hub".
  explicit FakeHub(uint16_t port = 0);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>/hub"
  uint16_t port() const;

  // The phone's side of pairing: a request with a key the hub issued reaches the key's desk as a
  // "pair_request" frame. Returns the pair id, or none for an unknown key.
  std::optional<std::string> request_pairing(const std::string& key, const std::string& device_name);
  // The device id the desk's approval of a pair request created, once it approved.
  std::optional<std::string> approved_device(const std::string& pair_id);
  // A phone paired with a desk directly; returns its device id.
  std::string add_device(const std::string& desk_id, const std::string& name);
  std::vector<std::string> devices_of(const std::string& desk_id);

  // A frame for every signalling socket a desk holds; send_raw_to_desk sends any text, as a text
  // or a binary frame.
  void send_to_desk(const std::string& desk_id, const util::Json& frame);
  void send_raw_to_desk(const std::string& desk_id, const std::string& payload, bool binary);
  // Closes every desk socket's TCP connection without a close frame, as a hub restart would.
  void drop_desk_connections();
  // Stops reading every desk socket but keeps its TCP connection open, as over a link gone
  // half-open: what the desk sends (a close frame too) is never answered or recorded.
  void stall_desk_connections();
  // Sends a close frame on every desk socket.
  void close_desk_connections();
  int desk_connections();
  int desk_close_frames();  // close frames received from desks

  // Frames the hub received from desks, and all REST requests, in order.
  std::vector<util::Json> frames_from_desks();
  std::vector<Request> requests();

  // Scripted answers: every later request of this method and path (after "/hub") gets this
  // status and body instead of the normal handling.
  void override_reply(const std::string& method, const std::string& path, int status, const std::string& body);
  // What the turn_creds route returns.
  void set_turn_reply(const util::Json& reply);
  // Signalling upgrades are refused with this status from now on (0: accepted again).
  void refuse_upgrades(int status);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dc::chan::testing
