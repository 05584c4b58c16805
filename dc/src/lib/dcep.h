// The data channel establishment protocol (RFC 8832) and the payload protocol identifiers of
// data-channel messages. A channel is opened by DATA_CHANNEL_OPEN on a fresh stream and confirmed
// by DATA_CHANNEL_ACK; both travel with the control identifier.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace dc::dcep {

// Payload protocol identifiers.
inline constexpr uint32_t kPpidControl = 50;
inline constexpr uint32_t kPpidString = 51;
inline constexpr uint32_t kPpidBinary = 53;
inline constexpr uint32_t kPpidStringEmpty = 56;  // an empty text message, sent as one zero byte
inline constexpr uint32_t kPpidBinaryEmpty = 57;  // an empty binary message, sent as one zero byte

// Channel types: reliable or partially reliable (by retransmissions or by time), ordered or not.
inline constexpr uint8_t kReliable = 0x00;
inline constexpr uint8_t kPartialRetransmit = 0x01;
inline constexpr uint8_t kPartialTimed = 0x02;
inline constexpr uint8_t kUnorderedBit = 0x80;

struct Open {
  uint8_t channel_type = kReliable;
  uint16_t priority = 256;
  uint32_t reliability = 0;  // retransmissions or milliseconds, by channel type
  std::string label;
  std::string protocol;
};
struct Ack {};
using Message = std::variant<Open, Ack>;

std::vector<uint8_t> encode(const Message& message);

// Errors: "empty dcep message", "unknown dcep message type", "unknown channel type",
// "truncated dcep open", "dcep lengths do not match the message", "bad dcep ack".
util::Result<Message> decode(std::span<const uint8_t> bytes);

}  // namespace dc::dcep
