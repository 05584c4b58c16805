// The files the channel keeps in the program folder beside each other:
//  - channel.json: the desk identity, pretty JSON {"desk_id", "secret", "name"}, mode 0600 from
//    creation (written to a temporary file that is renamed over the target);
//  - machine.json: the machine token sent once at registration, plain text "mac-" + 16 hex digits;
//  - .phones_seen: a marker holding "1" while this desktop has paired phones;
//  - last_pairing_key: the latest pairing key, mode 0600.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dc/src/chan/hub_client.h"
#include "util/result.h"

namespace dc::chan {

// A JSON object whose "desk_id", "secret" and "name" are strings, each named once; other keys
// are ignored. Errors are the reader's description ("missing field `secret`").
util::Result<DeskIdent> parse_desk_ident(std::string_view text);

// The identity as written to channel.json: keys desk_id, secret, name, two-space indent, no
// final line feed.
std::string desk_ident_text(const DeskIdent& ident);

// Creates the folder (errors ignored) and writes channel.json with mode 0600.
util::Status save_desk_ident(const std::filesystem::path& path, const DeskIdent& ident);

// machine.json beside the identity file.
std::filesystem::path machine_token_file(const std::filesystem::path& identity_path);

// The trimmed content of the token file when not blank; otherwise a new token ("mac-" and 16
// lower-case hex digits from a keyed hash of the time and the process id) written to it.
// Errors: the system's text of a failed write.
util::Result<std::string> load_or_create_machine_token(const std::filesystem::path& path);

// Writes the key and nothing else, replacing the file, with mode 0600.
util::Status write_pairing_key_file(const std::filesystem::path& path, std::string_view key);

inline constexpr const char* kPhonesSeenMarker = ".phones_seen";

}  // namespace dc::chan
