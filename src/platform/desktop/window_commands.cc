/*
 * Holds each page call to a single answer. Copies of a reply share one Call, whose flag lets the
 * first answer through.
 */
#include "platform/desktop/window_commands.h"

#include <atomic>

namespace platform {

struct CommandReply::Call {
  std::string command;
  std::function<void(CommandAnswer)> deliver;
  std::atomic<bool> answered{false};

  void answer(CommandAnswer value) {
    // exchange sets the flag and returns its old value in one step, so of two threads answering
    // together only one delivers.
    if (answered.exchange(true)) return;
    deliver(std::move(value));
  }

  ~Call() {
    if (!answered.exchange(true)) {
      // Runs on whichever thread drops the last copy.
      deliver(CommandAnswer::rejection("command " + command + " ended without an answer"));
    }
  }
};

CommandReply::CommandReply(std::string command, std::function<void(CommandAnswer)> deliver)
    : call_(std::make_shared<Call>()) {
  call_->command = std::move(command);
  call_->deliver = std::move(deliver);
}

void CommandReply::resolve(util::Json value) const { call_->answer(CommandAnswer::value_of(std::move(value))); }

void CommandReply::reject(std::string text) const { call_->answer(CommandAnswer::rejection(std::move(text))); }

bool CommandReply::answered() const { return call_->answered.load(); }

}  // namespace platform
