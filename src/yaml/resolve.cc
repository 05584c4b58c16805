/*
 * Decides what each node of a parsed tree means and builds the matching Value. to_value walks the
 * tree depth first and hands scalars to resolve_scalar, which goes by tag and style; untagged
 * plain ones continue to resolve_plain, which tries null, boolean, integer and float before
 * settling for text. check_resolvable makes the same walk through first_misfit without building
 * collections. parse_value chains parse and to_value and passes on the error of whichever fails.
 */
#include "yaml/resolve.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace yaml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integers in the core schema's forms; the result is empty when the text is not one and
// `overflow` is set when it is one that does not fit 64 bits.
std::optional<Value> resolve_integer(std::string_view text, bool& overflow) {
  overflow = false;
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // Something must follow the prefix: a bare "0x" stays in base 10 and is refused at the "x". The
  // sign is already off, so "-0x10" gives -16.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    body.remove_prefix(2);
  }
  if (body.empty()) return std::nullopt;
  // from_chars stops quietly at the first character it cannot use, so without this check "12ab"
  // would read as 12.
  for (char c : body) {
    bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
              : base == 8 ? (c >= '0' && c <= '7')
              : base == 2 ? (c == '0' || c == '1')
                          : is_digit(c);
    if (!ok) return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    overflow = true;
    return std::nullopt;
  }
  // Values without a minus sign stay unsigned, which gives them room up to 18446744073709551615.
  if (!negative) return Value(magnitude);
  if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return Value(-static_cast<int64_t>(magnitude));
  // 2^63 has no positive int64_t form to negate, so "-9223372036854775808" needs its own case. One
  // further below zero is an overflow.
  if (magnitude == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
    return Value(std::numeric_limits<int64_t>::min());
  overflow = true;
  return std::nullopt;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // A digit is needed on at least one side of the point: "1." and ".5" pass, "." and "+." do not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

std::optional<double> resolve_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // Compared with the full text rather than `body`, so a signed ".nan" does not match.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // The form is checked first because strtod alone also takes spellings such as "inf". The copy
  // below supplies the terminating zero that a string_view does not promise.
  if (!is_decimal_float(text)) return std::nullopt;
  std::string copy(text);
  errno = 0;
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<bool> resolve_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string short_tag(std::string_view tag) {
  if (tag.substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix)
    return "!!" + std::string(tag.substr(kStandardTagPrefix.size()));
  return std::string(tag);
}

// Without a tag the style decides: plain 12 becomes an integer, quoted "12" stays text. A lone "!"
// makes even a plain scalar text.
util::Result<Value> resolve_scalar(const Node& node) {
  if (node.tag.empty()) {
    if (node.style == ScalarStyle::kPlain) return resolve_plain(node.text);
    return Value(node.text);
  }
  if (node.tag == "!") return Value(node.text);
  std::string_view tag = node.tag;
  if (tag.substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix) {
    std::string_view kind = tag.substr(kStandardTagPrefix.size());
    auto misfit = [&]() {
      return util::Error{"invalid value \"" + node.text + "\" for tag !!" + std::string(kind) + " at line " +
                         std::to_string(node.mark.line) + " column " + std::to_string(node.mark.column)};
    };
    if (kind == "str") return Value(node.text);
    if (kind == "null") {
      if (is_null_text(node.text)) return Value();
      return misfit();
    }
    if (kind == "bool") {
      if (auto b = resolve_bool(node.text)) return Value(*b);
      return misfit();
    }
    if (kind == "int") {
      bool overflow = false;
      if (auto i = resolve_integer(node.text, overflow)) return *i;
      return misfit();
    }
    if (kind == "float") {
      bool overflow = false;
      // Integer forms come first so that !!float 0x10 gives 16.0, which resolve_float would
      // refuse. Decimal integers too large for 64 bits fall through to resolve_float.
      if (auto i = resolve_integer(node.text, overflow)) return Value(i->as_double());
      if (auto f = resolve_float(node.text)) return Value(*f);
      return misfit();
    }
  }
  // A custom tag (or an unknown standard one): keep the tag around the resolved content.
  Node inner = node;
  // With its tag cleared the copy takes the untagged path, so the recursion goes one level deep:
  // !foo 12 wraps an integer, !foo "12" a text.
  inner.tag.clear();
  auto value = resolve_scalar(inner);
  if (!value) return value;
  return Value(short_tag(node.tag), std::move(*value));
}

}  // namespace

