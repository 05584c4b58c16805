#include "settings/bind.h"

#include <cstdlib>

#include "settings/settings.h"
#include "util/text.h"

namespace settings {

std::optional<std::string> env_bind_raw() {
  const char* raw = std::getenv("KNB_BIND");
  if (!raw || !util::is_valid_utf8(raw)) return std::nullopt;
  std::string_view trimmed = util::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

store::BindScope bind_scope() {
  if (std::optional<std::string> raw = env_bind_raw()) {
    // Whoever asks for loopback in any of its spellings gets loopback, never a LAN listener.
    if (store::BindScope::parse(*raw) == store::BindScope::Loopback) return store::BindScope::Loopback;
    if (*raw == "0.0.0.0") return store::BindScope::Global;
    return store::BindScope::Lan;
  }
  return snapshot().bind_scope;
}

util::Status set_bind_scope(store::BindScope scope) {
  return change([scope](Settings& s) { s.bind_scope = scope; });
}

}  // namespace settings
