// Fakes of the controller's outside world: a clock that moves only when told, a hub API with
// scripted replies, a WebSocket fed by the test, a peer layer whose connections record what they
// are given, and a backend that records its events.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dc/src/chan/chan.h"
#include "dc/src/chan/wire.h"

namespace dc::chan::testing {

// Runs one awaitable to its end on `context`, leaving the context's other work (such as a
// WebSocket's reader) pending for later calls.
template <class T>
T run_on(boost::asio::io_context& context, boost::asio::awaitable<T> awaitable) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto body = [&]() -> boost::asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(awaitable);
      result.emplace(true);
    } else {
      result.emplace(co_await std::move(awaitable));
    }
  };
  context.restart();
  boost::asio::co_spawn(context, body(), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  while (!result) context.run_one();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs one awaitable to its end on a fresh executor.
template <class T>
T run(boost::asio::awaitable<T> awaitable) {
  boost::asio::io_context context;
  return run_on(context, std::move(awaitable));
}

struct FakeClock {
  Instant now = Instant{} + std::chrono::hours(1000);
  void advance(double seconds) {
    now += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
  }
};

class FakeHubApi : public HubApi {
 public:
  int registrations = 0;
  std::optional<std::string> last_machine_id;
  util::Result<DeskIdent> register_reply = DeskIdent{"desk-1", "s3cret", "desktop test"};
  KeepaliveConfig keepalive;
  util::Result<util::Json> pairing_reply = util::Json{{"key", "KEY-1"}, {"ttl", 120}};
  util::Result<util::Json> approve_reply = util::Json{{"dev_id", "phone-1"}, {"name", "Pixel"}};
  std::vector<std::string> approvals;
  util::Result<util::Json> unpair_reply = util::Json::object();
  std::vector<std::string> unpairs;
  std::vector<std::string> turn_urls;
  int turn_fetches = 0;
  util::Result<std::vector<DeviceInfo>> devices = std::vector<DeviceInfo>{};
  int device_lists = 0;

  util::Result<DeskIdent> register_desktop(const std::string&, const std::string&,
                                           const std::optional<std::string>& machine_id) override {
    ++registrations;
    last_machine_id = machine_id;
    if (register_reply) {
      DeskIdent ident = *register_reply;
      ident.desk_id += "-" + std::to_string(registrations);  // every registration is a new desk
      return ident;
    }
    return register_reply;
  }
  KeepaliveConfig fetch_keepalive(const std::string&) override { return keepalive; }
  util::Result<util::Json> open_pairing(const std::string&, const DeskIdent&) override { return pairing_reply; }
  util::Result<util::Json> approve_pairing(const std::string&, const DeskIdent&, const std::string& pair_id) override {
    approvals.push_back(pair_id);
    return approve_reply;
  }
  util::Result<util::Json> unpair_device(const std::string&, const DeskIdent&, const std::string& dev_id) override {
    unpairs.push_back(dev_id);
    return unpair_reply;
  }
  std::vector<std::string> turn_ice_urls(const std::string&, const DeskIdent&) override {
    ++turn_fetches;
    return turn_urls;
  }
  util::Result<std::vector<DeviceInfo>> list_devices(const std::string&, const DeskIdent&) override {
    ++device_lists;
    return devices;
  }
};

// What a FakeWs saw and what it will deliver; outlives the Ws so tests can look after a drop.
struct FakeWsState {
  struct Close {};
  std::deque<std::variant<util::Json, Close>> incoming;  // Close: a close frame from the hub
  std::vector<util::Json> sent;
  bool dropped = false;      // the controller let go of it
  bool close_frame = false;  // the controller sent a close frame
  int recvs = 0;
  std::vector<std::chrono::milliseconds> waits;  // what each recv was allowed to wait
  std::vector<util::Json> sent_of_type(const std::string& type) const {
    std::vector<util::Json> out;
    for (const util::Json& frame : sent) {
      if (frame.value("type", "") == type) out.push_back(frame);
    }
    return out;
  }
};

class FakeWs : public Ws {
 public:
  explicit FakeWs(std::shared_ptr<FakeWsState> state) : state_(std::move(state)) {}
  ~FakeWs() override { state_->dropped = true; }
  boost::asio::awaitable<util::Status> send(const util::Json& value) override {
    state_->sent.push_back(value);
    co_return util::Status{};
  }
  boost::asio::awaitable<std::optional<util::Json>> recv(std::chrono::milliseconds wait) override {
    ++state_->recvs;
    state_->waits.push_back(wait);
    if (state_->incoming.empty()) co_return std::nullopt;
    auto item = std::move(state_->incoming.front());
    state_->incoming.pop_front();
    if (std::holds_alternative<FakeWsState::Close>(item)) {
      closed = true;
      co_return std::nullopt;
    }
    co_return std::get<util::Json>(std::move(item));
  }
  void wake() override {}
  boost::asio::awaitable<void> close() override {
    state_->close_frame = true;
    co_return;
  }

 private:
  std::shared_ptr<FakeWsState> state_;
};

// Hands out FakeWs connections, or the scripted failures first.
struct FakeConnector {
  std::deque<std::string> failures;
  std::vector<std::shared_ptr<FakeWsState>> made;
  int attempts = 0;
  std::vector<std::string> urls;

  WsConnector connector() {
    return [this](const std::string& url,
                  const KeepaliveConfig&) -> boost::asio::awaitable<util::Result<std::unique_ptr<Ws>>> {
      ++attempts;
      urls.push_back(url);
      if (!failures.empty()) {
        std::string error = failures.front();
        failures.pop_front();
        co_return util::Error{error};
      }
      made.push_back(std::make_shared<FakeWsState>());
      co_return std::unique_ptr<Ws>(std::make_unique<FakeWs>(made.back()));
    };
  }
  FakeWsState& last() { return *made.back(); }
};

struct FakePeerState {
  Config config;
  std::vector<std::pair<std::string, std::string>> descriptions;  // (sdp, type)
  std::vector<std::string> candidates;
  int closes = 0;
  bool dropped = false;
  std::deque<Event> events;      // what the connection will report
  std::function<void()> wakeup;  // what the controller asked to hear when events are queued
  // Queues an event as the peer layer does: the wakeup follows.
  void post(Event event) {
    events.push_back(std::move(event));
    if (wakeup) wakeup();
  }
};

class FakePeerLayer : public PeerLayer {
 public:
  std::vector<std::shared_ptr<FakePeerState>> made;
  std::optional<std::string> create_error;
  std::map<int32_t, std::string> labels;
  std::vector<std::pair<int32_t, std::string>> sent;  // (channel, bytes)
  size_t refuse_over = kMaxMessageBytes;              // sends larger than this fail
  bool refuse_all = false;

  util::Result<Created> create(const Config& config) override {
    if (create_error) return util::Error{*create_error};
    auto state = std::make_shared<FakePeerState>();
    state->config = config;
    made.push_back(state);
    return Created{std::make_unique<Conn>(state), std::make_unique<Events>(state)};
  }
  int32_t send(int32_t channel, std::span<const uint8_t> bytes) override {
    if (refuse_all || bytes.size() > refuse_over) return -1;
    sent.emplace_back(channel, std::string(bytes.begin(), bytes.end()));
    return static_cast<int32_t>(bytes.size());
  }
  std::string label(int32_t channel) override { return labels.count(channel) ? labels[channel] : ""; }

  // The messages sent on a channel, parsed.
  std::vector<util::Json> sent_on(int32_t channel) const {
    std::vector<util::Json> out;
    for (const auto& [ch, bytes] : sent) {
      if (ch == channel) out.push_back(util::Json::parse(bytes));
    }
    return out;
  }

 private:
  struct Conn : PeerConn {
    explicit Conn(std::shared_ptr<FakePeerState> s) : state(std::move(s)) {}
    ~Conn() override { state->dropped = true; }
    util::Status set_remote_description(const std::string& sdp, const std::string& type) override {
      state->descriptions.emplace_back(sdp, type);
      return {};
    }
    util::Status add_remote_candidate(const std::string& cand) override {
      state->candidates.push_back(cand);
      return {};
    }
    void close() override { ++state->closes; }
    std::shared_ptr<FakePeerState> state;
  };
  struct Events : PeerEvents {
    explicit Events(std::shared_ptr<FakePeerState> s) : state(std::move(s)) {}
    std::optional<Event> try_receive() override {
      if (state->events.empty()) return std::nullopt;
      Event event = std::move(state->events.front());
      state->events.pop_front();
      return event;
    }
    void set_wakeup(std::function<void()> wakeup) override { state->wakeup = std::move(wakeup); }
    std::shared_ptr<FakePeerState> state;
  };
};

class FakeBackend : public Backend {
 public:
  struct Call {
    std::string event, dev_id;
    util::Json data;
  };
  std::vector<Call> events;
  std::vector<Call> rpcs;  // event holds the method
  std::function<util::Result<util::Json>(const std::string& method, const util::Json& params)> answer =
      [](const std::string&, const util::Json&) -> util::Result<util::Json> { return util::Json::object(); };

  boost::asio::awaitable<util::Result<RpcAnswer>> rpc(const std::string& dev_id, const std::string& method,
                                                      const util::Json& params) override {
    rpcs.push_back({method, dev_id, params});
    util::Result<util::Json> value = answer(method, params);
    if (!value) co_return util::Error{value.error()};
    co_return RpcAnswer(std::move(*value));
  }
  boost::asio::awaitable<void> on_event(const std::string& event, const std::string& dev_id,
                                        const util::Json& data) override {
    events.push_back({event, dev_id, data});
    co_return;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& call : events) out.push_back(call.event);
    return out;
  }
};

