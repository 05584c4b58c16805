/*
 * Translates between the Message variant and its wire bytes: an ack is a lone type byte, an open
 * is a 12-byte header followed by the label and protocol text. encode appends the fields in wire
 * order through big-endian writers, and decode reads them back at fixed offsets after checking
 * type and size. Neither keeps state between calls.
 */
#include "dcep.h"

namespace dc::dcep {
namespace {

constexpr uint8_t kTypeAck = 0x02;
constexpr uint8_t kTypeOpen = 0x03;
constexpr size_t kOpenHeaderSize = 12;

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value >> 16));
  put16(out, static_cast<uint16_t>(value));
}

// The caller must already know that at + 1 lies inside the span. Bytes 0x01 0x2C give 256 + 44 =
// 300.
uint16_t get16(std::span<const uint8_t> in, size_t at) { return static_cast<uint16_t>(in[at] << 8 | in[at + 1]); }

uint32_t get32(std::span<const uint8_t> in, size_t at) {
  return static_cast<uint32_t>(get16(in, at)) << 16 | get16(in, at + 2);
}

// Dropping the unordered bit leaves the base type, so 0x82 becomes 0x02 and passes, while 0x83
// becomes 0x03 and is refused.
bool known_channel_type(uint8_t type) { return (type & ~kUnorderedBit) <= kPartialTimed; }

}  // namespace

std::vector<uint8_t> encode(const Message& message) {
  std::vector<uint8_t> out;
  if (std::holds_alternative<Ack>(message)) {
    out.push_back(kTypeAck);
    return out;
  }
  const Open& open = std::get<Open>(message);
  out.reserve(kOpenHeaderSize + open.label.size() + open.protocol.size());
  out.push_back(kTypeOpen);
  out.push_back(open.channel_type);
  put16(out, open.priority);
  put32(out, open.reliability);
  put16(out, static_cast<uint16_t>(open.label.size()));
  put16(out, static_cast<uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

util::Result<Message> decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return util::Error{"empty dcep message"};
  if (bytes[0] == kTypeAck) {
    if (bytes.size() != 1) return util::Error{"bad dcep ack"};
    return Message{Ack{}};
  }
  if (bytes[0] != kTypeOpen) return util::Error{"unknown dcep message type"};
  if (bytes.size() < kOpenHeaderSize) return util::Error{"truncated dcep open"};
  Open open;
  open.channel_type = bytes[1];
  if (!known_channel_type(open.channel_type)) return util::Error{"unknown channel type"};
  open.priority = get16(bytes, 2);
  open.reliability = get32(bytes, 4);
  size_t label_length = get16(bytes, 8);
  size_t protocol_length = get16(bytes, 10);
  // Equality refuses trailing bytes as well as missing ones: a 4-byte label with no protocol needs
  // exactly 16 bytes. It also keeps both text reads below inside the span.
  if (kOpenHeaderSize + label_length + protocol_length != bytes.size()) {
    return util::Error{"dcep lengths do not match the message"};
  }
  auto text = [&bytes](size_t at, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, length);
  };
  open.label = text(kOpenHeaderSize, label_length);
  open.protocol = text(kOpenHeaderSize + label_length, protocol_length);
  return Message{std::move(open)};
}

}  // namespace dc::dcep
