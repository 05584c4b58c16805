// dc::chan::RpcAnswer: what the desktop answers to one call of a phone.
//
// Most answers are a JSON value. An answer too large to be built as a value first (the library
// listing runs to hundreds of kilobytes) is an object whose members come as JSON text already
// written in the wire's compact form (util::to_compact's), so that it is written only once.
//
// Either way the controller sends the answer as the reply's "result", with "rev" set on an
// object, byte for byte as util::to_compact would write the value with that member set.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"

namespace dc::chan {

class RpcAnswer {
 public:
  // A member of a written object: its key and the compact text of its value.
  using WrittenMember = std::pair<std::string, std::string>;

  RpcAnswer(util::Json value);  // NOLINT(google-explicit-constructor): most answers are values

  // An object of `members`, in any order, each key once.
  static RpcAnswer written_object(std::vector<WrittenMember> members);

  // The answer with its member "rev" set to `rev` when it is an object (a "rev" of its own is
  // replaced), written as one value.
  void write_with_rev(util::JsonWriter& w, uint64_t rev) const;

  // The answer as a value, a written object's members read back.
  util::Json to_json() const;

 private:
  explicit RpcAnswer(std::vector<WrittenMember> members) : form_(std::move(members)) {}

  std::variant<util::Json, std::vector<WrittenMember>> form_;
};

}  // namespace dc::chan
