// runner::OutputText: one output stream of a run (stdout or stderr) as its reply carries it, the
// child's bytes decoded as UTF-8 (ill-formed sequences replaced, as decode_child_output does).
//
// A small output is held in memory. One that grows past the collector's memory limit lives whole
// in a spool file of its own instead, opened without a name (or unlinked at once), so nothing is
// left on disk however the program ends; memory then holds only its size. Copies share the file,
// which is closed with the last of them. Callers that need the text as one value take str();
// replies, history records and phone spools read it piece by piece or take its tail.
//
//   OutputCollector out;                 // fed by the output pump, chunk by chunk
//   out.append(chunk);
//   OutputText text = out.finish();
//   text.read_pieces([&](std::string_view piece) { send(piece); return true; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace runner {

class OutputText {
 public:
  OutputText() = default;
  OutputText(std::string text) : memory_(std::move(text)) {}  // NOLINT: a text in memory
  OutputText(std::string_view text) : memory_(text) {}        // NOLINT
  OutputText(const char* text) : memory_(text) {}             // NOLINT

  bool spooled() const { return spool_ != nullptr; }
  uint64_t size() const;
  bool empty() const { return size() == 0; }
  // The last byte; '\0' for an empty text.
  char back() const;

  // The text when it is held in memory; empty for a spooled one.
  std::string_view in_memory() const { return memory_; }
  // The text whole. A spooled text is read from its file; a failed read ends it early.
  std::string str() const;
  // The last `n` bytes (all of them when shorter); the first may lie inside a character.
  std::string last_bytes(size_t n) const;
  // Hands the text to `piece` in order, in pieces that each end at a character boundary, until
  // `piece` answers false. True when every piece was handed over and taken; false when `piece`
  // stopped early or a spooled text could not be read to its end.
  bool read_pieces(const std::function<bool(std::string_view)>& piece) const;
  // The bytes the text takes as a JSON string value, quotes included (util::JsonWriter).
  uint64_t json_size() const;

  // Reads the text piece by piece, each piece ending at a character boundary.
  class Reader {
   public:
    explicit Reader(const OutputText& text) : text_(text) {}
    // The next piece of at most about `max` bytes (at least 4); empty at the end.
    util::Result<std::string_view> next(size_t max);

   private:
    const OutputText& text_;
    uint64_t offset_ = 0;
    std::string buffer_;
  };

  friend bool operator==(const OutputText& a, const OutputText& b);
  friend std::ostream& operator<<(std::ostream& out, const OutputText& text);

 private:
  friend class OutputCollector;
  struct Spool;

  std::string memory_;
  std::shared_ptr<const Spool> spool_;
};

// Decodes one stream of a child's output as it comes and keeps it: in memory up to
// `memory_limit` bytes of text, then all of it in a spool file in `spool_dir` (or the system's
// temporary folder when that fails). Should no spool file be written, the text stays in memory.
class OutputCollector {
 public:
  static constexpr size_t kDefaultMemoryLimit = 1 << 20;

  explicit OutputCollector(std::string spool_dir, size_t memory_limit = kDefaultMemoryLimit);
  ~OutputCollector();
  OutputCollector(OutputCollector&&) noexcept;
  OutputCollector& operator=(OutputCollector&&) noexcept;

  // The next chunk of raw bytes; a character divided between chunks is decoded whole.
  void append(std::string_view bytes);
  // The text so far, ending what came. The collector is empty afterwards.
  OutputText finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One piece of a text that is cut to its tail: its whole size and its last bytes, at least as
// many as the tail keeps (all of them when the piece is shorter).
struct TailPiece {
  uint64_t size = 0;
  std::string_view last;
};

// The pieces joined and cut to their last `limit` bytes (see cap_output_tail), without joining
// more of them than the tail needs.
std::string join_tail(std::span<const TailPiece> pieces, size_t limit);

// The last `n` bytes of a text behind "…(truncated)\n", cut forward to a character boundary;
// the text itself when it is at most `n` bytes long (cap_log_tail_n for an output).
std::string cap_output_tail(const OutputText& text, size_t n);

// util::first_code_points(util::trim(text), count) of an output, without taking it whole.
std::string trimmed_excerpt(const OutputText& text, size_t count);

// util::is_blank of an output, without taking it whole.
bool is_blank_output(const OutputText& text);

}  // namespace runner
