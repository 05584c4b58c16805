// The local API's request path on any bytes a client may send over one connection: the HTTP
// reading of heads and bodies (chunked, "100-continue", keep-alive, several requests in a row),
// CORS, the access range, the route table with its body limits and the page, and every route's
// reading of its inputs up to its token check.
//
// The fuzzer never holds the bearer token (a fresh random one per process): past the token
// check a request runs commands and edits files, which is not what a fuzzer should do to a
// machine, and everything before it is what any client can reach.
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "api/connection.h"
#include "api/routes.h"
#include "api/state.h"
#include "fuzz_check.h"
#include "runner/runner.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string random_token() {
  unsigned char bytes[32];
  fuzz::require(RAND_bytes(bytes, sizeof bytes) == 1, "random bytes for the token");
  std::string token;
  for (unsigned char byte : bytes) token += "0123456789abcdef"[byte >> 4], token += "0123456789abcdef"[byte & 15];
  return token;
}

// The API of a program whose home is a fresh temporary folder, served on 127.0.0.1 by one thread.
class Server {
 public:
  Server() : home_(make_home()), guard_(asio::make_work_guard(io_)), acceptor_(io_) {
    api::ApiState state =
        api::ApiState::make(runner::Runner::create(), std::make_shared<api::SharedToken>(random_token()), 37921,
                            store::BindScope::Loopback);
    router_ = std::make_shared<const api::Router>(api::router(state));
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Server() {
    guard_.reset();
    io_.stop();
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Sends `bytes` as one client, closes the sending side and reads until the server closes.
  void exchange(std::string_view bytes) {
    tcp::socket client(io_);
    // libFuzzer's timer signal may interrupt the blocking calls here, which then start again.
    boost::system::error_code ec;
    do client.connect(acceptor_.local_endpoint(), ec);
    while (ec == asio::error::interrupted);
    fuzz::require(!ec, "a connection to the server", ec.message());
    // A reply that never comes within this time is a hang.
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    tcp::socket accepted(io_);
    do acceptor_.accept(accepted, ec);
    while (ec == asio::error::interrupted);
    fuzz::require(!ec, "the server accepts the connection", ec.message());

    const asio::ip::address peer = accepted.remote_endpoint(ec).address();
    std::optional<api::RegisteredConnection> connection = registry_->admit(peer, accepted.get_executor());
    fuzz::require(connection.has_value(), "the registry admits the connection");

    std::promise<void> served;
    asio::co_spawn(
        io_,
        api::serve_connection(std::move(accepted), peer, router_, std::move(*connection),
                              {.first_byte_timeout = std::chrono::seconds(2), .head_timeout = std::chrono::seconds(2)}),
        [&](std::exception_ptr) { served.set_value(); });

    size_t sent = 0;  // the server may close before it has read everything
    do sent += asio::write(client, asio::buffer(bytes.substr(sent)), ec);
    while (ec == asio::error::interrupted);
    client.shutdown(tcp::socket::shutdown_send, ec);
    std::string reply;
    do asio::read(client, asio::dynamic_buffer(reply), ec);
    while (ec == asio::error::interrupted);
    fuzz::require(ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::timed_out,
                  "the server answers or closes in time");
    fuzz::require(served.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready,
                  "the connection ends once the client has closed");
  }

 private:
  static std::filesystem::path make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-fuzz-home-XXXXXX").string();
    fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a temporary home folder");
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("KNB_HUB_URL", "http://127.0.0.1:9/hub", 1);  // a loopback hub that refuses
    return pattern;
  }

  std::filesystem::path home_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  tcp::acceptor acceptor_;
  std::shared_ptr<const api::Router> router_;
  // One connection at a time: a small registry of its own, apart from the process-wide one.
  std::shared_ptr<api::ConnectionRegistry> registry_ = api::ConnectionRegistry::make(8);
  std::thread thread_;
};

Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Server instance;
  server = &instance;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server->exchange(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
