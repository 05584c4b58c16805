/*
 * Schedules restart requests, measures and joins uploads, and decides which ICE addresses take
 * part. The environment is read at each call, and the IPv6 filter depends on the bind address
 * found there. Stripping an SDP applies the single-candidate test to each candidate line.
 */
#include "dc/src/chan/phone.h"

#include <algorithm>
#include <cstdlib>

#include "util/text.h"

namespace dc::chan {

std::optional<uint32_t> RestartPolicy::take_due(Instant now) {
  static constexpr int kDelaysS[] = {2, 5, 10, 20, 30, 30};
  if (!due || now < *due || attempts >= kMaxAttempts) return std::nullopt;
  uint32_t previous = attempts++;
  // Indexed by the count before this attempt: the first returns 1 and sets the next 2 s later, the
  // sixth and later ones 30 s. The cap at 5 keeps the index inside the table.
  due = now + std::chrono::seconds(kDelaysS[std::min<uint32_t>(previous, 5)]);
  return attempts;
}

std::string Upload::joined() const {
  std::string out;
  out.reserve(size_);
  for (const std::string& chunk : chunks_) out += chunk;
  return out;
}

size_t Phone::upload_bytes() const {
  size_t total = 0;
  for (const auto& [id, bytes] : uploads) total += bytes.size();
  return total;
}

std::optional<std::string> ice_bind_address() {
  const char* raw = std::getenv("KNB_ICE_BIND");
  if (raw == nullptr || !util::is_valid_utf8(raw)) return "0.0.0.0";
  std::string_view value = util::trim(raw);
  if (value.empty() || util::ascii_lower(value) == "any") return std::nullopt;
  return std::string(value);
}

bool filter_ipv6_remote() {
  const char* raw = std::getenv("KNB_ICE_IPV6_FILTER");
  if (raw == nullptr) return false;
  std::string_view value = raw;
  if (value != "1" && value != "on" && value != "true") return false;
  std::optional<std::string> bind = ice_bind_address();
  return bind && bind->find('.') != std::string::npos;
}

bool candidate_is_ipv6(std::string_view cand) {
  std::vector<std::string_view> pieces = util::split_whitespace(cand);
  // In "candidate:1 1 udp 99 fe80::1 5000 typ host" the piece at index 4 is "fe80::1". Shorter
  // lines need two colons in one piece, because "candidate:1" already holds one.
  if (pieces.size() >= 5) return pieces[4].find(':') != std::string_view::npos;
  return std::any_of(pieces.begin(), pieces.end(),
                     [](std::string_view piece) { return std::count(piece.begin(), piece.end(), ':') >= 2; });
}

std::string strip_ipv6_candidates(std::string_view sdp) {
  std::string out;
  bool first = true;
  size_t start = 0;
  // Text ending in a line feed yields a last empty line, which keeps that line feed: "a\r\nb\r\n"
  // becomes "a\nb\n".
  for (;;) {
    size_t end = sdp.find('\n', start);
    std::string_view line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool drop = util::trim_start(line).starts_with("a=candidate:") && candidate_is_ipv6(line);
    if (!drop) {
      if (!first) out.push_back('\n');
      out.append(line);
    }
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace dc::chan
