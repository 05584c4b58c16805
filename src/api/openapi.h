// The API's self-description: an OpenAPI 3.1.0 document built afresh from the library on every
// call, never stored. Besides the API's fixed operations it holds one run operation per button
// ("POST /api/run/{id}", its request schema made from the button's parameters) and one option
// operation per parameter of type "command" ("POST /api/run/{id}/params/{name}"), so that a
// script, an agent or an API viewer can call a button without reading its button.yml.
//
// Ids and names go into paths verbatim; only operation ids have "-" turned into "_". Texts taken
// from a button are copied unchanged. Every object is written with its keys in byte order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/button_def.h"
#include "store/library.h"
#include "util/json.h"

namespace api {

struct FixedOperation {
  std::string_view path;
  std::string_view method;  // "get" or "post"
  std::string_view operation_id;
  std::string_view summary;
};

// The API's own operations, in order: 27 operations on 25 paths.
extern const std::span<const FixedOperation> FIXED_OPERATIONS;

// The compact text of the document for `buttons` (in library order), naming
// http://127.0.0.1:{port} as its server. It is written as it goes, without building the value.
std::string openapi_text_for(const std::vector<store::LoadedButton>& buttons, uint16_t port);
// The compact text of the document for the library as it is on disk now (what the API serves).
std::string openapi_text(uint16_t port);

// The schema property of one parameter of `def`: its type, default, choices, bounds and a
// description made of notes on how to fill it; compact text.
std::string openapi_param_prop(const model::ButtonDef& def, const model::ParamDef& param);

}  // namespace api
