/*
 * Turns a remote session description into the checked fields a data-channel connection needs, and
 * writes the local one as text. Parsing walks the lines once, collecting raw values for the
 * session level and for the first data channel section, then merges the two and converts the
 * result. Conversion waits until the walk ends because a section value overrides a session value.
 * The functions share no state, and the first problem found ends parsing with an error instead of
 * a partial description.
 */
#include "sdp.h"

#include <charconv>

#include "util/number.h"
#include "util/text.h"

namespace dc::sdp {
namespace {

// Attributes that may stand at session level and be overridden in the section.
struct TransportAttributes {
  std::optional<std::string> ufrag;
  std::optional<std::string> pwd;
  std::optional<std::string> fingerprint;  // the first supported "a=fingerprint:" value
  std::optional<std::string> setup;
  bool ice_lite = false;
  bool unsupported_fingerprint = false;
};

// Accepts both LF and CRLF endings, drops empty lines, and keeps a last line that has no newline.
// The views point into `text`, so they are valid only as long as its storage is.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // Without this break the loop would never end: npos + 1 wraps to 0, so remove_prefix would
    // remove nothing.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The whole text must be digits that fit Int. from_chars stops quietly at the first other
// character, so "5000x" is caught only by the end check, while "65536" for a uint16_t fails
// through `ec`.
template <class Int>
std::optional<Int> parse_uint(std::string_view text) {
  Int value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

util::Result<Fingerprint> parse_fingerprint(std::string_view value) {
  auto words = util::split_whitespace(value);
  if (words.size() != 2) return util::Error{"bad fingerprint"};
  auto length = digest_length(words[0]);
  if (!length) return util::Error{"unsupported fingerprint"};
  std::string_view hex = words[1];
  // Two digits per byte and a colon between bytes: sha-256 has 32 bytes, so 32 * 3 - 1 = 95
  // characters. This check also keeps hex[i + 1] in range below, as the last group has just its
  // two digits.
  if (hex.size() != *length * 3 - 1) return util::Error{"bad fingerprint"};
  Fingerprint fingerprint{util::ascii_lower(words[0]), {}};
  for (size_t i = 0; i < hex.size(); i += 3) {
    int high = util::hex_digit_value(hex[i]);
    int low = util::hex_digit_value(hex[i + 1]);
    // The colon is checked after each byte but the last, where i + 2 equals the size.
    if (high < 0 || low < 0 || (i + 2 < hex.size() && hex[i + 2] != ':')) return util::Error{"bad fingerprint"};
    fingerprint.digest.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return fingerprint;
}

// Applies one "a=" attribute that can stand at either level.
void take_transport_attribute(std::string_view name, std::string_view value, TransportAttributes& into) {
  if (name == "ice-ufrag") {
    into.ufrag = std::string(util::trim(value));
  } else if (name == "ice-pwd") {
    into.pwd = std::string(util::trim(value));
  } else if (name == "ice-lite") {
    into.ice_lite = true;
  } else if (name == "setup") {
    into.setup = std::string(util::trim(value));
  } else if (name == "fingerprint" && !into.fingerprint) {
    // The first supported fingerprint at a level wins. An unsupported one is only remembered, so
    // that its error is reported if no supported one turns up at either level.
    auto words = util::split_whitespace(value);
    if (!words.empty() && digest_length(words[0])) {
      into.fingerprint = std::string(value);
    } else {
      into.unsupported_fingerprint = true;
    }
  }
}

bool is_data_channel_section(std::string_view media_line) {
  auto words = util::split_whitespace(media_line);
  // The minimum of four words also lets parse() read the port as the second word without a check
  // of its own.
  return words.size() >= 4 && words[0] == "application" && words.back() == "webrtc-datachannel";
}

}  // namespace

// Acts as the list of accepted algorithms: whatever gets no length here is treated as unsupported
// by both the attribute scan and parse_fingerprint.
std::optional<size_t> digest_length(std::string_view algorithm) {
  std::string name = util::ascii_lower(algorithm);
  if (name == "sha-256") return 32;
  if (name == "sha-384") return 48;
  if (name == "sha-512") return 64;
  return std::nullopt;
}

util::Result<Description> parse(std::string_view text) {
  TransportAttributes session;
  TransportAttributes media;
  Description desc;
  // Attributes are read only in kSession and kOurSection. An unrelated section moves to
  // kOtherSection, from which ours can still be entered; the next "m=" after ours moves to
  // kAfterOurs, which is final, so a second data channel section cannot overwrite the first.
  enum { kSession, kOurSection, kOtherSection, kAfterOurs } where = kSession;
  bool found = false;
  std::optional<std::string_view> sctp_port;
  std::optional<std::string_view> sctpmap_port;
  std::optional<std::string_view> max_message_size;

  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("m=")) {
      if (where == kOurSection) {
        where = kAfterOurs;
      } else if (where != kAfterOurs && is_data_channel_section(line.substr(2))) {
        where = kOurSection;
        found = true;
        // Port 0 on a media line means the section is refused, so parsing stops here.
        if (util::split_whitespace(line.substr(2))[1] == "0") return util::Error{"data channel section rejected"};
      } else if (where == kSession) {
        where = kOtherSection;
      }
      continue;
    }
    if (!line.starts_with("a=")) continue;
    std::string_view attribute = line.substr(2);
    size_t colon = attribute.find(':');
    std::string_view name = attribute.substr(0, colon);
    // A flag such as "a=ice-lite" has no colon: the name is then the whole attribute and the value
    // is empty.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : attribute.substr(colon + 1);
    if (where == kSession) {
      take_transport_attribute(name, value, session);
    } else if (where == kOurSection) {
      take_transport_attribute(name, value, media);
      if (name == "mid") {
        desc.mid = std::string(util::trim(value));
      } else if (name == "sctp-port") {
        sctp_port = util::trim(value);
      } else if (name == "sctpmap") {
        // The port is the first word, as in "5000 webrtc-datachannel 1024". A blank value is kept,
        // so that it fails later as a bad port instead of passing as absent.
        sctpmap_port = util::split_whitespace(value).empty() ? value : util::split_whitespace(value)[0];
      } else if (name == "max-message-size") {
        max_message_size = util::trim(value);
      } else if (name == "candidate") {
        desc.candidates.push_back(std::string(attribute));
      } else if (name == "end-of-candidates") {
        desc.end_of_candidates = true;
      }
    }
  }
  if (!found) return util::Error{"no data channel section"};

