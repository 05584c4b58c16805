// The run history: one JSON line per finished run in a monthly file of the bundle's "history"
// folder, kept to the button's limit. Writes and trims of one history folder are serialised in
// this process, so overlapping runs of a button never lose a record. A trim takes records out of
// their file first and deletes the output files and spooled outputs they point to only once
// that has succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "artifact/auto_open.h"
#include "artifact/cleanup.h"
#include "artifact/collect.h"
#include "run_output/run_output.h"
#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/path_lock.h"
#include "util/text.h"
#include "util/time.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRecordOutputLimit = 100000;
constexpr uint64_t kDefaultHistoryLimit = 100;

// The record lines of a file; none when it cannot be read or is not UTF-8.
std::optional<std::vector<std::string>> record_lines_of(const fs::path& file) {
  std::optional<std::string> text = read_record_file(file);
  if (!text) return std::nullopt;
  std::vector<std::string_view> views = record_lines_in(*text);
  return std::vector<std::string>(views.begin(), views.end());
}

// Appends one whole line to a file, creating it with mode 0666 (less the umask) when missing, and
// its folder too (looked for only when the file cannot be opened: it nearly always exists).
util::Status append_line(const fs::path& file, std::string_view line) {
  auto open_for_append = [&] { return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666); };
  int fd = open_for_append();
  if (fd < 0 && errno == ENOENT) {
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    fd = open_for_append();
  }
  if (fd < 0) return util::Error{util::last_os_error_text()};
  std::string_view rest = line;
  util::Status status;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = util::Error{util::last_os_error_text()};
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return status;
}

// Replaces a record file whole, through a temporary file beside it that is renamed over it
// (util::write_file_atomic), so a failed write leaves the old file as it was, a reader never sees
// half of it, and what a killed program leaves is swept at the next start. No fsync: the records
// are appended without one too, so a synced rewrite would make no record safer.
util::Status replace_file(const fs::path& file, std::string_view content) {
  return util::write_file_atomic(file, content, {.mode = 0666, .sync = false, .fallback_name = "history"});
}

// "%Y-%m.jsonl" of a UTC instant.
std::string monthly_file_name(util::SystemTime when) { return util::format_utc(when, "%Y-%m.jsonl"); }

uint64_t history_limit_of(const model::ButtonDef& button) {
  if (!button.history_limit) return kDefaultHistoryLimit;
  return model::history_limit_from_value(*button.history_limit).value_or(kDefaultHistoryLimit);
}

// The button a run's record goes to, as it is defined now: the one in the bundle the run
// started from while that still holds it (a single read), else the one the library lists (the
// bundle may have moved meanwhile).
std::optional<HistoryTarget> record_target(std::string_view button_id, const std::optional<fs::path>& bundle) {
  if (bundle) {
    if (std::optional<store::LoadedButton> there = store::load_bundle_at({std::string(button_id), "", *bundle})) {
      const uint64_t limit = history_limit_of(there->def);
      return HistoryTarget{std::move(there->def), *bundle, limit};
    }
  }
  std::optional<store::LoadedButton> listed = store::find_button(button_id);
  if (!listed) return std::nullopt;
  const uint64_t limit = history_limit_of(listed->def);
  return HistoryTarget{std::move(listed->def), store::bundle_dir(listed->folder, button_id), limit};
}

// Deletes what dropped records point to: collected output files and spooled phone outputs.
void delete_referenced(const fs::path& history_dir, const std::vector<std::string>& dropped,
                       HistoryTrimCounts& counts) {
  if (dropped.empty()) return;
  counts.outputs_deleted += artifact::delete_referenced_artifacts(history_dir, dropped);
  counts.spooled_deleted += run_output::delete_spooled_outputs(run_output::run_output_dir(), dropped);
}

}  // namespace

// --- Texts -----------------------------------------------------------------------------------------

namespace {

MergeSeparators separators_for(uint64_t out_size, char out_last, uint64_t err_size) {
  MergeSeparators separators;
  if (err_size != 0) {
    if (out_size != 0 && out_last != '\n') separators.out_break = "\n";
    separators.err_marker = "[stderr]\n";
  }
  separators.merged_size = out_size + separators.out_break.size() + separators.err_marker.size() + err_size;
  return separators;
}

}  // namespace

std::string merged_run_output(std::string_view stdout_text, std::string_view stderr_text) {
  const MergeSeparators separators =
      separators_for(stdout_text.size(), stdout_text.empty() ? '\0' : stdout_text.back(), stderr_text.size());
  std::string merged;
  merged.reserve(static_cast<size_t>(separators.merged_size));
  merged.append(stdout_text).append(separators.out_break).append(separators.err_marker).append(stderr_text);
  return merged;
}

MergeSeparators merge_separators(const OutputText& stdout_text, const OutputText& stderr_text) {
  return separators_for(stdout_text.size(), stdout_text.back(), stderr_text.size());
}

