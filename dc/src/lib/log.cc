/*
 * Filters, masks and writes the stack's log lines. write() drops a line whose level is not
 * enabled, then masks secrets, escapes the result and sends it to one of two outputs. The level is
 * one atomic shared by all threads; it stays at kWarn until the first init_level() call sets it.
 */
#include "log.h"

#include <atomic>

#include "util/log.h"

namespace dc::log {
namespace {

std::atomic<int32_t> g_level{kWarn};
std::atomic<bool> g_level_fixed{false};

// Replaces the rest of the line after each occurrence of `key` with "***".
void mask_after(std::string& text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    size_t start = at + key.size();
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, "***");
    // Resuming after the three asterisks keeps the search moving: in "a=ice-pwd:abc" the value
    // starts at 10 and the next search at 13.
    at = start + 3;
  }
}

// Replaces the word after " ufrag " in candidate lines ("... generation 0 ufrag X network-cost 999").
void mask_candidate_ufrag(std::string& text) {
  constexpr std::string_view kKey = " ufrag ";
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + 1)) {
    size_t start = at + kKey.size();
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) text.replace(start, end - start, "***");
  }
}

// Replaces "user:pass" in "turn:user:pass@host" and "turns:user:pass@host".
void mask_url_userinfo(std::string& text) {
  for (std::string_view scheme : {"turn:", "turns:"}) {
    for (size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
      size_t start = at + scheme.size();
      size_t end = text.find_first_of(" \t\r\n", start);
      if (end == std::string::npos) end = text.size();
      // The last '@' of the word ends the user info, so a raw '@' inside a password is masked too.
      // A sign found before the scheme belongs to other text.
      size_t sign = text.rfind('@', end - 1);
      if (sign == std::string::npos || sign < start) continue;
      text.replace(start, sign - start, "***");
    }
  }
}

}  // namespace

void init_level(int32_t level) {
  bool expected = false;
  if (g_level_fixed.compare_exchange_strong(expected, true)) g_level.store(level);
}

bool enabled(int32_t level) { return level > kNone && level <= g_level.load(std::memory_order_relaxed); }

void write(int32_t level, std::string_view line) {
  if (!enabled(level)) return;
  // Masking comes before escaping because mask_after() needs the real line breaks to find where a
  // value ends.
  std::string whole = "[dc] " + util::log_safe(mask_secrets(line));
  if (level <= kWarn) {
    util::log_err(whole);
  } else {
    util::log_out(whole);
  }
}

std::string mask_secrets(std::string_view text) {
  std::string masked(text);
  for (std::string_view key : {"a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:"}) mask_after(masked, key);
  mask_candidate_ufrag(masked);
  mask_url_userinfo(masked);
  return masked;
}

}  // namespace dc::log
