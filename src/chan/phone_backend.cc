/*
 * Supplies a backend without any phone methods: each request fails with an error naming its
 * method, and events are dropped. The runner passed in is not stored, so the backend does not keep
 * it alive.
 */
#include "chan/phone_backend.h"

#include <string>

namespace chan {
namespace {

class NoMethodsBackend final : public dc::chan::Backend {
 public:
  boost::asio::awaitable<util::Result<util::Json>> rpc(const std::string&, const std::string& method,
                                                       const util::Json&) override {
    co_return util::Error{"unknown method " + method};
  }
  boost::asio::awaitable<void> on_event(const std::string&, const std::string&, const util::Json&) override {
    co_return;
  }
};

}  // namespace

std::shared_ptr<dc::chan::Backend> phone_backend(std::shared_ptr<runner::Runner>) {
  return std::make_shared<NoMethodsBackend>();
}

}  // namespace chan
