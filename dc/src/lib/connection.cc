/*
 * Takes a peer connection through signalling, transport setup, data transfer and shutdown, and
 * posts its progress as events. The first accepted remote description creates the DTLS session and
 * the SCTP association. From then on received datagrams climb from ICE through DTLS to SCTP, and
 * outgoing bytes go back down through sctp_output and dtls_send. Sends from any thread gather in
 * outbox_ under a mutex; flush moves them to pending_ and feeds SCTP until it would block.
 * streams_ ties stream numbers to channels for sending, receiving and closing. Once teardown has
 * set closed_, the connection cannot be used again.
 */
#include "connection.h"

#include <openssl/rand.h>

#include <algorithm>

#include "dcep.h"
#include "log.h"
#include "loop.h"

namespace dc::detail {
namespace {

// Bounds the memory that datagrams can take while no remote description has arrived.
constexpr size_t kMaxEarlyDatagrams = 32;

// The first byte tells DTLS records from other traffic on the same socket: 22, a handshake record,
// passes, while a STUN message, which starts with 0 to 3, does not.
bool is_dtls(const uint8_t* data, size_t size) { return size > 0 && data[0] >= 20 && data[0] <= 63; }

uint64_t random_session_id() {
  uint64_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
  return id >> 2;  // a positive 62-bit number, as browsers write it
}

}  // namespace

// Works in two steps because the agent needs the finished object as its handler. If the agent
// cannot be made, self is the last owner and the half-built connection is destroyed on return, so
// teardown must cope with null transports.
util::Result<std::shared_ptr<Connection>> Connection::create(ConnectionOptions options,
                                                             std::shared_ptr<EventReceiver::Queue> events) {
  options.ice.controlling = options.offerer;
  std::shared_ptr<Connection> self(new Connection(std::move(options), std::move(events)));
  auto agent = ice::Agent::create(Loop::instance().context(), self->options_.ice, self.get());
  if (!agent) return util::Error{agent.error()};
  self->agent_ = std::move(*agent);
  return self;
}

// Members initialise in the order of their declaration, so session_id_ must stay declared before
// loss_random_, which takes its seed from it.
Connection::Connection(ConnectionOptions options, std::shared_ptr<EventReceiver::Queue> events)
    : options_(std::move(options)),
      events_(std::move(events)),
      serial_(next_serial_++),
      session_id_(random_session_id()),
      loss_random_(static_cast<unsigned>(session_id_)) {}

// The ids leave the table here and not in close(), so a closed channel can still be looked up
// while its connection lives. No events are posted on this path.
Connection::~Connection() {
  teardown();
  remove_channels(channel_ids_);
}

int32_t Connection::refuse(int32_t code, const std::string& why) {
  say(log::kWarn, why);
  return code;
}

// Lines name the connection, since several phones may be connected at once.
void Connection::say(int32_t level, const std::string& text) const {
  if (log::enabled(level)) log::write(level, "peer " + std::to_string(serial_) + ": " + text);
}

void Connection::post(Event event) { events_->post(std::move(event)); }

void Connection::post_state(int32_t state) { post(event::StateChange{state}); }

void Connection::post_description(const std::string& type) {
  sdp::LocalDescription local;
  local.session_id = session_id_;
  // The member starts at 1 and is raised before use, so the first description carries version 2
  // and the next one 3.
  local.session_version = ++session_version_;
  auto credentials = agent_->local_credentials();
  local.ice_ufrag = credentials.ufrag;
  local.ice_pwd = credentials.pwd;
  local.fingerprint_sha256 = dtls::local_fingerprint();
  // An offer made before any transport exists leaves the role open. An answer finds dtls_ already
  // set by start_transport and names the role chosen there, and so does each later description.
  local.setup = !dtls_ ? sdp::Setup::kActpass : dtls_client_ ? sdp::Setup::kActive : sdp::Setup::kPassive;
  local.mid = mid_;
  local.max_message_size = options_.max_message_size;
  std::string text = sdp::build(local);
  if (log::enabled(log::kVerbose)) say(log::kVerbose, "local " + type + ": " + text);
  post(event::LocalDescription{std::move(text), type});
  // From here on post_candidate posts directly. Setting this before the description is posted
  // would let candidates overtake it.
  description_posted_ = true;
  for (std::string& line : held_candidates_) post(event::LocalCandidate{std::move(line), mid_});
  held_candidates_.clear();
}

void Connection::post_candidate(std::string line) {
  if (!description_posted_) {
    held_candidates_.push_back(std::move(line));
    return;
  }
  say(log::kVerbose, "local candidate " + line);
  post(event::LocalCandidate{std::move(line), mid_});
}

int32_t Connection::create_offer() {
  if (closed_ || description_posted_) return refuse(kErrState, "offer refused: already negotiating");
  // Set before anything is posted: it makes set_remote_description accept an answer and refuse an
  // offer until that answer is in.
  awaiting_answer_ = true;
  post_description("offer");
  post_state(kConnecting);
  if (!agent_->gather()) return refuse(kErrFailure, "ice gathering failed");
  return 0;
}

int32_t Connection::set_remote_description(const std::string& text, const std::string& type) {
  if (closed_) return refuse(kErrState, "remote description refused: connection closed");
  if (type != "offer" && type != "answer") return refuse(kErrInvalid, "remote description refused: type " + type);
  if (log::enabled(log::kVerbose)) say(log::kVerbose, "remote " + type + ": " + text);
  auto parsed = sdp::parse(text);
  if (!parsed) return refuse(kErrInvalid, "remote description refused: " + parsed.error());
  sdp::Description remote = std::move(*parsed);
  bool offer = type == "offer";
  // Only two of the four cases pass: an offer while no answer is awaited, and an answer while one
  // is.
  if (offer == awaiting_answer_) {
    return refuse(kErrState, offer ? "remote offer refused: ours awaits its answer" : "remote answer without offer");
  }

  if (!remote_) {
    // The first exchange decides the DTLS roles, for the life of the connection.
    auto client = sdp::dtls_client_role(remote, offer);
    if (!client) return refuse(kErrInvalid, "remote description refused: bad setup");
    if (offer && !remote.mid.empty()) mid_ = remote.mid;
    // remote_ is assigned only after this succeeds, so a failed first description leaves the
    // connection ready to treat the next one as the first. mid_ is taken over earlier because the
    // answer below must carry it.
    int32_t started = start_transport(remote, *client);
    if (started != 0) return started;
    remote_ = remote;
    awaiting_answer_ = false;
    if (offer) {
      post_description("answer");
      post_state(kConnecting);
      if (!agent_->gather()) return refuse(kErrFailure, "ice gathering failed");
    }
    add_candidates(remote);
    return 0;
  }

  // A later exchange: an ICE restart when the credentials change; DTLS and SCTP stay.
  if (remote.fingerprint.digest != remote_->fingerprint.digest) {
    return refuse(kErrInvalid, "remote description refused: fingerprint changed");
  }
  // A change in either value counts as a restart: the same ufrag with a new password is enough.
  bool restart = remote.ice_ufrag != remote_->ice_ufrag || remote.ice_pwd != remote_->ice_pwd;
  awaiting_answer_ = false;
  // Only an offer restarts the agent here. When an answer brings new credentials to our own
  // restart, restart_ice has already restarted the agent, and a second restart would outdate the
  // offer just answered.
  if (offer && restart) {
    agent_->restart();
    ice_connected_ = false;
  }
  if (restart) agent_->set_remote_credentials(remote.ice_ufrag, remote.ice_pwd);
  remote_->ice_ufrag = remote.ice_ufrag;
  remote_->ice_pwd = remote.ice_pwd;
  if (offer) {
    post_description("answer");
    if (restart) {
      // description_posted_ has been true since the first exchange, so these go out at once; they
      // must therefore follow the answer that holds their credentials.
      for (std::string& line : agent_->local_candidates()) post_candidate(std::move(line));
    }
  }
  add_candidates(remote);
  if (restart) say(log::kDebug, "ice restart");
  return 0;
}

int32_t Connection::start_transport(const sdp::Description& remote, bool dtls_client) {
  // Both objects stay in locals until the last step that can fail has passed. A refusal therefore
  // leaves dtls_ and sctp_ null, and the next description can start afresh.
  auto session = dtls::Session::create(Loop::instance().context(), dtls_client, remote.fingerprint, this);
  if (!session) return refuse(kErrFailure, session.error());
  auto association = sctp::Association::create(this, options_.max_message_size);
  if (!association) return refuse(kErrFailure, association.error());
  if (!agent_->set_remote_credentials(remote.ice_ufrag, remote.ice_pwd)) {
    return refuse(kErrInvalid, "remote description refused: bad ice credentials");
  }
  dtls_ = std::move(*session);
  sctp_ = std::move(*association);
  dtls_client_ = dtls_client;
  // The two sides number their streams by parity so that they cannot pick the same one: the DTLS
  // client takes 0, 2, 4 and the server 1, 3, 5. take_control checks the peer's choice against the
  // same rule.
  next_stream_ = dtls_client ? 0 : 1;
  // 0 means no limit; the SCTP send buffer is the limit then.
  uint64_t limit = remote.max_message_size == 0 ? sctp::kSendBufferBytes : remote.max_message_size;
  send_limit_ = std::min<uint64_t>(limit, sctp::kSendBufferBytes);
  // ICE may have connected before the session existed, in which case ice_state had nothing to
  // start. The held datagrams are replayed after that, in the order they arrived.
  if (ice_connected_) dtls_->start();
  for (const auto& datagram : early_datagrams_) dtls_->receive(datagram.data(), datagram.size());
  early_datagrams_.clear();
  return 0;
}

void Connection::add_candidates(const sdp::Description& remote) {
  // An unreadable line does not fail the whole description, unlike in add_remote_candidate, where
  // the caller gets an error.
  for (const std::string& line : remote.candidates) agent_->add_remote_candidate(line);
  if (remote.end_of_candidates) agent_->remote_candidates_done();
}

int32_t Connection::add_remote_candidate(const std::string& line) {
  if (closed_) return refuse(kErrState, "remote candidate refused: connection closed");
  if (!remote_) return refuse(kErrState, "remote candidate refused: no remote description");
  std::string_view text = line;
  // Both the attribute form and the bare form are taken: "a=end-of-candidates" becomes
  // "end-of-candidates" and ends the list, as an empty line does.
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (text.empty() || text == "end-of-candidates") {
    agent_->remote_candidates_done();
    return 0;
  }
  say(log::kVerbose, "remote candidate " + std::string(text));
  if (agent_->add_remote_candidate(text) < 0) return refuse(kErrInvalid, "remote candidate refused: unreadable");
  return 0;
}

int32_t Connection::restart_ice() {
  if (closed_ || !remote_ || awaiting_answer_) return refuse(kErrState, "ice restart refused: not negotiated");
  // The restart comes first because post_description reads the agent's current credentials, and
  // the offer has to carry the new ones.
  agent_->restart();
  ice_connected_ = false;
  awaiting_answer_ = true;
  post_description("offer");
  for (std::string& line : agent_->local_candidates()) post_candidate(std::move(line));
  return 0;
}

int32_t Connection::open_channel(const std::string& label) {
  if (closed_) return kErrState;
  // The OPEN message stores the label length in 16 bits, so 65535 bytes still fit and 65536 do
  // not.
  if (label.size() > 0xFFFF) return kErrInvalid;
  auto channel = add_channel(label, weak_from_this());
  channel_ids_.push_back(channel->id);
  // The stream number is not chosen yet, since its parity depends on the DTLS role. Until the
  // association is up the caller holds an id whose channel refuses sends.
  to_open_.emplace_back(channel, label);
  if (sctp_up_) open_pending_channels();
  return channel->id;
}

void Connection::open_pending_channels() {
  for (auto& [channel, label] : to_open_) {
    while (streams_.contains(next_stream_)) next_stream_ += 2;
    uint16_t stream = next_stream_;
    next_stream_ += 2;
    streams_[stream] = Stream{channel};
    dcep::Open open;
    open.label = label;
    // The OPEN enters pending_ before the channel is marked open. Data can only be queued after
    // that and flush appends it behind, so the peer learns of the stream before its first message.
    queue_control(stream, dcep::encode(open));
    // Ordered delivery lets data follow the OPEN at once, before the peer's ACK.
    channel->open = true;
    post(event::Open{channel->id});
  }
  to_open_.clear();
  flush();
}

// With the association up, closing takes two steps: our side is reset here, and finish_channel
// runs when sctp_stream_reset reports the peer's side. A second call in between returns 0 and does
// nothing.
int32_t Connection::close_channel(int32_t id) {
  for (auto& [stream, entry] : streams_) {
    if (entry.channel->id != id) continue;
    if (entry.closing) return 0;
    entry.closing = true;
    entry.channel->open = false;
    if (sctp_ && sctp_up_) {
      sctp_->reset_stream(stream);
    } else {
      // This erases the entry the loop stands on, so the function must return without another step
      // of the loop.
      finish_channel(stream);
    }
    return 0;
  }
  return kErrInvalid;
}

// Reports a channel closed and frees its stream for a later channel.
void Connection::finish_channel(uint16_t stream) {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return;
  // The copy keeps the channel alive after its entry is erased.
  std::shared_ptr<Channel> channel = found->second.channel;
  streams_.erase(found);
  channel->open = false;
  post(event::Closed{channel->id});
}

int32_t Connection::enqueue_send(const std::shared_ptr<Channel>& channel, std::span<const uint8_t> bytes, bool text) {
  if (!channel->open) return kErrState;
  if (bytes.size() > send_limit_ && !options_.ignore_send_limit) return kErrTooLarge;
  Outgoing message;
  message.channel = channel;
  if (text) {
    message.ppid = bytes.empty() ? dcep::kPpidStringEmpty : dcep::kPpidString;
  } else {
    message.ppid = bytes.empty() ? dcep::kPpidBinaryEmpty : dcep::kPpidBinary;
  }
  // SCTP cannot carry a message without data, so an empty one travels as a single zero byte and
  // its ppid marks it as empty.
  message.bytes = bytes.empty() ? std::vector<uint8_t>{0} : std::vector<uint8_t>(bytes.begin(), bytes.end());
  // Counted before the message becomes visible in outbox_; otherwise flush on the dc thread could
  // subtract first and drive the count below zero. An empty message adds 0, not 1.
  channel->buffered += static_cast<int64_t>(bytes.size());
  {
    std::lock_guard lock(outbox_mutex_);
    outbox_.push_back(std::move(message));
    // One flush serves all sends queued before it runs: three quick sends post one task.
    if (flush_scheduled_) return 0;
    flush_scheduled_ = true;
  }
  // The weak pointer keeps a waiting task from prolonging the life of the connection.
  Loop::instance().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush();
  });
  return 0;
}

