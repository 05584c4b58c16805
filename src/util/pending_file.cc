/*
 * Collects bytes in a file without a visible name, then links or renames it to its target. An
 * object owns a descriptor and, for a named backing, a hidden path; release gives up both and runs
 * on destruction, on move assignment and after successful naming. Calls go create, write as often
 * as needed, then link_new or replace once. If the target is on another file system, both copy the
 * bytes into a new pending file in the target's folder and name that copy instead.
 */
#include "util/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/fs.h"
#include "util/os_error.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// The errors of open(O_TMPFILE) that mean "not on this file system" rather than a real failure.
bool tmpfile_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

Result<PendingFile> PendingFile::create(const fs::path& dir, mode_t mode, Backing backing) {
  if (backing == Backing::Unnamed) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return PendingFile(fd, {}, mode);
    // A real failure, such as a missing folder, is reported at once; only lack of support falls
    // through to a hidden name.
    if (!tmpfile_unsupported(errno)) return Error{last_os_error_text()};
  }
  const fs::path temp = temporary_sibling(dir / "pending", "pending");
  // O_EXCL makes the open fail if the name exists, so another file is never opened or followed
  // through a link.
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  return PendingFile(fd, temp, mode);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(other.fd_), temp_path_(std::move(other.temp_path_)), mode_(other.mode_), size_(other.size_) {
  // The source must give up descriptor and path, or its destructor would close and unlink what now
  // belongs to this object.
  other.fd_ = -1;
  other.temp_path_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // Whatever this object held is dropped first; an unfinished file is gone after the assignment.
    release();
    fd_ = other.fd_;
    temp_path_ = std::move(other.temp_path_);
    mode_ = other.mode_;
    size_ = other.size_;
    other.fd_ = -1;
    other.temp_path_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { release(); }

// Can be run repeatedly: the fields are reset, so the destructor finds nothing to do after a
// successful naming.
void PendingFile::release() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  fd_ = -1;
  temp_path_.clear();
}

Status PendingFile::write(std::string_view bytes) {
  // The descriptor is gone once the file has been named or moved from, so later writes fail here.
  if (fd_ < 0) return Error{os_error_text(EBADF)};
  Status written = write_all(fd_, bytes);
  if (written) size_ += bytes.size();
  return written;
}

int PendingFile::link_to(const fs::path& target) const {
  if (fd_ < 0) return EBADF;
  if (!temp_path_.empty()) return ::link(temp_path_.c_str(), target.c_str()) == 0 ? 0 : errno;
  // An unnamed file is linked through its /proc entry; without /proc, by its descriptor, which
  // the system grants only to privileged processes.
  const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, proc_entry.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // ENOENT can also mean that the target's folder is missing. The descriptor route is tried only
  // when /proc itself is absent.
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
  return ::linkat(fd_, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

Result<bool> PendingFile::link_new(const fs::path& target) {
  const int error = link_to(target);
  // Nothing is released when the name is taken, so the caller can try another target with the same
  // object.
  if (error == EEXIST) return false;
  if (error == EXDEV) {
    Result<PendingFile> copy = copy_into(target.parent_path());
    if (!copy) return Error{copy.error()};
    Result<bool> linked = copy->link_new(target);
    // The original is dropped only after the copy has the name; otherwise it stays usable and the
    // copy disappears with this scope.
    if (linked && *linked) release();
    return linked;
  }
  if (error != 0) return Error{os_error_text(error)};
  release();  // the name now holds the bytes; a named backing's hidden name goes
  return true;
}

Status PendingFile::replace(const fs::path& target) {
  if (!temp_path_.empty()) {
    if (::rename(temp_path_.c_str(), target.c_str()) != 0) {
      if (errno != EXDEV) return Error{last_os_error_text()};
    } else {
      // The rename has used up the hidden name, so it is cleared before release can unlink that
      // path.
      temp_path_.clear();
      release();
      return {};
    }
  } else {
    // An unnamed file gets a hidden name beside the target first, which is then renamed over it.
    const fs::path beside = temporary_sibling(target);
    const int error = link_to(beside);
    if (error == 0) {
      if (::rename(beside.c_str(), target.c_str()) != 0) {
        // The error text is taken before unlink, which may overwrite errno.
        Status failed = Error{last_os_error_text()};
        ::unlink(beside.c_str());
        return failed;
      }
      release();
      return {};
    }
    if (error != EXDEV) return Error{os_error_text(error)};
  }
  Result<PendingFile> copy = copy_into(target.parent_path());
  if (!copy) return Error{copy.error()};
  Status replaced = copy->replace(target);
  if (replaced) release();
  return replaced;
}

Result<PendingFile> PendingFile::copy_into(const fs::path& dir) const {
  Result<PendingFile> copy = create(dir, mode_);
  if (!copy) return copy;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // pread uses its own offset and leaves the descriptor's position alone, so the original can
    // still be appended to if the copy fails.
    ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{last_os_error_text()};
    if (n == 0) break;
    if (Status written = copy->write(std::string_view(buffer, static_cast<size_t>(n))); !written)
      return Error{written.error()};
    offset += n;
  }
  return copy;
}

}  // namespace util
