// The bearer token that guards the local API. It lives in {program folder}/desktop_token so that
// it outlives restarts, and in memory in one SharedToken that the API and the window commands
// share. The runner reads the file at every child start, so the file is only ever replaced whole:
// a temporary file created with mode 0600 is renamed over it.
//
// A token the program makes is 64 lower-case hexadecimal digits from 32 bytes of the system's
// random source; without randomness there is no token (and no API), never a weaker one. A token
// kept in the file may be any text of at least 16 bytes once trimmed. The empty token never
// authenticates, and tokens are compared in constant time. Never log a token.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"
#include "util/result.h"

namespace api {

// {program folder}/desktop_token
std::filesystem::path token_file();

// A new token; fails only when the system gives no random bytes.
util::Result<std::string> new_token();

// Replaces the token file with `token` (no line end), creating the program folder when missing.
util::Status write_token_file(std::string_view token);

// The token of the file, trimmed, when it is UTF-8 of at least 16 bytes; otherwise a new token,
// written to the file (a failed write is ignored: the token serves this run). Fails only when
// no new token can be made.
util::Result<std::string> load_or_create_token();

// A copy of the state's current token.
std::string token_of(const ApiState& state);

// True when `given` equals `token`, compared in constant time; never for an empty token.
bool token_matches(std::string_view given, std::string_view token);

// True when the first Authorization header is exactly "Bearer " followed by `token`; a value
// with bytes outside visible ASCII, blanks and tabs never passes.
bool check_auth(const Headers& headers, std::string_view token);

// 401 {"error":"invalid or missing bearer token"}.
Response unauthorized();

// Makes a new token, writes the file and then swaps the state's token; on a failed write the
// old token stays and the error text is returned. Rotations (from the API or the window) run
// one at a time, so the file and the memory always end holding the same token.
util::Result<std::string> rotate_token(const ApiState& state);

// POST /api/token/refresh: {"token": new} or 500 {"error": text}.
asio::awaitable<Response> post_token_refresh(const ApiState& state, Request& request);

}  // namespace api
