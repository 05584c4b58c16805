// dc::chan::Chan: the hub-and-phones controller. It registers the desktop at the relay hub,
// pairs phones, answers their offers, keeps their sessions alive through ICE restarts and carries
// the phone protocol over their data channels.
//
// The controller has no thread or timer of its own. The channel loop owns it, calls tick() about
// every 200 ms and awaits it; every time rule is a comparison of the clock with an instant kept
// here, made once per tick. All of it runs on one single-threaded executor (the channel thread);
// hub REST calls block that thread for their duration.
//
// Fields are public: the loop reads the hub state from them, and tests set them up directly.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dc/src/chan/backend.h"
#include "dc/src/chan/hub_client.h"
#include "dc/src/chan/phone.h"
#include "dc/src/chan/phone_activity.h"
#include "dc/src/chan/seams.h"

namespace dc::chan {

struct ChanOpts {
  std::string hub;                                     // base of every hub call
  std::string name;                                    // desk name sent at registration
  std::optional<std::filesystem::path> identity_path;  // channel.json; none: register anew, keep nothing
  std::optional<std::filesystem::path> uploads_dir;    // none: "./uploads"
  bool auto_approve = false;                           // approve pairing requests without asking
};

// One pushed change event, kept for replay to phones whose main channel opens later.
struct RingEvent {
  uint64_t rev;
  std::string scope;
  std::string path;
};

class Chan {
 public:
  static constexpr size_t kEventRingSize = 256;
  static constexpr size_t kMaxUploadBytes = 100663296;  // 96 MiB per upload
  static constexpr size_t kMaxUploadsPerPhone = 4;      // held in memory at once
  static constexpr size_t kMaxHeldUploadBytes = 192 * 1024 * 1024;

  // Loads channel.json, or registers at the hub and saves it; fetches the keepalive settings;
  // creates the uploads folder; reads the phones-seen marker. Makes no WebSocket connection.
  // Errors: the registration's text, the identity reader's text, a failed machine token write.
  static util::Result<std::unique_ptr<Chan>> create(ChanOpts opts, std::shared_ptr<Backend> backend, ChanDeps deps);
  ~Chan();

  // Brings the hub link up when needed, asks the hub for a pairing key and opens the pairing
  // window for twice the key's lifetime. Errors: "Pairing isn't available on this network — {e}"
  // when the hub cannot be reached, or the hub's error text.
  boost::asio::awaitable<util::Result<std::string>> new_pairing_key();
  boost::asio::awaitable<util::Status> ensure_connected();

  // One turn: at most one hub frame, or else every phone's pending events and the due restarts.
  boost::asio::awaitable<void> tick();

  // Records a change event and pushes it to every ready phone.
  void push_event(const std::string& scope, const std::string& path);

  // Tells every phone that the desktop goes away (data channel and hub frame), closes the hub
  // link and stops the controller for good. Returns how many phones got the data-channel message.
  boost::asio::awaitable<uint64_t> announce_going_away(const std::string& reason);

  // Registry.
  std::vector<DeviceInfo> phone_names() const;
  boost::asio::awaitable<util::Status> unpair_phone(const std::string& dev_id);
  util::Result<size_t> recover_known_phones();
  void sync_known_marker();
  std::optional<std::filesystem::path> marker_path() const;
  void drop_phone_session(const std::string& dev_id);
  boost::asio::awaitable<void> mark_restarting(const std::string& dev_id);
  std::vector<std::string> turn_ice_urls_cached();
  static Phone fresh_phone(const std::string& dev_id, const std::string& name,
                           const std::optional<std::string>& paired_at);

  // Phone session and bulk protocols.
  boost::asio::awaitable<void> pump_phone(const std::string& dev_id);
  boost::asio::awaitable<void> on_phone_data(const std::string& dev_id, const std::string& bytes, int32_t channel);
  void on_bulk_data(const std::string& dev_id, std::string_view bytes, int32_t channel);
  boost::asio::awaitable<void> pump_restarts();
  util::Result<util::Json> resolve_blob_params(util::Json params) const;
  static bool safe_token(std::string_view text);

  // State (see the class comment).
  ChanDeps deps;
  std::unique_ptr<Ws> ws;
  std::string hub;
  DeskIdent ident;
  std::string ws_url;
  KeepaliveConfig keepalive;
  std::filesystem::path uploads_dir;
  std::optional<std::filesystem::path> identity_dir;
  bool held_open = false;
  std::shared_ptr<Backend> backend;
  bool auto_approve = false;
  std::unordered_map<std::string, Phone> phones;
  std::deque<RingEvent> event_ring;
  uint64_t rev = 0;
  std::optional<std::vector<std::string>> turn_cache;
  Instant turn_cached_at{};
  std::optional<Instant> pairing_deadline;   // keeps the hub link up; ends when a phone registers
  std::optional<Instant> approval_deadline;  // a key of ours is live: pair requests may be approved
  bool connected = false;
  bool connect_failed = false;
  std::optional<Instant> last_connect_try;
  uint64_t backoff_s = 0;
  std::optional<Instant> last_rx;
  std::optional<Instant> last_ping;
  bool recovery_done = false;
  std::optional<Instant> last_recovery_try;
  bool gone = false;
  // Phones' events queued: the tick's wait for a hub frame is skipped or cut short.
  std::shared_ptr<PhoneActivity> phone_activity = std::make_shared<PhoneActivity>();

 private:
  Chan() = default;
  boost::asio::awaitable<void> handle_hub_frame(const util::Json& frame, Instant now);
  boost::asio::awaitable<void> handle_relayed(const std::string& type, const util::Json& frame);
  boost::asio::awaitable<void> handle_pair_request(const util::Json& frame, Instant now);
  void on_connected(std::unique_ptr<Ws> fresh, Instant now);
  void drop_ws();
  void greet(Phone& phone);
  void reset_session(Phone& phone);
  void send_bulk_reply(const std::string& dev_id, int32_t channel, const util::Json& reply, const char* what);
  boost::asio::awaitable<void> send_hub(const util::Json& frame);  // result ignored; needs `ws`
};

// The whole seconds from `since` to `now`, 0 when `since` lies ahead.
uint64_t elapsed_s(Instant now, Instant since);

// The wait after one more failed attempt to reach the hub, given the wait before it (0 after a
// success): 3 s, then doubled up to 30 s.
uint64_t next_backoff_s(uint64_t backoff_s);

}  // namespace dc::chan
