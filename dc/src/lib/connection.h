// One peer connection: ICE, DTLS, SCTP and the data channels on top, glued together and
// reporting everything as dc::Event values on its queue. It can answer (the desktop) or offer
// (the test phone); everything but enqueue_send runs on the dc thread.
//
// Signalling order: a local description is always posted before the local candidates that
// belong to it, including after an ICE restart. Sub-objects are created and destroyed only
// outside their own callbacks: failures are reported as states, and teardown waits for close().
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "channels.h"
#include "dtls.h"
#include "event_queue.h"
#include "ice.h"
#include "sctp.h"
#include "sdp.h"
#include "util/result.h"

namespace dc::detail {

struct ConnectionOptions {
  bool offerer = false;
  ice::AgentOptions ice;               // `controlling` is set from `offerer`
  uint64_t max_message_size = 262144;  // what we accept, and advertise
  double send_loss = 0;                // share of outgoing datagrams dropped (tests only)
  bool ignore_send_limit = false;      // sends over the remote's maximum, as a hostile peer would (tests only)
};

class Connection final : public std::enable_shared_from_this<Connection>,
                         private ice::Agent::Handler,
                         private dtls::Session::Handler,
                         private sctp::Association::Handler {
 public:
  static util::Result<std::shared_ptr<Connection>> create(ConnectionOptions options,
                                                          std::shared_ptr<EventReceiver::Queue> events);
  ~Connection();

  // Each returns 0 or one of the negative codes of peer.h; the reason is logged.
  int32_t create_offer();
  int32_t set_remote_description(const std::string& text, const std::string& type);
  int32_t add_remote_candidate(const std::string& line);
  // Starts an ICE restart: new credentials in a new offer; DTLS and SCTP stay.
  int32_t restart_ice();
  // Opens a channel from this side; the id, or a negative code.
  int32_t open_channel(const std::string& label);
  int32_t close_channel(int32_t id);
  // Aborts the association, sends close_notify and frees the transports.
  void close();
  // Frees everything without a word to the peer, as if this process had vanished (tests).
  void vanish();

  // Any thread: queues one message on an open channel, binary unless `text`.
  int32_t enqueue_send(const std::shared_ptr<Channel>& channel, std::span<const uint8_t> bytes, bool text = false);

 private:
  struct Stream {
    std::shared_ptr<Channel> channel;
    bool closing = false;  // we reset our side and wait for the peer's
  };
  struct Outgoing {
    std::shared_ptr<Channel> channel;  // none for control messages
    uint16_t stream = 0;
    uint32_t ppid = 0;
    std::vector<uint8_t> bytes;
  };

  Connection(ConnectionOptions options, std::shared_ptr<EventReceiver::Queue> events);
  int32_t refuse(int32_t code, const std::string& why);
  void say(int32_t level, const std::string& text) const;
  void post(Event event);
  void post_state(int32_t state);
  void post_description(const std::string& type);
  void post_candidate(std::string line);
  int32_t start_transport(const sdp::Description& remote, bool dtls_client);
  void add_candidates(const sdp::Description& remote);
  void open_pending_channels();
  void queue_control(uint16_t stream, const std::vector<uint8_t>& bytes);
  void flush();
  void schedule_flush();
  void take_control(uint16_t stream, std::span<const uint8_t> bytes);
  void finish_channel(uint16_t stream);
  void teardown();

  // ice::Agent::Handler
  void ice_candidate(std::string line) override;
  void ice_state(ice::State state) override;
  void ice_datagram(const uint8_t* data, size_t size) override;
  // dtls::Session::Handler
  void dtls_send(const uint8_t* data, size_t size) override;
  void dtls_connected() override;
  void dtls_data(const uint8_t* data, size_t size) override;
  void dtls_failed(const std::string& reason) override;
  void dtls_closed() override;
  // sctp::Association::Handler
  void sctp_output(const uint8_t* data, size_t size) override;
  void sctp_up() override;
  void sctp_message(uint16_t stream, uint32_t ppid, std::vector<uint8_t> bytes) override;
  void sctp_oversize(uint16_t stream) override;
  void sctp_stream_reset(uint16_t stream) override;
  void sctp_writable() override;
  void sctp_closed() override;

  ConnectionOptions options_;
  std::shared_ptr<EventReceiver::Queue> events_;
  static inline int next_serial_ = 1;  // dc thread only
  int serial_;
  std::unique_ptr<ice::Agent> agent_;
  std::unique_ptr<dtls::Session> dtls_;
  std::unique_ptr<sctp::Association> sctp_;

  // Signalling.
  uint64_t session_id_;
  uint64_t session_version_ = 1;
  std::string mid_ = "0";
  bool awaiting_answer_ = false;
  bool description_posted_ = false;
  std::vector<std::string> held_candidates_;  // gathered before their description went out
  std::optional<sdp::Description> remote_;
  bool dtls_client_ = false;
  std::atomic<uint64_t> send_limit_{sdp::kDefaultMaxMessageSize};  // the remote's maximum, read by any thread

  // Transport progress.
  bool ice_connected_ = false;
  bool failed_reported_ = false;
  bool sctp_up_ = false;
  bool closed_ = false;
  bool silent_ = false;
  std::vector<std::vector<uint8_t>> early_datagrams_;  // DTLS before we knew our role
  std::minstd_rand loss_random_;

  // Channels: every channel ever created here (for the table), the open streams, and the
  // channels we opened before the association was up.
  std::vector<int32_t> channel_ids_;
  std::unordered_map<uint16_t, Stream> streams_;
  std::vector<std::pair<std::shared_ptr<Channel>, std::string>> to_open_;
  uint16_t next_stream_ = 0;

  // Sending: messages from any thread land in outbox_ and move to pending_ on the dc thread.
  std::mutex outbox_mutex_;
  std::deque<Outgoing> outbox_;
  bool flush_scheduled_ = false;  // guarded by outbox_mutex_
  std::deque<Outgoing> pending_;
};

}  // namespace dc::detail
