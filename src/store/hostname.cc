#include "store/hostname.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <string_view>

#include "util/text.h"

namespace store {
namespace {

constexpr size_t kMaxChars = 64;

// A name as the host-name tools print it, decoded and trimmed; none when it is empty or
// "unknown".
std::optional<std::string> usable(std::string_view raw) {
  std::string decoded = util::lossy_utf8(raw);
  std::string_view name = util::trim(decoded);
  if (name.empty() || name == "unknown") return std::nullopt;
  return std::string(util::first_code_points(name, kMaxChars));
}

}  // namespace

std::string host_name_from(std::string_view node_name, const char* hostname_env) {
  // `hostname -s` prints the node name up to its first dot, `hostname` the whole of it.
  if (std::optional<std::string> short_name = usable(node_name.substr(0, node_name.find('.')))) return *short_name;
  if (std::optional<std::string> whole = usable(node_name)) return *whole;
  if (hostname_env && util::is_valid_utf8(hostname_env)) {
    std::string_view name = util::trim(hostname_env);
    if (!name.empty()) return std::string(util::first_code_points(name, kMaxChars));
  }
  return "unknown";
}

std::string hostname() {
  struct utsname system {};
  std::string_view node_name = ::uname(&system) == 0 ? system.nodename : "";
  return host_name_from(node_name, std::getenv("HOSTNAME"));
}

}  // namespace store
