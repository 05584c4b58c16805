// Answers to a phone's calls, as the reply's "result" with the revision set on an object.
#include "dc/src/chan/rpc_answer.h"

#include <gtest/gtest.h>

#include "dc/src/chan/wire.h"

namespace dc::chan {
namespace {

using util::Json;

std::string written(const RpcAnswer& answer, uint64_t rev) {
  std::string text;
  util::JsonWriter w(text);
  answer.write_with_rev(w, rev);
  return text;
}

TEST(RpcAnswerTest, TheRevisionTakesItsPlaceAmongTheMembersInEitherForm) {
  // Keys on both sides of "rev" in byte order, a "rev" of the answer's own, and no members.
  const Json cases[] = {
      Json::object(),
      Json{{"a", 1}, {"re", true}, {"rev", "old"}, {"revs", nullptr}, {"z", Json::array({1, "x"})}},
      Json{{"Rev", "upper case sorts first"}, {"~", {{"nested", {{"b", 1}, {"a", 2}}}}}},
      Json{{"text", "caf\xc3\xa9 \"quoted\"\n"}},
  };
  for (const Json& value : cases) {
    Json expected = value;
    expected["rev"] = 42;
    const std::string wire = util::to_compact(expected);
    EXPECT_EQ(written(RpcAnswer(value), 42), wire) << value.dump();

    // The same object as written members, given out of order.
    std::vector<RpcAnswer::WrittenMember> members;
    for (auto it = value.begin(); it != value.end(); ++it)
      members.emplace(members.begin(), it.key(), util::to_compact(*it));
    const RpcAnswer answer = RpcAnswer::written_object(members);
    EXPECT_EQ(written(answer, 42), wire) << value.dump();
    EXPECT_EQ(answer.to_json(), value);
  }
}

TEST(RpcAnswerTest, AValueThatIsNoObjectIsSentAsItIs) {
  for (const Json& value : {Json(nullptr), Json(3), Json("rev"), Json::array({Json::object()})})
    EXPECT_EQ(written(RpcAnswer(value), 9), util::to_compact(value)) << value.dump();
}

TEST(RpcAnswerTest, TheReplyCarriesTheIdTheAnswerAndItsType) {
  const RpcAnswer answer = RpcAnswer::written_object({{"count", "2"}, {"buttons", "[1,2]"}});
  EXPECT_EQ(rpc_result_bytes("call-1", answer, 5),
            R"({"id":"call-1","ok":true,"result":{"buttons":[1,2],"count":2,"rev":5},"t":"rpc-res"})");
  EXPECT_EQ(rpc_result_bytes(nullptr, RpcAnswer(Json(true)), 5),
            R"({"id":null,"ok":true,"result":true,"t":"rpc-res"})");
}

}  // namespace
}  // namespace dc::chan
