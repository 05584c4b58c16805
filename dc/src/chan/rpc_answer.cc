/*
 * Writes an answer as JSON with the revision merged in, from either a JSON value or members
 * already written as text. Both forms go through one writer that relies on ascending keys, which
 * is why written members are sorted on creation.
 */
#include "dc/src/chan/rpc_answer.h"

#include <algorithm>
#include <string_view>

namespace dc::chan {
namespace {

constexpr std::string_view kRev = "rev";

// Writes an object's members, given in ascending key order, with "rev" in its place among them.
template <class Members, class WriteValue>
void write_members_with_rev(util::JsonWriter& w, const Members& members, uint64_t rev, WriteValue&& write_value) {
  bool rev_written = false;
  auto write_rev = [&] {
    w.key(kRev);
    w.unsigned_integer(rev);
    rev_written = true;
  };
  w.begin_object();
  for (const auto& [key, value] : members) {
    // The answer's own "rev" is dropped, so the key appears once, with the given number.
    if (key == kRev) continue;
    // With revision 7, the keys "items" and "zeta" come out as "items", "rev", "zeta".
    if (!rev_written && std::string_view(key) > kRev) write_rev();
    w.key(key);
    write_value(value);
  }
  // Covers an empty object and one whose keys all sort before "rev".
  if (!rev_written) write_rev();
  w.end_object();
}

}  // namespace

RpcAnswer::RpcAnswer(util::Json value) : form_(std::move(value)) {}

RpcAnswer RpcAnswer::written_object(std::vector<WrittenMember> members) {
  std::sort(members.begin(), members.end(),
            [](const WrittenMember& a, const WrittenMember& b) { return a.first < b.first; });
  return RpcAnswer(std::move(members));
}

void RpcAnswer::write_with_rev(util::JsonWriter& w, uint64_t rev) const {
  if (const auto* members = std::get_if<std::vector<WrittenMember>>(&form_)) {
    write_members_with_rev(w, *members, rev, [&](const std::string& text) { w.raw(text); });
    return;
  }
  const util::Json& value = std::get<util::Json>(form_);
  // An array, string, number or null has no place for a revision and is written as it is.
  if (!value.is_object()) return w.value(value);
  // A JSON object keeps its members in ascending key order.
  write_members_with_rev(w, value.items(), rev, [&](const util::Json& member) { w.value(member); });
}

util::Json RpcAnswer::to_json() const {
  if (const util::Json* value = std::get_if<util::Json>(&form_)) return *value;
  util::Json object = util::Json::object();
  // Member text that does not parse becomes null, and its key is kept.
  for (const auto& [key, text] : std::get<std::vector<WrittenMember>>(form_))
    object[key] = util::parse_json(text).value_or(util::Json());
  return object;
}

}  // namespace dc::chan
