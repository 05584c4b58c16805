#include "platform/desktop/bridge.h"

#include <exception>

#include "platform/desktop/navigation.h"
#include "util/log.h"

namespace platform {
namespace {

std::string text_member(const util::Json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void invoke(const BridgeServices& services, const util::Json& message, const CommandReply& reply) {
  std::string name = text_member(message, "cmd");
  auto args = message.find("args");
  util::Json arguments = args != message.end() && !args->is_null() ? *args : util::Json::object();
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
  std::optional<util::Json> message = util::parse_json(text);
  if (!message || !message->is_object()) {
    reply.reject("unreadable bridge message");
    return;
  }
  std::string origin = text_member(*message, "origin");
  if (origin != kAppOrigin) {
    util::log_err("[window] refused a bridge call from origin \"" + origin + "\"");
    reply.reject("calls are accepted only from " + std::string(kAppOrigin));
    return;
  }

  std::string kind = text_member(*message, "kind");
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
