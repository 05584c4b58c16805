#include "platform/desktop/bridge.h"

#include <exception>
#include <map>
#include <optional>

#include "platform/desktop/navigation.h"
#include "util/log.h"

namespace platform {
namespace {

// What a first pass over a message's text finds without building it: its top-level texts
// "origin", "kind" and "cmd", and the item count of each array directly inside "args". As in
// the parsed value, a key given twice counts as its last occurrence.
class CallOutline final : public nlohmann::json_sax<util::Json> {
 public:
  bool is_object = false;  // the message as a whole
  std::string origin, kind, cmd;
  std::map<std::string, uint64_t, std::less<>> array_items;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 1 && top_key_ == "origin") origin = text;
    if (depth_ == 1 && top_key_ == "kind") kind = text;
    if (depth_ == 1 && top_key_ == "cmd") cmd = text;
    return value();
  }
  bool start_object(std::size_t) override {
    value();
    if (depth_ == 0) is_object = true;
    if (depth_ == 1 && top_key_ == "args") {
      array_items.clear();
      in_args_ = true;
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    counted_ = in_args_ && depth_ == 2 ? &(array_items[arg_key_] = 0) : nullptr;
    ++depth_;
    return true;
  }
  bool end_object() override {
    if (--depth_ == 1) in_args_ = false;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 2) counted_ = nullptr;
    return true;
  }
  bool key(string_t& text) override {
    if (depth_ == 1) top_key_ = text;
    if (depth_ == 2 && in_args_) arg_key_ = text;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Every value, scalar or not, at the moment it begins.
  bool value() {
    if (counted_ != nullptr && depth_ == 3) ++*counted_;
    return true;
  }

  int depth_ = 0;
  std::string top_key_, arg_key_;
  bool in_args_ = false;
  uint64_t* counted_ = nullptr;
};

// The rejection of a call with an array argument over its command's cap.
std::optional<std::string> over_cap(const WindowCommands& commands, const CallOutline& call) {
  for (const ArgumentCap& cap : commands.argument_caps(call.cmd)) {
    auto items = call.array_items.find(cap.key);
    if (items != call.array_items.end() && items->second > cap.max_items) return cap.rejection;
  }
  return std::nullopt;
}

std::string text_member(const util::Json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Takes the arguments out of `message` rather than copying them: they may hold a whole file.
void invoke(const BridgeServices& services, util::Json& message, const CommandReply& reply) {
  std::string name = text_member(message, "cmd");
  auto args = message.find("args");
  util::Json arguments = args != message.end() && !args->is_null() ? std::move(*args) : util::Json::object();
  try {
    if (services.commands != nullptr && services.commands->dispatch(name, arguments, reply)) return;
  } catch (const std::exception& error) {
    // A handler that throws still answers its call.
    reply.reject(error.what());
    return;
  }
  reply.reject("Command " + name + " not found");
}

}  // namespace

void handle_bridge_message(const BridgeServices& services, std::string_view text, const CommandReply& reply) {
  CallOutline outline;
  if (!util::Json::sax_parse(text, &outline) || !outline.is_object) {
    reply.reject("unreadable bridge message");
    return;
  }
  if (outline.origin != kAppOrigin) {
    util::log_err("[window] refused a bridge call from origin \"" + outline.origin + "\"");
    reply.reject("calls are accepted only from " + std::string(kAppOrigin));
    return;
  }
  if (outline.kind == "invoke" && services.commands != nullptr) {
    if (std::optional<std::string> refusal = over_cap(*services.commands, outline)) {
      reply.reject(std::move(*refusal));
      return;
    }
  }

  std::optional<util::Json> message = util::parse_json(text);
  if (!message) {
    reply.reject("unreadable bridge message");
    return;
  }
  const std::string& kind = outline.kind;
  if (kind == "invoke") {
    invoke(services, *message, reply);
  } else if (kind == "appVersion") {
    reply.resolve(services.app_version);
  } else if (kind == "openUrl") {
    std::string url = text_member(*message, "url");
    std::optional<std::string> allowed = openable_url(url);
    if (!allowed) {
      reply.reject("not allowed to open " + url);
      return;
    }
    util::Status opened = services.open_url ? services.open_url(*allowed) : util::Error{"no browser to open it"};
    if (opened) {
      reply.resolve(nullptr);
    } else {
      reply.reject(opened.error());
    }
  } else if (kind == "openDialog") {
    auto options = message->find("options");
    util::Json given = options != message->end() && options->is_object() ? *options : util::Json::object();
    if (services.open_dialog) {
      services.open_dialog(given, reply);
    } else {
      reply.reject("no dialogs in this window");
    }
  } else {
    reply.reject("unknown bridge call \"" + kind + "\"");
  }
}

}  // namespace platform
