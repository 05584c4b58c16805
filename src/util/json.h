// JSON conventions. The system's JSON objects are `nlohmann::json`, whose objects keep their
// keys sorted by byte order; records whose field order is part of their format are written
// through `nlohmann::ordered_json`, which keeps insertion order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text (no blanks or line breaks). Floating-point numbers are written by format_f64
// (non-finite ones as null); invalid UTF-8 in strings is replaced, never thrown on.
// `capacity`: the bytes to make room for at once (a large text grown piece by piece is copied
// many times).
std::string to_compact(const Json& value, size_t capacity = 0);
std::string to_compact(const OrderedJson& value);
// Compact text with every object's keys in byte order, as the value converted to Json would be
// written, without building that copy; `capacity` as for to_compact.
std::string to_compact_sorted(const OrderedJson& value, size_t capacity = 0);

// --- Writing records as they stream ----------------------------------------------------------

// The order of an object's keys: as the record declares them, or in byte order (the order of a
// util::Json object).
enum class KeyOrder { kDeclared, kSorted };

// Writes compact JSON text into `out` value by value, byte for byte as to_compact would write the
// same value, without building it first. The caller gives keys in the order they are to appear
// (see JsonFields); a key is followed by exactly one value.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void null();
  void boolean(bool value);
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  // format_f64; null when not finite.
  void number(double value);
  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);  // null when none
  void optional_integer(const std::optional<int64_t>& value);    // null when none
  void strings(const std::vector<std::string>& texts);           // an array of texts
  void value(const Json& value);
  void value(const OrderedJson& value, KeyOrder order);
  // One value given as compact JSON text already written (by to_compact or another writer).
  void raw(std::string_view json_text);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  // A key given as key_text(name) made it, written once for many records.
  void prepared_key(std::string_view key_text);
  static std::string key_text(std::string_view name);

  std::string& text() { return out_; }

 private:
  void before_value();

  std::string& out_;
  bool after_value_ = false;  // a "," comes before the next key or value
};

// One member of a record's JSON object: its key, how to write its value and, for a member that is
// left out at times, when it is there.
template <class Record>
struct JsonField {
  std::string_view key;
  void (*write)(JsonWriter&, const Record&, KeyOrder);
  bool (*present)(const Record&) = nullptr;  // none: always there
};

// A record's members in declared order, with their byte order and their key texts worked out
// once, so that writing a record in either order costs no sorting.
template <class Record>
class JsonFields {
 public:
  explicit JsonFields(std::vector<JsonField<Record>> fields) : declared_(std::move(fields)) {
    for (size_t i = 0; i < declared_.size(); ++i) {
      sorted_.push_back(i);
      key_texts_.push_back(JsonWriter::key_text(declared_[i].key));
    }
    std::sort(sorted_.begin(), sorted_.end(), [&](size_t a, size_t b) { return declared_[a].key < declared_[b].key; });
  }

  // The record as one object.
  void write(JsonWriter& w, const Record& record, KeyOrder order) const {
    write_with_extras(w, record, order, {}, [](JsonWriter&, size_t) {});
  }

