// The wire form of data-channel messages and the two send operations every sender uses.
// A message is one JSON object, compact, keys in ascending byte order, invalid UTF-8 in its
// texts replaced by U+FFFD, sent as one binary message of at most 262,144 bytes. A failed send
// is reported on stderr once and never retried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dc/src/chan/rpc_answer.h"
#include "dc/src/chan/seams.h"
#include "util/json.h"

namespace dc::chan {

inline constexpr size_t kMaxMessageBytes = 262144;

std::string wire_bytes(const util::Json& message);

// The "rpc-res" of an answered call, {"id", "ok": true, "result": answer with "rev", "t"}, in
// the same form.
std::string rpc_result_bytes(const util::Json& id, const RpcAnswer& answer, uint64_t rev);

// Sends `bytes` on `channel`; on failure writes
// "[chan] {dev_id} send failed what={what} bytes={n} err=rtcSendMessage failed ({code})".
bool send_logged(PeerLayer& peers, int32_t channel, std::string_view bytes, const std::string& dev_id,
                 std::string_view what);

// Sends an "rpc-res" given as its `bytes`. A reply the channel refuses is taken to be too large
// and answered instead with {"ok": false, "error": "response too large for the data channel ({n}
// bytes, limit 262144)"}, so that the phone's call always gets an answer with its id.
void send_rpc_res(PeerLayer& peers, int32_t channel, const std::string& dev_id, const std::string& method,
                  const util::Json& id, const std::string& bytes);

// "restart" when the trimmed, lower-cased reason contains "restart", "update", "upgrade" or
// "relaunch"; otherwise "quit".
std::string normalize_going_away_reason(std::string_view reason);

// {"t": "desk_going_away", "reason": normalized, "desk": desk, "ts": iso_utc_now()}.
util::Json going_away_msg(std::string_view reason, const std::string& desk);

}  // namespace dc::chan
