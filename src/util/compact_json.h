// Recognising JSON text that is already in the form to_compact writes, so that stored records
// can be handed on as they stand instead of being parsed and written again.
//
//   if (util::is_compact_json(line)) reply += line;                // the same bytes either way
//   else if (auto value = util::parse_json(line)) reply += util::to_compact(*value);
#pragma once

#include <functional>
#include <string_view>

namespace util {

// The members of a top-level object as they are met: the key (which never holds an escape) and
// the text of its value.
using CompactMemberFn = std::function<void(std::string_view key, std::string_view value)>;

// True when `text` is one JSON value that to_compact of its parse (a Json value) gives back byte
// for byte: no blanks anywhere, every object's keys in ascending byte order and none twice,
// strings with only the escapes the writer uses, integers of at most 18 digits. The test errs on
// one side only: it refuses some text of that form (numbers with a fraction or an exponent, keys
// holding escapes, nesting deeper than 64 levels), never text of another. `text` must be valid
// UTF-8 (callers check whole files once). `on_member` may be called before a false result.
bool is_compact_json(std::string_view text, const CompactMemberFn& on_member = {});

}  // namespace util
