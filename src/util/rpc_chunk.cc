#include "util/rpc_chunk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "util/base64.h"
#include "util/log.h"
#include "util/os_error.h"

namespace util {
namespace {

// Set by the first clamp, so the clamp line appears at most once per process.
std::atomic<bool> WARNED{false};

// Closes the file however the read ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

uint64_t clamp_rpc_chunk_len(std::optional<uint64_t> len) {
  uint64_t wanted = len.value_or(kRpcChunkMax);
  if (wanted <= kRpcChunkMax) return wanted;
  if (!WARNED.exchange(true)) {
    log_err("[chan] rpc chunk len clamped to " + std::to_string(kRpcChunkMax) + " (requested " +
            std::to_string(wanted) + "; single data-channel message limit is " +
            std::to_string(kDataChannelMessageLimit) + ")");
  }
  return kRpcChunkMax;
}

Result<Json> read_rpc_chunk(int fd, uint64_t offset, std::optional<uint64_t> len, std::optional<std::string> mime) {
  FdCloser closer(fd);
  const uint64_t wanted = clamp_rpc_chunk_len(len);

  // An offset beyond what the system's signed file offset can hold is an invalid seek.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Error{os_error_text(EINVAL)};
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Error{last_os_error_text()};

  std::string buffer(wanted, '\0');
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error{last_os_error_text()};
  buffer.resize(static_cast<size_t>(got));

  struct stat st {};
  uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

  const uint64_t read_count = buffer.size();
  // offset + read_count >= size, written so that it cannot overflow.
  const bool reached_end = read_count >= size || offset >= size - read_count;
  Json chunk = {
      {"data", base64_encode(buffer)},
      {"eof", read_count < wanted && reached_end},
      {"size", size},
  };
  if (mime) chunk["mime"] = *mime;
  return chunk;
}

}  // namespace util
