// Opening things on the desktop with the applications the user chose for them. Applications
// are started through the desktop's own association tables (GIO), never through a shell.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

// Opens the file or folder with its default application.
util::Status open_path(const std::filesystem::path& path);

// Shows the file selected in its folder in the file manager (the freedesktop FileManager1
// interface on the session bus); when no file manager answers, opens the folder instead.
util::Status reveal_path(const std::filesystem::path& path);

// Opens the URL with the default application for its scheme. The caller decides which URLs
// may be opened.
util::Status open_url(const std::string& url);

}  // namespace platform
