// Opening things on the desktop with the applications the user chose for them. Applications
// are started through the desktop's own association tables (GIO), never through a shell.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

// Opens the file or folder with its default application.
util::Status open_path(const std::filesystem::path& path);

// Opens the file with the default application for `media_type` ("application/pdf"), chosen by
// that type alone: the file's content is never looked at to pick the application.
util::Status open_path_as(const std::filesystem::path& path, const std::string& media_type);

// Shows the file selected in its folder in the file manager (the freedesktop FileManager1
// interface on the session bus); when no file manager answers, opens the folder instead.
util::Status reveal_path(const std::filesystem::path& path);

// Opens the URL with the default application for its scheme. The caller decides which URLs
// may be opened.
util::Status open_url(const std::string& url);

}  // namespace platform
