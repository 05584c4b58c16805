#include "platform/desktop/bridge.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <vector>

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

// The message, with each array directly inside "args" under one of `byte_keys` read as bytes: a
// binary value, one byte per item, rather than an array of numbers, which takes some sixteen
// times as much memory. An array holding anything but integers from 0 to 255 stays an array, so
// the command can name the offending item.
std::optional<util::Json> read_message(std::string_view text, const std::set<std::string, std::less<>>& byte_keys) {
  using Event = util::Json::parse_event_t;
  std::string top_key, arg_key;
  bool in_args = false;
  bool in_bytes = false;   // inside an array read as bytes
  bool not_bytes = false;  // that array held something else: its items are kept from there on
  std::vector<std::uint8_t> bytes;

  util::Json::parser_callback_t reader = [&](int depth, Event event, util::Json& parsed) {
    switch (event) {
      case Event::key:
        if (depth == 1) top_key = parsed.get<std::string>();
        if (depth == 2) arg_key = parsed.get<std::string>();
        return true;
      case Event::object_start:
        if (depth == 1 && top_key == "args") in_args = true;
        if (depth == 3 && in_bytes) not_bytes = true;
        return true;
      case Event::object_end:
        if (depth == 1) in_args = false;
        return true;
      case Event::array_start:
        if (depth == 2 && in_args && byte_keys.contains(arg_key)) {
          in_bytes = true;
          not_bytes = false;
          bytes.clear();
        }
        if (depth == 3 && in_bytes) not_bytes = true;
        return true;
      case Event::value:
        if (depth != 3 || !in_bytes || not_bytes) return true;
        if (parsed.is_number_unsigned() && parsed.get<uint64_t>() <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(parsed.get<uint64_t>()));
          return false;  // kept in `bytes` instead
        }
        not_bytes = true;
        return true;
      case Event::array_end:
        if (depth != 2 || !in_bytes) return true;
        in_bytes = false;
        if (!not_bytes) {
          parsed = util::Json::binary(std::move(bytes));
        } else {
          util::Json read(bytes);  // the items before the first odd one, as numbers
          for (util::Json& item : parsed) read.push_back(std::move(item));
          parsed = std::move(read);
        }
        bytes = {};
        return true;
    }
    return true;
  };
  util::Json message = util::Json::parse(text, reader, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::nullopt;
  return message;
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

  std::set<std::string, std::less<>> byte_keys;
  if (outline.kind == "invoke" && services.commands != nullptr)
    for (ArgumentCap& cap : services.commands->argument_caps(outline.cmd)) byte_keys.insert(std::move(cap.key));
  std::optional<util::Json> message = read_message(text, byte_keys);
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