void Connection::queue_control(uint16_t stream, const std::vector<uint8_t>& bytes) {
  // Without a channel, flush uses the stream number as given and leaves the buffered counts alone.
  // The caller has to flush.
  pending_.push_back(Outgoing{nullptr, stream, dcep::kPpidControl, bytes});
}

void Connection::flush() {
  {
    std::lock_guard lock(outbox_mutex_);
    // Cleared under the same lock that empties outbox_, so a send arriving just afterwards
    // schedules a new flush and is not left lying.
    flush_scheduled_ = false;
    for (Outgoing& message : outbox_) pending_.push_back(std::move(message));
    outbox_.clear();
  }
  if (!sctp_ || !sctp_up_ || closed_) return;
  while (!pending_.empty()) {
    Outgoing& message = pending_.front();
    bool empty = message.ppid == dcep::kPpidBinaryEmpty || message.ppid == dcep::kPpidStringEmpty;
    // Mirrors enqueue_send: an empty message holds one byte here but was counted as 0.
    int64_t counted = empty ? 0 : static_cast<int64_t>(message.bytes.size());
    if (message.channel) {
      // The stream is looked up now: the channel may have closed since the send.
      bool found = false;
      for (auto& [stream, entry] : streams_) {
        if (entry.channel == message.channel && !entry.closing) {
          message.stream = stream;
          found = true;
        }
      }
      if (!found) {
        // The message is dropped, and its bytes are taken off the count so that the channel does
        // not appear to have data waiting.
        message.channel->buffered -= counted;
        pending_.pop_front();
        continue;
      }
    }
    auto result = sctp_->send(message.stream, message.ppid, message.bytes.data(), message.bytes.size());
    // The message stays at the front of pending_, so order is kept when sending resumes.
    if (result == sctp::Association::SendResult::kWouldBlock) return;  // sctp_writable resumes
    if (message.channel) message.channel->buffered -= counted;
    pending_.pop_front();
  }
}

