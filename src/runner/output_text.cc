#include "runner/output_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <ostream>

#include "util/fs.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/text.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// Text waiting in memory before it goes to the spool file in one write.
constexpr size_t kWriteBatch = 64 * 1024;
// The pieces a spooled text is read in.
constexpr size_t kReadPiece = 64 * 1024;

// How many bytes more than itself a byte takes inside a JSON string (util::JsonWriter's escapes).
constexpr std::array<uint8_t, 256> kJsonExtra = [] {
  std::array<uint8_t, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[c] = 5;  // \u00XX
  for (unsigned char c : {'"', '\\', '\n', '\r', '\t', '\b', '\f'}) extra[c] = 1;
  return extra;
}();

uint64_t json_extra_of(std::string_view text) {
  uint64_t extra = 0;
  for (char c : text) extra += kJsonExtra[static_cast<unsigned char>(c)];
  return extra;
}

// The length of the sequence a lead byte starts (1 for anything else).
size_t sequence_length(char lead) {
  auto c = static_cast<unsigned char>(lead);
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Where the character that the end of `text` divides begins; text.size() when it divides none.
// `text` is well-formed UTF-8 cut at an arbitrary byte.
size_t divided_character_at(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    char c = text[text.size() - back];
    if (util::is_utf8_continuation(c)) continue;
    return sequence_length(c) > back ? text.size() - back : text.size();
  }
  return text.size();
}

// Of raw bytes cut at an arbitrary point, how many at the end to keep back for the next chunk:
// from the last byte at or above 0xC0 among the last three on. Only a continuation byte can
// belong to the character before it, so decoding stops and resumes there exactly as it would
// in one pass over all the bytes.
size_t held_back(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    if (static_cast<unsigned char>(bytes[bytes.size() - back]) >= 0xC0) return back;
  }
  return 0;
}

