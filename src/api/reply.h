// Replies shared by every route. JSON replies are compact (no blanks or line breaks) with
// characters beyond ASCII written as they are. An object built as a util::Json map is written
// with its keys in ascending byte order; a record written through util::OrderedJson keeps the
// order of its fields.
#pragma once

#include <string>
#include <string_view>

#include "api/http.h"
#include "util/json.h"

namespace api {

// `value` as "application/json".
Response json_reply(const util::Json& value, unsigned status = 200);
Response json_reply(const util::OrderedJson& value, unsigned status = 200);
// Compact JSON text already written.
Response json_text_reply(std::string text, unsigned status = 200);

// {"error": text} with `status`.
Response error_reply(unsigned status, std::string_view text);

// `text` as "text/plain; charset=utf-8", the form of the HTTP layer's own refusals.
Response text_reply(unsigned status, std::string_view text);

// No body.
Response empty_reply(unsigned status);

}  // namespace api
