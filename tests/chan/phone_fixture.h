// The phone methods' tests call chan::AppBackend directly, as the controller does, in a home
// folder of their own with a fresh runner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "chan/app_backend.h"
#include "runner/runner.h"
#include "settings/identity.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace chan::testing {

class PhoneTest : public ::testing::Test {
 protected:
  PhoneTest() : runner_(runner::Runner::create()), backend_(runner_) {
    settings::reload();  // the settings of this test's home, not of an earlier one
    (void)settings::set_device_name("Desk");
  }

  // The reply of one call from the phone "dev-1" (or `dev`). The call runs on io_ until it has
  // answered; work it leaves there (a service's supervisor) waits for later calls or pump().
  util::Result<util::Json> call(const std::string& method, const util::Json& params = util::Json::object(),
                                const std::string& dev = "dev-1") {
    std::optional<util::Result<util::Json>> reply;
    io_.restart();
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          util::Result<dc::chan::RpcAnswer> answer = co_await backend_.rpc(dev, method, params);
          if (answer)
            reply.emplace(answer_value(*answer));
          else
            reply.emplace(util::Error{answer.error()});
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    while (!reply) io_.run_one();
    return std::move(*reply);
  }

  // The answer as a value. Written as the phone gets it (with a "rev" of 1 on an object), it must
  // be the text util::to_compact writes for that value, however the answer was made.
  static util::Json answer_value(const dc::chan::RpcAnswer& answer) {
    std::string text;
    util::JsonWriter w(text);
    answer.write_with_rev(w, 1);
    std::optional<util::Json> sent = util::parse_json(text);
    EXPECT_TRUE(sent) << text;
    if (!sent) return util::Json();
    EXPECT_EQ(text, util::to_compact(*sent));
    util::Json value = answer.to_json();
    util::Json expected = value;
    if (expected.is_object()) expected["rev"] = 1;
    EXPECT_EQ(*sent, expected);
    return value;
  }

  // Runs what is ready on io_ for about `ms` milliseconds.
  void pump(int ms) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(ms));
  }

  // The successful reply of a call; a failure fails the test with its text.
  util::Json ok(const std::string& method, const util::Json& params = util::Json::object(),
                const std::string& dev = "dev-1") {
    util::Result<util::Json> reply = call(method, params, dev);
    EXPECT_TRUE(reply.ok()) << method << " " << params.dump() << ": " << reply.error();
    return reply.ok() ? *reply : util::Json();
  }

  // The error text of a call that must fail.
  std::string error(const std::string& method, const util::Json& params = util::Json::object(),
                    const std::string& dev = "dev-1") {
    util::Result<util::Json> reply = call(method, params, dev);
    EXPECT_FALSE(reply.ok()) << method << " " << params.dump() << " answered " << (reply.ok() ? reply->dump() : "");
    return reply.ok() ? std::string() : reply.error();
  }

  // Writes {library}/{folder}/{id}/button.yml with "id" and the given YAML.
  std::filesystem::path button(const std::string& id, const std::string& yaml, const std::string& folder = "") {
    return home_.write(library(folder) / id / "button.yml", "id: " + id + "\n" + yaml);
  }
  static std::filesystem::path library(const std::string& folder = "") {
    std::filesystem::path dir = std::filesystem::path(".knobulate") / "buttons";
    return folder.empty() ? dir : dir / folder;
  }

  test_support::TempHome home_;
  boost::asio::io_context io_;
  std::shared_ptr<runner::Runner> runner_;
  AppBackend backend_;
};

}  // namespace chan::testing
