/*
 * Reads and writes the desktop's identity, its machine token and the pairing key. Identity text
 * passes a reader that notes repeated keys and then desk_ident_from_json, so a repeated field is
 * reported before a missing one. The identity and the pairing key replace their files atomically
 * with mode 0600, while the machine token is written in place and used again as long as its file
 * reads as non-blank. Folder creation errors are dropped because the write that follows reports
 * the failure.
 */
#include "dc/src/chan/ident_files.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dc/src/chan/http_agent.h"
#include "util/fs.h"
#include "util/text.h"

namespace dc::chan {

util::Result<DeskIdent> parse_desk_ident(std::string_view text) {
  auto watched = [](std::string_view key) { return key == "desk_id" || key == "secret" || key == "name"; };
  std::optional<util::JsonWithDuplicates> parsed = util::parse_json_noting_duplicates(text, 1, watched);
  if (!parsed) {
    // The first reader gives no reason for refusing. If this second reading succeeds, the text was
    // valid JSON but not an object the first would take.
    util::Result<util::Json> reread = parse_json_reply(text);  // for the reader's description
    return util::Error{reread ? "expected an identity object" : reread.error()};
  }
  // Must come before the conversion, since the parsed object holds one value per key and no longer
  // shows the repetition.
  if (parsed->duplicate_key) return util::Error{"duplicate field `" + *parsed->duplicate_key + "`"};
  return desk_ident_from_json(parsed->value);
}

std::string desk_ident_text(const DeskIdent& ident) {
  util::OrderedJson out;
  out["desk_id"] = ident.desk_id;
  out["secret"] = ident.secret;
  out["name"] = ident.name;
  return util::to_pretty(out);
}

util::Status save_desk_ident(const std::filesystem::path& path, const DeskIdent& ident) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  return util::write_file_atomic(path, desk_ident_text(ident), {.mode = 0600, .fallback_name = "channel.json"});
}

std::filesystem::path machine_token_file(const std::filesystem::path& identity_path) {
  return identity_path.parent_path() / "machine.json";
}

namespace {

// A 64-bit value from HMAC-SHA-256 over the time and the process id, keyed per process at random:
// an identifier whose only job is to differ between runs and machines.
uint64_t fresh_token_value() {
  static unsigned char key[32];
  static std::once_flag keyed;
  std::call_once(keyed, [] {
    if (RAND_bytes(key, sizeof key) != 1) {
      // The token is not a secret: without random bytes the key is the address space's layout.
      auto fallback = reinterpret_cast<uintptr_t>(&key);
      std::memcpy(key, &fallback, sizeof fallback);
    }
  });
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // Widened to 64 bits because the copy into the message below takes eight bytes from it.
  int64_t pid = ::getpid();
  unsigned char message[16];
  std::memcpy(message, &nanos, 8);
  std::memcpy(message + 8, &pid, 8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  HMAC(EVP_sha256(), key, sizeof key, message, sizeof message, digest, &digest_size);
  uint64_t value = 0;
  std::memcpy(&value, digest, sizeof value);
  return value;
}

}  // namespace

util::Result<std::string> load_or_create_machine_token(const std::filesystem::path& path) {
  if (util::Result<std::string> text = util::read_text_file(path)) {
    // The token is a view into the text just read, hence the copy on return. An unreadable or
    // blank file falls through to a new token.
    std::string_view token = util::trim(*text);
    if (!token.empty()) return std::string(token);
  }
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Four characters of "mac-", sixteen digits and the terminating zero make 21. Small values are
  // padded: 255 gives "mac-00000000000000ff".
  char token[21];
  std::snprintf(token, sizeof token, "mac-%016llx", static_cast<unsigned long long>(fresh_token_value()));
  util::Status written = util::write_file_in_place(path, token);
  if (!written) return util::Error{written.error()};
  // Reached only once the token is stored, so the caller never gets one whose write reported an
  // error.
  return std::string(token);
}

util::Status write_pairing_key_file(const std::filesystem::path& path, std::string_view key) {
  return util::write_file_atomic(path, key, {.mode = 0600, .fallback_name = "last_pairing_key"});
}

}  // namespace dc::chan
