// TestPhone: a phone for end-to-end tests and benchmarks of the controller. It speaks to the fake
// hub's signalling socket as a paired device and offers a real peer connection (the peer layer's
// test offerer) with the phone's two channels, "main" and "bulk". A desk's "ice_restart" request
// makes it rebuild its connection and offer again, as phones do.
//
// Nothing runs by itself: pump() moves signalling both ways and collects channel events and
// messages; tests call it between the controller's ticks, on the same executor.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dc/src/chan/seams.h"
#include "testpeer/test_peer.h"
#include "util/json.h"

namespace dc::chan::testing {

class TestPhone {
 public:
  // `bind_address`: where its connection gathers candidates ("0.0.0.0": this machine's
  // interfaces, as the desk's default).
  TestPhone(boost::asio::io_context& io, std::string hub_url, std::string dev_id,
            std::string bind_address = "127.0.0.1");
  ~TestPhone();

  // Connects the signalling socket and sends a fresh offer with both channels.
  util::Status start();
  // Sends a new offer on a new connection (after the desk asked for a restart, or by the test).
  util::Status reoffer();
  void pump();

  bool main_open() const { return main_open_; }
  bool bulk_open() const { return bulk_open_; }
  // Messages received, parsed, oldest first; tests take them off the front.
  std::deque<util::Json> main_messages;
  std::deque<util::Json> bulk_messages;
  std::vector<util::Json> hub_frames;  // frames the hub relayed from the desk
  int restarts_answered = 0;
  std::chrono::steady_clock::time_point offer_sent_at;  // when the latest offer went to the hub

  int32_t send_main(const util::Json& message);
  int32_t send_bulk(const util::Json& message);
  int32_t send_main_text(const std::string& text);
  // Closes the connection (its channels close on the desk's side too); a desk's restart request
  // then brings up a new one.
  void close_connection();

 private:
  boost::asio::io_context& io_;
  std::string hub_url_;
  std::string dev_id_;
  std::string bind_address_;
  std::unique_ptr<Ws> signalling_;
  std::unique_ptr<dc::testing::TestPeer> peer_;
  int32_t main_ = -1;
  int32_t bulk_ = -1;
  bool main_open_ = false;
  bool bulk_open_ = false;
};

}  // namespace dc::chan::testing
