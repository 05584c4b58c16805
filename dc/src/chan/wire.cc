/*
 * Builds the bytes of data-channel messages and sends them through the peer layer. Both send
 * operations treat a negative code as failure and log it with the phone's id. They differ in what
 * follows: send_logged reports the failure to its caller, while send_rpc_res sends a small error
 * reply in place of the refused one, so that the call does not stay open on the phone.
 */
#include "dc/src/chan/wire.h"

#include "util/log.h"
#include "util/text.h"

namespace dc::chan {
namespace {

int32_t send_bytes(PeerLayer& peers, int32_t channel, std::string_view bytes) {
  return peers.send(channel, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string send_error_text(int32_t code) { return "rtcSendMessage failed (" + std::to_string(code) + ")"; }

}  // namespace

std::string wire_bytes(const util::Json& message) { return util::to_compact(message); }

// Written key by key in ascending order (id, ok, result, t) to match the form wire_bytes gives. A
// new key must be added at its sorted place.
std::string rpc_result_bytes(const util::Json& id, const RpcAnswer& answer, uint64_t rev) {
  std::string bytes;
  util::JsonWriter w(bytes);
  w.begin_object();
  w.key("id");
  w.value(id);
  w.key("ok");
  w.boolean(true);
  w.key("result");
  answer.write_with_rev(w, rev);
  w.key("t");
  w.string("rpc-res");
  w.end_object();
  return bytes;
}

bool send_logged(PeerLayer& peers, int32_t channel, std::string_view bytes, const std::string& dev_id,
                 std::string_view what) {
  int32_t code = send_bytes(peers, channel, bytes);
  if (code >= 0) return true;
  util::log_err("[chan] " + util::log_safe(dev_id) + " send failed what=" + std::string(what) +
                " bytes=" + std::to_string(bytes.size()) + " err=" + send_error_text(code));
  return false;
}

void send_rpc_res(PeerLayer& peers, int32_t channel, const std::string& dev_id, const std::string& method,
                  const util::Json& id, const std::string& bytes) {
  // The size is not checked beforehand; only a refusal by the channel leads to the fallback.
  if (send_bytes(peers, channel, bytes) >= 0) return;
  const std::string id_text = util::log_safe(wire_bytes(id));
  util::log_err("[chan] " + util::log_safe(dev_id) + " rpc-res send failed method=" + util::log_safe(method) + " id=" +
                id_text + " bytes=" + std::to_string(bytes.size()) + " limit=" + std::to_string(kMaxMessageBytes));
  // Keeps the call's id so the phone can match it. A refused reply of 300000 bytes yields "(300000
  // bytes, limit 262144)".
  util::Json fallback = {{"t", "rpc-res"},
                         {"id", id},
                         {"ok", false},
                         {"error", "response too large for the data channel (" + std::to_string(bytes.size()) +
                                       " bytes, limit " + std::to_string(kMaxMessageBytes) + ")"}};
  int32_t code = send_bytes(peers, channel, wire_bytes(fallback));
  // The fallback is the last try: if it fails too, the phone gets no answer and only the log
  // tells.
  if (code < 0) {
    util::log_err("[chan] " + util::log_safe(dev_id) + " rpc-res fallback failed method=" + util::log_safe(method) +
                  " id=" + id_text + ": " + send_error_text(code));
  } else {
    util::log_err("[chan] " + util::log_safe(dev_id) + " rpc-res fallback error sent method=" + util::log_safe(method) +
                  " id=" + id_text + " (rejected " + std::to_string(bytes.size()) + " bytes)");
  }
}

// Matches parts of words: " Auto-Update " becomes "auto-update" and gives "restart", while
// "shutdown" or an empty reason gives "quit".
std::string normalize_going_away_reason(std::string_view reason) {
  std::string folded = util::ascii_lower(util::trim(reason));
  for (const char* word : {"restart", "update", "upgrade", "relaunch"}) {
    if (folded.find(word) != std::string::npos) return "restart";
  }
  return "quit";
}

util::Json going_away_msg(std::string_view reason, const std::string& desk) {
  return {
      {"t", "desk_going_away"}, {"reason", normalize_going_away_reason(reason)}, {"desk", desk}, {"ts", iso_utc_now()}};
}

}  // namespace dc::chan