bool read_merged_output(const OutputText& stdout_text, const OutputText& stderr_text,
                        const std::function<bool(std::string_view)>& piece) {
  const MergeSeparators separators = merge_separators(stdout_text, stderr_text);
  return stdout_text.read_pieces(piece) && piece(separators.out_break) && piece(separators.err_marker) &&
         stderr_text.read_pieces(piece);
}

std::string cap_log_tail_n(std::string_view text, size_t n) {
  const TailPiece piece{text.size(), text};
  return join_tail(std::span(&piece, 1), n);
}

std::optional<std::string> read_record_file(const fs::path& file) {
  util::Result<std::string> text = util::read_file(file);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string_view> record_lines_in(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!util::is_blank(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> record_file_names(const fs::path& history_dir) {
  constexpr std::string_view kExtension = ".jsonl";
  std::vector<std::string> names;
  DIR* stream = ::opendir(history_dir.c_str());
  if (stream == nullptr) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name.size() > kExtension.size() && name.ends_with(kExtension)) names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

std::vector<std::string> read_record_lines(const fs::path& file) {
  return record_lines_of(file).value_or(std::vector<std::string>{});
}

// --- Writing a record ------------------------------------------------------------------------------

std::optional<artifact::Artifact> Runner::append_log(const RunResult& result, std::string_view command,
                                                     const model::ParamValues& values) {
  std::optional<HistoryTrim> trim;
  std::optional<artifact::Artifact> artifact = write_history_record(result, command, values, std::nullopt, trim);
  if (trim) (void)enforce_history_limit(trim->history_dir, trim->limit);
  return artifact;
}

void PendingTrims::add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void PendingTrims::done() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) none_.notify_all();
}

void PendingTrims::wait_for_none() {
  std::unique_lock lock(mutex_);
  none_.wait(lock, [&] { return count_ == 0; });
}

void Runner::trim_after_reply(const HistoryTrim& trim) {
  (void)enforce_history_limit(trim.history_dir, trim.limit);
  pending_trims_->done();
}

void Runner::wait_for_history_trims() { pending_trims_->wait_for_none(); }

std::optional<artifact::Artifact> Runner::write_history_record(const RunResult& result, std::string_view command,
                                                               const model::ParamValues& values,
                                                               const std::optional<fs::path>& bundle,
                                                               std::optional<HistoryTrim>& trim) {
  std::optional<HistoryTarget> found = record_target(result.button_id, bundle);
  if (!found) return std::nullopt;
  const HistoryTarget& target = *found;
  const fs::path history_dir = target.bundle_dir / "history";

  util::Result<std::optional<artifact::StagedArtifact>> collected =
      artifact::collect_artifact(target.bundle_dir, target.button, values, result.run_id, store::home_dir());
  std::optional<artifact::StagedArtifact> staged;
  std::string warning;
  if (collected) {
    staged = std::move(*collected);
  } else {
    warning = "[artifact] WARN " + collected.error();
  }

  // The merged output (stdout, the stderr marker and stderr, the artifact warning), cut to its
  // tail without building the whole merge: of a spooled output only the tail is read.
  const OutputText &out = result.stdout_text, &err = result.stderr_text;
  const MergeSeparators separators = merge_separators(out, err);
  std::string_view warning_break;
  if (!warning.empty()) {
    char last = !err.empty() ? err.back() : !out.empty() ? out.back() : '\n';
    bool merged_empty = out.empty() && err.empty();
    if (!merged_empty && last != '\n') warning_break = "\n";
  }
  const std::string out_tail = out.last_bytes(kRecordOutputLimit), err_tail = err.last_bytes(kRecordOutputLimit);
  const TailPiece pieces[] = {{out.size(), out_tail},
                              {separators.out_break.size(), separators.out_break},
                              {separators.err_marker.size(), separators.err_marker},
                              {err.size(), err_tail},
                              {warning_break.size(), warning_break},
                              {warning.size(), warning}};
  std::string output = join_tail(pieces, kRecordOutputLimit);

  const util::SystemTime now = std::chrono::system_clock::now();
  util::Json record = {
      {"run_id", result.run_id},
      {"button_id", result.button_id},
      {"invoked_by", result.invoked_by},
      {"command", std::string(command)},
      {"output", std::move(output)},
      {"exit_code", result.exit_code ? util::Json(*result.exit_code) : util::Json(nullptr)},
      {"timed_out", result.timed_out},
      {"duration_ms", result.duration_ms},
      {"at", util::format_rfc3339(now, util::UtcSuffix::kOffset)},
  };
  if (staged) record["artifact"] = staged->artifact.to_json();

  {
    util::PathLock lock(history_dir);
    (void)append_line(history_dir / monthly_file_name(now), util::to_compact(record) + "\n");
  }
  trim = HistoryTrim{history_dir, target.history_limit};

  if (!staged) return std::nullopt;
  artifact::maybe_auto_open(result.invoked_by, target.button, *staged);
  return staged->artifact;
}

// --- Trimming ----------------------------------------------------------------------------------------

HistoryTrimPlan plan_history_trim(std::vector<std::pair<std::string, uint64_t>> files, uint64_t limit) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  HistoryTrimPlan plan;
  uint64_t budget = limit;
  uint64_t total = 0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const auto& [name, count] = *it;
    total += count;
    if (budget == 0 || count == 0) {
      plan.remove.push_back(name);
    } else if (count <= budget) {
      plan.keep.push_back(name);
      budget -= count;
      plan.kept += count;
    } else {
      plan.rewrite.emplace_back(name, budget);
      plan.kept += budget;
      budget = 0;
    }
  }
  plan.removed = total - plan.kept;
  return plan;
}