  // The record as one object followed by more members: `extra_keys` in their order, the value of
  // the i-th written by write_extra(w, i). A key met again keeps its first place and takes the
  // later value, as assigning into a JSON object does.
  template <class WriteExtra>
  void write_with_extras(JsonWriter& w, const Record& record, KeyOrder order,
                         const std::vector<std::string_view>& extra_keys, WriteExtra&& write_extra) const {
    // Each extra key once, at its first place, naming the last value given for it; and the
    // record's members that an extra key replaces.
    struct Extra {
      std::string_view key;
      size_t value;
    };
    std::vector<Extra> extras;
    std::vector<std::pair<size_t, size_t>> replaced;  // member index, extra value
    for (size_t i = 0; i < extra_keys.size(); ++i) {
      const std::string_view key = extra_keys[i];
      if (std::optional<size_t> member = present_member(record, key)) {
        auto same = std::find_if(replaced.begin(), replaced.end(), [&](auto& r) { return r.first == *member; });
        if (same != replaced.end())
          same->second = i;
        else
          replaced.emplace_back(*member, i);
        continue;
      }
      auto same = std::find_if(extras.begin(), extras.end(), [&](const Extra& e) { return e.key == key; });
      if (same != extras.end())
        same->value = i;
      else
        extras.push_back({key, i});
    }
    auto member = [&](size_t index) {
      const JsonField<Record>& field = declared_[index];
      if (field.present && !field.present(record)) return;
      w.prepared_key(key_texts_[index]);
      auto replacement = std::find_if(replaced.begin(), replaced.end(), [&](auto& r) { return r.first == index; });
      if (replacement != replaced.end())
        write_extra(w, replacement->second);
      else
        field.write(w, record, order);
    };
    auto extra = [&](const Extra& e) {
      w.key(e.key);
      write_extra(w, e.value);
    };

    w.begin_object();
    if (order == KeyOrder::kDeclared) {
      for (size_t i = 0; i < declared_.size(); ++i) member(i);
      for (const Extra& e : extras) extra(e);
    } else {
      std::sort(extras.begin(), extras.end(), [](const Extra& a, const Extra& b) { return a.key < b.key; });
      auto next_extra = extras.begin();
      for (size_t i : sorted_) {
        for (; next_extra != extras.end() && next_extra->key < declared_[i].key; ++next_extra) extra(*next_extra);
        member(i);
      }
      for (; next_extra != extras.end(); ++next_extra) extra(*next_extra);
    }
    w.end_object();
  }

 private:
  // The index of the member named `key` when the record has it.
  std::optional<size_t> present_member(const Record& record, std::string_view key) const {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                               [&](size_t i, std::string_view k) { return declared_[i].key < k; });
    if (it == sorted_.end() || declared_[*it].key != key) return std::nullopt;
    const JsonField<Record>& field = declared_[*it];
    if (field.present && !field.present(record)) return std::nullopt;
    return *it;
  }

  std::vector<JsonField<Record>> declared_;
  std::vector<size_t> sorted_;  // indexes into declared_ in byte order of their keys
  std::vector<std::string> key_texts_;
};

// Indented with two spaces.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Parses JSON text; none when it is not JSON (trailing white space is allowed).
std::optional<Json> parse_json(std::string_view text);

// JSON text parsed while noting the first key that one object names twice, which the parser
// itself settles silently by keeping the last. Only the objects at `object_depth` are watched
// (1: the top-level object; 2: the objects directly inside the top-level value), and only keys
// that `watched` accepts count. None when the text is not JSON.
struct JsonWithDuplicates {
  Json value;
  std::optional<std::string> duplicate_key;
};
std::optional<JsonWithDuplicates> parse_json_noting_duplicates(std::string_view text, int object_depth,
                                                               const std::function<bool(std::string_view)>& watched);
// The same, failing with the parser's message when the text is not JSON ("parse error at line 1,
// column 2: syntax error while parsing value - invalid literal; last read: '{x'").
Result<JsonWithDuplicates> read_json_noting_duplicates(std::string_view text, int object_depth,
                                                       const std::function<bool(std::string_view)>& watched);

// The message of a JSON library error without its bracketed id: "[json.exception.parse_error.101]
// parse error at ..." gives "parse error at ...".
std::string json_error_text(std::string_view what);

// The value when it is a JSON integer that is not negative (parsed text stores those unsigned,
// values built in code may hold them signed); none for every other value, fractions included.
std::optional<uint64_t> as_unsigned(const Json& value);

// A short description of a value's kind for type errors: `string "abc"`, `integer \`5\``,
// `boolean \`true\``, `null`, `sequence`, `map`, `floating point \`1.5\``.
std::string describe_json(const Json& value);

}  // namespace util
