/*
 * Checks how a stored file is described: its JSON form with the fields in fixed order and as a
 * parsed value, and its time as whole-second UTC text.
 */
#include "artifact/artifact.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/time.h"

namespace artifact {
namespace {

TEST(ArtifactTest, JsonObjectKeepsTheFieldOrder) {
  // The size is 2^64 - 1, the largest uint64_t, which a detour through a double would round.
  const Artifact a{"/home/u/out/report.PDF", "20261214T185247Z-r-1-report.PDF", 18446744073709551615ull,
                   "2026-12-14T18:52:47Z"};
  EXPECT_EQ(util::to_compact(a.to_ordered_json()),
            R"({"orig":"/home/u/out/report.PDF","file":"20261214T185247Z-r-1-report.PDF",)"
            R"("size":18446744073709551615,"mtime":"2026-12-14T18:52:47Z"})");
  const util::Json sorted = a.to_json();
  EXPECT_EQ(sorted, util::Json::parse(util::to_compact(a.to_ordered_json())));
  EXPECT_EQ(sorted.at("size").get<uint64_t>(), 18446744073709551615ull);
}

TEST(FmtMtimeTest, WholeSecondsInUtcWithZ) {
  auto at = [](const char* text) { return *util::parse_rfc3339(text); };
  EXPECT_EQ(fmt_mtime(at("2026-12-14T18:52:47Z")), "2026-12-14T18:52:47Z");
  EXPECT_EQ(fmt_mtime(at("2026-12-14T18:52:47.999999999Z")), "2026-12-14T18:52:47Z");
  // 20:52:47.5 at +02:00 is 18:52:47.5 in UTC, and the half second is dropped.
  EXPECT_EQ(fmt_mtime(at("2026-12-14T20:52:47.5+02:00")), "2026-12-14T18:52:47Z");
  // Before 1970 the fraction still rounds down, to the earlier second.
  EXPECT_EQ(fmt_mtime(at("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace artifact
