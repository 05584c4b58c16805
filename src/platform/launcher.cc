/*
 * Encodes each icon to PNG in memory, stores it under the user's data folder, then writes the menu
 * entry last. What is on disk decides what gets written, so calling install_launcher again
 * completes a run that failed halfway. Encoding comes before the check for an existing file, so a
 * malformed image is an error even when its icon is already installed.
 */
#include "platform/launcher.h"

#include <png.h>

#include <system_error>

#include "platform/desktop_entry.h"
#include "util/fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` to `path` unless a file is there already.
util::Status write_if_missing(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // The link itself is checked, not its target, so a dangling link also counts as present and is
  // not replaced.
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  return util::write_file_atomic(path, bytes, {.mode = 0644, .create_parents = true});
}

}  // namespace

fs::path launcher_entry_path(const fs::path& home) {
  return data_home(home) / "applications" / (std::string(kLauncherName) + ".desktop");
}

fs::path launcher_icon_path(const fs::path& home, int size) {
  const std::string square = std::to_string(size) + "x" + std::to_string(size);
  return data_home(home) / "icons" / "hicolor" / square / "apps" / (std::string(kLauncherName) + ".png");
}

util::Result<std::string> launcher_entry(const fs::path& executable) {
  const std::string name = kLauncherName;
  return program_entry(executable, "",
                       "Icon=" + name + "\nStartupWMClass=" + name + "\nTerminal=false\nCategories=Utility;\n");
}

util::Status install_launcher(const fs::path& home, const fs::path& executable, const std::vector<Image>& icons) {
  for (const Image& icon : icons) {
    // The width alone names the icon's folder: a 48 by 32 image would land in 48x48. Icons earlier
    // in the list are already written when this fails.
    if (icon.width != icon.height) return util::Error{"an icon is not square"};
    util::Result<std::string> png = encode_png(icon);
    if (!png) return util::Error{png.error()};
    // The icon before the entry: a launcher never shows without its picture.
    if (util::Status written = write_if_missing(launcher_icon_path(home, icon.width), *png); !written) return written;
  }
  util::Result<std::string> entry = launcher_entry(executable);
  if (!entry) return util::Error{entry.error()};
  return write_if_missing(launcher_entry_path(home), *entry);
}

util::Result<std::string> encode_png(const Image& image) {
  // libpng is given no buffer length, so this check keeps it from reading past the pixels: 48 by
  // 48 needs exactly 9,216 bytes. Widening before multiplying avoids int overflow.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    return util::Error{"the image has no pixels or the wrong number of bytes"};
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call only measures.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return util::Error{"cannot encode the icon: " + why};
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    return util::Error{"cannot encode the icon: " + why};
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace platform
