// The upload, resource, option and library routes end to end: the real executable with a
// temporary home and a free port, talked to over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/http_client.h"
#include "support/serving_program.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/json.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpReply;

// file_form doesn't check the file's bytes for this text; a file that held it after a line break
// and two dashes would end its part early.
constexpr const char* kBoundary = "e2e-boundary-41";
// 52428800 bytes. The limit is on the file alone: the form around it comes on top, and a file of
// exactly this size still passes.
constexpr size_t kStagedCap = 50 * 1024 * 1024;

// Builds a form with one part named "file". The line break before the closing boundary belongs to
// the boundary, not to the file. The file name goes in as it is, without escaping, which lets a
// test send backslashes.
std::string file_form(const std::string& file_name, const std::string& bytes) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + kBoundary + "--\r\n";
}

// Each test gets its own home with one button, `sync` in the folder `tools`, and its own running
// program.
class UploadRoutesTest : public ::testing::Test {
 protected:
  UploadRoutesTest() {
    // The source command prints one line ending in \r\n and one ending in \n, so the options test
    // covers both. {{prefix}} is filled from the request's params.
    home_.write(".knobulate/buttons/tools/sync/button.yml",
                "id: sync\ntitle: Sync\ncommand: sync {{target}}\nparams:\n"
                "  - name: target\n    type: command\n    separator: '='\n"
                "    sourceCommand: printf 'Home=%s\\r\\nWork=w\\n' {{prefix}}\n");
    // Started only after the button is on disk, so the library is complete from the first request
    // on.
    server_ = std::make_unique<test_support::ServingProgram>(KNB_BINARY, home_.root());
    EXPECT_TRUE(server_->listening()) << server_->log();
  }

  HttpReply post_form(const std::string& target, const std::string& body) {
    return test_support::http_request(server_->port(), "POST", target, server_->bearer(), body,
                                      std::string("multipart/form-data; boundary=") + kBoundary);
  }
  HttpReply post_json(const std::string& target, const std::string& body) {
    return test_support::http_request(server_->port(), "POST", target, server_->bearer(), body, "application/json");
  }
  // Staged files lie under the button's id and then the parameter's name, here `sync` and `doc`.
  fs::path staging() const { return home_.program_dir() / "param-files/sync/doc"; }
  // A set, because a directory is listed in no fixed order. The iterator throws when the folder is
  // missing, which fails the test.
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
    return found;
  }
  size_t entries(const fs::path& dir) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  test_support::TempHome home_;
  // Declared after home_, so it is destroyed first, while the home object still exists.
  std::unique_ptr<test_support::ServingProgram> server_;
};

TEST_F(UploadRoutesTest, AParameterFileOfTheFullCapIsStagedAndOneByteMoreLeavesNothing) {
  std::string cap(kStagedCap, '\0');
  // Marks the start of each 4096-byte block with its number, cut to one byte: offset 8192 holds 2,
  // and the marks repeat after 256 blocks. A lost or swapped block would therefore show, which
  // plain zeros would hide.
  for (size_t i = 0; i < cap.size(); i += 4096) cap[i] = static_cast<char>(i / 4096);
  // The form calls the file "x" but the query says cap.bin; the name in the query wins.
  HttpReply stored = post_form("/api/param_file?button_id=sync&param=doc&file=cap.bin", file_form("x", cap));
  ASSERT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(util::parse_json(stored.body).value()["path"], (staging() / "cap.bin").string());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 50 MB strings on a failure.
  EXPECT_TRUE(util::read_file(staging() / "cap.bin").value() == cap);

  // Taken after the successful upload, so folders that upload created are already in it and only
  // leftovers of the refused one can differ.
  const std::set<std::string> before = names(home_.program_dir());
  HttpReply refused = post_form("/api/param_file?button_id=sync&param=doc&file=over.bin", file_form("x", cap + "!"));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, R"x({"error":"file too large (50 MB cap)"})x");
  EXPECT_EQ(names(staging()), std::set<std::string>{"cap.bin"});
  EXPECT_EQ(names(home_.program_dir()), before) << "no received bytes stay behind";
}

TEST_F(UploadRoutesTest, AnUploadArrivingInSmallPiecesIsStoredWhole) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
  // A full Windows path as the file name: only the part after the last backslash, logo.png, may be
  // used for storing.
  const std::string body = file_form("C:\\pics\\logo.png", bytes);
  // The same file goes up twice, first with a Content-Length and then in chunks; the second upload
  // replaces the first under the same name.
  for (bool chunked : {false, true}) {
    HttpConnection connection(server_->port());
    std::string head =
        "POST /api/resource/upload?id=sync&folder=tools HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        server_->token() + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
    head +=
        chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    connection.send_raw(head);
    // Odd pieces, so that the boundary and the part's head are cut at every kind of place.
    for (size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece * 7 % 65521 + 1) {
      // The pieces are 1, 8, 57, 400, 2801 and so on, starting at 0, 1, 9, 66 and 466. substr cuts
      // the last one at the end of the body.
      std::string_view slice = std::string_view(body).substr(at, piece);
      if (chunked) {
        char size[32];
        // A chunk's size is written in hex and doesn't count the line break after the data: 57
        // bytes are announced as "39".
        std::snprintf(size, sizeof size, "%zx\r\n", slice.size());
        connection.send_raw(std::string(size) + std::string(slice) + "\r\n");
      } else {
        connection.send_raw(slice);
      }
      // Only the pieces at 0, 1, 9 and 66 are followed by a pause, which gives the program time to
      // read them one by one; pausing after all would only slow the test.
      if (at < 200) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The empty chunk ends the body; without it the program would go on waiting for more and no
    // reply would come.
    if (chunked) connection.send_raw("0\r\n\r\n");
    HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, R"({"file":"logo.png"})");
    EXPECT_TRUE(util::read_file(home_.program_dir() / "buttons/tools/sync/logo.png").value() == bytes);
  }

  // No Authorization header here: the token travels in the query as `t`.
  HttpReply served = test_support::http_request(
      server_->port(), "GET", "/api/resource?id=sync&folder=tools&file=logo.png&t=" + server_->token());
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  EXPECT_TRUE(served.body == bytes);
}