HistoryTrimCounts enforce_history_limit(const fs::path& history_dir, uint64_t limit) {
  HistoryTrimCounts counts;
  util::PathLock lock(history_dir);

  std::vector<std::pair<std::string, uint64_t>> files;
  // Each file is read once: its lines are what the trim keeps or drops (the lock keeps the other
  // writers of this process out meanwhile).
  std::unordered_map<std::string, std::vector<std::string>> lines_of;
  uint64_t total = 0;
  for (const std::string& file_name : record_file_names(history_dir)) {
    std::optional<std::vector<std::string>> lines = record_lines_of(history_dir / file_name);
    if (!lines) continue;  // unreadable or not UTF-8: left out of the trim altogether
    std::string name = util::lossy_utf8(file_name);
    files.emplace_back(name, lines->size());
    total += lines->size();
    lines_of[name] = std::move(*lines);
  }

  HistoryTrimPlan plan = plan_history_trim(std::move(files), limit);
  std::error_code ec;

  // A file's record lines are dropped first and what they point to is deleted afterwards, so a
  // file that cannot be removed or rewritten still finds its output files.
  for (const std::string& name : plan.remove) {
    const fs::path file = history_dir / name;
    std::vector<std::string>& lines = lines_of[name];
    if (!fs::remove(file, ec) || ec) continue;
    ++counts.files_deleted;
    counts.records_removed += lines.size();
    delete_referenced(history_dir, lines, counts);
  }
  for (const auto& [name, keep] : plan.rewrite) {
    const fs::path file = history_dir / name;
    std::vector<std::string>& lines = lines_of[name];
    if (lines.size() <= keep) continue;
    const size_t drop = lines.size() - keep;
    std::string kept;
    for (size_t i = drop; i < lines.size(); ++i) kept.append(lines[i]).push_back('\n');
    if (!replace_file(file, kept)) continue;
    ++counts.files_rewritten;
    counts.records_removed += drop;
    lines.resize(drop);
    delete_referenced(history_dir, lines, counts);
  }
  counts.records_kept = total > counts.records_removed ? total - counts.records_removed : 0;
  return counts;
}

HistorySweepTotals sweep_history_limits() {
  HistorySweepTotals totals;
  store::Library library = store::load_all();
  for (const store::LoadedButton& button : library.buttons) {
    const uint64_t limit = history_limit_of(button.def);
    const fs::path history_dir = store::bundle_dir(button.folder, button.def.id) / "history";
    std::error_code ec;
    if (!fs::is_directory(history_dir, ec)) continue;
    ++totals.buttons_with_history;
    HistoryTrimCounts counts = enforce_history_limit(history_dir, limit);
    if (counts.files_deleted == 0 && counts.records_removed == 0) continue;
    ++totals.buttons_trimmed;
    totals.files_deleted += counts.files_deleted;
    totals.files_rewritten += counts.files_rewritten;
    totals.records_removed += counts.records_removed;
    util::log_out("[history] sweep " + button.def.id + ": history_limit=" + std::to_string(limit) + " removed=" +
                  std::to_string(counts.records_removed) + " kept=" + std::to_string(counts.records_kept) +
                  " files_deleted=" + std::to_string(counts.files_deleted) +
                  " files_truncated=" + std::to_string(counts.files_rewritten));
  }
  if (totals.buttons_with_history == 0) {
    util::log_out("[history] sweep: no button has a history directory");
  } else if (totals.buttons_trimmed == 0) {
    util::log_out("[history] sweep: nothing over limit (" + std::to_string(totals.buttons_with_history) +
                  " button(s) with history)");
  } else {
    util::log_out("[history] sweep done: " + std::to_string(totals.buttons_trimmed) + "/" +
                  std::to_string(totals.buttons_with_history) + " button(s) trimmed, " +
                  std::to_string(totals.records_removed) + " record(s) removed, " +
                  std::to_string(totals.files_deleted) + " file(s) deleted, " + std::to_string(totals.files_rewritten) +
                  " truncated");
  }
  return totals;
}

}  // namespace runner
