#include "platform/desktop/page_files.h"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

const std::map<std::string, std::string, std::less<>> kFiles = {
    {"index.html", "<html>"},
    {"assets/app.js", "js"},
    {"assets/app.CSS", "css"},
    {"favicon.ico", "ico"},
};

std::optional<std::string_view> lookup(std::string_view path) {
  auto found = kFiles.find(path);
  if (found == kFiles.end()) return std::nullopt;
  return std::string_view(found->second);
}

TEST(PageFiles, ServesFilesAndFallsBackLikeTheServer) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "text/html", "<html>"},
      {"/index.html", 200, "text/html", "<html>"},
      {"/assets/app.js", 200, "text/javascript", "js"},
      {"/assets/app.CSS", 200, "text/css", "css"},
      {"//favicon.ico", 200, "image/x-icon", "ico"},
      {"/library/anything", 200, "text/html; charset=utf-8", "<html>"},
      {"/assets%2Fapp.js", 200, "text/html; charset=utf-8", "<html>"},
      {"/api", 200, "text/html; charset=utf-8", "<html>"},
      {"/api/nothing", 404, "application/json", R"({"error":"unknown endpoint"})"},
      {"/docsify", 404, "application/json", R"({"error":"unknown endpoint"})"},
  };
  for (const Case& c : cases) {
    PageResponse response = resolve_page_request(lookup, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

TEST(PageFiles, WithoutThePageEveryOtherPathSaysSo) {
  auto empty = [](std::string_view) { return std::optional<std::string_view>(); };
  PageResponse response = resolve_page_request(empty, "/");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "web UI not built yet");
  EXPECT_EQ(resolve_page_request(empty, "/api/x").body, R"({"error":"unknown endpoint"})");
}

TEST(PageFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("a/b.JS"), "text/javascript");
  EXPECT_EQ(content_type_for("x.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("x.unknownext"), "application/octet-stream");
}

}  // namespace
}  // namespace platform
