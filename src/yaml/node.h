// yaml::Node: one YAML document as written, before resolution. Scalars keep their text, their
// style (plain, quoted, block) and their tag, because some readers take a scalar's characters as
// written ("08" stays "08") while others resolve it under the core schema (to the integer 8).
//
// Anchors and aliases are resolved while parsing: an alias becomes a copy of its anchored node.
// Mappings keep duplicate keys so that readers can report them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace yaml {

// The YAML namespace of the standard tags ("!!str" is "tag:yaml.org,2002:str").
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

enum class ScalarStyle { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

struct Mark {
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based
};

struct Node {
  enum class Kind { kScalar, kSequence, kMapping };

  // Declared here and defaulted below the class: a node holds pairs of nodes, and clang checks
  // those pairs while Node is still incomplete when these are left implicit.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  Kind kind = Kind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;     // scalars only
  std::string tag;                             // "" untagged; "!" non-specific; "tag:yaml.org,2002:str"; "!name"
  std::string text;                            // scalars only
  std::vector<Node> items;                     // sequences only
  std::vector<std::pair<Node, Node>> entries;  // mappings only
  Mark mark;

  bool is_scalar() const { return kind == Kind::kScalar; }
  bool is_sequence() const { return kind == Kind::kSequence; }
  bool is_mapping() const { return kind == Kind::kMapping; }
  // A plain scalar without a tag: the only kind that core-schema resolution applies to.
  bool is_plain_scalar() const { return kind == Kind::kScalar && style == ScalarStyle::kPlain && tag.empty(); }
  // A plain untagged scalar that reads as null: empty, "~", "null", "Null" or "NULL".
  bool is_null_scalar() const;
  bool is_empty_plain() const { return is_plain_scalar() && text.empty(); }
  // A custom tag: neither empty, nor "!", nor one of the standard tags.
  bool has_custom_tag() const;
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

// Bounds that keep a hostile document from exhausting the stack or memory.
struct Limits {
  size_t max_depth = 128;           // nesting of sequences and mappings
  size_t max_alias_nodes = 100000;  // nodes created by expanding aliases, in total
};

// Parses a stream holding at most one document. An empty stream gives an empty plain scalar.
// Errors read "{problem} at line {l} column {c}" (with the parser's context when it has one).
util::Result<Node> parse(std::string_view text, const Limits& limits = {});

// The same through libyaml alone (the reference that the fast path of parse() must agree with).
util::Result<Node> parse_full(std::string_view text, const Limits& limits = {});

}  // namespace yaml
