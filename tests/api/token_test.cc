// The bearer token: its file, its checks and its rotation.
#include "api/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "api/test_helpers.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/json.h"

namespace api {
namespace {

namespace fs = std::filesystem;

// Both checks are needed, since find_first_not_of alone would also accept an empty string.
bool is_new_token(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string file_text() { return *util::read_file(token_file()); }

// The mask drops the file type bits. If stat fails, the zeroed struct gives 0, which matches
// neither 0600 nor 0644, so the caller's check fails.
mode_t file_mode() {
  struct stat st {};
  ::stat(token_file().c_str(), &st);
  return st.st_mode & 0777;
}

ApiState state_with(std::string token) {
  return ApiState::make(nullptr, std::make_shared<SharedToken>(std::move(token)), 37921, store::BindScope::Loopback);
}

Headers auth(std::string value) {
  Headers headers;
  headers.add("Authorization", std::move(value));
  return headers;
}

TEST(TokenTest, NoFileMakesANewTokenInAPrivateFile) {
  test_support::TempHome home;
  util::Result<std::string> token = load_or_create_token();
  ASSERT_TRUE(token);
  EXPECT_TRUE(is_new_token(*token));
  EXPECT_EQ(file_text(), *token);  // no line end
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(*load_or_create_token(), *token) << "the next start reads it back";
  EXPECT_NE(*new_token(), *new_token());
}

// The kept text is exactly 16 bytes once trimmed; the next test sees one of 15 replaced. Loading
// changes neither the spaces and line end in the file nor its 0644 mode.
TEST(TokenTest, AKeptTokenIsTrimmedAndLeftAlone) {
  test_support::TempHome home;
  home.write(".knobulate/desktop_token", "  sixteen-bytes!!!\n");
  ::chmod(token_file().c_str(), 0644);
  EXPECT_EQ(*load_or_create_token(), "sixteen-bytes!!!");
  EXPECT_EQ(file_text(), "  sixteen-bytes!!!\n");
  EXPECT_EQ(file_mode(), 0644u);
}

TEST(TokenTest, ShortOrUnreadableTokensAreReplaced) {
  // The first entry is 18 bytes on disk but 15 after trimming, so the trimmed length is what
  // counts. The last is long enough and fails for not being UTF-8. Each round has a home of its
  // own, so no token carries over.
  for (std::string_view content : {" fifteen-bytes!! \n", "", "   \n", "\xFF\xFEnot-utf8-but-long-enough"}) {
    test_support::TempHome home;
    home.write(".knobulate/desktop_token", content);
    ::chmod(token_file().c_str(), 0644);
    std::string token = *load_or_create_token();
    EXPECT_TRUE(is_new_token(token)) << content;
    EXPECT_EQ(file_text(), token);
    EXPECT_EQ(file_mode(), 0600u) << "a rewritten file does not keep a looser mode";
  }
}

TEST(TokenTest, CheckAuthWantsExactlyBearerAndTheToken) {
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string header;
    bool passes;
  };
  // After the first row each has one deviation: the scheme's case, a second space, a trailing
  // space, the case of the last digit, a missing digit, no scheme, nothing at all. Unlike the
  // token file, the header is not trimmed.
  const Case cases[] = {
      {"Bearer 0123456789abcdef", true},   {"bearer 0123456789abcdef", false},
      {"Bearer  0123456789abcdef", false}, {"Bearer 0123456789abcdef ", false},
      {"Bearer 0123456789abcdeF", false},  {"Bearer 0123456789abcde", false},
      {"0123456789abcdef", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_auth(auth(c.header), token), c.passes) << c.header;
  EXPECT_FALSE(check_auth(Headers(), token));

  Headers two = auth("Bearer wrong");
  two.add("Authorization", "Bearer 0123456789abcdef");
  EXPECT_FALSE(check_auth(two, token)) << "only the first header counts";

  const std::string odd = "caf\xC3\xA9-token-1234567";  // a kept token beyond ASCII can never match
  EXPECT_FALSE(check_auth(auth("Bearer " + odd), odd));
  // A tab is not a printable character either, yet a token holding one still matches.
  EXPECT_TRUE(check_auth(auth("Bearer tab\there-0123456789"), "tab\there-0123456789"));

  // An empty token matches nothing, not even an equally empty one.
  EXPECT_FALSE(check_auth(auth("Bearer "), ""));
  EXPECT_FALSE(token_matches("", ""));
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("abd", "abc"));
}

TEST(TokenTest, RotationWritesTheFileThenSwapsTheToken) {
  test_support::TempHome home;
  const std::string old_token = *load_or_create_token();
  ApiState state = state_with(old_token);
  ApiState window = state;  // shares the token

  Request request = api_test::make_request("POST", "/api/token/refresh");
  request.headers = auth("Bearer " + old_token);
  Response reply = api_test::run_sync(post_token_refresh(state, request));
  ASSERT_EQ(reply.status, 200u);
  std::string fresh = util::parse_json(reply.body)->at("token").get<std::string>();
  EXPECT_EQ(reply.body, R"({"token":")" + fresh + R"("})");
  EXPECT_TRUE(is_new_token(fresh));
  // Seen through the copy made before the rotation: the swap happens inside the shared object, not
  // just in the ApiState that was passed.
  EXPECT_EQ(token_of(window), fresh);
  EXPECT_EQ(file_text(), fresh);
  EXPECT_EQ(file_mode(), 0600u);

  Request stale = api_test::make_request("POST", "/api/token/refresh");
  stale.headers = auth("Bearer " + old_token);
  Response refused = api_test::run_sync(post_token_refresh(state, stale));
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":"invalid or missing bearer token"})");
  EXPECT_EQ(token_of(state), fresh);
}

TEST(TokenTest, AFailedWriteKeepsTheOldToken) {
  test_support::TempHome home;
  fs::create_directories(token_file());  // a folder in the file's place: the rename fails
  ApiState state = state_with("old-token-0123456789");
  util::Result<std::string> rotated = rotate_token(state);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "Is a directory (os error 21)");
  // Memory still holds the old token because the swap comes after the write. In the other order,
  // clients would need a token that the next start could not read back.
  EXPECT_EQ(token_of(state), "old-token-0123456789");

  Request request = api_test::make_request("POST", "/api/token/refresh");
  request.headers = auth("Bearer old-token-0123456789");
  Response reply = api_test::run_sync(post_token_refresh(state, request));
  EXPECT_EQ(reply.status, 500u);
  // The j delimiter is needed because the text contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  EXPECT_EQ(reply.body, R"j({"error":"Is a directory (os error 21)"})j");
  EXPECT_TRUE(fs::is_directory(token_file()));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.program_dir()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(TokenTest, ConcurrentRotationsLeaveFileAndMemoryAlike) {
  test_support::TempHome home;
  ApiState state = state_with(*load_or_create_token());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) (void)rotate_token(state);
    });
  for (std::thread& thread : threads) thread.join();
  // Which of the 80 rotations ends last is open, so file and memory are compared with each other.
  // If writing and swapping were not one step, a thread could write A, another write and swap B,
  // and the first then swap in A, leaving B on disk.
  EXPECT_EQ(file_text(), token_of(state));
}

}  // namespace
}  // namespace api
