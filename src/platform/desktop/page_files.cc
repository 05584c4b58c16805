#include "platform/desktop/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace platform {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
  }};
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = segment.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(segment.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
      if (known == extension) return type;
    }
  }
  return "application/octet-stream";
}

PageResponse resolve_page_request(const PageLookup& lookup, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string_view wanted = path.empty() ? std::string_view("index.html") : path;
  if (std::optional<std::string_view> file = lookup(wanted)) {
    return PageResponse{200, std::string(content_type_for(wanted)), *file};
  }
  if (wanted.substr(0, 4) == "api/" || wanted.substr(0, 4) == "docs") {
    return PageResponse{404, "application/json", R"({"error":"unknown endpoint"})"};
  }
  if (std::optional<std::string_view> index = lookup("index.html")) {
    return PageResponse{200, "text/html; charset=utf-8", *index};
  }
  return PageResponse{404, "text/plain; charset=utf-8", "web UI not built yet"};
}

}  // namespace platform
