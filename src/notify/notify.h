// The desktop's list of notifications for the user: failures of scheduled runs and messages that
// button commands and other clients post. The list is the file notifications.json in the program
// folder, newest first, at most 300 entries; nothing is kept in memory. Every operation reads the
// whole file and, when it changes something, writes the whole file back through a temporary
// file and a rename. Operations run one at a time within the process (one lock around each), so
// callers on several threads lose nothing. A missing, unreadable or invalid file reads as an
// empty list; a failed write leaves the old file, and only add() reports it (a notification
// that was not stored must not look delivered).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/banner.h"
#include "util/json.h"
#include "util/result.h"

namespace notify {

inline constexpr size_t kMaxEntries = 300;

// One entry of the list.
struct DesktopNotification {
  std::string id;  // a random UUID version 4, made when the entry is added
  std::string title;
  std::string body;
  std::optional<std::string> subtitle{};
  std::optional<std::string> button_id{};  // the button the entry is about
  std::optional<std::string> category_id{};
  std::string created_at;  // UTC, RFC 3339 with "+00:00"
  bool read = false;

  bool operator==(const DesktopNotification&) const = default;
};

// The entry as a JSON object, keys in field order; absent optional texts are left out.
util::OrderedJson to_json(const DesktopNotification& entry);

// Reads the text of notifications.json: a JSON array of entries. An entry is an object (keys
// matched exactly, unknown keys skipped, "subtitle", "button_id" and "category_id" absent or
// null for none, "read" absent for false) or an array of its values in field order ("read" may
// be left off). Errors: "missing field `title`", "duplicate field `title`", type and length
// errors; one bad entry fails the whole list.
util::Result<std::vector<DesktopNotification>> parse_list(std::string_view text);

// The list as stored: a pretty-printed array (two-space indentation, "[]" when empty), no
// newline at the end.
std::string list_to_text(const std::vector<DesktopNotification>& list);

// {home}/.knobulate/notifications.json
std::filesystem::path path();

// The list as stored; empty when the file is missing, unreadable or invalid.
std::vector<DesktopNotification> load();

// Writes the list whole, creating the program folder when missing.
util::Status save(const std::vector<DesktopNotification>& list);

// Adds a new unread entry at the front, dropping the oldest beyond 300, and returns it. When the
// list cannot be saved, nothing is stored and the error is "failed to save notifications.json: "
// with the system's text.
util::Result<DesktopNotification> add(std::string title, std::string body, std::optional<std::string> subtitle,
                                      std::optional<std::string> button_id, std::optional<std::string> category_id);

// Marks the unread entries with these ids read; the number changed. An empty list of ids does
// not touch the file; nothing is written when nothing changed.
size_t mark_read(const std::vector<std::string>& ids);

// Marks every entry read; the number that were unread.
size_t mark_all_read();

// Removes the read entries; the number removed.
size_t clear_read();

size_t unread_count();

// Where banners go. The GUI sets it once while it starts; later calls change nothing. Until it
// is set (in every other mode) banners are not shown.
void set_app(std::shared_ptr<platform::Banners> banners);

// Shows the entry as a banner when the GUI has set where banners go: the entry's title, and as
// text the subtitle, a line break and the body when the subtitle is present and not empty, else
// the body. Returns at once; a banner that cannot be shown is reported in the log only.
void show_banner(const DesktopNotification& entry);

}  // namespace notify
