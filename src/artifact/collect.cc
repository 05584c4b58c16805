#include "artifact/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "artifact/formats.h"
#include "artifact/path_parts.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/time.h"

namespace artifact {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxBaseChars = 80;

std::string display(const fs::path& path) { return util::lossy_utf8(path.native()); }

// "~" and "~/..." are taken from `home`; other relative paths from the bundle folder.
fs::path resolve_output(std::string_view text, const fs::path& bundle_dir, const fs::path& home) {
  if (text == "~") return home;
  if (text.starts_with("~/")) return home / std::string(text.substr(2));
  fs::path path{std::string(text)};
  if (path.is_absolute()) return path;
  return bundle_dir / path;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

util::SystemTime modification_time(const struct stat& info) {
  using namespace std::chrono;
  return util::SystemTime(
      duration_cast<util::SystemTime::duration>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
}

// The source name cut to 80 characters, keeping its extension when that leaves room for a stem.
std::string artifact_base(std::string_view name) {
  if (util::code_point_count(name) <= kMaxBaseChars) return std::string(name);
  const detail::NameParts parts = detail::split_name(name);
  if (parts.extension && !parts.extension->empty() && util::is_valid_utf8(*parts.extension)) {
    const size_t suffix_chars = 1 + util::code_point_count(*parts.extension);
    if (suffix_chars < kMaxBaseChars) {
      std::string base(util::first_code_points(parts.stem, kMaxBaseChars - suffix_chars));
      base += '.';
      base += *parts.extension;
      return base;
    }
  }
  return std::string(util::first_code_points(name, kMaxBaseChars));
}

std::string stamp(util::SystemTime now) { return util::format_utc(now, "%Y%m%dT%H%M%SZ"); }

// Any entry counts as taken, a dangling symbolic link included, so a new file never lands on one.
bool name_taken(const fs::path& dir, const std::string& name) {
  struct stat info;
  return ::lstat((dir / name).c_str(), &info) == 0;
}

util::Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Error{util::last_os_error_text()};
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

util::Status copy_bytes(int in, int out) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Error{util::last_os_error_text()};
    }
    if (n == 0) return {};
    if (util::Status written = write_all(out, buffer, static_cast<size_t>(n)); !written) return written;
  }
}

// Copies a regular file's bytes and permission bits to `to`, then syncs the copy. O_NOFOLLOW: a
// symbolic link at `to` fails the copy instead of redirecting it to wherever the link points.
util::Status copy_into(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return util::Error{util::last_os_error_text()};
  struct stat info;
  if (::fstat(in, &info) != 0) {
    const std::string error = util::last_os_error_text();
    ::close(in);
    return util::Error{error};
  }
  if (!S_ISREG(info.st_mode)) {  // a folder, device or pipe has no bytes to move
    ::close(in);
    return util::Error{util::os_error_text(EINVAL)};
  }
  const mode_t mode = info.st_mode & 07777;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const std::string error = util::last_os_error_text();
    ::close(in);
    return util::Error{error};
  }
  util::Status copied = copy_bytes(in, out);
  ::close(in);
  if (copied) {
    ::fchmod(out, mode);  // the process umask narrowed the mode at creation
    ::fsync(out);         // best effort: the source is removed next
  }
  ::close(out);
  if (!copied) ::unlink(to.c_str());  // no half-written file is left in the history folder
  return copied;
}

// The files the program keeps for a button in its bundle, and everything in its history folder.
bool is_own_record(const fs::path& source, const fs::path& bundle) {
  if (detail::is_within(source, bundle / "history")) return true;
  if (source.parent_path() != bundle) return false;
  const fs::path name = source.filename();
  return name == "button.yml" || name == "status.json" || name == "tail.log";
}

}  // namespace

