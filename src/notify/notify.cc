/*
 * Turns notification entries into JSON and back, and runs each list operation as a load, a change
 * in memory and a save. Stored text passes through parse_list and entry_from_json, which brings an
 * entry's object form and array form to the same eight value pointers for entry_from_values to
 * check. Public operations that touch the file take list_mutex first and then call the _unlocked
 * helpers, since the mutex is not recursive and load() or save() would lock it again. The banner
 * target has its own mutex, so showing a banner does not wait for file work.
 */
#include "notify/notify.h"

#include <array>
#include <mutex>
#include <set>
#include <system_error>

#include "store/paths.h"
#include "util/fs.h"
#include "util/time.h"
#include "util/uuid.h"

namespace notify {
namespace {

using util::Error;
using util::Json;
using util::Result;

// The positions carry meaning: entry_from_json and entry_from_values address fields by index, with
// 0, 1, 2 and 6 required and 3, 4, 5 and 7 optional. The array form of an entry follows this order
// too, so a reordering here must be matched in both functions and would change how stored arrays
// read.
constexpr std::array<const char*, 8> kFields = {"id",        "title",       "body",       "subtitle",
                                                "button_id", "category_id", "created_at", "read"};

bool is_field(std::string_view key) {
  for (const char* field : kFields) {
    if (key == field) return true;
  }
  return false;
}

// Every read-change-write of the file runs under this lock, so that two operations never
// interleave and lose an entry.
std::mutex& list_mutex() {
  static std::mutex mutex;
  return mutex;
}

Error type_error(const Json& value, std::string_view expected) {
  return Error{"invalid type: " + util::describe_json(value) + ", expected " + std::string(expected)};
}

// Null is refused here, unlike in read_optional_text.
Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

// The two layers differ: a failed Result is a wrong type, while a good Result holding an empty
// optional is a JSON null.
Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return type_error(value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

Result<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

// Fills the entry's fields from one value per field, in field order; `read` may be missing.
Result<DesktopNotification> entry_from_values(const std::array<const Json*, 8>& values) {
  // Indexes 0, 1, 2 and 6 are dereferenced without a test, so the caller must have filled them.
  // entry_from_json ensures this by its missing-field check for objects and its minimum length for
  // arrays.
  DesktopNotification entry;
  std::string* texts[] = {&entry.id, &entry.title, &entry.body};
  for (size_t i = 0; i < 3; ++i) {
    auto text = read_text(*values[i]);
    if (!text) return Error{text.error()};
    *texts[i] = std::move(*text);
  }
  std::optional<std::string>* optionals[] = {&entry.subtitle, &entry.button_id, &entry.category_id};
  for (size_t i = 0; i < 3; ++i) {
    if (values[3 + i] == nullptr) continue;
    auto text = read_optional_text(*values[3 + i]);
    if (!text) return Error{text.error()};
    *optionals[i] = std::move(*text);
  }
  auto created = read_text(*values[6]);
  if (!created) return Error{created.error()};
  entry.created_at = std::move(*created);
  // Only a missing value leaves the default false; an explicit null reaches read_flag and fails as
  // a type error.
  if (values[7] != nullptr) {
    auto read = read_flag(*values[7]);
    if (!read) return Error{read.error()};
    entry.read = *read;
  }
  return entry;
}

Result<DesktopNotification> entry_from_json(const Json& value) {
  // The braces set every pointer to null, which marks a field as absent. The pointers refer into
  // `value` and are used only during this call.
  std::array<const Json*, 8> values{};
  if (value.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i]);
      if (it != value.end()) values[i] = &*it;
    }
    // Goes in field order, so an object lacking both "title" and "created_at" reports "title".
    for (size_t i : {0, 1, 2, 6}) {
      if (values[i] == nullptr) return Error{std::string("missing field `") + kFields[i] + "`"};
    }
    return entry_from_values(values);
  }
  if (value.is_array()) {
    // Only the last element may be left off, hence 7. Earlier positions cannot be skipped, so an
    // array entry without a subtitle holds null at index 3.
    if (value.size() < 7) {
      return Error{"invalid length " + std::to_string(value.size()) +
                   ", expected struct DesktopNotification with 8 elements"};
    }
    if (value.size() > 8) {
      return Error{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    }
    for (size_t i = 0; i < value.size(); ++i) values[i] = &value[i];
    return entry_from_values(values);
  }
  return type_error(value, "struct DesktopNotification");
}

// The caller must hold list_mutex, and keep it until any save that is based on this result.
std::vector<DesktopNotification> load_unlocked() {
  auto text = util::read_file(path());
  if (!text) return {};
  auto list = parse_list(*text);
  if (!list) return {};
  // The list sits inside the Result, so without the move it would be copied.
  return std::move(*list);
}

// A failure leaves the previous file in place.
util::Status save_unlocked(const std::vector<DesktopNotification>& list) {
  // The folder error is dropped because a folder that could not be made shows up as a failure of
  // the write below.
  std::error_code ignored;
  std::filesystem::create_directories(store::knobulate_dir(), ignored);
  return util::write_file_atomic(path(), list_to_text(list));
}

size_t count_unread(const std::vector<DesktopNotification>& list) {
  size_t unread = 0;
  for (const auto& entry : list) unread += entry.read ? 0 : 1;
  return unread;
}

std::mutex& app_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference so that set_app can assign through it; use it only with app_mutex held.
std::shared_ptr<platform::Banners>& app() {
  static std::shared_ptr<platform::Banners> banners;
  return banners;
}

}  // namespace

