#include "platform/autostart.h"

#include <stdlib.h>

#include <system_error>

#include "util/fs.h"
#include "util/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Inside a quoted argument these four are escaped with a backslash.
bool escaped_in_quotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

fs::path autostart_entry_path(const fs::path& home) {
  // A relative or empty XDG_CONFIG_HOME is ignored, as desktop conventions require.
  const char* config = ::getenv("XDG_CONFIG_HOME");
  const fs::path base = config != nullptr && fs::path(config).is_absolute() ? fs::path(config) : home / ".config";
  return base / "autostart" / "knobulator-desktop.desktop";
}

util::Result<std::string> autostart_exec_line(const fs::path& executable) {
  const std::string path = executable.string();
  if (path.empty() || !executable.is_absolute()) return util::Error{"the executable's path is not absolute"};
  if (!util::is_valid_utf8(path)) return util::Error{"the executable's path is not valid UTF-8"};
  std::string quoted = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return util::Error{"the executable's path holds a control character"};
    }
    // Quoting rules first, then the file format's own escapes for string values: each
    // backslash written so far is doubled again. A literal "%" is "%%" (not a field code).
    if (escaped_in_quotes(c))
      quoted += c == '\\' ? "\\\\\\\\" : std::string("\\\\") + c;
    else if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  return quoted + "\" --hidden";
}

util::Status enable_autostart(const fs::path& home, const fs::path& executable) {
  util::Result<std::string> exec = autostart_exec_line(executable);
  if (!exec) return util::Error{exec.error()};
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Knobulator\n"
      "Comment=Local button runner\n"
      "Exec=" +
      *exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return util::write_file_atomic(autostart_entry_path(home), entry, {.mode = 0644, .create_parents = true});
}

bool autostart_enabled(const fs::path& home) {
  util::Result<std::string> entry = util::read_file(autostart_entry_path(home));
  if (!entry) return false;
  for (std::string_view rest = *entry; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = util::trim(rest.substr(0, end));
    if (line == "Hidden=true") return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return true;
}

util::Status disable_autostart(const fs::path& home) {
  std::error_code ec;
  fs::remove(autostart_entry_path(home), ec);
  if (ec) return util::Error{util::fs_error_text(ec)};
  return {};
}

}  // namespace platform
