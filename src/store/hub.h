// The address of the relay hub through which phones reach this desktop.
#pragma once

#include <string>

namespace store {

// The hub endpoint built into the program, used when KNB_HUB_URL does not say otherwise.
inline constexpr const char* kBuiltInHubUrl = "https://hub.knobulator.invalid/hub";

// KNB_HUB_URL exactly as set (not trimmed; an empty value counts as set) when it is set and valid
// UTF-8; otherwise the built-in endpoint. Read afresh on every call; never fails.
std::string default_hub();

}  // namespace store
