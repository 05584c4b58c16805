// The desktop's identity at the relay hub as far as the library needs it: the desk id kept in
// "channel.json" in the program folder (written by the hub link).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace store {

// {program folder}/channel.json: the desk identity that the hub link (dc::chan) writes and reads
// strictly; the lenient reading below only looks for the desk id.
std::filesystem::path channel_ident_path();

// The "desk_id" of channel.json, trimmed, when the file can be read, holds a JSON object and
// that key is a string that is not blank. Everything else in the file is ignored. None otherwise.
std::optional<std::string> channel_desk_id();

}  // namespace store
