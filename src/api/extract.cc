/*
 * Turns the raw text of a request into decoded values. Path segments and query pieces go through
 * percent_decode, the query being split first and decoded after; the Content-Type goes through
 * parse_media_type, on which both the JSON check and the boundary lookup rest. Where input is
 * refused, the 400 reply travels back inside Extracted, while the other readers answer with an
 * empty or partial result.
 */
#include "api/extract.h"

#include "api/reply.h"
#include "util/text.h"

namespace api {
namespace {

// The -1 for a non-digit is what lets percent_decode leave a malformed escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower_ascii(std::string_view text) { return util::ascii_lower(text); }

// The result is a view into the argument's text, so it must not outlive it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Plus signs go before the escapes are decoded, so an escaped plus survives: "a+b%2Bc" becomes
  // "a b+c".
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return percent_decode(spaced);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41", i + 2 is 2, below the size 3, and 4 * 16 +
    // 1 gives 65, "A". "%4" fails this test and is copied. Decoded output is not scanned again, so
    // "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Extracted<std::string> path_param(const Request& request, size_t index, std::string_view name) {
  // An index past the last segment reads as an empty string, which passes the UTF-8 check and is
  // not refused.
  std::string decoded = index < request.path_params.size() ? percent_decode(request.path_params[index]) : "";
  if (!util::is_valid_utf8(decoded))
    return text_reply(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
  return decoded;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Request& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string_view> query = request.query();
  if (!query) return pairs;
  std::string_view rest = *query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    // Splitting on the raw text keeps an escaped "&" or "=" inside its key or value. "a=1&&b"
    // gives ("a", "1") and ("b", ""): empty pieces are skipped, and a missing "=" means an empty
    // value. Only the first "=" divides, so "a=b=c" has the value "b=c".
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(key), form_decode(value));
  }
  return pairs;
}

std::map<std::string, std::string> query_map(const Request& request) {
  std::map<std::string, std::string> map;
  // Keys are compared after replacement, so two that differ only in ill-formed bytes can fall
  // together, the later value winning.
  for (auto& [key, value] : query_pairs(request)) map[util::lossy_utf8(key)] = util::lossy_utf8(value);
  return map;
}

std::optional<std::string> loose_text_body(const Request& request) {
  if (request.body.state != BufferedBody::State::Complete || !util::is_valid_utf8(request.body.bytes))
    return std::nullopt;
  return request.body.bytes;
}

std::optional<MediaType> parse_media_type(std::string_view text) {
  MediaType media;
  size_t semicolon = text.find(';');
  std::string_view essence = trim_blanks(text.substr(0, semicolon));
  size_t slash = essence.find('/');
  // Both sides of the slash must have text: "json", "/json" and "application/" are all rejected.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  media.type = lower_ascii(essence.substr(0, slash));
  media.subtype = lower_ascii(essence.substr(slash + 1));
  // The last plus counts, so "a+b+json" has the suffix "json"; without a plus the suffix stays
  // empty.
  if (size_t plus = media.subtype.rfind('+'); plus != std::string::npos) media.suffix = media.subtype.substr(plus + 1);

  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  while (!rest.empty()) {
    std::string_view name, value;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    name = trim_blanks(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    std::string unquoted;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      // A ";" between the quotes belongs to the value too.
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        unquoted.push_back(rest[i]);
      }
      if (i >= rest.size()) return std::nullopt;  // no closing quote
      rest.remove_prefix(i + 1);
      // Whatever stands between the closing quote and the next ";" is dropped.
      size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    } else {
      size_t next = rest.find(';');
      value = trim_blanks(rest.substr(0, next));
      unquoted = std::string(value);
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    if (!name.empty()) media.params.emplace_back(lower_ascii(name), std::move(unquoted));
  }
  return media;
}

bool has_json_content_type(const Request& request) {
  const std::string* header = request.headers.find("Content-Type");
  if (!header) return false;
  std::optional<MediaType> media = parse_media_type(*header);
  // The literals can be compared directly because the parser has lower-cased these parts.
  return media && media->type == "application" && (media->subtype == "json" || media->suffix == "json");
}

Extracted<std::string> multipart_boundary(const Request& request) {
  // A missing header, an unparsable one, another type and an empty boundary all fall through to
  // the same refusal below.
  if (const std::string* header = request.headers.find("Content-Type")) {
    std::optional<MediaType> media = parse_media_type(*header);
    if (media && media->type == "multipart" && media->subtype == "form-data")
      for (const auto& [name, value] : media->params)
        if (name == "boundary" && !value.empty()) return value;
  }
  return text_reply(400, "Invalid `boundary` for `multipart/form-data` request");
}

}  // namespace api
