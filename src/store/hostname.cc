#include "store/hostname.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/text.h"

namespace store {
namespace {

constexpr size_t kMaxChars = 64;

// What `argv`, found through PATH, wrote to stdout; none when it cannot be started. The exit
// status does not matter here.
std::optional<std::string> command_output(std::vector<std::string> argv) {
  platform::SpawnOptions options;
  options.program = argv.front();
  options.args = std::move(argv);
  util::Result<platform::Captured> captured = platform::run_and_capture(std::move(options));
  if (!captured) return std::nullopt;
  return std::move(captured->stdout_text);
}

}  // namespace

std::string hostname() {
  std::vector<std::vector<std::string>> commands;
#ifdef __APPLE__
  commands.push_back({"scutil", "--get", "LocalHostName"});
#endif
  commands.push_back({"hostname", "-s"});
  commands.push_back({"hostname"});

  for (auto& command : commands) {
    std::optional<std::string> output = command_output(std::move(command));
    if (!output) continue;
    std::string decoded = util::lossy_utf8(*output);
    std::string_view name = util::trim(decoded);
    if (!name.empty() && name != "unknown") return std::string(util::first_code_points(name, kMaxChars));
  }

  const char* env = std::getenv("HOSTNAME");
  if (env && util::is_valid_utf8(env)) {
    std::string_view name = util::trim(env);
    if (!name.empty()) return std::string(util::first_code_points(name, kMaxChars));
  }
  return "unknown";
}

}  // namespace store
