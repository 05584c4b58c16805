/*
 * Turns the text of settings.json into a record and back. Reading is driven by parser events: a
 * key selects the field, the value event that follows is checked against that field's type and
 * stored, and the first mismatch stops the parse with its message. The reader keeps its place in a
 * few state members, which tell apart the top level, a skipped value and the object form of the
 * scope. Writing builds the object key by key in a fixed order.
 */
#include "settings/record.h"

#include <array>
#include <limits>
#include <optional>

#include "util/json.h"
#include "util/text.h"

namespace settings {
namespace {

using util::Json;

// The numeric value of a field is its index in kKeys, kExpected and seen_ and its position in the
// array form, so all of these must keep the same order.
enum class Field { Version, DeviceName, BindScope, AutostartRequested, UpdatedAt, BinaryPath };

constexpr std::array<std::string_view, 6> kKeys = {"version",    "device_name", "bind_scope", "autostart_requested",
                                                   "updated_at", "binary_path"};

std::optional<Field> field_of_key(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<Field>(i);
  return std::nullopt;
}

std::string_view key_of(Field field) { return kKeys[static_cast<size_t>(field)]; }

// A SAX reader over the file: the tree is never built, so a key given twice can be seen (a DOM
// parse would keep only one of them) and unknown values are skipped without being stored.
class SettingsReader : public nlohmann::json_sax<Json> {
 public:
  const Settings& record() const { return record_; }
  const std::string& error() const { return error_; }

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(value)); }
  // The base class requires this handler; JSON text has no binary values.
  bool binary(binary_t&) override { return fail("invalid type: binary value"); }

  bool start_object(std::size_t) override {
    // Inside a skipped value only the nesting is counted. For an unknown key with the value {"a":
    // [1]} the depth goes 1, 2, 1, 0, and at 0 normal reading resumes.
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (top_ == Top::None) return top_ = Top::Object, true;
    // Here the scope's inner value, which must be null, turned out to be an object, as in {"lan":
    // {}}.
    if (scope_ != ScopeObject::None) return fail("invalid type: map, expected unit (key `bind_scope`)");
    if (skipping_value()) return skip_depth_ = 1, true;
    std::optional<Field> field = target_field();
    if (!field) return fail(length_error());
    // The scope is the one field that may be an object; its key is the scope word.
    if (*field == Field::BindScope) return scope_ = ScopeObject::ExpectKey, true;
    return type_error(*field, "map");
  }

  bool key(string_t& key) override {
    // Keys inside a skipped value are ignored, so a nested "version" neither sets the field nor
    // counts as a duplicate.
    if (skip_depth_ > 0) return true;
    switch (scope_) {
      case ScopeObject::ExpectKey: {
        util::Result<store::BindScope> scope = store::BindScope::from_word(key);
        if (!scope) return fail(scope.error() + " (key `bind_scope`)");
        scope_value_ = *scope;
        // The word is only held in scope_value_ for now; the record changes when the object
        // closes.
        scope_ = ScopeObject::ExpectNull;
        return true;
      }
      case ScopeObject::ExpectEnd:
        return fail("invalid value: map with more than one key, expected enum BindScope (key `bind_scope`)");
      // Not met in practice, since the parser delivers a value between two keys.
      case ScopeObject::ExpectNull:
      case ScopeObject::None:
        break;
    }
    pending_ = field_of_key(key);
    // Unknown keys are not tracked, so they may repeat without an error.
    if (!pending_) return skip_next_ = true, true;
    size_t index = static_cast<size_t>(*pending_);
    if (seen_[index]) return fail("duplicate field `" + key + "`");
    seen_[index] = true;
    return true;
  }