// A controller over the fakes, with its uploads folder in a temporary folder.
struct Rig {
  FakeClock clock;
  std::shared_ptr<FakeHubApi> api = std::make_shared<FakeHubApi>();
  FakeConnector connector;
  std::shared_ptr<FakePeerLayer> peers = std::make_shared<FakePeerLayer>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::filesystem::path dir;
  std::unique_ptr<Chan> chan;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-chan-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Rig() {
    chan.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  ChanDeps deps() {
    return {.hub = api, .connect_ws = connector.connector(), .peers = peers, .now = [this] { return clock.now; }};
  }

  ChanOpts opts() {
    return {
        .hub = "https://hub.test/hub", .name = "desktop test", .uploads_dir = dir / "uploads", .auto_approve = true};
  }

  // Builds the controller; fails the test when construction fails.
  Chan& make(ChanOpts options) {
    util::Result<std::unique_ptr<Chan>> made = Chan::create(std::move(options), backend, deps());
    EXPECT_TRUE(made.ok()) << (made ? "" : made.error());
    chan = std::move(*made);
    return *chan;
  }
  Chan& make() { return make(opts()); }

  void tick() { run(chan->tick()); }

  // A registered phone with a live session whose main channel is `main` (and bulk `bulk`),
  // greeted as the pump would greet it.
  Phone& ready_phone(const std::string& dev_id, int32_t main = 1, std::optional<int32_t> bulk = std::nullopt) {
    Phone& phone = chan->phones[dev_id] = Chan::fresh_phone(dev_id, "Phone " + dev_id, std::nullopt);
    util::Result<PeerLayer::Created> created = peers->create({});
    phone.peer = std::move(created->conn);
    phone.events = std::move(created->events);
    phone.main_dc = main;
    phone.bulk_dc = bulk;
    phone.ready = true;
    return phone;
  }
  FakePeerState& peer_of_last() { return *peers->made.back(); }

  // Puts the controller into the connected state with a FakeWs.
  FakeWsState& connect() {
    EXPECT_TRUE(run(chan->ensure_connected()).ok());
    return connector.last();
  }
};

}  // namespace dc::chan::testing
