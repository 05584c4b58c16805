// Resolution of a node tree into values under the YAML 1.2 core schema.
//
// A plain untagged scalar is null ("", "~", "null", "Null", "NULL"), a boolean (true/True/TRUE,
// false/False/FALSE), an integer (decimal with optional sign, 0x.., 0o.., 0b..), a float (decimal
// with fraction or exponent, .inf/-.inf/.nan in three spellings each) or else a text. Quoted and
// block scalars are always text. The standard tags (!!str, !!int, !!float, !!bool, !!null, !!seq,
// !!map) force their kind; any other tag is kept as a tagged value around the resolved value.
#pragma once

#include <string_view>

#include "util/result.h"
#include "yaml/node.h"
#include "yaml/value.h"

namespace yaml {

// The value of a plain untagged scalar with this text.
Value resolve_plain(std::string_view text);

// The number a plain scalar denotes, when its text is in one of the core schema's number forms.
// Integers that exceed 64 bits are read as floats.
bool is_number_text(std::string_view text);

// Fails only for a standard tag whose content does not fit it ("!!int abc").
util::Result<Value> to_value(const Node& node);

// Succeeds exactly when to_value(node) would, and fails with the same error, without building
// the values: for callers that only need to know that a document resolves.
util::Status check_resolvable(const Node& node);

// Parses text straight into a value.
util::Result<Value> parse_value(std::string_view text, const Limits& limits = {});

}  // namespace yaml
