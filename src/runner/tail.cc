// tail.log: the live output of a bundle's latest run, at most 100,000 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runner/bundle_lookup.h"
#include "runner/runner.h"
#include "runner/tail_file.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/path_lock.h"
#include "util/text.h"

namespace runner {
namespace {

constexpr size_t kTailLimit = 100000;
constexpr size_t kTailPiece = 4096;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Appends the chunk and answers the file's size afterwards; none when the append failed.
std::optional<off_t> append_chunk(const std::filesystem::path& file, std::string_view chunk) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  while (!chunk.empty()) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    chunk.remove_prefix(static_cast<size_t>(n));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) ok = false;
  ::close(fd);
  if (!ok) return std::nullopt;
  return info.st_size;
}

}  // namespace

namespace detail {

void append_tail_to(const std::filesystem::path& tail_file, std::string_view chunk) {
  util::PathLock lock(tail_file);
  std::optional<off_t> size = append_chunk(tail_file, chunk);
  if (!size || static_cast<size_t>(*size) <= kTailLimit) return;
  util::Result<std::string> whole = util::read_file(tail_file);
  if (!whole || whole->size() <= kTailLimit) return;
  std::string_view tail(*whole);
  tail.remove_prefix(tail.size() - kTailLimit);
  // Up to three continuation bytes of a character that the cut divided.
  for (int i = 0; i < 3 && !tail.empty() && is_continuation_byte(tail.front()); ++i) tail.remove_prefix(1);
  (void)util::write_file_in_place(tail_file, tail, 0666);
}

}  // namespace detail

void Runner::append_tail(std::string_view button_id, std::string_view chunk) {
  std::optional<std::filesystem::path> status = status_path_for(button_id);
  if (!status) return;
  detail::append_tail_to(status->parent_path() / "tail.log", chunk);
}

std::optional<std::string> Runner::run_tail(std::string_view button_id) {
  std::optional<std::filesystem::path> bundle = detail::listed_bundle_dir(button_id);
  if (!bundle) return std::nullopt;
  util::Result<std::string> text = util::read_file(detail::tail_file_in(*bundle));
  if (!text) return std::nullopt;
  std::string_view piece(*text);
  if (piece.size() > kTailPiece) piece.remove_prefix(piece.size() - kTailPiece);
  for (size_t offset = 0; offset <= 3 && offset <= piece.size(); ++offset) {
    if (util::is_valid_utf8(piece.substr(offset))) return std::string(piece.substr(offset));
  }
  return decode_child_output(piece);
}

}  // namespace runner
