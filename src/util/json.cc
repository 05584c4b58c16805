#include "util/json.h"

#include <cmath>
#include <set>

#include "util/number.h"
#include "util/text.h"

namespace util {
namespace {

void write_string(std::string& out, std::string_view raw) {
  std::string fixed;
  if (!is_valid_utf8(raw)) {
    fixed = lossy_utf8(raw);
    raw = fixed;
  }
  out.push_back('"');
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Writes `value`; indent < 0 gives compact text, otherwise that many spaces per level.
template <class J>
void write_value(std::string& out, const J& value, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case J::value_t::null:
      out += "null";
      break;
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_integer:
      out += std::to_string(value.template get<int64_t>());
      break;
    case J::value_t::number_unsigned:
      out += std::to_string(value.template get<uint64_t>());
      break;
    case J::value_t::number_float: {
      double d = value.template get<double>();
      out += std::isfinite(d) ? format_f64(d) : "null";
      break;
    }
    case J::value_t::string:
      write_string(out, value.template get_ref<const std::string&>());
      break;
    case J::value_t::array: {
      if (value.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case J::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_string(out, it.key());
        out += indent < 0 ? ":" : ": ";
        write_value(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    default:
      out += "null";  // binary and discarded values never occur in the system's records
  }
}

}  // namespace

std::string to_compact(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}
std::string to_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}
std::string to_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}
std::string to_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<JsonWithDuplicates> parse_json_noting_duplicates(std::string_view text, int object_depth,
                                                               const std::function<bool(std::string_view)>& watched) {
  JsonWithDuplicates parsed;
  int depth = 0;
  std::set<std::string> keys;  // of the watched object being read
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (++depth == object_depth) keys.clear();
        break;
      case Json::parse_event_t::array_start:
        ++depth;
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        --depth;
        break;
      case Json::parse_event_t::key:
        if (depth == object_depth && value.is_string()) {
          const std::string& key = value.get_ref<const std::string&>();
          if (watched(key) && !keys.insert(key).second && !parsed.duplicate_key) parsed.duplicate_key = key;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  parsed.value = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (parsed.value.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = value.get<double>();
      return "floating point `" +
             (std::isfinite(d) ? format_f64(d)
                               : std::string(d > 0   ? "inf"
                                             : d < 0 ? "-inf"
                                                     : "NaN")) +
             "`";
    }
    case Json::value_t::string: {
      std::string out = "string ";
      write_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace util