void Connection::take_control(uint16_t stream, std::span<const uint8_t> bytes) {
  auto message = dcep::decode(bytes);
  if (!message) {
    say(log::kWarn, "dcep message refused: " + message.error());
    return;
  }
  if (std::holds_alternative<dcep::Ack>(*message)) return;  // our channels are open already
  const dcep::Open& open = std::get<dcep::Open>(*message);
  // For the DTLS client even streams are ours, so an OPEN on stream 4 is ignored and one on stream
  // 3 is accepted.
  bool ours = (stream % 2 == 0) == dtls_client_;
  if (ours || streams_.contains(stream)) {
    say(log::kWarn, "dcep open ignored on stream " + std::to_string(stream));
    return;
  }
  auto channel = add_channel(open.label, weak_from_this());
  channel_ids_.push_back(channel->id);
  streams_[stream] = Stream{channel};
  queue_control(stream, dcep::encode(dcep::Ack{}));
  channel->open = true;
  say(log::kDebug,
      "channel " + std::to_string(channel->id) + " opened by the peer on stream " + std::to_string(stream));
  // DataChannel comes first, since it introduces the id that Open then refers to.
  post(event::DataChannel{channel->id});
  post(event::Open{channel->id});
  flush();
}

void Connection::close() {
  if (closed_) return;
  // The numbers are copied because finish_channel erases from streams_, which would break a loop
  // over the map itself.
  std::vector<uint16_t> open_streams;
  for (auto& [stream, entry] : streams_) open_streams.push_back(stream);
  teardown();
  for (uint16_t stream : open_streams) finish_channel(stream);
  post_state(kClosed);
}

