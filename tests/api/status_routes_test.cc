// The status and history routes over status files and history folders written by hand.
#include "api/status_routes.h"

#include <gtest/gtest.h>

#include "api/history_reader.h"
#include "api/test_helpers.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace api {
namespace {

using api_test::make_request;
using api_test::run_sync;

constexpr const char* kToken = "status-route-token-0123456789";

class StatusRoutesTest : public ::testing::Test {
 protected:
  StatusRoutesTest() {
    state_ = ApiState::make(runner::Runner::create(), std::make_shared<SharedToken>(kToken), 37921,
                            store::BindScope::Loopback);
  }

  void button(const std::string& id, const std::string& folder = "") {
    home_.write(bundle(id, folder) + "/button.yml", "id: " + id + "\ntitle: " + id + "\ncommand: echo\n");
  }
  static std::string bundle(const std::string& id, const std::string& folder = "") {
    return ".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id;
  }
  static std::string record(const std::string& button_id, int n) {
    return util::to_compact(util::Json{{"button_id", button_id}, {"run_id", "r" + std::to_string(n)}, {"n", n}});
  }
  // Records first..last of `button_id`, one per line, oldest first.
  static std::string records(const std::string& button_id, int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += record(button_id, n) + "\n";
    return text;
  }

  Response get(asio::awaitable<Response> (*handler)(const ApiState&, Request&), const std::string& target,
               bool with_token = true) {
    Request request = make_request("GET", target);
    if (with_token) request.headers.add("Authorization", std::string("Bearer ") + kToken);
    return run_sync(handler(state_, request));
  }
  // The "n" of each record a history request answers.
  std::vector<int> history(const std::string& query) {
    Response reply = get(get_history, "/api/history" + query);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    std::vector<int> ns;
    const util::Json parsed = util::parse_json(reply.body).value_or(util::Json::object());
    for (const util::Json& run : parsed.value("runs", util::Json::array())) ns.push_back(run["n"].get<int>());
    return ns;
  }

