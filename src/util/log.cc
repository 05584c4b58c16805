/*
 * Escapes outside text for log lines and writes finished lines to stderr or stdout. log_err and
 * log_out both hand their line to write_line, which calls write(2) directly, with no lock and no
 * stdio buffer. Neither of them escapes anything, so a caller runs quoted text through log_safe
 * before building the line. The only shared state is the atomic echo descriptor, which log_err
 * reads on each call.
 */
#include "util/log.h"

#include <unicode/utf8.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace util {
namespace {

std::atomic<int> fatal_echo_fd{-1};

// Text and line feed are joined first so that one write call can carry both; the loop goes round
// again only after a partial or interrupted write.
void write_line(int fd, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  const char* data = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failed log write.
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void append_escape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t pos = 0; pos < length;) {
    const int32_t at = pos;
    UChar32 c;
    U8_NEXT(bytes, pos, length, c);
    if (c < 0) {
      // U8_NEXT has already moved pos past the ill-formed sequence, which can span several bytes,
      // so each gets its own escape.
      for (int32_t i = at; i < pos; ++i) append_escape(out, "\\x%02X", bytes[i]);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, "\\x%02X", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      append_escape(out, "\\u%04X", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(pos - at)));
    }
  }
  return out;
}

void log_err(std::string_view line) {
  write_line(STDERR_FILENO, line);
  if (const int echo = fatal_echo_fd.load(); echo >= 0 && line.starts_with("FATAL")) write_line(echo, line);
}
void log_out(std::string_view line) { write_line(STDOUT_FILENO, line); }

void echo_fatal_lines_to(int fd) { fatal_echo_fd.store(fd); }

}  // namespace util