Value resolve_plain(std::string_view text) {
  if (is_null_text(text)) return Value();
  if (auto b = resolve_bool(text)) return Value(*b);
  bool overflow = false;
  // Integers go before floats because the float form also matches plain digits, and 12 would
  // otherwise turn into 12.0.
  if (auto i = resolve_integer(text, overflow)) return *i;
  // 18446744073709551616 is one past the largest uint64_t and becomes a double; larger numbers may
  // lose their low digits.
  if (overflow && is_decimal_float(text)) return Value(std::strtod(std::string(text).c_str(), nullptr));
  if (auto f = resolve_float(text)) return Value(*f);
  return Value(std::string(text));
}

// Runs the full resolution, so the answer cannot drift from what resolve_plain does.
bool is_number_text(std::string_view text) { return resolve_plain(text).is_number(); }

util::Result<Value> to_value(const Node& node) {
  Value value;
  switch (node.kind) {
    case Node::Kind::kScalar:
      return resolve_scalar(node);
    case Node::Kind::kSequence: {
      Sequence items;
      items.reserve(node.items.size());
      for (const Node& item : node.items) {
        auto v = to_value(item);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      value = Value(std::move(items));
      break;
    }
    case Node::Kind::kMapping: {
      Mapping entries;
      entries.reserve(node.entries.size());
      for (const auto& [key_node, value_node] : node.entries) {
        // The key is resolved before its value, so when both are bad the key's error is reported.
        // first_misfit relies on this order to find the same error.
        auto k = to_value(key_node);
        if (!k) return k;
        auto v = to_value(value_node);
        if (!v) return v;
        entries.emplace_back(std::move(*k), std::move(*v));
      }
      value = Value(std::move(entries));
      break;
    }
  }
  // Scalars have already returned, so this concerns collections: a standard tag or "!" leaves no
  // trace, while one such as !foo wraps the finished value.
  bool standard = node.tag.empty() || node.tag == "!" ||
                  std::string_view(node.tag).substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix;
  if (standard) return value;
  return Value(short_tag(node.tag), std::move(value));
}

namespace {

// The first scalar, in to_value's order, whose standard tag does not fit its text.
const Node* first_misfit(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kScalar:
      // Only a standard tag can fail to fit its scalar; anything else always resolves.
      if (node.tag.empty() || std::string_view(node.tag).substr(0, kStandardTagPrefix.size()) != kStandardTagPrefix)
        return nullptr;
      // Uses the real resolver and drops its value, so both walks judge a scalar by the same
      // rules.
      return resolve_scalar(node) ? nullptr : &node;
    case Node::Kind::kSequence:
      for (const Node& item : node.items)
        if (const Node* misfit = first_misfit(item)) return misfit;
      return nullptr;
    case Node::Kind::kMapping:
      for (const auto& [key, value] : node.entries) {
        if (const Node* misfit = first_misfit(key)) return misfit;
        if (const Node* misfit = first_misfit(value)) return misfit;
      }
      return nullptr;
  }
  return nullptr;
}

}  // namespace

util::Status check_resolvable(const Node& node) {
  const Node* misfit = first_misfit(node);
  if (!misfit) return {};
  // Resolves the scalar a second time to obtain its error, a cost paid only on failure.
  return util::Error{resolve_scalar(*misfit).error()};
}

util::Result<Value> parse_value(std::string_view text, const Limits& limits) {
  auto node = parse(text, limits);
  // Result<Node> and Result<Value> are different types, so the error is wrapped anew.
  if (!node) return util::Error{node.error()};
  return to_value(*node);
}

}  // namespace yaml
