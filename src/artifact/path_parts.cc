/*
 * Splits and compares paths as text without touching the disk, so links are not followed and ".."
 * is not resolved. The file-name helpers return views into the caller's text, which must outlive
 * them. The two comparisons first reduce both paths to component lists, which is why differences
 * in spelling drop out.
 */
#include "artifact/path_parts.h"

#include <string>
#include <vector>

namespace artifact::detail {
namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

}  // namespace

std::optional<std::string_view> file_name_of(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      // "a/b/./" is first cut to "a/b/." and here to "a/b", so the next pass finds "b".
      path = path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
  }
}

NameParts split_name(std::string_view name) {
  // Without this case the search below would split ".." into the stem "." and an empty extension.
  if (name == "..") return {name, std::nullopt};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const std::vector<std::string> inner = components(path), outer = components(dir);
  // Whole components are compared, so "/a/bc" is not within "/a/b". An empty dir has no components
  // and contains every path.
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace artifact::detail