// A file for a spooled text in `dir`, never visible by name: unnamed where the file system can,
// else a temporary name unlinked at once.
util::Result<int> open_spool_file(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return util::Error{util::last_os_error_text()};
  const fs::path named = util::temporary_sibling(dir / "run-spool");
  fd = ::open(named.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return util::Error{util::last_os_error_text()};
  ::unlink(named.c_str());
  return fd;
}

// Reads exactly buffer.size() bytes at `offset`.
util::Status read_exactly(int fd, uint64_t offset, std::span<char> buffer) {
  size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Error{util::last_os_error_text()};
    if (n == 0) return util::Error{"the output spool ended early"};
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// --- OutputText ----------------------------------------------------------------------------------

struct OutputText::Spool {
  Spool(int fd, uint64_t size, uint64_t json_extra, char last)
      : fd(fd), size(size), json_extra(json_extra), last(last) {}
  ~Spool() { ::close(fd); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  int fd;
  uint64_t size;
  uint64_t json_extra;
  char last;
};

uint64_t OutputText::size() const { return spool_ ? spool_->size : memory_.size(); }

char OutputText::back() const {
  if (spool_) return spool_->last;
  return memory_.empty() ? '\0' : memory_.back();
}

std::string OutputText::str() const {
  if (!spool_) return memory_;
  std::string text;
  read_pieces([&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

std::string OutputText::last_bytes(size_t n) const {
  const uint64_t size = this->size();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, size));
  if (!spool_) return memory_.substr(memory_.size() - take);
  std::string tail(take, '\0');
  if (!read_exactly(spool_->fd, size - take, tail)) tail.clear();
  return tail;
}

bool OutputText::read_pieces(const std::function<bool(std::string_view)>& piece) const {
  Reader reader(*this);
  for (;;) {
    util::Result<std::string_view> next = reader.next(kReadPiece);
    if (!next) return false;
    if (next->empty()) return true;
    if (!piece(*next)) return false;
  }
}

uint64_t OutputText::json_size() const {
  if (spool_) return 2 + spool_->size + spool_->json_extra;
  return 2 + memory_.size() + json_extra_of(memory_);
}

util::Result<std::string_view> OutputText::Reader::next(size_t max) {
  const uint64_t size = text_.size();
  if (offset_ >= size) return std::string_view();
  const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(max, 4), size - offset_));
  std::string_view piece;
  if (text_.spool_) {
    buffer_.resize(want);
    if (util::Status read = read_exactly(text_.spool_->fd, offset_, buffer_); !read) return util::Error{read.error()};
    piece = buffer_;
  } else {
    piece = std::string_view(text_.memory_).substr(static_cast<size_t>(offset_), want);
  }
  if (offset_ + piece.size() < size) piece = piece.substr(0, divided_character_at(piece));
  offset_ += piece.size();
  return piece;
}

bool operator==(const OutputText& a, const OutputText& b) {
  if (!a.spool_ && !b.spool_) return a.memory_ == b.memory_;
  return a.size() == b.size() && a.str() == b.str();
}

std::ostream& operator<<(std::ostream& out, const OutputText& text) {
  if (text.spooled()) out << "(spooled, " << text.size() << " bytes) ";
  return out << text.str();
}

// --- OutputCollector -----------------------------------------------------------------------------

struct OutputCollector::State {
  fs::path spool_dir;
  size_t memory_limit = 0;
  std::string held;    // raw bytes of a character the last chunk may have divided
  std::string memory;  // the text, while it is held in memory
  int fd = -1;         // the spool file, once the text has outgrown memory
  uint64_t spooled = 0;
  uint64_t json_extra = 0;
  char last = '\0';
  std::string batch;  // text on its way to the spool file
  bool spool_failed = false;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  void emit(std::string_view text) {
    if (text.empty()) return;
    last = text.back();
    if (fd < 0 && !spool_failed && memory.size() + text.size() > memory_limit) start_spool();
    if (fd < 0) {
      memory.append(text);
      return;
    }
    json_extra += json_extra_of(text);
    batch.append(text);
    if (batch.size() >= kWriteBatch) flush();
  }

  void start_spool() {
    util::Result<int> opened = open_spool_file(spool_dir);
    std::error_code no_temp;
    if (const fs::path temp = fs::temp_directory_path(no_temp); !opened && !no_temp) opened = open_spool_file(temp);
    if (!opened) {
      give_up_spool(opened.error());
      return;
    }
    fd = *opened;
    json_extra = json_extra_of(memory);
    batch = std::move(memory);
    memory = std::string();
    flush();
  }

  void flush() {
    if (fd < 0 || batch.empty()) return;
    if (util::Status written = util::write_all(fd, batch); !written) {
      give_up_spool(written.error());
      return;
    }
    spooled += batch.size();
    batch.clear();
  }

  // The spool cannot be written (a full disk): what it holds comes back into memory, and the
  // rest of the output stays there too.
  void give_up_spool(const std::string& error) {
    util::log_err("[runner] output spool failed: " + error + "; the output is kept in memory");
    spool_failed = true;
    if (fd < 0) return;
    std::string text(static_cast<size_t>(spooled), '\0');
    if (!read_exactly(fd, 0, text)) text.clear();  // not readable either: only what is left
    text.append(batch);
    memory = std::move(text);
    batch = std::string();
    ::close(fd);
    fd = -1;
    spooled = 0;
    json_extra = 0;
  }

  void append(std::string_view bytes) {
    std::string joined;
    if (!held.empty()) {
      joined = std::move(held);
      joined.append(bytes);
      bytes = joined;
      held = std::string();
    }
    const size_t keep = held_back(bytes);
    held.assign(bytes.substr(bytes.size() - keep));
    bytes.remove_suffix(keep);
    if (util::is_valid_utf8(bytes)) {
      emit(bytes);
    } else {
      emit(util::lossy_utf8(bytes));
    }
  }

  OutputText finish() {
    emit(util::lossy_utf8(held));
    held.clear();
    flush();
    OutputText text;
    if (fd >= 0) {
      text.spool_ = std::make_shared<const OutputText::Spool>(fd, spooled, json_extra, last);
      fd = -1;
    } else {
      text.memory_ = std::move(memory);
    }
    memory = std::string();
    spooled = json_extra = 0;
    last = '\0';
    return text;
  }
};

OutputCollector::OutputCollector(std::string spool_dir, size_t memory_limit) : state_(std::make_unique<State>()) {
  state_->spool_dir = std::move(spool_dir);
  state_->memory_limit = memory_limit;
}

OutputCollector::~OutputCollector() = default;
OutputCollector::OutputCollector(OutputCollector&&) noexcept = default;
OutputCollector& OutputCollector::operator=(OutputCollector&&) noexcept = default;

void OutputCollector::append(std::string_view bytes) { state_->append(bytes); }

OutputText OutputCollector::finish() { return state_->finish(); }

// --- Texts of an output ----------------------------------------------------------------------------

std::string cap_output_tail(const OutputText& text, size_t n) {
  const std::string last = text.last_bytes(n);
  const TailPiece piece{text.size(), last};
  return join_tail(std::span(&piece, 1), n);
}

std::string join_tail(std::span<const TailPiece> pieces, size_t limit) {
  static constexpr std::string_view kTruncated = "\xE2\x80\xA6(truncated)\n";  // "…(truncated)\n"
  uint64_t total = 0;
  for (const TailPiece& piece : pieces) total += piece.size;
  std::string joined;
  if (total <= limit) {
    joined.reserve(static_cast<size_t>(total));
    for (const TailPiece& piece : pieces) joined.append(piece.last);
    return joined;
  }
  // Skip to the cut point, then past continuation bytes to the next character boundary.
  uint64_t skip = total - limit;
  joined.reserve(kTruncated.size() + limit);
  joined.append(kTruncated);
  bool at_boundary = false;
  for (const TailPiece& piece : pieces) {
    if (skip >= piece.size) {
      skip -= piece.size;
      continue;
    }
    // What is known of the piece is its last bytes; the cut lies among them (skip < limit).
    std::string_view rest = piece.last.substr(static_cast<size_t>(skip - (piece.size - piece.last.size())));
    skip = 0;
    if (!at_boundary) {
      while (!rest.empty() && util::is_utf8_continuation(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) continue;
      at_boundary = true;
    }
    joined.append(rest);
  }
  return joined;
}

std::string trimmed_excerpt(const OutputText& text, size_t count) {
  if (!text.spooled()) return std::string(util::first_code_points(util::trim(text.in_memory()), count));
  // The first `count` characters after the leading white space; white space that ends the whole
  // text is left out of them.
  std::string excerpt;
  size_t taken = 0;
  bool started = false;
  bool rest_blank = true;
  text.read_pieces([&](std::string_view piece) {
    if (!started) {
      piece = util::trim_start(piece);
      if (piece.empty()) return true;
      started = true;
    }
    if (taken < count) {
      std::string_view part = util::first_code_points(piece, count - taken);
      taken += util::code_point_count(part);
      excerpt.append(part);
      piece.remove_prefix(part.size());
    }
    if (!util::is_blank(piece)) {
      rest_blank = false;
      return false;
    }
    return true;
  });
  if (rest_blank) excerpt.resize(util::trim_end(excerpt).size());
  return excerpt;
}

bool is_blank_output(const OutputText& text) {
  if (!text.spooled()) return util::is_blank(text.in_memory());
  bool blank = true;
  text.read_pieces([&](std::string_view piece) {
    blank = util::is_blank(piece);
    return blank;
  });
  return blank;
}

}  // namespace runner
