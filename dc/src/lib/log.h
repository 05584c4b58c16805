// Log lines of the data-channel stack, tagged "[dc] ", filtered by one process-wide level.
//
// The level is fixed once per process, when the first connection is created; later changes of
// KNB_ICE_LOG do not move it. Whatever the level, every line goes through mask_secrets and is
// escaped to stay one line (util::log_safe): ICE user fragments and passwords, certificate
// fingerprints and TURN credentials never appear in the clear, session descriptions are written
// only at kVerbose, and nothing of the DTLS key is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dc::log {

enum Level : int32_t { kNone = 0, kFatal = 1, kError = 2, kWarn = 3, kInfo = 4, kDebug = 5, kVerbose = 6 };

// Fixes the level on the first call; later calls change nothing. Until then the level is kWarn.
void init_level(int32_t level);

bool enabled(int32_t level);

// Writes "[dc] <line>" when `level` is enabled: warnings and worse to stderr, the rest to stdout.
void write(int32_t level, std::string_view line);

// The text with the ICE user fragment and password ("a=ice-ufrag:", "a=ice-pwd:", and "ufrag"
// in candidate lines), the certificate fingerprint ("a=fingerprint:") and the user and password
// of ICE server URLs ("turn:user:pass@host") replaced by "***".
std::string mask_secrets(std::string_view text);

}  // namespace dc::log