std::string unique_artifact_name(const fs::path& history_dir, std::string_view run_id, std::string_view source_name,
                                 util::SystemTime now) {
  std::string tag;
  for (char c : run_id)
    if (util::is_id_char(c)) tag += c;
  const std::string candidate = stamp(now) + "-" + tag + "-" + artifact_base(source_name);
  if (!name_taken(history_dir, candidate)) return candidate;

  const size_t dot = candidate.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 < candidate.size();
  const std::string stem = has_extension ? candidate.substr(0, dot) : candidate;
  const std::string extension = has_extension ? candidate.substr(dot) : "";
  for (uint64_t n = 2;; ++n) {
    std::string numbered = stem + "-" + std::to_string(n) + extension;
    if (!name_taken(history_dir, numbered)) return numbered;
  }
}

std::string unique_artifact_name(const fs::path& history_dir, std::string_view run_id, std::string_view source_name) {
  return unique_artifact_name(history_dir, run_id, source_name, std::chrono::system_clock::now());
}

util::Status move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (util::Status copied = copy_into(from, to); !copied) return util::Error{"move failed: " + copied.error()};
  if (::unlink(from.c_str()) != 0) return util::Error{"move unlink failed: " + util::last_os_error_text()};
  return {};
}

util::Result<std::optional<StagedArtifact>> collect_artifact(const fs::path& bundle_dir, const model::ButtonDef& button,
                                                             const model::ParamValues& values, std::string_view run_id,
                                                             const fs::path& home) {
  const std::optional<StagedArtifact> nothing;
  if (!button.output_path || !button.output_path->is_string()) return nothing;
  const std::string& declared = button.output_path->as_string();
  if (util::is_blank(declared)) return nothing;

  const std::string rendered = button.render_template(declared, values);
  const fs::path resolved = resolve_output(util::trim(rendered), bundle_dir, home);
  const std::string shown = display(resolved);

  struct stat info;
  if (::lstat(resolved.c_str(), &info) != 0) return util::Error{"output not found: " + shown};
  if (!S_ISREG(info.st_mode)) return util::Error{"output is not a regular file: " + shown};
  if (const std::optional<std::string> extension = extension_of(resolved.native());
      extension && (is_denied_extension(*extension) || !is_allowed_extension(*extension))) {
    return util::Error{"output format excluded: ." + *extension};
  }

  std::error_code ec;
  const fs::path source = fs::canonical(resolved, ec);
  if (ec) return util::Error{"output not accessible: " + shown + " (" + util::fs_error_text(ec) + ")"};
  if (!detail::is_within(source, canonical_or_self(home))) return util::Error{"output outside $HOME: " + shown};
  // The program folder holds the bearer token, the hub identity and the settings; a rendered
  // path must never carry them off into a history that clients can download.
  if (detail::is_within(source, canonical_or_self(store::knobulate_dir())) &&
      !detail::is_within(source, canonical_or_self(bundle_dir))) {
    return util::Error{"output in ~/.knobulate outside this button's folder: " + shown};
  }
  // Nor may it take the button's own records: moving button.yml away would delete the button.
  if (is_own_record(source, canonical_or_self(bundle_dir))) {
    return util::Error{"output is one of this button's own records: " + shown};
  }

  const fs::path history_dir = bundle_dir / "history";
  fs::create_directories(history_dir, ec);
  if (ec) return util::Error{"history dir: " + util::fs_error_text(ec)};

  const std::optional<std::string_view> name = detail::file_name_of(resolved.native());
  const std::string_view source_name = name && util::is_valid_utf8(*name) ? *name : std::string_view{};
  const std::string stored_name = unique_artifact_name(history_dir, run_id, source_name);
  const fs::path stored = history_dir / stored_name;
  if (util::Status moved = move_file(source, stored); !moved) return util::Error{moved.error()};

  StagedArtifact staged;
  staged.artifact.orig = display(source);
  staged.artifact.file = stored_name;
  staged.artifact.size = static_cast<uint64_t>(info.st_size);
  staged.artifact.mtime = fmt_mtime(modification_time(info));
  staged.path = stored;
  return std::optional<StagedArtifact>(std::move(staged));
}

}  // namespace artifact
