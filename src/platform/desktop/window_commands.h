// The page's calls into the program. Inside the desktop window the page invokes a command by
// name with one JSON argument object and gets back one JSON value or one rejection text. The
// desktop layer carries the call; a WindowCommands implementation answers it.
//
//   bool dispatch(const std::string& name, const util::Json& args, CommandReply reply) override {
//     if (name != "api_base") return false;            // the layer rejects "Command {name} not found"
//     reply.resolve("http://127.0.0.1:37921");         // now, or later from any thread
//     return true;
//   }
//
// Every call is answered exactly once: the first resolve or reject counts, later ones are
// ignored, and a reply dropped unanswered (its last copy destroyed) rejects the call with
// "command {name} ended without an answer". Answers may come from any thread; the layer hands
// them to the page on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/json.h"

namespace platform {

// A command's answer: a value, or a rejection text.
struct CommandAnswer {
  std::variant<util::Json, std::string> outcome;

  static CommandAnswer value_of(util::Json value) {
    return CommandAnswer{std::variant<util::Json, std::string>(std::in_place_index<0>, std::move(value))};
  }
  static CommandAnswer rejection(std::string text) {
    return CommandAnswer{std::variant<util::Json, std::string>(std::in_place_index<1>, std::move(text))};
  }

  bool ok() const { return outcome.index() == 0; }
  const util::Json& value() const { return std::get<0>(outcome); }
  const std::string& error() const { return std::get<1>(outcome); }
};

// The answering side of one call; copies share the call.
class CommandReply {
 public:
  // `deliver` receives the answer once, on the thread that answers.
  CommandReply(std::string command, std::function<void(CommandAnswer)> deliver);

  void resolve(util::Json value) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct Call;
  std::shared_ptr<Call> call_;
};

// The most items one array argument of a command may hold, and the call's rejection beyond that.
// The bridge counts the items while it reads the call's message, before the arguments are built:
// a file sent as an array of byte values would take some sixteen times its size once built. Such
// an array that holds only integers from 0 to 255 reaches the command as a binary value
// (util::Json::binary), one byte per item; any other stays an array.
struct ArgumentCap {
  std::string key;
  uint64_t max_items = 0;
  std::string rejection;
};

// The program's window commands.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;

  // Takes one call on the main thread. False when `name` is not a command of this table (the
  // reply is then left alone); otherwise the call is answered through `reply`, at once or later.
  virtual bool dispatch(const std::string& name, const util::Json& args, CommandReply reply) = 0;

  // The caps on the array arguments of the command `name`; none by default.
  virtual std::vector<ArgumentCap> argument_caps(const std::string& name) const { return {}; }
};

}  // namespace platform
