// Internal: how this module splits and compares paths. A file name's extension is the text after
// its last "."; a name whose only dot is its first character (".profile") has none, and "." and
// ".." have neither stem nor extension. Paths are compared component by component, ignoring
// empty and "." components, so "/a/b/" and "/a/./b" both name "/a/b".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace artifact::detail {

// The last component of a path, ignoring trailing "/" and "." components; none for "", "/",
// ".." and the like.
std::optional<std::string_view> file_name_of(std::string_view path);

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// Splits one file name (no "/") at its extension.
NameParts split_name(std::string_view name);

// True when `path` is `dir` or lies below it.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace artifact::detail
