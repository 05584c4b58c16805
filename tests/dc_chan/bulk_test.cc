// Bulk uploads on the phone's "bulk" channel and "@blob:" references in call parameters.
#include <gtest/gtest.h>

#include "fakes.h"
#include "util/base64.h"
#include "util/fs.h"

namespace dc::chan::testing {
namespace {

// The rig readies "p1" with this channel number, passes it to on_bulk_data, and expects it on each
// reply. Channel 1 carries the remote call tested at the end.
constexpr int32_t kBulk = 3;

struct BulkRig : Rig {
  BulkRig() {
    make();
    ready_phone("p1", 1, kBulk);
  }
  Phone& phone() { return chan->phones.at("p1"); }
  // Sends one bulk message and returns the reply, or null when there was none.
  util::Json say(const util::Json& message) {
    // The reply has to be in `sent` by the time on_bulk_data returns, because nothing here runs a
    // coroutine. Comparing sizes tells silence from an answer, and if several messages went out,
    // the last one is returned.
    size_t before = peers->sent.size();
    chan->on_bulk_data("p1", util::to_compact(message), kBulk);
    if (peers->sent.size() == before) return nullptr;
    EXPECT_EQ(peers->sent.back().first, kBulk);
    return util::Json::parse(peers->sent.back().second);
  }
  // The offset is always written out here. A test of a chunk without "off" has to call say itself.
  util::Json chunk(const std::string& id, uint64_t off, const std::string& bytes) {
    return say({{"t", "w"}, {"id", id}, {"off", off}, {"b64", util::base64_encode(bytes)}});
  }
  util::Json end(const std::string& id, uint64_t size, const char* ext = nullptr) {
    util::Json message = {{"t", "end"}, {"id", id}, {"size", size}};
    if (ext != nullptr) message["ext"] = ext;
    return say(message);
  }
  std::filesystem::path uploads() const { return dir / "uploads"; }
};

// One text covers a wrong offset, a full upload, too many uploads and a full phone, so a test
// shows which limit it hit only by how it sets up the rig.
util::Json offset_error(const std::string& id) { return {{"t", "err"}, {"id", id}, {"msg", "offset/limit"}}; }

TEST(BulkTest, ChunksInOrderThenEndWritesTheFile) {
  BulkRig rig;
  // Without "off" the first chunk counts as offset 0. The acknowledgement carries the offset
  // wanted next: 6 after "hello ", then 6 + 5 = 11 after "world".
  EXPECT_EQ(rig.say({{"t", "w"}, {"id", "up-1"}, {"b64", util::base64_encode("hello ")}}),
            (util::Json{{"t", "wa"}, {"id", "up-1"}, {"off", 6}}));
  EXPECT_EQ(rig.chunk("up-1", 6, "world"), (util::Json{{"t", "wa"}, {"id", "up-1"}, {"off", 11}}));
  // The reply names the path without the extension even though "tar.gz" was given, and the same
  // bytes are expected under both names.
  EXPECT_EQ(rig.end("up-1", 11, "tar.gz"),
            (util::Json{{"t", "end-a"}, {"id", "up-1"}, {"path", (rig.uploads() / "up-1").string()}}));
  EXPECT_EQ(*util::read_file(rig.uploads() / "up-1"), "hello world");
  EXPECT_EQ(*util::read_file(rig.uploads() / "up-1.tar.gz"), "hello world");
  EXPECT_TRUE(rig.phone().uploads.empty());
}

TEST(BulkTest, OutOfOrderChunksCancelTheUpload) {
  BulkRig rig;
  // Nothing is held for "a" yet, so only offset 0 could open it and 5 is refused.
  EXPECT_EQ(rig.chunk("a", 5, "xyz"), offset_error("a"));
  EXPECT_TRUE(rig.phone().uploads.empty());
  rig.chunk("a", 0, "abc");
  // Three bytes are held, so offset 3 is due and 0 is behind it. The whole upload is dropped, not
  // just the repeated chunk, and the phone has to start again from 0.
  EXPECT_EQ(rig.chunk("a", 0, "abc"), offset_error("a"));  // a resent chunk
  EXPECT_TRUE(rig.phone().uploads.empty());
  EXPECT_EQ(rig.peers->sent.size(), 3u);
}

TEST(BulkTest, EndChecksSizeAndThatAnUploadExists) {
  BulkRig rig;
  rig.chunk("b", 0, "123456789");
  EXPECT_EQ(rig.end("b", 10), (util::Json{{"t", "err"}, {"id", "b"}, {"msg", "size mismatch"}}));
  // Nine bytes was the right size, but the failed end before it has already discarded the upload.
  EXPECT_EQ(rig.end("b", 9), (util::Json{{"t", "err"}, {"id", "b"}, {"msg", "no upload in progress"}}));
}

TEST(BulkTest, AnUnsafeExtensionLeavesTheUploadInProgress) {
  BulkRig rig;
  rig.chunk("c", 0, "data");
  // A refused extension gets silence rather than an error and keeps the bytes, so the plain end
  // that follows still succeeds.
  EXPECT_EQ(rig.end("c", 4, "../x"), nullptr);
  EXPECT_EQ(rig.end("c", 4)["t"], "end-a");
}

TEST(BulkTest, MalformedMessagesGetNoReply) {
  BulkRig rig;
  // An id of 97 characters is one over the limit. "YQ==" is the base64 of "a", and "YQ" is the
  // same text without its padding, which is not accepted.
  for (const util::Json& message : std::vector<util::Json>{
           {{"t", "w"}, {"id", std::string(97, 'a')}, {"b64", "YQ=="}},
           {{"t", "w"}, {"id", "has space"}, {"b64", "YQ=="}},
           {{"t", "w"}, {"id", "ok"}, {"b64", "YQ"}},
           {{"t", "w"}, {"id", "ok"}, {"b64", ""}},
           {{"t", "w"}, {"id", "ok"}},
           {{"t", "zip"}, {"id", "ok"}},
       }) {
    EXPECT_EQ(rig.say(message), nullptr) << message;
  }
  rig.chan->on_bulk_data("p1", "not json", kBulk);
  rig.chan->on_bulk_data("stranger", util::to_compact(util::Json{{"t", "w"}, {"id", "x"}, {"b64", "YQ=="}}), kBulk);
  EXPECT_TRUE(rig.peers->sent.empty());
  EXPECT_TRUE(Chan::safe_token(std::string(96, 'a')));
  EXPECT_FALSE(Chan::safe_token("é"));
}

TEST(BulkTest, AFailedWriteIsReportedWithTheSystemText) {
  BulkRig rig;
  // ".." passes as an id, and the chunk is only held in memory. The failure comes at the end, when
  // the target turns out to be a folder that cannot be written as a file.
  rig.chunk("..", 0, "x");
  util::Json reply = rig.end("..", 1);
  EXPECT_EQ(reply["t"], "err");
  EXPECT_NE(reply["msg"].get<std::string>().find("(os error"), std::string::npos) << reply;
}

TEST(BulkTest, OneUploadHoldsAtMost96MiB) {
  BulkRig rig;
  const std::string mib(1 << 20, 'z');
  const std::string b64 = util::base64_encode(mib);
  for (uint64_t i = 0; i < 96; ++i) {
    // Shifting by 20 turns the index into a byte offset, so chunk 3 starts at 3145728. After chunk
    // 95 the upload holds 96 × 1048576 = 100663296 bytes.
    util::Json reply = rig.say({{"t", "w"}, {"id", "big"}, {"off", i << 20}, {"b64", b64}});
    ASSERT_EQ(reply["t"], "wa") << i;
  }
  EXPECT_EQ(rig.phone().uploads["big"].size(), Chan::kMaxUploadBytes);
  // Exactly the limit is allowed, and one byte more loses the upload.
  EXPECT_EQ(rig.chunk("big", Chan::kMaxUploadBytes, "!"), offset_error("big"));
  EXPECT_FALSE(rig.phone().uploads.contains("big"));
}

TEST(BulkTest, APhoneHoldsAtMostFourUploadsAndTheirTotalIsCapped) {
  BulkRig rig;
  for (const char* id : {"u1", "u2", "u3", "u4"}) EXPECT_EQ(rig.chunk(id, 0, "x")["t"], "wa");
  EXPECT_EQ(rig.chunk("u5", 0, "x"), offset_error("u5"));
  EXPECT_EQ(rig.chunk("u4", 1, "y")["t"], "wa");  // uploads already held go on
  EXPECT_EQ(rig.phone().uploads.size(), 4u);

  rig.phone().uploads.clear();
  // Filling the map directly leaves room for two bytes. "ab" reaches the cap exactly, and "c" has
  // the right offset, so only the total can refuse it.
  rig.phone().uploads["held"].append(std::string(Chan::kMaxHeldUploadBytes - 2, 'h'));
  EXPECT_EQ(rig.chunk("more", 0, "ab")["t"], "wa");
  EXPECT_EQ(rig.chunk("more", 2, "c"), offset_error("more"));
}

TEST(BlobParamsTest, TopLevelReferencesBecomePathsOrFail) {
  BulkRig rig;
  rig.chunk("f1", 0, "content");
  rig.end("f1", 7, "txt");
  const std::string path = (rig.uploads() / "f1").string();

  util::Result<util::Json> resolved =
      rig.chan->resolve_blob_params({{"file", "@blob:f1"}, {"other", "@blobf1"}, {"n", 5}});
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, (util::Json{{"file", path}, {"other", "@blobf1"}, {"n", 5}}));
  EXPECT_EQ(rig.chan->resolve_blob_params({{"a", "@blob:"}}).error(), "invalid blob reference for a");
  EXPECT_EQ(rig.chan->resolve_blob_params({{"a", "@blob:nope"}}).error(), "blob nope not uploaded yet");
  // ".." is a valid id and names an existing folder, but a folder does not count as an upload.
  EXPECT_EQ(rig.chan->resolve_blob_params({{"a", "@blob:.."}}).error(), "blob .. not uploaded yet");
  // References are looked up in an object's members, so an array comes back unchanged.
  EXPECT_EQ(*rig.chan->resolve_blob_params(util::Json::array({"@blob:f1"})), util::Json::array({"@blob:f1"}));
}

TEST(BlobParamsTest, NestedParamsBesideAnIdResolveQuietly) {
  BulkRig rig;
  rig.chunk("f2", 0, "x");
  rig.end("f2", 1);
  util::Json params = {{"id", "button"},
                       {"params", {{"in", "@blob:f2"}, {"gone", "@blob:missing"}, {"bad", "@blob:"}}}};
  util::Json resolved = *rig.chan->resolve_blob_params(params);
  // Beside an "id", a nested reference that cannot be resolved keeps its text, where the same
  // reference at the top level would fail the call.
  EXPECT_EQ(resolved["params"]["in"], (rig.uploads() / "f2").string());
  EXPECT_EQ(resolved["params"]["gone"], "@blob:missing");
  EXPECT_EQ(resolved["params"]["bad"], "@blob:");
  util::Json without_id = {{"params", {{"in", "@blob:f2"}}}};
  EXPECT_EQ(*rig.chan->resolve_blob_params(without_id), without_id);
}

TEST(BlobParamsTest, RemoteCallWithABadReferenceNeverReachesTheBackend) {
  BulkRig rig;
  // The space makes "x y" an invalid id, so the call is answered with an error under its own id,
  // 2.
  std::string bytes =
      util::to_compact(util::Json{{"t", "rpc"}, {"id", 2}, {"method", "run"}, {"params", {{"f", "@blob:x y"}}}});
  run(rig.chan->on_phone_data("p1", bytes, 1));
  EXPECT_TRUE(rig.backend->rpcs.empty());
  EXPECT_EQ(rig.peers->sent_on(1).back(),
            (util::Json{{"t", "rpc-res"}, {"id", 2}, {"ok", false}, {"error", "invalid blob reference for f"}}));
}

}  // namespace
}  // namespace dc::chan::testing
