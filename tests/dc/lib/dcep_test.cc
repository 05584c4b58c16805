/*
 * Pins the wire form of the channel-opening messages: an Open and an Ack are encoded, compared
 * with fixed bytes and decoded again, then hand-written messages go through the decoder alone,
 * both good and malformed.
 */
#include "lib/dcep.h"

#include <gtest/gtest.h>

namespace dc::dcep {
namespace {

TEST(DcepTest, OpenAndAckRoundTrip) {
  Open open{.channel_type = kPartialTimed | kUnorderedBit,
            .priority = 512,
            .reliability = 3000,
            .label = "bulk",
            .protocol = "knb"};
  std::vector<uint8_t> bytes = encode(open);
  // Numbers are big-endian: 0x0200 is priority 512, 0x00000BB8 is reliability 3000, then come the
  // label length 4 and the protocol length 3, followed by both texts without terminators.
  std::vector<uint8_t> expected = {0x03, 0x82, 0x02, 0x00, 0x00, 0x00, 0x0B, 0xB8, 0x00, 0x04,
                                   0x00, 0x03, 'b',  'u',  'l',  'k',  'k',  'n',  'b'};
  EXPECT_EQ(bytes, expected);
  auto back = decode(bytes);
  ASSERT_TRUE(back) << back.error();
  const Open& read = std::get<Open>(*back);
  EXPECT_EQ(read.channel_type, open.channel_type);
  EXPECT_EQ(read.priority, 512);
  EXPECT_EQ(read.reliability, 3000u);
  EXPECT_EQ(read.label, "bulk");
  EXPECT_EQ(read.protocol, "knb");

  EXPECT_EQ(encode(Ack{}), std::vector<uint8_t>{0x02});
  auto ack = decode(std::vector<uint8_t>{0x02});
  ASSERT_TRUE(ack);
  EXPECT_TRUE(std::holds_alternative<Ack>(*ack));
}

TEST(DcepTest, ReadsABrowsersOpenWithAnEmptyLabel) {
  // The fixed part alone, 12 bytes with both lengths zero; 0x0100 is priority 256.
  auto read = decode(std::vector<uint8_t>{0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<Open>(*read).label, "");
  EXPECT_EQ(std::get<Open>(*read).priority, 256);
}

TEST(DcepTest, RefusesMalformedMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // An Open shorter than 12 bytes is truncated. Beyond that the two lengths must account for the
  // rest exactly: too few bytes, one byte too many ("mx" for length 1) and lengths of 0xFFFF are
  // refused alike.
  for (const Case& c : std::vector<Case>{
           {{}, "empty dcep message"},
           {{0x05}, "unknown dcep message type"},
           {{0x02, 0x00}, "bad dcep ack"},
           {{0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 4}, "truncated dcep open"},
           {{0x03, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, "unknown channel type"},
           {{0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 4, 0, 0, 'm', 'a'}, "dcep lengths do not match the message"},
           {{0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'm'}, "dcep lengths do not match the message"},
           {{0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 1, 0, 0, 'm', 'x'}, "dcep lengths do not match the message"},
       }) {
    auto read = decode(c.bytes);
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace dc::dcep
