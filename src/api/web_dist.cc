/*
 * Answers page requests from a sorted table of embedded files and picks media types by extension.
 * A request path loses its leading slashes, is looked up as a file, and only then falls through to
 * the 404 for reserved prefixes, the index page or the "not built" text. Both the file table and
 * the media type tables are searched by bisection, so an entry out of order may not be found.
 * Bodies and types are handed on as views, without copying.
 */
#include "api/web_dist.h"

#include <algorithm>
#include <string>

namespace api {
namespace {

struct MimeEntry {
  std::string_view extension;  // lower case
  std::string_view type;
};

// The system's list (Debian's /etc/mime.types at build time), sorted by extension.
constexpr MimeEntry kRegistered[] = {
#include "mime_table.inc"
};

// The types that page files and bundle resources are served with, whatever the system's list
// says (it lacks some, such as yml and log, and names others differently, such as ico and wav).
// Sorted by extension.
constexpr MimeEntry kNamedTypes[] = {
    {"css", "text/css"},       {"csv", "text/csv"},          {"gif", "image/gif"},       {"htm", "text/html"},
    {"html", "text/html"},     {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},     {"jpg", "image/jpeg"},
    {"js", "text/javascript"}, {"json", "application/json"}, {"log", "text/plain"},      {"md", "text/markdown"},
    {"mp3", "audio/mpeg"},     {"mp4", "video/mp4"},         {"pdf", "application/pdf"}, {"png", "image/png"},
    {"svg", "image/svg+xml"},  {"txt", "text/plain"},        {"wav", "audio/wav"},       {"webp", "image/webp"},
    {"yaml", "text/x-yaml"},   {"yml", "text/x-yaml"},
};

std::optional<std::string_view> find_type(std::span<const MimeEntry> table, std::string_view extension) {
  auto it = std::lower_bound(table.begin(), table.end(), extension,
                             [](const MimeEntry& entry, std::string_view key) { return entry.extension < key; });
  // The search stops at the first extension not below the wanted one, which may be another: "jpe"
  // lands on "jpeg". Only an equal one counts.
  if (it == table.end() || it->extension != extension) return std::nullopt;
  return it->type;
}

}  // namespace

std::optional<WebDist::Entry> WebDist::get(std::string_view path) const {
  std::string key(path);
  // Changed in a copy, since the caller's view is read-only: "assets\app.js" finds
  // "assets/app.js".
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& entry, const std::string& wanted) { return entry.path < wanted; });
  if (it == entries_.end() || it->path != key) return std::nullopt;
  return *it;
}

PageAnswer answer_page_path(const std::function<std::optional<std::string_view>(std::string_view)>& files,
                            std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  if (std::optional<std::string_view> file = files(path)) return {200, content_type_for(path), *file};
  // Tested after the file lookup, so an embedded file under these prefixes is still served.
  // Without this test an unknown API path would get index.html with status 200. "docs" has no
  // slash, so "docs-old" is refused too, while a bare "api" goes on to the index page.
  if (path.starts_with("api/") || path.starts_with("docs"))
    return {404, "application/json", R"({"error":"unknown endpoint"})"};
  if (std::optional<std::string_view> index = files("index.html")) return {200, "text/html; charset=utf-8", *index};
  return {404, "text/plain; charset=utf-8", "web UI not built yet"};
}

PageAnswer answer_page_path(const WebDist& page, std::string_view path) {
  return answer_page_path([&page](std::string_view file) { return page.bytes_of(file); }, path);
}

std::optional<std::string_view> WebDist::bytes_of(std::string_view path) const {
  std::optional<Entry> entry = get(path);
  if (!entry) return std::nullopt;
  return entry->bytes();
}

std::string_view content_type_for(std::string_view path) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kUnknown;
  // Only the text after the last dot counts: "a.tar.GZ" is looked up as "gz", and a file named
  // just ".css" as "css".
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Asked before the system's list, so that the fixed types win where both know the extension.
  if (auto type = find_type(kNamedTypes, extension)) return *type;
  if (auto type = find_type(kRegistered, extension)) return *type;
  return kUnknown;
}

}  // namespace api
