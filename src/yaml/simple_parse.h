// A fast reader for the layout that hand-written configuration files use: block mappings and
// sequences (indentless ones and "- key: value" items included), one-line plain, single-quoted
// and double-quoted scalars, comments, and one-line flow sequences of scalars.
//
// It answers none for anything else (anchors, aliases, tags, block scalars, multi-line scalars,
// nested flow collections, directives, document markers, tabs, carriage returns, control or
// unusual characters, and every syntax error), and the caller then falls back to the full
// parser. So it never reports an error and, for what it accepts, builds the same tree as the full
// parser does.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "yaml/node.h"

namespace yaml::internal {

std::optional<Node> parse_simple(std::string_view text, size_t max_depth);

}  // namespace yaml::internal
