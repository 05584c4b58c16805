/*
 * Turns YAML text into a single Node tree, trying a quick reader before libyaml. When parse_simple
 * declines the text, parse_full creates a TreeBuilder whose run loop pulls libyaml events until
 * the stream ends. Start events push an open collection on a stack, end events pop it, and
 * finished nodes go through attach, which puts them into the collection now on top or makes them
 * the document. Anchored nodes are copied once complete, so aliases expand into real subtrees,
 * bounded by a depth limit and a running node count.
 */
#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "yaml/node.h"
#include "yaml/simple_parse.h"

namespace yaml {
namespace {

std::string mark_text(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// Counts the node itself and everything below it, keys included: {a: [1, 2]} gives 5.
size_t count_nodes(const Node& node) {
  size_t count = 1;
  for (const Node& item : node.items) count += count_nodes(item);
  for (const auto& [key, value] : node.entries) count += count_nodes(key) + count_nodes(value);
  return count;
}

// Levels of collections in the subtree: a scalar is 0, an empty sequence 1 and [[1]] 2. This is
// the unit of stack_.size(), so the two can be added.
size_t height(const Node& node) {
  size_t deepest = 0;
  for (const Node& item : node.items) deepest = std::max(deepest, height(item));
  for (const auto& [key, value] : node.entries) deepest = std::max({deepest, height(key), height(value)});
  return node.is_scalar() ? 0 : deepest + 1;
}

// Builds the node tree from libyaml's events. Collections under construction live on a stack;
// a finished node is attached to its parent (as an item, a key or a value).
class TreeBuilder {
 public:
  explicit TreeBuilder(const Limits& limits) : limits_(limits) {}

  util::Result<Node> run(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return util::Error{"cannot initialise the YAML parser"};
    // Releases the parser on every return below. libyaml reads the input in place, so `text` must
    // stay alive for the whole loop.
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

    size_t documents = 0;
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) return util::Error{parser_error(parser)};
      // Frees the event's strings at the end of each round, so whatever the tree keeps must be
      // copied out before then.
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> event_guard(&event, yaml_event_delete);
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          if (documents == 0) return Node{};  // empty stream: an empty plain scalar
          return std::move(*document_);
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1)
            return util::Error{"a YAML stream with more than one document is not supported (second document at " +
                               mark_text(event.start_mark) + ")"};
          break;
        case YAML_ALIAS_EVENT: {
          std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
          auto it = anchors_.find(name);
          // An anchor is recorded only when its node is complete, so &a [*a] ends here too, unless
          // an earlier node used the name. No node can therefore contain itself.
          if (it == anchors_.end())
            return util::Error{"unknown anchor \"" + name + "\" at " + mark_text(event.start_mark)};
          const Anchored& anchored = it->second;
          // The tally covers the whole document and is checked before anything is copied. If `a`
          // has 11 nodes and `b` is a sequence of ten aliases to `a`, then `b` has 111, and each
          // alias to `b` adds all of them.
          alias_nodes_ += anchored.nodes;
          if (alias_nodes_ > limits_.max_alias_nodes)
            return util::Error{"aliases expand to more than " + std::to_string(limits_.max_alias_nodes) + " nodes at " +
                               mark_text(event.start_mark)};
          // With two collections open and an anchored node of height 3, the copy would reach level
          // 5.
          if (stack_.size() + anchored.height > limits_.max_depth) return depth_error(event.start_mark);
          attach(Node(*anchored.node));
          break;
        }
        case YAML_SCALAR_EVENT: {
          Node node;
          node.kind = Node::Kind::kScalar;
          node.style = style_of(event.data.scalar.style);
          node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
          set_common(node, event.data.scalar.tag, event.start_mark);
          // Has to precede attach, which moves the node away.
          remember_anchor(event.data.scalar.anchor, node);
          attach(std::move(node));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (stack_.size() + 1 > limits_.max_depth) return depth_error(event.start_mark);
          Open open;
          bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
          open.node.kind = sequence ? Node::Kind::kSequence : Node::Kind::kMapping;
          yaml_char_t* tag = sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag;
          yaml_char_t* anchor = sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
          set_common(open.node, tag, event.start_mark);
          if (anchor) open.anchor = reinterpret_cast<const char*>(anchor);
          // Room for a typical mapping's entries, so that growing moves few nodes.
          if (!sequence) open.node.entries.reserve(8);
          stack_.push_back(std::move(open));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // Popped before attach, so that the top of the stack is the parent and not the
          // collection being closed.
          Open open = std::move(stack_.back());
          stack_.pop_back();
          if (!open.anchor.empty()) remember_anchor(open.anchor, open.node);
          attach(std::move(open.node));
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  struct Open {
    Node node;
    std::string anchor;
    bool awaiting_value = false;  // mappings: the last entry holds its key and waits for its value
  };
  // The size and height are measured once, when the anchor is recorded, so an alias can be checked
  // against the limits without walking the subtree again.
  struct Anchored {
    std::shared_ptr<const Node> node;
    size_t nodes = 0;
    size_t height = 0;
  };

  static ScalarStyle style_of(yaml_scalar_style_t style) {
    switch (style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        return ScalarStyle::kSingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        return ScalarStyle::kDoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE:
        return ScalarStyle::kLiteral;
      case YAML_FOLDED_SCALAR_STYLE:
        return ScalarStyle::kFolded;
      default:
        return ScalarStyle::kPlain;
    }
  }

  static void set_common(Node& node, const yaml_char_t* tag, const yaml_mark_t& mark) {
    if (tag) node.tag = reinterpret_cast<const char*>(tag);
    node.mark = {mark.line + 1, mark.column + 1};
  }

  void remember_anchor(const yaml_char_t* anchor, const Node& node) {
    if (anchor) remember_anchor(reinterpret_cast<const char*>(anchor), node);
  }
  // Keeps a separate copy, because the caller then moves the original into the tree. A reused name
  // replaces the earlier entry; aliases already expanded are unaffected.
  void remember_anchor(const std::string& name, const Node& node) {
    auto shared = std::make_shared<const Node>(node);
    anchors_[name] = Anchored{shared, count_nodes(node), height(node)};
  }

  // Calls for a mapping alternate between key and value. For {a: 1}, the first creates the entry
  // with an empty value and sets awaiting_value; the second overwrites that value with 1 and
  // clears the flag.
  void attach(Node&& node) {
    if (stack_.empty()) {
      document_ = std::move(node);
      return;
    }
    Open& parent = stack_.back();
    if (parent.node.is_sequence()) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.awaiting_value) {
      // The key goes straight into its entry: a key and a value are built in place, not moved
      // through a staging slot.
      parent.node.entries.emplace_back(std::move(node), Node{});
      parent.awaiting_value = true;
    } else {
      parent.node.entries.back().second = std::move(node);
      parent.awaiting_value = false;
    }
  }

  util::Error depth_error(const yaml_mark_t& mark) const {
    return util::Error{"document nested deeper than " + std::to_string(limits_.max_depth) + " levels at " +
                       mark_text(mark)};
  }

  static std::string parser_error(const yaml_parser_t& parser) {
    std::string message = parser.problem ? parser.problem : "invalid YAML";
    message += " at " + mark_text(parser.problem_mark);
    if (parser.context) message += ", " + std::string(parser.context) + " at " + mark_text(parser.context_mark);
    return message;
  }

  // A reference, so the caller's Limits must outlive the builder.
  const Limits& limits_;
  std::vector<Open> stack_;
  std::optional<Node> document_;
  std::map<std::string, Anchored> anchors_;
  size_t alias_nodes_ = 0;
};

}  // namespace

bool Node::is_null_scalar() const {
  return is_plain_scalar() && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

bool Node::has_custom_tag() const {
  return !tag.empty() && tag != "!" && std::string_view(tag).substr(0, kStandardTagPrefix.size()) != kStandardTagPrefix;
}

// An empty result from parse_simple means only that the text is outside its subset, so libyaml
// rereads it from the start. The alias limit is not passed on because the simple reader declines
// aliases.
util::Result<Node> parse(std::string_view text, const Limits& limits) {
  // Most files use the plain block layout, which the simple reader handles many times faster;
  // everything else, errors included, goes through libyaml.
  if (auto simple = internal::parse_simple(text, limits.max_depth)) return std::move(*simple);
  return parse_full(text, limits);
}

// The stack, anchors and alias tally are not reset by run, so each text gets a new builder.
util::Result<Node> parse_full(std::string_view text, const Limits& limits) {
  TreeBuilder builder(limits);
  return builder.run(text);
}

}  // namespace yaml