void Connection::vanish() {
  // Must be set before teardown: dtls_send then drops whatever the layers above still try to send.
  silent_ = true;
  teardown();
}

void Connection::teardown() {
  if (closed_) return;
  // Set first, so that a callback arriving during the teardown, such as sctp_closed, finds the
  // connection closed and does nothing.
  closed_ = true;
  sctp_.reset();  // the ABORT goes out through DTLS, which still stands
  if (dtls_ && !silent_) dtls_->shutdown();
  // The layers go from the top down, because each one sends its last words through the one below.
  dtls_.reset();
  agent_.reset();
  for (auto& [stream, entry] : streams_) entry.channel->open = false;
  pending_.clear();
  std::lock_guard lock(outbox_mutex_);
  outbox_.clear();
}

// ---- ICE

void Connection::ice_candidate(std::string line) { post_candidate(std::move(line)); }

void Connection::ice_state(ice::State state) {
  if (state == ice::State::kConnected) {
    ice_connected_ = true;
    // Cleared on each connect, so a failure after a recovery is reported again, while repeated
    // failures in between post a single state.
    failed_reported_ = false;
    say(log::kDebug, "ice connected");
    if (dtls_) dtls_->start();
    return;
  }
  if (state == ice::State::kFailed && !failed_reported_) {
    failed_reported_ = true;
    ice_connected_ = false;
    say(log::kInfo, "ice failed");
    post_state(kFailed);
  }
}