  bool end_object() override {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) skip_next_ = false;
      return true;
    }
    if (scope_ == ScopeObject::ExpectKey)
      return fail("invalid value: empty map, expected enum BindScope (key `bind_scope`)");
    if (scope_ == ScopeObject::ExpectEnd) {
      scope_ = ScopeObject::None;
      record_.bind_scope = scope_value_;
      // The scope's object is one finished value, so the array form moves on to its next position
      // here.
      value_done();
    }
    return true;  // the end of the top-level object
  }

  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (top_ == Top::None) return top_ = Top::Array, true;
    if (scope_ != ScopeObject::None) return fail("invalid type: sequence, expected unit (key `bind_scope`)");
    if (skipping_value()) return skip_depth_ = 1, true;
    std::optional<Field> field = target_field();
    if (!field) return fail(length_error());
    return type_error(*field, "sequence");
  }

  bool end_array() override {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) skip_next_ = false;
      return true;
    }
    return true;  // the end of the top-level array
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(util::json_error_text(ex.what()));
  }

 private:
  // The outermost value seen so far; None means that nothing has been opened yet.
  enum class Top { None, Object, Array };
  enum class ScopeObject { None, ExpectKey, ExpectNull, ExpectEnd };  // {"lan": null}

  // Returning false makes the parser stop. The first message is kept, so a later one cannot hide
  // the cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Only the object form has keys and hence unknown ones; in an array each value belongs to a
  // position.
  bool skipping_value() const { return top_ == Top::Object && skip_next_; }

  // The field the next value belongs to: the pending key in an object, the position in an array
  // (none past the sixth value).
  std::optional<Field> target_field() const {
    if (top_ == Top::Object) return pending_;
    if (array_index_ < kKeys.size()) return static_cast<Field>(array_index_);
    return std::nullopt;
  }

  std::string length_error() const {
    // The index counts finished values, so a seventh value arrives at index 6 and reports length
    // 7.
    return "invalid length " + std::to_string(array_index_ + 1) + ", expected struct Settings with 6 elements";
  }

  // Must run after each stored value: it advances the array position and forgets the key.
  void value_done() {
    if (top_ == Top::Array) ++array_index_;
    pending_.reset();
  }

  bool type_error(Field field, const std::string& found) {
    static constexpr std::array<std::string_view, 6> kExpected = {"u32",       "a string", "enum BindScope",
                                                                  "a boolean", "a string", "a string"};
    return fail("invalid type: " + found + ", expected " + std::string(kExpected[static_cast<size_t>(field)]) +
                " (key `" + std::string(key_of(field)) + "`)");
  }

  // The order of the tests matters: skipped nesting first, then a bare top-level value, then the
  // null of a scope object, then the single value of an unknown key. Only what is left is assigned
  // to a field.
  bool scalar(const Json& value) {
    if (skip_depth_ > 0) return true;
    if (top_ == Top::None) return fail("invalid type: " + util::describe_json(value) + ", expected struct Settings");
    if (scope_ == ScopeObject::ExpectNull) {
      if (!value.is_null())
        return fail("invalid type: " + util::describe_json(value) + ", expected unit (key `bind_scope`)");
      scope_ = ScopeObject::ExpectEnd;
      return true;
    }
    if (skipping_value()) return skip_next_ = false, true;
    std::optional<Field> field = target_field();
    if (!field) return fail(length_error());
    if (!assign(*field, value)) return false;
    value_done();
    return true;
  }

  bool assign(Field field, const Json& value) {
    switch (field) {
      case Field::Version:
        // 4294967295 is accepted and 4294967296 is not. A number written as 1.0 arrives as a float
        // and ends in the type error below.
        if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
          record_.version = static_cast<uint32_t>(value.get<uint64_t>());
          return true;
        }
        if (value.is_number_integer())  // negative, or too large for 32 bits
          return fail("invalid value: " + util::describe_json(value) + ", expected u32 (key `version`)");
        return type_error(field, util::describe_json(value));
      case Field::BindScope: {
        // The plain form, "bind_scope": "lan"; the object form {"lan": null} never gets here, as
        // start_object takes it.
        if (!value.is_string()) return type_error(field, util::describe_json(value));
        util::Result<store::BindScope> scope = store::BindScope::from_word(value.get_ref<const std::string&>());
        if (!scope) return fail(scope.error() + " (key `bind_scope`)");
        record_.bind_scope = *scope;
        return true;
      }
      case Field::AutostartRequested:
        if (!value.is_boolean()) return type_error(field, util::describe_json(value));
        record_.autostart_requested = value.get<bool>();
        return true;
      case Field::DeviceName:
      case Field::UpdatedAt:
      case Field::BinaryPath: {
        if (!value.is_string()) return type_error(field, util::describe_json(value));
        std::string text = value.get<std::string>();
        if (field == Field::DeviceName) record_.device_name = std::move(text);
        if (field == Field::UpdatedAt) record_.updated_at = std::move(text);
        if (field == Field::BinaryPath) record_.binary_path = std::move(text);
        return true;
      }
    }
    return false;
  }

  Settings record_;
  std::string error_;
  Top top_ = Top::None;
  std::optional<Field> pending_;  // the known key whose value comes next
  bool skip_next_ = false;        // the next value belongs to an unknown key
  int skip_depth_ = 0;            // nesting inside a skipped value
  size_t array_index_ = 0;
  // Which known keys have appeared, by field index; used in the object form only.
  std::array<bool, 6> seen_{};
  ScopeObject scope_ = ScopeObject::None;
  store::BindScope scope_value_;
};

}  // namespace

util::Result<Settings> parse_settings(std::string_view text) {
  if (!util::is_valid_utf8(text)) return util::Error{"stream did not contain valid UTF-8"};
  SettingsReader reader;
  // With strict set, anything but white space after the first JSON value is an error.
  bool ok = Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true);
  // The fixed text covers a parse that failed without leaving a message.
  if (!ok || !reader.error().empty()) return util::Error{reader.error().empty() ? "invalid settings" : reader.error()};
  return reader.record();
}

// The version is written as given; persist() sets it to 1 beforehand. The scope is written as a
// plain word, so a file that held the object form changes to the word at the next save.
std::string settings_text(const Settings& record) {
  util::OrderedJson object = util::OrderedJson::object();
  object["version"] = record.version;
  object["device_name"] = record.device_name;
  object["bind_scope"] = std::string(record.bind_scope.word());
  object["autostart_requested"] = record.autostart_requested;
  object["updated_at"] = record.updated_at;
  object["binary_path"] = record.binary_path;
  return util::to_pretty(object) + "\n";
}

}  // namespace settings
