#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "util/os_error.h"
#include "util/text.h"

namespace util {

std::string fs_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Status write_all(int fd, std::string_view content) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{last_os_error_text()};
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view fallback_name) {
  static std::atomic<uint64_t> sequence{0};
  std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = fallback_name;
  return path.parent_path() /
         ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(sequence++) + ".tmp");
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{last_os_error_text()};
  std::string content;
  // Room for the whole file at once when its size is known: growing the text piece by piece
  // would copy it again at every step.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = last_os_error_text();
      ::close(fd);
      return Error{error};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> content = read_file(path);
  if (content && !is_valid_utf8(*content)) return Error{"stream did not contain valid UTF-8"};
  return content;
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);
  if (::close(fd) != 0 && status.ok()) return Error{last_os_error_text()};
  return status;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         const AtomicWriteOptions& options) {
  const std::filesystem::path folder = path.parent_path();
  if (options.create_parents && !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{fs_error_text(ec)};
  }
  const std::filesystem::path temp = temporary_sibling(path, options.fallback_name);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);
  if (!status.ok()) {
    ::close(fd);
    if (!options.keep_temp_on_write_error) ::unlink(temp.c_str());
    return status;
  }
  if (::fsync(fd) != 0 && options.sync_required) status = Error{last_os_error_text()};
  if (::close(fd) != 0 && status.ok()) status = Error{last_os_error_text()};
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) status = Error{last_os_error_text()};
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Error{fs_error_text(ec)};

  std::deque<fs::path> todo;
  for (const fs::path& part : absolute.relative_path()) todo.push_back(part);
  fs::path done = absolute.root_path();
  int links = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Error{last_os_error_text()};
      done = std::move(next);  // not there (yet): taken as written
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > 40) return Error{os_error_text(ELOOP)};
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return Error{fs_error_text(ec)};
    if (target.is_absolute()) done = target.root_path();
    const fs::path relative = target.relative_path();
    todo.insert(todo.begin(), relative.begin(), relative.end());
  }
  return done;
}

bool lexically_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto it = path.begin();
  auto skip_empty = [&]() {
    while (it != path.end() && it->empty()) ++it;
  };
  for (const std::filesystem::path& part : base) {
    if (part.empty()) continue;
    skip_empty();
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  Result<std::filesystem::path> real = resolve_links(path);
  Result<std::filesystem::path> real_base = resolve_links(base);
  return real && real_base && lexically_within(*real, *real_base);
}

}  // namespace util