  test_support::TempHome home_;
  ApiState state_;
};

TEST_F(StatusRoutesTest, StatusWithItsTailOrIdle) {
  button("ran");
  button("never");
  home_.write(bundle("ran") + "/status.json",
              R"({"button_id":"ran","run_id":"r1","mode":"service","pid":42,"started_at":"2026-01-01T00:00:00Z",)"
              R"("state":"running","exit_code":null,"invoked_by":"api Desk","command":"sleep 9","start_ticks":7,)"
              R"("boot_id":"b"})");
  Response bare = get(get_status, "/api/status?id=ran");
  ASSERT_EQ(bare.status, 200u);
  EXPECT_EQ(bare.body,
            R"({"status":{"button_id":"ran","exit_code":null,"invoked_by":"api Desk","mode":"service","pid":42,)"
            R"("run_id":"r1","started_at":"2026-01-01T00:00:00Z","state":"running"},"tail":""})");

  home_.write(bundle("ran") + "/tail.log", std::string(5000, 'a') + "end");
  util::Json with_tail = util::parse_json(get(get_status, "/api/status?id=ran").body).value();
  EXPECT_EQ(with_tail["tail"].get<std::string>().size(), 4096u);
  EXPECT_TRUE(with_tail["tail"].get<std::string>().ends_with("end"));

  for (const char* target : {"/api/status", "/api/status?id=", "/api/status?id=nope", "/api/status?id=never"})
    EXPECT_EQ(get(get_status, target).body, R"({"state":"idle"})") << target;
  home_.write(bundle("never") + "/status.json", "{broken");
  EXPECT_EQ(get(get_status, "/api/status?id=never").body, R"({"state":"idle"})");

  EXPECT_EQ(get(get_status, "/api/status?id=ran", false).status, 401u);
  EXPECT_EQ(get(get_status, "/api/status?id=a&id=b", false).status, 400u) << "the query is read first";
}

TEST_F(StatusRoutesTest, HistoryReadsTheThreeNewestMonthsNewestFirst) {
  button("b");
  const std::string dir = bundle("b") + "/history/";
  home_.write(dir + "2025-10.jsonl", records("b", 1, 2));
  home_.write(dir + "2025-11.jsonl", records("b", 3, 4));
  home_.write(dir + "2025-12.jsonl", records("b", 5, 6) + "\n   \nnot json\r\n" + record("b", 7) + "\r\n");
  home_.write(dir + "2026-01.jsonl", records("b", 8, 9));
  // Artifacts beside them are no history files.
  home_.write(dir + "zz-output.txt", "x");
  home_.write(dir + "2026-02.jsonl.txt", record("b", 99) + "\n");

  EXPECT_EQ(history("?button_id=b"), (std::vector<int>{9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(history(""), (std::vector<int>{9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(history("?button_id=b&limit=2&offset=1"), (std::vector<int>{8, 7}));
  EXPECT_EQ(history("?button_id=b&offset=100"), (std::vector<int>{}));
  EXPECT_EQ(history("?button_id=nope"), (std::vector<int>{}));
  EXPECT_EQ(history("?button_id=b&limit=0"), (std::vector<int>{}));

  // Records are handed on as parsed, keys sorted.
  Response reply = get(get_history, "/api/history?button_id=b&limit=1");
  EXPECT_EQ(reply.body, R"({"runs":[{"button_id":"b","n":9,"run_id":"r9"}]})");
}

TEST_F(StatusRoutesTest, HistoryFilterAndOffsetAcrossButtons) {
  // Library order: the root's buttons by title, then folder "f".
  button("a");
  button("c");
  button("b", "f");
  // A record of another button inside a's file: left out for a, listed without a filter.
  home_.write(bundle("a") + "/history/2026-01.jsonl", records("a", 1, 3) + record("zz", 50) + "\n" + "[1,2]\n");
  home_.write(bundle("c") + "/history/2026-01.jsonl", records("c", 10, 12));
  home_.write(bundle("b", "f") + "/history/2026-01.jsonl", records("b", 20, 21));

  EXPECT_EQ(history("?button_id=a"), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(history("?button_id=a&offset=1"), (std::vector<int>{2, 1})) << "other buttons' records do not count";

  Response all = get(get_history, "/api/history");
  util::Json runs = util::parse_json(all.body).value()["runs"];
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs[0], util::Json::array({1, 2}));
  EXPECT_EQ(runs[1]["n"], 50);
  EXPECT_EQ(runs[9]["n"], 20);

  // An offset of 6 skips the five records of a's folder (two of them not a's) and c's newest.
  std::vector<util::Json> skipped = read_history(std::nullopt, 3, 6);
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0]["n"], 11);
  EXPECT_EQ(skipped[1]["n"], 10);
  EXPECT_EQ(skipped[2]["n"], 21);
}

// Lines in every form a hand or another program may have left: the reply must be what parsing
// each record and writing it again gives, whether a line is copied as it stands or not, for every
// limit and offset, across files, past a file that is not UTF-8 and past broken lines.
TEST_F(StatusRoutesTest, HistoryRepliesAsIfEveryRecordWereParsedAndWrittenAgain) {
  button("b");
  const std::vector<std::string> older = {
      record("b", 1),
      R"({"n":2,"button_id":"b"})",                                                   // keys out of order
      R"({"button_id": "b", "n": 3})",                                                // blanks
      R"({"button_id":"b","n":4,"out":"caf\u00e9 \/ \u001F \u000a"})",                // other escapes
      R"({"button_id":"b","n":5,"w":18446744073709551616,"x":1.50,"y":-0,"z":1e2})",  // numbers
      R"({"button_id":"b","n":6,"n":7})",                                             // the last key counts
  };
  const std::vector<std::string> newer = {
      R"({"button_id":"\u0062","n":8})",  // b, escaped
      R"({"button_id":"b\\","n":9})",     // another button
      R"({"button_id":"bb","n":10})",
      R"({"button_id":1,"n":11})",
      R"({"n":12})",
      "[13]",
      "\"b\"",
      "{\"button_id\":\"b\",\"n\":14,\"s\":\"\xC3\xA9\\n\"}",
      "not json",
      R"({"button_id":"b","n":15)",
      R"({"a\u0041":1,"button_id":"b","n":16})",  // a key with an escape
      R"({"button_id":"b","deep":[[[[{"z":1,"a":2}]]]],"n":17})",
      record("b", 18),
  };
  const std::string dir = bundle("b") + "/history/";
  auto joined = [](const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
  };
  home_.write(dir + "2025-09.jsonl", record("b", 90) + "\n");  // a fourth month: never read
  home_.write(dir + "2025-10.jsonl", joined(older, "\r\n"));
  home_.write(dir + "2025-11.jsonl", record("b", 80) + "\n\xFF\n");  // not UTF-8: passed over whole
  home_.write(dir + "2025-12.jsonl", joined(newer, "\n") + "\n  \n" + record("b", 19));

  // The records as the route has always found them: every line parsed, newest first.
  std::vector<std::string> newest_first = {record("b", 19)};
  newest_first.insert(newest_first.end(), newer.rbegin(), newer.rend());
  newest_first.insert(newest_first.end(), older.rbegin(), older.rend());
  auto expected = [&](const std::optional<std::string>& id, uint64_t limit, uint64_t offset) {
    util::Json runs = util::Json::array();
    for (const std::string& line : newest_first) {
      std::optional<util::Json> parsed = util::parse_json(line);
      if (!parsed) continue;
      if (id && !(parsed->is_object() && parsed->value("button_id", util::Json()) == *id)) continue;
      if (offset > 0) {
        --offset;
        continue;
      }
      if (runs.size() >= limit) break;
      runs.push_back(*parsed);
    }
    return util::to_compact(util::Json{{"runs", runs}});
  };

  for (const char* id_query : {"", "button_id=b&"}) {
    for (uint64_t limit : {0, 1, 2, 9, 10, 100}) {
      for (uint64_t offset : {0, 1, 7, 8, 20}) {
        const std::string query =
            "?" + std::string(id_query) + "limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
        SCOPED_TRACE(query);
        const std::optional<std::string> id = *id_query ? std::optional<std::string>("b") : std::nullopt;
        Response reply = get(get_history, "/api/history" + query);
        EXPECT_EQ(reply.body, expected(id, limit, offset));
        EXPECT_EQ(util::to_compact(util::Json{{"runs", read_history(id, limit, offset)}}), reply.body);
      }
    }
  }
}

TEST_F(StatusRoutesTest, HistoryLimitIsCappedAndItsQueryStrict) {
  button("many");
  home_.write(bundle("many") + "/history/2026-01.jsonl", records("many", 1, 600));
  EXPECT_EQ(history("?button_id=many&limit=1000").size(), 500u);
  EXPECT_EQ(history("?button_id=many").size(), 100u);
  for (const char* query : {"?limit=ten", "?limit=1&limit=2", "?offset=-1", "?button_id=a&button_id=b"}) {
    Response reply = get(get_history, std::string("/api/history") + query, false);
    EXPECT_EQ(reply.status, 400u) << query;
    EXPECT_TRUE(reply.body.starts_with("Failed to deserialize query string: ")) << reply.body;
  }
  EXPECT_EQ(get(get_history, "/api/history", false).status, 401u);
}

}  // namespace
}  // namespace api
