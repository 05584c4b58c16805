/*
 * Lookups on the raw request that hand out pointers and views into its stored strings rather than
 * copies, so results last only while those strings stay unchanged.
 */
#include "api/http.h"

namespace api {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const std::string* Headers::find(std::string_view name) const {
  // A later add() may move the fields and leave the returned pointer dangling.
  for (const Field& field : fields_)
    if (equals_ignoring_case(field.first, name)) return &field.second;
  return nullptr;
}

std::string_view Request::path() const {
  // Cutting the query off first keeps a "://" inside it from passing for a scheme.
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  // The absolute form a proxy sends ("http://host:port/path"): the path after the authority.
  if (size_t scheme_end = path.find("://"); !path.starts_with('/') && scheme_end != std::string_view::npos) {
    size_t slash = path.find('/', scheme_end + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return path.empty() ? "/" : path;
}

std::optional<std::string_view> Request::query() const {
  size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  // A target ending in "?" gives an empty view, not none.
  return std::string_view(target).substr(mark + 1);
}

}  // namespace api
