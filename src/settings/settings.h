// The process-wide settings: one record read from ~/.knobulate/settings.json on first use and
// written through on every change. There is no reload; another program's edits made while this
// one runs are not seen and are overwritten by the next save.
//
// Every change takes the write lock, saves a changed copy of the whole record and only then
// replaces the record in memory, so memory and file agree after each successful change and a
// failed save changes neither.
#pragma once

#include <filesystem>
#include <functional>
#include <shared_mutex>

#include "settings/record.h"
#include "util/result.h"

namespace settings {

// The one holder of the settings. Created by the first settings operation of the process (any
// thread; others wait), never dropped.
struct Core {
  std::filesystem::path path;  // {home}/.knobulate/settings.json
  std::shared_mutex lock;
  Settings settings;
};

Core& core();

// Reads the record again from the current home folder, as the first use does, dropping the one
// in memory. For tests, whose cases each get a home folder of their own within one process.
void reload();

// A copy of the current record (read lock only).
Settings snapshot();

// Saves `record` with version 1 and updated_at set to now (UTC, whole seconds, "Z") and returns
// the copy that was saved, or the write's error text.
util::Result<Settings> persist(const std::filesystem::path& path, const Settings& record);

// Changes one or more fields by the procedure above; the error is the save's text.
util::Status change(const std::function<void(Settings&)>& edit);

// Sets autostart_requested and saves (also when already set). A failure is logged.
void mark_autostart();

// Records the running executable's path unless it is already stored, or the stored path still
// names an existing file (another copy of the program). Logs what it did.
void remember_binary_path();

// The first-use steps, open for tests: reads the file at `path` (settings.json inside the program
// folder); when it is missing, unreadable or unparsable (an unparsable one is set aside as
// "{name}.bad-{stamp}"), backs up the one-value files of the program folder, builds a record from
// them and saves it. Returns the record that becomes the settings.
Settings load_or_migrate(const std::filesystem::path& path);

// Copies the one-value files (device_name, bind_scope, autostart_v1) of `program_dir` into a new
// folder ".legacy/settings-migration-{stamp}", unless one such folder already holds every one of
// them with the same bytes. Failures are silent.
void backup_legacy_sources(const std::filesystem::path& program_dir);

}  // namespace settings
