#include "platform/desktop_entry.h"

#include <stdlib.h>

#include "util/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Inside a quoted argument these four are escaped with a backslash.
bool escaped_in_quotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

fs::path base_folder(const char* variable, const fs::path& fallback) {
  const char* value = ::getenv(variable);
  return value != nullptr && fs::path(value).is_absolute() ? fs::path(value) : fallback;
}

}  // namespace

fs::path config_home(const fs::path& home) { return base_folder("XDG_CONFIG_HOME", home / ".config"); }

fs::path data_home(const fs::path& home) { return base_folder("XDG_DATA_HOME", home / ".local" / "share"); }

util::Result<std::string> exec_value(const fs::path& executable, std::string_view arguments) {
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
  quoted += '"';
  if (!arguments.empty()) quoted += " " + std::string(arguments);
  return quoted;
}

util::Result<std::string> program_entry(const fs::path& executable, std::string_view arguments,
                                        std::string_view more_lines) {
  util::Result<std::string> exec = exec_value(executable, arguments);
  if (!exec) return util::Error{exec.error()};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Knobulator\n"
         "Comment=Local button runner\n"
         "Exec=" +
         *exec + "\n" + std::string(more_lines);
}

}  // namespace platform
