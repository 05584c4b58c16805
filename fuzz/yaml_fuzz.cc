// The YAML layer on any text. The fast reader must decline or build exactly the tree libyaml
// builds, positions included, and parse() must answer what libyaml answers; resolution must fail
// exactly when its checking pass fails, with the same error; and a button.yml reader must take or
// refuse the text without breaking.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "model/button_def.h"
#include "yaml/node.h"
#include "yaml/resolve.h"
#include "yaml/simple_parse.h"
#include "yaml/tree_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small limits, so that the limits themselves are reached too.
  const yaml::Limits limits{.max_depth = 16, .max_alias_nodes = 200};

  const util::Result<yaml::Node> full = yaml::parse_full(text, limits);
  if (std::optional<yaml::Node> simple = yaml::internal::parse_simple(text, limits.max_depth)) {
    fuzz::require(full.ok(), "the fast reader takes only what libyaml takes", full ? "" : full.error());
    fuzz::require(yaml_test::dump(*simple) == yaml_test::dump(*full), "the fast reader builds libyaml's tree",
                  yaml_test::dump(*simple) + "-- libyaml:\n" + yaml_test::dump(*full));
  }
  const util::Result<yaml::Node> parsed = yaml::parse(text, limits);
  fuzz::require(parsed.ok() == full.ok(), "parse() fails exactly when libyaml does");
  if (!parsed) {
    fuzz::require(parsed.error() == full.error(), "parse() fails with libyaml's error", parsed.error());
    return 0;
  }

  const util::Result<yaml::Value> value = yaml::to_value(*parsed);
  const util::Status checked = yaml::check_resolvable(*parsed);
  fuzz::require(value.ok() == checked.ok(), "checking agrees with resolving");
  if (!value) fuzz::require(value.error() == checked.error(), "checking fails with resolving's error", value.error());

  (void)model::ButtonDef::from_yaml(text);
  return 0;
}
