#include "settings/settings.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/write_atomic.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kLegacyFiles = {"device_name", "bind_scope", "autostart_v1"};
constexpr std::string_view kBackupPrefix = "settings-migration-";
constexpr size_t kMaxNameChars = 64;

// The current UTC time as "%Y%m%d-%H%M%S", for the names of backups and set-aside files.
std::string utc_stamp() { return util::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"); }

std::string now_whole_seconds() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return util::format_rfc3339(now, util::UtcSuffix::kZ);
}

// Moves an unparsable settings file out of the way (copies it when it cannot be moved) so that the
// fresh file written next never destroys what the user had.
void set_aside(const fs::path& path, const std::string& parse_error) {
  fs::path aside = path;
  aside += ".bad-" + utc_stamp();
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(path, aside, ec);
  }
  std::string note = ec ? "" : "; corrupt copy kept at " + aside.string();
  util::log_err("[settings] failed to parse settings.json (" + parse_error + ") — falling back to legacy" + note);
}

// The text of a one-value file when it can be read as UTF-8.
std::optional<std::string> read_legacy_text(const fs::path& path) {
  util::Result<std::string> bytes = util::read_file(path);
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A record with version 1 and the values of the one-value files; `took_over` tells whether any
// value came from them.
Settings record_from_legacy(const fs::path& program_dir, bool& took_over) {
  Settings record;
  record.version = 1;
  took_over = false;
  if (auto text = read_legacy_text(program_dir / "device_name")) {
    std::string_view name = util::trim(*text);
    if (!name.empty()) {
      record.device_name = std::string(util::first_code_points(name, kMaxNameChars));
      took_over = true;
    }
  }
  if (auto text = read_legacy_text(program_dir / "bind_scope")) {
    if (auto scope = store::BindScope::parse(*text)) {
      record.bind_scope = *scope;
      took_over = true;
    }
  }
  std::error_code ec;
  if (fs::exists(program_dir / "autostart_v1", ec)) {  // follows a symbolic link to its target
    record.autostart_requested = true;
    took_over = true;
  }
  return record;
}

// True when `folder` holds every one of `files` with the same bytes.
bool holds_backup(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    util::Result<std::string> copy = util::read_file(folder / name);
    if (!copy || *copy != bytes) return false;
  }
  return true;
}

fs::path settings_path() { return store::home_dir() / ".knobulate" / "settings.json"; }

}  // namespace

Core& core() {
  // A function-local static is built exactly once; other threads arriving meanwhile wait.
  static Core* const instance = [] {
    auto* made = new Core();
    made->path = settings_path();
    made->settings = load_or_migrate(made->path);
    return made;
  }();
  return *instance;
}

void reload() {
  Core& c = core();
  std::unique_lock guard(c.lock);
  c.path = settings_path();
  c.settings = load_or_migrate(c.path);
}

Settings snapshot() {
  Core& c = core();
  std::shared_lock guard(c.lock);
  return c.settings;
}

util::Result<Settings> persist(const fs::path& path, const Settings& record) {
  Settings saved = record;
  saved.version = 1;
  saved.updated_at = now_whole_seconds();
  util::Status written = write_atomic(path, settings_text(saved));
  if (!written) return util::Error{written.error()};
  return saved;
}

util::Status change(const std::function<void(Settings&)>& edit) {
  Core& c = core();
  std::unique_lock guard(c.lock);
  Settings copy = c.settings;
  edit(copy);
  util::Result<Settings> saved = persist(c.path, copy);  // still under the lock: saves never interleave
  if (!saved) return util::Error{saved.error()};
  c.settings = std::move(*saved);
  return {};
}

void mark_autostart() {
  util::Status saved = change([](Settings& s) { s.autostart_requested = true; });
  if (!saved) util::log_err("[settings] failed to save autostart marker: " + saved.error());
}

void remember_binary_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  fs::path resolved = fs::canonical(exe, ec);
  std::string path = util::lossy_utf8((ec ? exe : resolved).native());
  if (path.empty()) return;

  std::string stored = snapshot().binary_path;
  if (path == stored) return;
  // Another copy of the program was recorded and still exists: keep it.
  if (!stored.empty() && fs::is_regular_file(stored, ec)) return;

  util::Status saved = change([&](Settings& s) { s.binary_path = path; });
  if (saved) {
    util::log_err("[settings] binary_path = " + path);
  } else {
    util::log_err("[settings] failed to record binary_path: " + saved.error());
  }
}

Settings load_or_migrate(const fs::path& path) {
  if (util::Result<std::string> text = util::read_file(path)) {
    util::Result<Settings> parsed = parse_settings(*text);
    if (parsed) {
      if (parsed->version >= 2)
        util::log_err("[settings] settings.json version=" + std::to_string(parsed->version) +
                      " (this app is 1) — using known fields only");
      return std::move(*parsed);
    }
    set_aside(path, parsed.error());
  }

  fs::path program_dir = path.parent_path();
  backup_legacy_sources(program_dir);
  bool took_over = false;
  Settings built = record_from_legacy(program_dir, took_over);
  util::Result<Settings> saved = persist(path, built);
  if (!saved) {
    util::log_err("[settings] failed to save settings.json: " + saved.error());
    return built;
  }
  if (took_over) util::log_err("[settings] migrated legacy values into settings.json");
  return std::move(*saved);
}

void backup_legacy_sources(const fs::path& program_dir) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* name : kLegacyFiles)
    if (util::Result<std::string> bytes = util::read_file(program_dir / name)) kept.emplace_back(name, *bytes);
  if (kept.empty()) return;

  fs::path legacy = program_dir / ".legacy";
  std::error_code ec;
  for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kBackupPrefix) && holds_backup(it->path(), kept)) return;  // backed up before
  }

  fs::path folder = legacy / (std::string(kBackupPrefix) + utc_stamp());
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return;
  for (const auto& [name, bytes] : kept) (void)write_atomic(folder / name, bytes);
  util::log_err("[settings] legacy sources backed up to " + folder.string());
}

}  // namespace settings