TEST_F(UploadRoutesTest, PathsThatLeadOutOfTheLibraryAreRefused) {
  const fs::path outside = home_.root() / "outside";
  home_.write("outside/victim/button.yml", "id: victim\n");
  home_.write("outside/secret.txt", "secret");
  // `buttons` exists already through the fixture's button, but `param-files` has to be made before
  // a link can be put into it.
  fs::create_directory_symlink(outside, home_.program_dir() / "buttons/away");
  fs::create_directories(home_.program_dir() / "param-files");
  fs::create_directory_symlink(outside, home_.program_dir() / "param-files/away");

  auto get = [&](const std::string& query) {
    return test_support::http_request(server_->port(), "GET", "/api/resource?" + query, server_->bearer());
  };
  EXPECT_EQ(get("id=..&folder=..&file=secret.txt").body, "invalid path");
  // Nothing in this query looks odd: only following the link shows that the path leaves the
  // library.
  EXPECT_EQ(get("id=victim&folder=away&file=button.yml").body, "invalid path");
  // %2F is decoded to a slash before the check, so the name holds "../" parts. A bad file name has
  // its own message, apart from that for a bad id or folder.
  EXPECT_EQ(get("id=sync&folder=tools&file=..%2F..%2F..%2Foutside%2Fsecret.txt").body, "invalid file");
  EXPECT_EQ(post_form("/api/resource/upload?id=victim&folder=away", file_form("x.txt", "x")).body,
            R"({"error":"unknown button"})");
  EXPECT_EQ(post_form("/api/resource/upload?id=sync&folder=tools/../..", file_form("x.txt", "x")).body,
            R"({"error":"unknown button"})");
  EXPECT_EQ(post_form("/api/param_file?button_id=away", file_form("x.txt", "x")).body, R"({"error":"invalid path"})");
  EXPECT_EQ(post_json("/api/button/delete", R"({"folder":"away","id":"victim"})").body, R"({"error":"invalid path"})");
  EXPECT_EQ(post_json("/api/folder/create", R"({"folder":"/tmp/x"})").status, 200u) << "a leading / is trimmed";
  EXPECT_TRUE(fs::exists(home_.program_dir() / "buttons/tmp/x/folder.yml"));
  // Still victim and secret.txt, and below still just button.yml: the refused uploads and the
  // refused delete changed nothing outside.
  EXPECT_EQ(entries(outside), 2u);
  EXPECT_EQ(entries(outside / "victim"), 1u);
}

TEST_F(UploadRoutesTest, OptionsAndLibraryEdits) {
  HttpReply options = post_json("/api/param_options", R"({"id":"sync","name":"target","params":{"prefix":"~/h"}})");
  EXPECT_EQ(options.status, 200u);
  // With the prefix "~/h" the command prints "Home=~/h" and "Work=w". Each line is split at the
  // separator into display and value, and the \r of the first line is dropped.
  EXPECT_EQ(options.body, R"({"options":[{"display":"Home","value":"~/h"},{"display":"Work","value":"w"}]})");
  // The same options by the button's path, without a body: the prefix is then empty, so "Home="
  // gives an empty value but stays in the list.
  HttpReply by_path =
      test_support::http_request(server_->port(), "POST", "/api/run/sync/params/target", server_->bearer());
  EXPECT_EQ(by_path.body, R"({"options":[{"display":"Home","value":""},{"display":"Work","value":"w"}]})");

  EXPECT_EQ(post_json("/api/folder/create", R"({"folder":"archive"})").body, R"({"ok":true})");
  // The steps build on each other: the move goes into the folder just created, and the tag call
  // names the button by its new folder.
  EXPECT_EQ(post_json("/api/button/move", R"({"from_folder":"tools","id":"sync","to_folder":"archive"})").body,
            R"({"ok":true})");
  EXPECT_EQ(post_json("/api/button/tag", R"({"folder":"archive","id":"sync","tag":"Daily"})").body,
            R"({"added":true,"ok":true})");
  util::Json listing =
      util::parse_json(test_support::http_request(server_->port(), "GET", "/api/buttons", server_->bearer()).body)
          .value();
  // One entry, so the button was moved and not copied. The tag sent as "Daily" is stored in lower
  // case.
  ASSERT_EQ(listing["buttons"].size(), 1u);
  EXPECT_EQ(listing["buttons"][0]["folder"], "archive");
  EXPECT_EQ(listing["buttons"][0]["def"]["tags"], util::Json::array({"daily"}));
}

}  // namespace
}  // namespace app