void Connection::ice_datagram(const uint8_t* data, size_t size) {
  if (!is_dtls(data, size)) return;
  if (dtls_) {
    dtls_->receive(data, size);
  } else if (early_datagrams_.size() < kMaxEarlyDatagrams) {
    // Once the limit is reached further datagrams are dropped; DTLS repeats its lost handshake
    // messages.
    early_datagrams_.emplace_back(data, data + size);
  }
}

// ---- DTLS

void Connection::dtls_send(const uint8_t* data, size_t size) {
  if (silent_ || !agent_) return;
  // The draw lies in [0, 1), so 0.25 drops about one datagram in four and 1 drops them all.
  if (options_.send_loss > 0 && std::uniform_real_distribution<double>(0, 1)(loss_random_) < options_.send_loss) {
    return;
  }
  agent_->send(data, size);
}

void Connection::dtls_connected() {
  say(log::kDebug, "dtls connected");
  sctp_->connect(remote_->sctp_port);
}

void Connection::dtls_data(const uint8_t* data, size_t size) {
  if (sctp_) sctp_->input(data, size);
}

void Connection::dtls_failed(const std::string& reason) {
  say(log::kWarn, "dtls failed: " + reason);
  // The flag is shared with ice_state, so ICE and DTLS failing together post kFailed once.
  if (!failed_reported_) {
    failed_reported_ = true;
    post_state(kFailed);
  }
}

