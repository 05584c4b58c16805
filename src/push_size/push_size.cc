/*
 * Builds the push message a notification would become, serializes it and measures the result, so
 * the size rule works on real JSON bytes rather than an estimate. The measurement comes back as a
 * PayloadSize, which payload_too_large_body turns into the reply for a refused notification.
 * Nothing is kept between calls.
 */
#include "push_size/push_size.h"

#include "util/text.h"

namespace push_size {
namespace {

// Stands in for the group key when there is none: 64 × U+1F600, 256 bytes.
std::string group_key_placeholder() {
  std::string placeholder;
  for (int i = 0; i < 64; ++i) placeholder += "\xF0\x9F\x98\x80";
  return placeholder;
}

// The length of the hub's message identifiers.
constexpr std::string_view kIdPlaceholder = "0123456789ab";

constexpr std::string_view kHint =
    "APNs/FCM reject a serialized notification over 4096 bytes, which the hub would report only as sent:0. "
    "Shorten body or title (Korean is 3 B/char, emoji 4 B/char). This limit applies to every POST /api/notify "
    "call, including local-only notifications, so the rule is the same with or without a paired phone.";

bool present(const std::optional<std::string>& text) { return text && !util::is_blank(*text); }

}  // namespace

PayloadSize check_push_payload(std::string_view title, std::string_view body,
                               const std::optional<std::string>& subtitle,
                               const std::optional<std::string>& group_key) {
  util::Json alert = {{"title", title}, {"body", body}};
  // A blank subtitle is left out here and counted as 0 below by the same test, so the breakdown
  // matches the message.
  if (present(subtitle)) alert["subtitle"] = *subtitle;
  util::Json envelope = {
      {"aps", {{"alert", std::move(alert)}, {"sound", "default"}}},
      {"category_id", present(group_key) ? std::string(util::trim(*group_key)) : group_key_placeholder()},
      {"knb", {{"msg_id", kIdPlaceholder}, {"thread_root", kIdPlaceholder}}},
  };

  PayloadSize size;
  size.title_bytes = title.size();
  size.body_bytes = body.size();
  size.subtitle_bytes = present(subtitle) ? subtitle->size() : 0;
  size.size_bytes = util::to_compact(envelope).size();
  const uint64_t texts = size.title_bytes + size.body_bytes + size.subtitle_bytes;
  // Text sizes are raw bytes, so JSON escapes land in this remainder: a quote in the body adds 1
  // to body_bytes and 1 here. The comparison keeps the unsigned subtraction from wrapping.
  size.envelope_bytes = size.size_bytes > texts ? size.size_bytes - texts : 0;
  // Exactly 4096 bytes still passes; 4097 does not.
  size.too_large = size.size_bytes > kLimitBytes;
  return size;
}

util::Json payload_too_large_body(const PayloadSize& size) {
  return {
      {"error", "payload too large"},
      {"limit_bytes", kLimitBytes},
      {"size_bytes", size.size_bytes},
      {"breakdown",
       {{"title_bytes", size.title_bytes},
        {"body_bytes", size.body_bytes},
        {"subtitle_bytes", size.subtitle_bytes},
        {"envelope_bytes", size.envelope_bytes}}},
      {"hint", kHint},
  };
}

}  // namespace push_size
