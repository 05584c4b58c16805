// The address of the relay hub through which phones reach this desktop.
#pragma once

#include <optional>
#include <string>

namespace store {

// The hub endpoint built into the program, used when KNB_HUB_URL does not say otherwise. It is a
// placeholder: the program ships no relay hub, and this name resolves nowhere.
inline constexpr const char* kBuiltInHubUrl = "https://hub.knobulator.invalid/hub";

// KNB_HUB_URL exactly as set (not trimmed; an empty value counts as set) when it is set and valid
// UTF-8; otherwise the built-in endpoint. Read afresh on every call; never fails.
std::string default_hub();

// The line the channel logs once at start when `hub` is the placeholder: that no hub is
// configured and how to name one. None for any other hub.
std::optional<std::string> no_hub_line(const std::string& hub);

}  // namespace store