  // Chooses per attribute, so a section may override one value and inherit another. A section
  // value that is present but empty still wins, which is why the credentials are tested for
  // emptiness after the choice.
  auto pick = [](const std::optional<std::string>& media_value, const std::optional<std::string>& session_value) {
    return media_value ? media_value : session_value;
  };
  auto ufrag = pick(media.ufrag, session.ufrag);
  auto pwd = pick(media.pwd, session.pwd);
  if (!ufrag || !pwd || ufrag->empty() || pwd->empty()) return util::Error{"missing ice credentials"};
  desc.ice_ufrag = *ufrag;
  desc.ice_pwd = *pwd;
  desc.ice_lite = session.ice_lite || media.ice_lite;

  // If the section offers only an unsupported algorithm, its `fingerprint` stays unset and a
  // supported session-level one is used.
  auto fingerprint_text = pick(media.fingerprint, session.fingerprint);
  if (!fingerprint_text) {
    if (media.unsupported_fingerprint || session.unsupported_fingerprint) return util::Error{"unsupported fingerprint"};
    return util::Error{"missing fingerprint"};
  }
  auto fingerprint = parse_fingerprint(*fingerprint_text);
  if (!fingerprint) return util::Error{fingerprint.error()};
  desc.fingerprint = std::move(*fingerprint);

  // Matching is exact, so an empty or upper-case value is an error, whereas an absent attribute
  // leaves the default in place.
  if (auto setup = pick(media.setup, session.setup)) {
    if (*setup == "actpass") {
      desc.setup = Setup::kActpass;
    } else if (*setup == "active") {
      desc.setup = Setup::kActive;
    } else if (*setup == "passive") {
      desc.setup = Setup::kPassive;
    } else {
      return util::Error{"bad setup"};
    }
  }

  // sctp-port takes precedence wherever the two lines stand. If it is malformed, parsing fails
  // without falling back to sctpmap.
  if (auto port_text = sctp_port ? sctp_port : sctpmap_port) {
    auto port = parse_uint<uint16_t>(*port_text);
    if (!port || *port == 0) return util::Error{"bad sctp port"};
    desc.sctp_port = *port;
  }
  if (max_message_size) {
    auto size = parse_uint<uint64_t>(*max_message_size);
    if (!size) return util::Error{"bad max-message-size"};
    desc.max_message_size = *size;
  }
  return desc;
}

// True means we are the client. An offer without a=setup counts as active and so gives false; an
// answer of passive gives true, and one of actpass gives none because it settles nothing.
std::optional<bool> dtls_client_role(const Description& remote, bool remote_is_offer) {
  if (remote_is_offer) return remote.setup != Setup::kActive;
  if (remote.setup == Setup::kActpass) return std::nullopt;
  return remote.setup == Setup::kPassive;
}

// Values are inserted as they are, so the strings must not contain line breaks. The mid is written
// twice, in the BUNDLE group and in a=mid, and the two must agree. No candidates are included;
// a=ice-options:trickle announces that they come separately.
std::string build(const LocalDescription& desc) {
  std::string setup = desc.setup == Setup::kActpass ? "actpass" : desc.setup == Setup::kActive ? "active" : "passive";
  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out.append("\r\n");
  };
  line("v=0");
  line("o=- " + std::to_string(desc.session_id) + " " + std::to_string(desc.session_version) + " IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  line("a=group:BUNDLE " + desc.mid);
  line("a=msid-semantic: WMS");
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=ice-ufrag:" + desc.ice_ufrag);
  line("a=ice-pwd:" + desc.ice_pwd);
  line("a=ice-options:trickle");
  line("a=fingerprint:sha-256 " + desc.fingerprint_sha256);
  line("a=setup:" + setup);
  line("a=mid:" + desc.mid);
  line("a=sctp-port:" + std::to_string(desc.sctp_port));
  line("a=max-message-size:" + std::to_string(desc.max_message_size));
  return out;
}

// The colon goes in front of each byte except the first, so {0x0A, 0xFF} gives "0A:FF" and an
// empty digest gives an empty string.
std::string format_fingerprint(std::span<const uint8_t> digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : digest) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace dc::sdp
