// The size rule of a notification: a notification is measured as the push message the hub would
// build from it for a phone, and refused when that message would be longer than the 4,096 bytes
// the phone push services accept. The rule is the same whether the notification goes to a phone
// or stays on the desktop.
//
// The message measured (the "envelope") is the compact JSON
//   {"aps":{"alert":{"body","subtitle"?,"title"},"sound":"default"},
//    "category_id":<group key>,"knb":{"msg_id","thread_root"}}
// with UTF-8 left unescaped and only what JSON requires escaped. Without a group key a 256-byte
// placeholder stands in for the one the hub may add; "msg_id" and "thread_root" hold 12-character
// placeholders for the hub's identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace push_size {

inline constexpr uint64_t kLimitBytes = 4096;

struct PayloadSize {
  uint64_t title_bytes = 0;
  uint64_t body_bytes = 0;
  uint64_t subtitle_bytes = 0;  // 0 when the subtitle is absent or blank (it is then not sent)
  uint64_t envelope_bytes = 0;  // everything else, JSON escapes included
  uint64_t size_bytes = 0;      // the whole envelope
  bool too_large = false;       // size_bytes > kLimitBytes

  bool operator==(const PayloadSize&) const = default;
};

// Measures the envelope for a trimmed title and body, the subtitle as sent and the group key
// (used when not blank after trimming). Never fails.
PayloadSize check_push_payload(std::string_view title, std::string_view body,
                               const std::optional<std::string>& subtitle, const std::optional<std::string>& group_key);

// The body of the 400 reply to a notification over the limit:
// {"breakdown":{...},"error":"payload too large","hint","limit_bytes":4096,"size_bytes"}.
util::Json payload_too_large_body(const PayloadSize& size);

}  // namespace push_size
