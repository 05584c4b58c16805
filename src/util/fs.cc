/*
 * Reads and writes whole files, replaces them atomically, and resolves paths through links. The
 * three writers share write_all, which draws on the simulated disk room, so a simulated full disk
 * reaches them all. An atomic write fills a temporary sibling named with the process id and
 * renames it over the target; temporary_sibling_owner reads that id back, so that
 * sweep_temporary_siblings can remove what ended processes left. resolves_within joins
 * resolve_links, which consults the disk, with lexically_within, which compares path parts alone.
 */
#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "util/os_error.h"
#include "util/text.h"

namespace util {

namespace {

// The room left on the simulated full disk while a SimulatedDiskFull lives; negative otherwise.
std::atomic<int64_t> simulated_room{-1};

// How many of `wanted` bytes the next write may pass: all of them unless the simulated disk cuts
// the write short (0 when it is full).
size_t room_for(size_t wanted) {
  int64_t room = simulated_room.load();
  // A failed exchange reloads `room`, so the loop retries with what other threads left. With 10
  // bytes of room, a request for 16 gets 10 and the next gets 0.
  while (room >= 0) {
    const int64_t take = std::min<int64_t>(room, static_cast<int64_t>(std::min<size_t>(wanted, INT64_MAX)));
    if (simulated_room.compare_exchange_weak(room, room - take)) return static_cast<size_t>(take);
  }
  return wanted;
}

std::string too_large_text(uint64_t size, uint64_t max_bytes) {
  return "file too large (" + std::to_string(size) + " bytes; the limit is " + std::to_string(max_bytes) + ")";
}

// True while the process exists (a zombie included); a process of another user counts too.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SimulatedDiskFull::SimulatedDiskFull(uint64_t allowed_bytes) {
  // Clamped because a larger value would turn negative in the cast and so read as no simulation.
  simulated_room = static_cast<int64_t>(std::min<uint64_t>(allowed_bytes, INT64_MAX));
}

SimulatedDiskFull::~SimulatedDiskFull() { simulated_room = -1; }

std::string fs_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Status write_all(int fd, std::string_view content) {
  const char* data = content.data();
  size_t left = content.size();
  // A write may take fewer bytes than offered, so the loop moves on by what was taken. Simulated
  // room that ends midway still lets its part through: 10 bytes with room for 4 put 4 in the file,
  // then fail with ENOSPC.
  while (left > 0) {
    const size_t room = room_for(left);
    if (room == 0) return Error{os_error_text(ENOSPC)};
    ssize_t n = ::write(fd, data, room);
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
  // The process id keeps names of different processes apart, the sequence those of one process.
  // For "/a/b.json" in process 42 the first name is "/a/.b.json.42.0.tmp", in the target's own
  // folder so that a rename stays within it. temporary_sibling_owner depends on this format.
  static std::atomic<uint64_t> sequence{0};
  std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = fallback_name;
  return path.parent_path() /
         ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(sequence++) + ".tmp");
}

namespace {

// The next `size` bytes of `fd`, or fewer when the file ends first.
Result<std::string> read_up_to(int fd, size_t size) {
  std::string content(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, content.data() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{last_os_error_text()};
    }
    // The file may have shrunk since its size was taken; the resize below then cuts the unused
    // zero bytes.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  return content;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{last_os_error_text()};
  // A regular file of known size is read at once into the text: its size as it stood when the
  // file was opened, bytes appended since then left for the next read.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // Checked before the buffer is allocated, so an oversized file costs no memory. A size of
    // exactly `max_bytes` passes.
    if (size > max_bytes) {
      ::close(fd);
      return Error{too_large_text(size, max_bytes)};
    }
    Result<std::string> read = read_up_to(fd, static_cast<size_t>(size));
    ::close(fd);
    return read;
  }
  // Anything else (a pipe, a file under /proc that reports no size) is read to its end.
  std::string content;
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
    // Checked before appending, as the total is unknown in advance: `content` never grows past the
    // limit.
    if (content.size() + static_cast<uint64_t>(n) > max_bytes) {
      ::close(fd);
      return Error{"file too large (more than " + std::to_string(max_bytes) + " bytes)"};
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes) {
  Result<std::string> content = read_file(path, max_bytes);
  if (content && !is_valid_utf8(*content)) return Error{"stream did not contain valid UTF-8"};
  return content;
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);
  // close can report a write failure that came late; an earlier error from write_all takes
  // precedence.
  if (::close(fd) != 0 && status.ok()) return Error{last_os_error_text()};
  return status;
}

Status overwrite_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);  // from the start of the file
  // Cut only after the whole content is written: 4 bytes over an old 10 leave a file of 4. After a
  // failed write the old tail stays.
  if (status && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) status = Error{last_os_error_text()};
  if (::close(fd) != 0 && status) status = Error{last_os_error_text()};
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
  struct stat old {};
  // Only a regular file hands on its mode. With options.mode 0600, an old 0644 becomes 0600 and an
  // old 0400 stays 0400.
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) return Error{last_os_error_text()};
  // The replaced file's mode, which a user may have narrowed, outlives the rewrite; bits beyond
  // options.mode are never kept, so a secret file does not stay readable to others. Best effort:
  // the content matters more than its mode.
  if (replacing) (void)::fchmod(fd, old.st_mode & options.mode & 0777);
  Status status = write_all(fd, content);
  if (!status.ok()) {
    ::close(fd);
    // The option covers a failed write only; the later failures below remove the temporary file
    // regardless.
    if (!options.keep_temp_on_write_error) ::unlink(temp.c_str());
    return status;
  }
  // Synced before the rename, so the final name does not come to stand for content still
  // unwritten. A failed sync counts only with sync_required.
  if (options.sync && ::fsync(fd) != 0 && options.sync_required) status = Error{last_os_error_text()};
  if (::close(fd) != 0 && status.ok()) status = Error{last_os_error_text()};
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) status = Error{last_os_error_text()};
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