util::OrderedJson to_json(const DesktopNotification& entry) {
  util::OrderedJson out = util::OrderedJson::object();
  out["id"] = entry.id;
  out["title"] = entry.title;
  out["body"] = entry.body;
  // Tests presence, not content: an empty subtitle is written as "" and reads back as present, so
  // an entry survives the round trip unchanged.
  if (entry.subtitle) out["subtitle"] = *entry.subtitle;
  if (entry.button_id) out["button_id"] = *entry.button_id;
  if (entry.category_id) out["category_id"] = *entry.category_id;
  out["created_at"] = entry.created_at;
  out["read"] = entry.read;
  return out;
}

Result<std::vector<DesktopNotification>> parse_list(std::string_view text) {
  // Entries are the objects directly inside the top-level array.
  auto parsed = util::parse_json_noting_duplicates(text, 2, is_field);
  if (!parsed) return Error{"invalid JSON"};
  // Checked before any entry is read, so a repeated field is reported ahead of type errors and
  // missing fields.
  if (parsed->duplicate_key) return Error{"duplicate field `" + *parsed->duplicate_key + "`"};
  if (!parsed->value.is_array()) return type_error(parsed->value, "a sequence");
  std::vector<DesktopNotification> list;
  list.reserve(parsed->value.size());
  for (const Json& item : parsed->value) {
    auto entry = entry_from_json(item);
    if (!entry) return Error{entry.error()};
    list.push_back(std::move(*entry));
  }
  return list;
}

std::string list_to_text(const std::vector<DesktopNotification>& list) {
  util::OrderedJson array = util::OrderedJson::array();
  for (const auto& entry : list) array.push_back(to_json(entry));
  return util::to_pretty(array);
}

std::filesystem::path path() { return store::knobulate_dir() / "notifications.json"; }

std::vector<DesktopNotification> load() {
  std::lock_guard<std::mutex> lock(list_mutex());
  return load_unlocked();
}

util::Status save(const std::vector<DesktopNotification>& list) {
  std::lock_guard<std::mutex> lock(list_mutex());
  return save_unlocked(list);
}

util::Result<DesktopNotification> add(std::string title, std::string body, std::optional<std::string> subtitle,
                                      std::optional<std::string> button_id, std::optional<std::string> category_id) {
  // Built before the lock is taken, so the lock covers only the work on the list.
  DesktopNotification entry{
      .id = util::uuid_v4(),
      .title = std::move(title),
      .body = std::move(body),
      .subtitle = std::move(subtitle),
      .button_id = std::move(button_id),
      .category_id = std::move(category_id),
      .created_at = util::now_rfc3339(util::UtcSuffix::kOffset),
      .read = false,
  };
  std::lock_guard<std::mutex> lock(list_mutex());
  std::vector<DesktopNotification> list = load_unlocked();
  list.insert(list.begin(), entry);
  // With 300 entries stored, the insert makes 301 and this drops the last one, the oldest. A
  // longer list from the file is cut to 300 as well.
  if (list.size() > kMaxEntries) list.resize(kMaxEntries);
  if (util::Status saved = save_unlocked(list); !saved)
    return Error{"failed to save notifications.json: " + saved.error()};
  return entry;
}

size_t mark_read(const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  // The views point into `ids`, which outlives the set. An id given twice collapses to one and
  // does not raise the count.
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::lock_guard<std::mutex> lock(list_mutex());
  std::vector<DesktopNotification> list = load_unlocked();
  size_t changed = 0;
  for (auto& entry : list) {
    if (!entry.read && wanted.count(entry.id) != 0) {
      entry.read = true;
      ++changed;
    }
  }
  // The count reflects the loaded list, whether or not the write succeeds.
  if (changed > 0) (void)save_unlocked(list);
  return changed;
}

size_t mark_all_read() {
  std::lock_guard<std::mutex> lock(list_mutex());
  std::vector<DesktopNotification> list = load_unlocked();
  size_t unread = count_unread(list);
  if (unread == 0) return 0;
  for (auto& entry : list) entry.read = true;
  (void)save_unlocked(list);
  return unread;
}

size_t clear_read() {
  std::lock_guard<std::mutex> lock(list_mutex());
  std::vector<DesktopNotification> list = load_unlocked();
  // The remaining entries keep their relative order, so the list stays newest first.
  size_t removed = std::erase_if(list, [](const DesktopNotification& entry) { return entry.read; });
  if (removed > 0) (void)save_unlocked(list);
  return removed;
}

size_t unread_count() {
  std::lock_guard<std::mutex> lock(list_mutex());
  return count_unread(load_unlocked());
}

void set_app(std::shared_ptr<platform::Banners> banners) {
  std::lock_guard<std::mutex> lock(app_mutex());
  // The first non-null target wins; a null argument leaves the place open for a later call.
  if (!app() && banners) app() = std::move(banners);
}

void show_banner(const DesktopNotification& entry) {
  std::shared_ptr<platform::Banners> banners;
  {
    // Copying the pointer under the lock keeps the target alive while show() runs after the lock
    // is released.
    std::lock_guard<std::mutex> lock(app_mutex());
    banners = app();
  }
  if (!banners) return;
  // An empty subtitle is treated like a missing one, otherwise the text would start with a blank
  // line.
  if (entry.subtitle && !entry.subtitle->empty()) {
    banners->show(entry.title, *entry.subtitle + "\n" + entry.body);
  } else {
    banners->show(entry.title, entry.body);
  }
}

}  // namespace notify
