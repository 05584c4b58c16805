#include "api/history_reader.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"

namespace api {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMonthsRead = 3;

// One read of the history across folders: the offset still to skip and the records taken.
class HistoryScan {
 public:
  HistoryScan(uint64_t limit, uint64_t offset) : limit_(std::min(limit, kMaxHistoryLimit)), to_skip_(offset) {}

  bool full() const { return records_.size() >= limit_; }

  // Reads one history folder, newest record first; with `filter`, only that button's records.
  void scan_dir(const fs::path& dir, const std::optional<std::string>& filter) {
    if (full()) return;
    for (const fs::path& file : newest_month_files(dir)) {
      std::vector<std::string> lines = runner::read_record_lines(file);
      for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::optional<util::Json> record = util::parse_json(*line);
        if (!record || (filter && !is_record_of(*record, *filter))) continue;
        if (to_skip_ > 0) {
          --to_skip_;
          continue;
        }
        records_.push_back(std::move(*record));
        if (full()) return;
      }
    }
  }

  std::vector<util::Json> take() { return std::move(records_); }

 private:
  static bool is_record_of(const util::Json& record, const std::string& button_id) {
    if (!record.is_object()) return false;
    auto id = record.find("button_id");
    return id != record.end() && id->is_string() && id->get_ref<const std::string&>() == button_id;
  }

  // The ".jsonl" files of the folder with the greatest names, greatest first.
  static std::vector<fs::path> newest_month_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".jsonl") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
    if (files.size() > kMonthsRead) files.resize(kMonthsRead);
    return files;
  }

  uint64_t limit_;
  uint64_t to_skip_;
  std::vector<util::Json> records_;
};

fs::path history_dir_of(const store::LoadedButton& button) {
  return store::bundle_dir(button.folder, button.def.id) / "history";
}

}  // namespace

std::vector<util::Json> read_history(const std::optional<std::string>& button_id, uint64_t limit, uint64_t offset) {
  HistoryScan scan(limit, offset);
  store::Library library = store::load_all();
  if (button_id) {
    auto button = std::find_if(library.buttons.begin(), library.buttons.end(),
                               [&](const store::LoadedButton& b) { return b.def.id == *button_id; });
    if (button != library.buttons.end()) scan.scan_dir(history_dir_of(*button), button_id);
  } else {
    for (const store::LoadedButton& button : library.buttons) {
      if (scan.full()) break;
      scan.scan_dir(history_dir_of(button), std::nullopt);
    }
  }
  return scan.take();
}

}  // namespace api