std::optional<pid_t> temporary_sibling_owner(std::string_view file_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!file_name.starts_with('.') || !file_name.ends_with(kSuffix)) return std::nullopt;
  // For ".tmp" alone the length wraps round to the largest size_t, so substr yields "tmp", which
  // the missing dot below refuses.
  std::string_view inner = file_name.substr(1, file_name.size() - 1 - kSuffix.size());  // {name}.{pid}.{seq}
  const size_t seq_dot = inner.rfind('.');
  if (seq_dot == std::string_view::npos || !all_digits(inner.substr(seq_dot + 1))) return std::nullopt;
  inner = inner.substr(0, seq_dot);
  // Searched from the right because the name may hold dots itself: ".a.b.42.7.tmp" gives sequence
  // 7, then process 42, and leaves "a.b".
  const size_t pid_dot = inner.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;  // the name may not be empty
  const std::string_view pid = inner.substr(pid_dot + 1);
  // Nine digits fit a 32-bit pid_t, so neither stol nor the cast can overflow.
  if (!all_digits(pid) || pid.size() > 9) return std::nullopt;
  const pid_t owner = static_cast<pid_t>(std::stol(std::string(pid)));
  // kill takes 0 as the caller's whole process group, so it must not pass for an owner.
  if (owner <= 0) return std::nullopt;
  return owner;
}

size_t sweep_temporary_siblings(const std::filesystem::path& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return 0;
  // Belongs to `stream`: closedir closes it too.
  const int dfd = ::dirfd(stream);
  size_t removed = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::optional<pid_t> owner = temporary_sibling_owner(entry->d_name);
    // This process is alive as well, so its own writes in progress are left alone.
    if (!owner || process_alive(*owner)) continue;
    struct stat st {};
    // A symbolic link with a matching name is not followed, and is kept because it is no regular
    // file.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(stream);
  return removed;
}

Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Error{fs_error_text(ec)};

  // Parts still to be resolved; `done` holds the link-free result so far.
  std::deque<fs::path> todo;
  for (const fs::path& part : absolute.relative_path()) todo.push_back(part);
  fs::path done = absolute.root_path();
  int links = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The links before ".." are already resolved, so dropping the last part gives the real
      // parent: "/a/l/../x" with l leading to "/b/c" becomes "/b/x". At the root it stays there.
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
    // A relative target continues from `done`, which is still the folder holding the link.
    if (target.is_absolute()) done = target.root_path();
    const fs::path relative = target.relative_path();
    // Placed in front, since the target's parts come before the rest of the path.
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
    // A trailing slash gives an empty last part, which must not count.
    if (part.empty()) continue;
    skip_empty();
    // Whole parts are compared, so "/a/bc" is not within "/a/b", while a path equal to `base` is.
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  // Both sides are resolved because `base` may itself lead through links; failure on either side
  // gives false.
  Result<std::filesystem::path> real = resolve_links(path);
  Result<std::filesystem::path> real_base = resolve_links(base);
  return real && real_base && lexically_within(*real, *real_base);
}

}  // namespace util
