/*
 * Makes, stores, checks and replaces the bearer token. Requests are checked against the copy in
 * the shared state, never against the file, so a token written to the file takes effect here only
 * once the state is set too. Rotation does both under the change lock, while load_or_create_token
 * returns its token and leaves the state to the caller.
 */
#include "api/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "api/reply.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/text.h"

namespace api {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMinKeptTokenBytes = 16;

// Fills `bytes` from the kernel's random source, else from OpenSSL's generator; the error
// otherwise.
util::Status random_bytes(std::span<unsigned char> bytes) {
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each turn
  // continues at the filled offset: after 20 of 32 bytes it asks for the other 12.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled == bytes.size()) return {};
  // Taken before RAND_bytes runs, since that call may change errno.
  const std::string kernel_error = util::last_os_error_text();
  // Fills the whole buffer again, including bytes the kernel already gave.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return {};
  return util::Error{"no random bytes: " + kernel_error};
}

}  // namespace

std::filesystem::path token_file() { return store::knobulate_dir() / "desktop_token"; }

util::Result<std::string> new_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (util::Status status = random_bytes(bytes); !status) return util::Error{status.error()};
  static const char* hex = "0123456789abcdef";
  std::string token;
  token.reserve(2 * kTokenBytes);
  for (unsigned char byte : bytes) {
    // The high half goes first and zeros are kept, so byte 0x0a becomes "0a" and the length is the
    // same for every token.
    token.push_back(hex[byte >> 4]);
    token.push_back(hex[byte & 15]);
  }
  // An ordinary clear of a buffer that is not read again could be optimized away; this one is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

util::Status write_token_file(std::string_view token) {
  return util::write_file_atomic(token_file(), token, {.mode = 0600, .create_parents = true});
}

util::Result<std::string> load_or_create_token() {
  if (util::Result<std::string> text = util::read_text_file(token_file())) {
    std::string_view kept = util::trim(*text);
    // A shorter text falls through and is replaced: 15 bytes after trimming lead to a new token
    // written over the file.
    if (kept.size() >= kMinKeptTokenBytes) return std::string(kept);
  }
  util::Result<std::string> token = new_token();
  if (!token) return token;
  (void)write_token_file(*token);
  return token;
}

std::string token_of(const ApiState& state) { return state.token->get(); }

bool token_matches(std::string_view given, std::string_view token) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be ruled
  // out first.
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool check_auth(const Headers& headers, std::string_view token) {
  const std::string* value = headers.find("Authorization");
  if (!value) return false;
  for (char c : *value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  // token_matches gets the text with its prefix, which is never empty, so its own test for an
  // empty token cannot catch this case.
  if (token.empty()) return false;
  return token_matches(*value, "Bearer " + std::string(token));
}

Response unauthorized() { return error_reply(401, "invalid or missing bearer token"); }

util::Result<std::string> rotate_token(const ApiState& state) {
  std::lock_guard change(state.token->change_lock());
  util::Result<std::string> token = new_token();
  if (!token) return token;
  // Returning before set() keeps clients with the old token working when the file could not be
  // replaced.
  if (util::Status written = write_token_file(*token); !written) return util::Error{written.error()};
  state.token->set(*token);
  return token;
}

asio::awaitable<Response> post_token_refresh(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  util::Result<std::string> token = rotate_token(state);
  if (!token) co_return error_reply(500, token.error());
  co_return json_reply(util::Json{{"token", *token}});
}

}  // namespace api
