// Reading the run history that the runner writes: one JSON record per line in monthly files
// ("%Y-%m.jsonl", so their names sort by month) in each bundle's history folder.
//
//   std::vector<util::Json> runs = api::read_history("backup", 100, 0);   // newest first
//   std::vector<util::Json> all = api::read_history(std::nullopt, 50, 10);
//   std::string body = api::history_reply_text("backup", 100, 0);        // {"runs":[...]}
//
// Only the three newest monthly files of a folder are read (other files there, such as the output
// files of runs, do not count), each from its last line to its first. Records are handed on as
// parsed. Nothing fails: missing folders, unreadable or non-UTF-8 files and lines that are not
// JSON are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace api {

// The most records one read gives.
inline constexpr uint64_t kMaxHistoryLimit = 500;

// With a button id: that button's records (records of other buttons found in its files are left
// out and not counted). Without: every button's records, grouped by button in library order.
// `offset` matching records are skipped first, counted across buttons; then at most `limit`
// (at most kMaxHistoryLimit) are taken.
std::vector<util::Json> read_history(const std::optional<std::string>& button_id, uint64_t limit, uint64_t offset);

// The same records as {"runs":[...]} in compact text, byte for byte what writing read_history's
// records gives. Lines stored in that compact form already (the runner writes them so) are copied
// as they stand rather than parsed and written again.
std::string history_reply_text(const std::optional<std::string>& button_id, uint64_t limit, uint64_t offset);

}  // namespace api
