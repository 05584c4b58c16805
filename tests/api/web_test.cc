// The page table, media types and the fallback that serves the page.
#include "api/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/page_tables.h"
#include "util/json.h"

namespace api {
namespace {

// Built on the first call and kept until the process ends, so the tests share one table and views
// into its entries stay valid between them.
const WebDist& fixture() {
  static const WebDist page(api_test::fixture_page_files());
  return page;
}

// A missing header becomes the text (none), so a failed comparison prints something readable and
// no null pointer is followed.
std::string header(const Response& response, std::string_view name) {
  const std::string* value = response.headers.find(name);
  return value ? *value : "(none)";
}

TEST(WebDistTest, EmbedsEveryFileSortedByPathWithItsBytes) {
  std::vector<std::string> paths;
  for (const WebDist::Entry& entry : fixture().entries()) paths.emplace_back(entry.path);
  // The order is by byte value, not the one a reader might expect: M (0x4D) comes before a (0x61),
  // and favicon-32x32.png before favicon.ico because the hyphen (0x2D) is below the dot (0x2E).
  EXPECT_EQ(paths,
            (std::vector<std::string>{"assets/MIXED.Case.WASM", "assets/app-Dv7Uuxw-.js", "assets/index-FXQcpJnS.css",
                                      "favicon-32x32.png", "favicon.ico", "index.html", "manifest.webmanifest"}));
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // The length 8 counts four escaped bytes and four letters; without it the string would end at
  // the first NUL and be empty.
  EXPECT_EQ(fixture().get("favicon.ico")->bytes(), std::string("\0\0\1\0icon", 8));  // binary, NULs kept
  EXPECT_EQ(fixture().get("assets/index-FXQcpJnS.css")->bytes(), "body{color:red}\n");
  EXPECT_TRUE(api_test::no_page_files().empty());
}

TEST(WebDistTest, GetMatchesExactBytesWithBackslashesReadAsSlashes) {
  EXPECT_TRUE(fixture().get("assets\\index-FXQcpJnS.css"));
  // Keys carry no leading slash and keep their case, and a folder name is no entry, so these
  // lookups miss even though index.html and files under assets exist.
  EXPECT_FALSE(fixture().get("/index.html"));
  EXPECT_FALSE(fixture().get("INDEX.HTML"));
  EXPECT_FALSE(fixture().get("assets"));
  EXPECT_FALSE(fixture().get(""));
  EXPECT_FALSE(WebDist(api_test::no_page_files()).get("index.html"));
}

TEST(WebDistTest, ContentTypeByExtensionOfTheLastSegment) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // The extension is what follows the last dot of the last segment, compared without regard to
  // case: archive.tar.gz gives gz, while file. gives nothing and takes the octet-stream default.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"a/b.HTM", "text/html"},
      {"app.js", "text/javascript"},
      {"x.CSS", "text/css"},
      {"icon.png", "image/png"},
      {"favicon.ico", "image/x-icon"},  // the system says image/vnd.microsoft.icon
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"m.WASM", "application/wasm"},
      {"archive.tar.gz", "application/gzip"},
      {"README", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},  // only the last segment counts
      {"x.no-such-extension", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(ServeWebTest, PathsAndTypes) {
  struct Case {
    std::string_view path;
    unsigned status;
    std::string_view type;
    std::string body;
  };
  // The index names the control port wherever it is served.
  const std::string index = R"(<!doctype html><meta name="knb-control-port" content="4242"><title>fixture</title>
)";
  const std::string unknown = R"({"error":"unknown endpoint"})";
  // Three outcomes are covered: a path naming an embedded file gets its type by extension, the API
  // and docs prefixes get a JSON 404, and the rest fall back to the page with a charset. /api
  // without a closing slash and /API/x miss the case-sensitive prefix, so they get the page.
  const Case cases[] = {
      {"/", 200, "text/html", index},  // from the extension, no charset
      {"/index.html", 200, "text/html", index},
      {"/library/anything", 200, "text/html; charset=utf-8", index},  // the page's own path
      {"/assets/index-FXQcpJnS.css", 200, "text/css", "body{color:red}\n"},
      {"//favicon.ico", 200, "image/x-icon", std::string("\0\0\1\0icon", 8)},
      {"/assets/MIXED.Case.WASM", 200, "application/wasm", "wasm"},
      {"/manifest.webmanifest", 200, "application/manifest+json", R"({"name":"x"})"},
      {"/api/nothing", 404, "application/json", unknown},
      {"/api/run/", 404, "application/json", unknown},
      {"/docs/", 404, "application/json", unknown},
      {"/docsify", 404, "application/json", unknown},  // only the first four bytes count
      {"/api", 200, "text/html; charset=utf-8", index},
      {"/API/x", 200, "text/html; charset=utf-8", index},
      {"/assets%2Findex-FXQcpJnS.css", 200, "text/html; charset=utf-8", index},  // not decoded
  };
  for (const Case& c : cases) {
    Response response = serve_web(fixture(), c.path, 4242);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

TEST(ServeWebTest, WithoutAPageEveryOtherPathSaysSo) {
  const WebDist none(api_test::no_page_files());
  for (std::string_view path : {"/", "/index.html", "/library/x", "/favicon.ico"}) {
    Response response = serve_web(none, path, 4242);
    EXPECT_EQ(response.status, 404u) << path;
    EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "web UI not built yet");
  }
  // The API prefix is decided before the absence of a page matters, so a client still gets JSON
  // here.
  EXPECT_EQ(serve_web(none, "/api/x", 4242).body, R"({"error":"unknown endpoint"})");
}

TEST(ServeWebTest, TheControlPortGoesIntoItsEmptySlotOnly) {
  // 37923 lands between the quotes of the empty content attribute, and the text after it is
  // untouched.
  EXPECT_EQ(with_control_port(R"(<meta name="knb-control-port" content=""><p>)", 37923),
            R"(<meta name="knb-control-port" content="37923"><p>)");
  // A page without the slot, or with it filled already, is answered as it is.
  for (std::string_view page : {"<title>x</title>", R"(<meta name="knb-control-port" content="1">)", ""})
    EXPECT_EQ(with_control_port(page, 37923), page);
}

}  // namespace
}  // namespace api
