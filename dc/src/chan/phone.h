// dc::chan::Phone: one paired phone's record in the controller's registry, with its current
// WebRTC session and its schedule of desk-initiated ICE restarts; and the ICE address rules
// applied to new connections and relayed candidates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dc/src/chan/seams.h"

namespace dc::chan {

// When the next ICE restart request is due, and how many went out since the last reset.
struct RestartPolicy {
  static constexpr uint32_t kMaxAttempts = 8;

  std::optional<Instant> due;
  uint32_t attempts = 0;

  // The next attempt number when one is due at `now` (and fewer than 8 went out); the following
  // one is then due 2, 5, 10, 20, 30, 30, ... seconds later.
  std::optional<uint32_t> take_due(Instant now);
  void reset() { *this = {}; }
};

// One bulk upload in progress: its chunks as they came, joined only when the file is written (so
// a large upload is never copied as it grows).
class Upload {
 public:
  void append(std::string chunk) {
    size_ += chunk.size();
    chunks_.push_back(std::move(chunk));
  }
  size_t size() const { return size_; }
  std::string joined() const;

 private:
  std::vector<std::string> chunks_;
  size_t size_ = 0;
};

struct Phone {
  std::string dev_id;
  std::string name;
  std::optional<std::string> paired_at;

  // The current session; dropping `peer` closes the connection.
  std::unique_ptr<PeerConn> peer;
  std::unique_ptr<PeerEvents> events;
  std::optional<int32_t> main_dc;
  std::optional<int32_t> bulk_dc;
  std::map<std::string, Upload> uploads;  // by upload id
  bool ready = false;                     // main channel open: live events are pushed
  bool restarting = false;
  RestartPolicy restart;

  size_t upload_bytes() const;
};

// KNB_ICE_BIND, read at every call: unset or not UTF-8 gives "0.0.0.0"; blank or "any" (any
// case, surrounding blanks ignored) gives none; otherwise the trimmed value.
std::optional<std::string> ice_bind_address();

// KNB_ICE_IPV6_FILTER is exactly "1", "on" or "true" and the bind address is an IPv4 one.
bool filter_ipv6_remote();

// A candidate line's connection address (its fifth white-space separated piece) holds ":"; a
// line of fewer pieces counts as IPv6 when any piece holds two or more ":".
bool candidate_is_ipv6(std::string_view cand);

// The SDP without its "a=candidate:" lines of IPv6 addresses; lines end in "\n" afterwards.
std::string strip_ipv6_candidates(std::string_view sdp);

}  // namespace dc::chan
