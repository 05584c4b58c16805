// Session descriptions of a data-channel-only connection: reading the remote one and writing ours.
//
// parse() reads what this stack needs from an offer or an answer: ICE credentials and the DTLS
// fingerprint (session level, overridden at media level), and from the first
// "m=application ... webrtc-datachannel" section its setup role, mid, SCTP port, maximum message
// size and candidates. Other sections (audio, video) are ignored. build() writes the one-section
// description this stack sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace dc::sdp {

enum class Setup { kActpass, kActive, kPassive };

// The maximum message size assumed when a description names none.
inline constexpr uint64_t kDefaultMaxMessageSize = 65536;

struct Fingerprint {
  std::string algorithm;  // "sha-256", "sha-384" or "sha-512"
  std::vector<uint8_t> digest;
};

struct Description {
  std::string ice_ufrag;
  std::string ice_pwd;
  bool ice_lite = false;
  Fingerprint fingerprint;
  Setup setup = Setup::kActive;  // RFC 4145: an absent a=setup means active
  std::string mid;
  uint16_t sctp_port = 5000;
  uint64_t max_message_size = kDefaultMaxMessageSize;  // 0: no limit
  std::vector<std::string> candidates;                 // "candidate:..." without "a="
  bool end_of_candidates = false;
};

// Errors: "no data channel section", "data channel section rejected", "missing ice credentials",
// "missing fingerprint", "unsupported fingerprint", "bad fingerprint", "bad setup",
// "bad sctp port", "bad max-message-size".
util::Result<Description> parse(std::string_view text);

struct LocalDescription {
  uint64_t session_id = 0;
  uint64_t session_version = 2;
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint_sha256;  // "AA:BB:..."
  Setup setup = Setup::kActpass;
  std::string mid = "0";
  uint16_t sctp_port = 5000;
  uint64_t max_message_size = 262144;
};

// Whether we are the DTLS client, given the remote's first description: offered actpass or
// passive makes us active (client); offered active makes us passive. An answer must say active
// or passive. None when the remote's setup leaves no valid role.
std::optional<bool> dtls_client_role(const Description& remote, bool remote_is_offer);

// CRLF-terminated lines, in the order browsers expect.
std::string build(const LocalDescription& desc);

// Upper-case hexadecimal bytes joined by ":".
std::string format_fingerprint(std::span<const uint8_t> digest);

// The digest length of a supported algorithm name (compared without letter case), else none.
std::optional<size_t> digest_length(std::string_view algorithm);

}  // namespace dc::sdp
