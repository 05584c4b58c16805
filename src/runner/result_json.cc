/*
 * Builds a result's JSON once, with an empty pair of quotes standing in for each spooled output,
 * and notes where that output's escaped text belongs. Both text() and read() then merge the
 * literal with the spooled outputs at those offsets. The offsets are recorded as the members are
 * written, so they ascend in either key order, and the merging relies on that. read() keeps its
 * position between calls, while text() leaves it untouched.
 */
#include "runner/result_json.h"

#include <algorithm>
#include <cstring>

#include "runner/runner.h"

namespace runner {
namespace {

using util::JsonWriter;
using util::KeyOrder;

// Counted before escaping: a piece full of control characters grows about sixfold in escaped_.
constexpr size_t kEscapePiece = 64 * 1024;

// What the members of a result are written with: the result, and where spooled outputs go.
struct Writing {
  const RunResult& result;
  // A reference, so that write_output can add to the list through a const Writing.
  std::vector<std::pair<size_t, const OutputText*>>& spooled;
};

void write_output(JsonWriter& w, const Writing& writing, const OutputText& text) {
  if (!text.spooled()) {
    w.string(text.in_memory());
    return;
  }
  w.raw("\"\"");
  // The offset is that of the closing quote, so the text lands between the two. With 12 bytes
  // written, ending in the pair, it is 11.
  writing.spooled.emplace_back(w.text().size() - 1, &text);
}

const util::JsonFields<Writing>& result_fields() {
  // The optional third entry decides whether a member appears at all; the writers of artifact and
  // output_size dereference their optionals on the strength of it. Members and conditions must
  // match RunResult::to_json() and to_ordered_json().
  static const util::JsonFields<Writing> fields({
      {"run_id", [](JsonWriter& w, const Writing& x, KeyOrder) { w.string(x.result.run_id); }},
      {"button_id", [](JsonWriter& w, const Writing& x, KeyOrder) { w.string(x.result.button_id); }},
      {"exit_code",
       [](JsonWriter& w, const Writing& x, KeyOrder) {
         if (x.result.exit_code)
           w.integer(*x.result.exit_code);
         else
           w.null();
       }},
      {"stdout", [](JsonWriter& w, const Writing& x, KeyOrder) { write_output(w, x, x.result.stdout_text); }},
      {"stderr", [](JsonWriter& w, const Writing& x, KeyOrder) { write_output(w, x, x.result.stderr_text); }},
      {"timed_out", [](JsonWriter& w, const Writing& x, KeyOrder) { w.boolean(x.result.timed_out); }},
      {"duration_ms", [](JsonWriter& w, const Writing& x, KeyOrder) { w.unsigned_integer(x.result.duration_ms); }},
      {"invoked_by", [](JsonWriter& w, const Writing& x, KeyOrder) { w.string(x.result.invoked_by); }},
      {"artifact",
       [](JsonWriter& w, const Writing& x, KeyOrder order) { w.value(x.result.artifact->to_ordered_json(), order); },
       [](const Writing& x) { return x.result.artifact.has_value(); }},
      {"output_truncated", [](JsonWriter& w, const Writing&, KeyOrder) { w.boolean(true); },
       [](const Writing& x) { return x.result.output_truncated; }},
      {"output_size", [](JsonWriter& w, const Writing& x, KeyOrder) { w.unsigned_integer(*x.result.output_size); },
       [](const Writing& x) { return x.result.output_size.has_value(); }},
  });
  return fields;
}

// The text of a piece as it stands inside a JSON string, without the quotes.
void escape_into(std::string& out, std::string_view piece) {
  out.clear();
  JsonWriter w(out);
  w.string(piece);
  out.erase(out.size() - 1);
  out.erase(0, 1);
}

}  // namespace

RunResultJson::RunResultJson(const RunResult& result, KeyOrder order) {
  std::vector<std::pair<size_t, const OutputText*>> spooled;
  JsonWriter w(literal_);
  result_fields().write(w, Writing{result, spooled}, order);
  size_ = literal_.size();
  spooled_.reserve(spooled.size());
  for (const auto& [at, text] : spooled) {
    // Copies the OutputText, which shares the spool file, so reading does not depend on the result
    // staying alive.
    spooled_.push_back(Spooled{at, *text});
    // literal_ already holds the two quotes that json_size() counts: the text a"b has a
    // json_size() of 6 and adds 4.
    size_ += text->json_size() - 2;
  }
}

std::string RunResultJson::text() const {
  std::string text;
  text.reserve(static_cast<size_t>(size_));
  size_t from = 0;
  std::string escaped;
  for (const Spooled& spooled : spooled_) {
    text.append(literal_, from, spooled.at - from);
    from = spooled.at;
    // A failed read shortens this output but the JSON still closes, its quotes being in literal_;
    // read() returns an error instead.
    spooled.text.read_pieces([&](std::string_view piece) {
      escape_into(escaped, piece);
      text.append(escaped);
      return true;
    });
  }
  text.append(literal_, from, std::string::npos);
  return text;
}

util::Result<size_t> RunResultJson::read(std::span<char> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    // What did not fit in the previous buffer goes out before anything new is read.
    if (escaped_at_ < escaped_.size()) {
      size_t n = std::min(buffer.size() - filled, escaped_.size() - escaped_at_);
      std::memcpy(buffer.data() + filled, escaped_.data() + escaped_at_, n);
      escaped_at_ += n;
      filled += n;
      continue;
    }
    if (reader_) {
      util::Result<std::string_view> piece = reader_->next(kEscapePiece);
      if (!piece) return util::Error{piece.error()};
      if (piece->empty()) {
        reader_.reset();
        ++next_spooled_;
        continue;
      }
      escape_into(escaped_, *piece);
      escaped_at_ = 0;
      continue;
    }
    // The literal may be copied only up to the next splice point, or to its end once no spooled
    // output is left.
    const size_t stop = next_spooled_ < spooled_.size() ? spooled_[next_spooled_].at : literal_.size();
    if (literal_at_ == stop) {
      if (next_spooled_ == spooled_.size()) break;  // the end
      reader_.emplace(spooled_[next_spooled_].text);
      continue;
    }
    size_t n = std::min(buffer.size() - filled, stop - literal_at_);
    std::memcpy(buffer.data() + filled, literal_.data() + literal_at_, n);
    literal_at_ += n;
    filled += n;
  }
  return filled;
}

}  // namespace runner
