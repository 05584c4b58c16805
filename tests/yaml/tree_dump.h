// A readable dump of a YAML node tree with every node's style, tag, text and position, so that
// two trees compare as texts and a mismatch shows where they part.
#pragma once

#include <sstream>
#include <string>

#include "yaml/node.h"

namespace yaml_test {

inline void dump(const yaml::Node& node, std::ostringstream& out, int depth) {
  out << std::string(static_cast<size_t>(depth) * 2, ' ');
  switch (node.kind) {
    case yaml::Node::Kind::kScalar:
      out << "scalar style=" << static_cast<int>(node.style) << " tag=" << node.tag << " text=[" << node.text << "] @"
          << node.mark.line << ":" << node.mark.column << "\n";
      break;
    case yaml::Node::Kind::kSequence:
      out << "sequence tag=" << node.tag << " @" << node.mark.line << ":" << node.mark.column << "\n";
      for (const yaml::Node& item : node.items) dump(item, out, depth + 1);
      break;
    case yaml::Node::Kind::kMapping:
      out << "mapping tag=" << node.tag << " @" << node.mark.line << ":" << node.mark.column << "\n";
      for (const auto& [key, value] : node.entries) {
        dump(key, out, depth + 1);
        dump(value, out, depth + 2);
      }
      break;
  }
}

inline std::string dump(const yaml::Node& node) {
  std::ostringstream out;
  dump(node, out, 0);
  return out.str();
}

}  // namespace yaml_test
