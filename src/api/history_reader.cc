#include "api/history_reader.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string_view>

#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/compact_json.h"

namespace api {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMonthsRead = 3;

// A record taken: its line as it stands when that is already its compact text, else its parse.
struct TakenRecord {
  std::string_view compact;
  std::optional<util::Json> parsed;
};

// One read of the history across folders: the offset still to skip and the records taken. The
// texts of the files read stay here, since taken records may point into them.
class HistoryScan {
 public:
  HistoryScan(uint64_t limit, uint64_t offset) : limit_(std::min(limit, kMaxHistoryLimit)), to_skip_(offset) {}

  bool full() const { return records_.size() >= limit_; }

  // Reads one history folder, newest record first; with `filter`, only that button's records.
  void scan_dir(const fs::path& dir, const std::optional<std::string>& filter) {
    if (full()) return;
    for (const fs::path& file : newest_month_files(dir)) {
      std::optional<std::string> text = runner::read_record_file(file);
      if (!text) continue;
      const std::vector<std::string_view> lines = runner::record_lines_in(texts_.emplace_back(std::move(*text)));
      for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::optional<TakenRecord> record = read_record(*line, filter);
        if (!record) continue;
        if (to_skip_ > 0) {
          --to_skip_;
          continue;
        }
        records_.push_back(std::move(*record));
        if (full()) return;
      }
    }
  }

  std::vector<TakenRecord>& records() { return records_; }

 private:
  // The record of a line, or none when the line is not JSON or (with `filter`) not a record of
  // that button. A compact line is kept as it stands once its "button_id" settles the filter.
  static std::optional<TakenRecord> read_record(std::string_view line, const std::optional<std::string>& filter) {
    std::optional<std::string_view> id_text;
    const bool compact = util::is_compact_json(line, [&](std::string_view key, std::string_view value) {
      if (key == "button_id") id_text = value;
    });
    if (compact) {
      if (!filter) return TakenRecord{line, std::nullopt};
      if (!id_text || id_text->front() != '"') return std::nullopt;  // no text id: not that button's
      if (id_text->find('\\') == std::string_view::npos) {
        if (id_text->substr(1, id_text->size() - 2) != *filter) return std::nullopt;
        return TakenRecord{line, std::nullopt};
      }
      // An id written with escapes is compared once parsed.
    }
    std::optional<util::Json> record = util::parse_json(line);
    if (!record || (filter && !is_record_of(*record, *filter))) return std::nullopt;
    return TakenRecord{{}, std::move(record)};
  }

  static bool is_record_of(const util::Json& record, const std::string& button_id) {
    if (!record.is_object()) return false;
    auto id = record.find("button_id");
    return id != record.end() && id->is_string() && id->get_ref<const std::string&>() == button_id;
  }

  // The record files of the folder with the greatest names, greatest first.
  static std::vector<fs::path> newest_month_files(const fs::path& dir) {
    std::vector<std::string> names = runner::record_file_names(dir);
    const size_t kept = std::min(names.size(), kMonthsRead);
    std::partial_sort(names.begin(), names.begin() + kept, names.end(), std::greater<>());
    std::vector<fs::path> files;
    files.reserve(kept);
    for (size_t i = 0; i < kept; ++i) files.push_back(dir / names[i]);
    return files;
  }

  uint64_t limit_;
  uint64_t to_skip_;
  std::deque<std::string> texts_;  // a deque never moves its elements, so views into them hold
  std::vector<TakenRecord> records_;
};

fs::path history_dir_of(const store::LoadedButton& button) {
  return store::bundle_dir(button.folder, button.def.id) / "history";
}

// Fills `scan` from the history of one button, or of every button in library order.
void scan_history(HistoryScan& scan, const std::optional<std::string>& button_id) {
  if (button_id) {
    if (std::optional<store::LoadedButton> button = store::find_button(*button_id))
      scan.scan_dir(history_dir_of(*button), button_id);
    return;
  }
  for (const store::LoadedButton& button : store::load_all().buttons) {
    if (scan.full()) break;
    scan.scan_dir(history_dir_of(button), std::nullopt);
  }
}

}  // namespace

std::vector<util::Json> read_history(const std::optional<std::string>& button_id, uint64_t limit, uint64_t offset) {
  HistoryScan scan(limit, offset);
  scan_history(scan, button_id);
  std::vector<util::Json> records;
  records.reserve(scan.records().size());
  for (TakenRecord& record : scan.records()) {
    if (!record.parsed) record.parsed = util::parse_json(record.compact);  // compact text is JSON
    if (record.parsed) records.push_back(std::move(*record.parsed));
  }
  return records;
}

std::string history_reply_text(const std::optional<std::string>& button_id, uint64_t limit, uint64_t offset) {
  HistoryScan scan(limit, offset);
  scan_history(scan, button_id);
  size_t size = 0;
  for (const TakenRecord& record : scan.records()) size += record.compact.size() + 1;
  std::string text;
  text.reserve(size + 16);
  text += R"({"runs":[)";
  bool first = true;
  for (const TakenRecord& record : scan.records()) {
    if (!first) text += ',';
    first = false;
    if (record.parsed) {
      text += util::to_compact(*record.parsed);
    } else {
      text += record.compact;
    }
  }
  text += "]}";
  return text;
}

}  // namespace api