void Connection::dtls_closed() {
  say(log::kDebug, "dtls closed by the peer");
  // Does nothing if the association never came up or its end was already reported, so an ABORT
  // followed by close_notify posts one kDisconnected.
  sctp_closed();
}

// ---- SCTP

void Connection::sctp_output(const uint8_t* data, size_t size) {
  if (dtls_) dtls_->send(data, size);
}

void Connection::sctp_up() {
  say(log::kDebug, "sctp up");
  sctp_up_ = true;
  // Posted before the pending channels open, so the program sees kConnected ahead of their Open
  // events.
  post_state(kConnected);
  open_pending_channels();
}

void Connection::sctp_message(uint16_t stream, uint32_t ppid, std::vector<uint8_t> bytes) {
  if (ppid == dcep::kPpidControl) {
    take_control(stream, bytes);
    return;
  }
  auto found = streams_.find(stream);
  if (found == streams_.end() || found->second.closing) return;
  // Text messages, and empty messages sent as one zero byte, reach the program without bytes.
  if (ppid != dcep::kPpidBinary) bytes.clear();
  post(event::Message{found->second.channel->id, std::move(bytes)});
}

void Connection::sctp_oversize(uint16_t stream) {
  say(log::kWarn, "message over " + std::to_string(options_.max_message_size) + " bytes on stream " +
                      std::to_string(stream) + ": channel closed");
  auto found = streams_.find(stream);
  if (found == streams_.end() || found->second.closing) return;
  // Messages that still arrive are now ignored; the Closed event follows once the peer has reset
  // its side.
  found->second.closing = true;
  found->second.channel->open = false;
  sctp_->reset_stream(stream);
}

// Ends both kinds of close. If we began it, closing is set and only the report remains; if the
// peer did, our side is reset first.
void Connection::sctp_stream_reset(uint16_t stream) {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return;
  if (!found->second.closing) sctp_->reset_stream(stream);  // the peer closed: close our side too
  finish_channel(stream);
}

void Connection::sctp_writable() { flush(); }

void Connection::sctp_closed() {
  if (closed_ || !sctp_up_) return;
  // Stops flush from sending. The transports stay in place, since this runs inside one of their
  // callbacks.
  sctp_up_ = false;
  say(log::kInfo, "association closed by the peer");
  std::vector<uint16_t> open_streams;
  for (auto& [stream, entry] : streams_) open_streams.push_back(stream);
  for (uint16_t stream : open_streams) finish_channel(stream);
  post_state(kDisconnected);
}

}  // namespace dc::detail
