#include "yaml/emit.h"

#include <yaml.h>

#include <cmath>
#include <memory>

#include "util/number.h"
#include "yaml/resolve.h"

namespace yaml {
namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  return util::format_f64(d);
}

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Feeds one value's events to the emitter. The emitter owns the layout; this only picks tags and
// scalar styles.
class Writer {
 public:
  explicit Writer(std::string& out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, append_output, &out);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }

  bool document(const Value& value) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return false;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, /*implicit=*/1);
    if (!emit(event)) return false;
    if (!node(value, nullptr)) return false;
    yaml_document_end_event_initialize(&event, /*implicit=*/1);
    if (!emit(event)) return false;
    yaml_stream_end_event_initialize(&event);
    return emit(event) && yaml_emitter_flush(&emitter_);
  }

 private:
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  bool scalar(const std::string& text, yaml_scalar_style_t style, const std::string* tag) {
    yaml_event_t event;
    auto* tag_text = tag ? reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag->c_str())) : nullptr;
    int implicit = tag ? 0 : 1;
    if (!yaml_scalar_event_initialize(&event, nullptr, tag_text,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                      static_cast<int>(text.size()), implicit, implicit, style))
      return false;
    return emit(event);
  }

  bool text_scalar(const std::string& text, const std::string* tag) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (text.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;  // the emitter falls back to double quotes when needed
    } else if (!resolve_plain(text).is_string()) {
      style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    }
    return scalar(text, style, tag);
  }

  bool node(const Value& value, const std::string* tag) {
    yaml_event_t event;
    auto* tag_text = tag ? reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag->c_str())) : nullptr;
    switch (value.kind()) {
      case Value::Kind::kNull:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE, tag);
      case Value::Kind::kBool:
      case Value::Kind::kInt:
      case Value::Kind::kUInt:
      case Value::Kind::kFloat:
        return scalar(scalar_text(value), YAML_PLAIN_SCALAR_STYLE, tag);
      case Value::Kind::kString:
        return text_scalar(value.as_string(), tag);
      case Value::Kind::kSequence:
        yaml_sequence_start_event_initialize(&event, nullptr, tag_text, tag ? 0 : 1, YAML_BLOCK_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const Value& item : value.as_sequence())
          if (!node(item, nullptr)) return false;
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      case Value::Kind::kMapping:
        yaml_mapping_start_event_initialize(&event, nullptr, tag_text, tag ? 0 : 1, YAML_BLOCK_MAPPING_STYLE);
        if (!emit(event)) return false;
        for (const auto& [k, v] : value.as_mapping())
          if (!node(k, nullptr) || !node(v, nullptr)) return false;
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      case Value::Kind::kTagged: {
        const Tagged& tagged = value.as_tagged();
        // A tag on a tagged value cannot be written; the outer tag wins.
        return node(tagged.value->untagged(), tag ? tag : &tagged.tag);
      }
    }
    return false;
  }

  yaml_emitter_t emitter_;
};

}  // namespace

std::string emit(const Value& value) {
  std::string out;
  {
    Writer writer(out);
    if (!writer.document(value)) return "";
  }
  return out;
}

std::string scalar_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return value.as_bool() ? "true" : "false";
    case Value::Kind::kInt: return std::to_string(value.as_int());
    case Value::Kind::kUInt: return std::to_string(value.as_uint());
    case Value::Kind::kFloat: return float_text(value.as_float());
    case Value::Kind::kString: return value.as_string();
    default: {
      std::string text = emit(value);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  }
}

}  // namespace yaml
