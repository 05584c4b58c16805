// Helpers of the API tests: running a coroutine to its end, requests built by hand, and a body
// source that counts how it is read.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "api/http.h"

namespace api_test {

namespace asio = boost::asio;

// Runs `task` on a context of its own until it completes; rethrows what it threw.
template <class T>
T run_sync(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error)
      failure = error;
    else
      result = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline api::Request make_request(std::string method, std::string target, std::string peer = "127.0.0.1") {
  api::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.peer = asio::ip::make_address(peer);
  return request;
}

// A body held in memory, handed out in chunks of at most `chunk` bytes.
class MemoryBody final : public api::BodySource {
 public:
  explicit MemoryBody(std::string bytes = "", std::optional<uint64_t> declared = std::nullopt, size_t chunk = 1000)
      : bytes_(std::move(bytes)), declared_(declared), chunk_(chunk) {}

  asio::awaitable<util::Result<size_t>> read_some(std::span<char> buffer) override {
    ++reads;
    size_t n = std::min({buffer.size(), chunk_, bytes_.size() - offset_});
    std::copy_n(bytes_.data() + offset_, n, buffer.data());
    offset_ += n;
    co_return n;
  }
  std::optional<uint64_t> declared_length() const override { return declared_; }

  int reads = 0;

 private:
  std::string bytes_;
  std::optional<uint64_t> declared_;
  size_t chunk_;
  size_t offset_ = 0;
};

inline std::string header_of(const api::Response& response, std::string_view name) {
  const std::string* value = response.headers.find(name);
  return value ? *value : "(none)";
}

}  // namespace api_test
