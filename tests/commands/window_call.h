// A dispatcher over a fresh home folder, as the window's tests use it: the runner and token of
// the program, a recording tray application, a recording opener, two worker threads, and a call
// helper that waits for the answer (runs answer from the workers).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "commands/dispatcher.h"
#include "runner/runner.h"
#include "settings/identity.h"
#include "support/fake_app.h"
#include "support/temp_home.h"

namespace commands_test {

// Records what it is asked to open or reveal; fails with `error` when that is set.
class RecordingOpener final : public commands::ArtifactOpener {
 public:
  util::Status open(const std::filesystem::path& file, std::string_view media_type) override {
    calls.push_back("open " + file.string() + " as " + std::string(media_type));
    return error.empty() ? util::Status() : util::Status(util::Error{error});
  }
  util::Status reveal(const std::filesystem::path& file) override {
    calls.push_back("reveal " + file.string());
    return error.empty() ? util::Status() : util::Status(util::Error{error});
  }
  std::vector<std::string> calls;
  std::string error;
};

class WindowCommandsTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "window-token-0123456789abcdef";

  WindowCommandsTest() {
    (void)settings::set_device_name("Desk");
    runner_ = runner::Runner::create();
    token_ = std::make_shared<api::SharedToken>(kToken);
    dispatcher_ = std::make_unique<commands::Dispatcher>(commands::WindowContext{
        .api = api::ApiState::make(runner_, token_, 37921, store::BindScope::Loopback),
        .app = [this]() -> platform::App* { return &app_; },
        .opener = opener_,
        .workers = workers_.get_executor(),
    });
  }
  ~WindowCommandsTest() override { workers_.join(); }

  // The call's answer; none when the name is not a command.
  std::optional<platform::CommandAnswer> call(const std::string& name, util::Json args = util::Json::object()) {
    auto promise = std::make_shared<std::promise<platform::CommandAnswer>>();
    std::future<platform::CommandAnswer> answer = promise->get_future();
    platform::CommandReply reply(name, [promise](platform::CommandAnswer a) { promise->set_value(std::move(a)); });
    if (!dispatcher_->dispatch(name, args, std::move(reply))) return std::nullopt;
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return std::nullopt;
    }
    return answer.get();
  }

  // The value a call resolved with (a failure when it was rejected).
  util::Json value_of(const std::string& name, util::Json args = util::Json::object()) {
    std::optional<platform::CommandAnswer> answer = call(name, args);
    if (!answer || !answer->ok()) {
      ADD_FAILURE() << name << " " << args << " was rejected: " << (answer ? answer->error() : "not a command");
      return nullptr;
    }
    return answer->value();
  }

  // The text a call was rejected with ("" when it resolved).
  std::string rejection_of(const std::string& name, util::Json args = util::Json::object()) {
    std::optional<platform::CommandAnswer> answer = call(name, args);
    if (!answer) return "(not a command)";
    return answer->ok() ? "" : answer->error();
  }

  std::filesystem::path bundle(const std::string& folder, const std::string& id, const std::string& yaml_rest) {
    std::string dir = ".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id;
    home_.write(dir + "/button.yml", "id: " + id + "\ntitle: " + id + "\n" + yaml_rest);
    return home_.root() / dir;
  }

  test_support::TempHome home_;
  std::shared_ptr<runner::Runner> runner_;
  std::shared_ptr<api::SharedToken> token_;
  test_support::FakeApp app_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  boost::asio::thread_pool workers_{2};
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace commands_test
