// The YAML writer, our own: it is several times faster than driving an emitter event by event,
// and its choices are checked by reading random values back. Output is block layout: a mapping
// at the top level puts each key at the start of its own line, followed by ": " and the value,
// or by ":" and the value on the lines below. Empty collections are written [] and {}. A text is
// written so that it reads back as the same text: quoted when it would otherwise read as null, a
// boolean or a number (or when YAML's syntax needs it), and in literal block style when it spans
// lines. Floats are written in their shortest form (5.0, 1.5, 1e16, .inf, -.inf, .nan).
#pragma once

#include <string>

#include "util/result.h"
#include "yaml/value.h"

namespace yaml {

// The document text, ending with a line break.
std::string emit(const Value& value);

// How the writer prints a scalar, unquoted: "null", "true", "5", "1.5", ".inf", or the text
// itself. Collections and tagged values give their emitted document text without the final line
// break.
std::string scalar_text(const Value& value);

}  // namespace yaml
