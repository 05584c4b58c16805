// api::WebDist: a table of page files built into the program, looked up by path, and the media
// type of a file by its extension. The local API serves the page from it to browsers, and the
// desktop window serves the same table under its own scheme.
//
//   std::optional<WebDist::Entry> entry = api::web_page().get("assets/app.js");
//   if (entry) send(entry->bytes(), api::content_type_for(entry->path));   // "text/javascript"
//
// The tables themselves are made at build time by knb_embed_files (cmake/EmbedFiles.cmake).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace api {

class WebDist {
 public:
  struct Entry {
    std::string_view path;  // relative to the page's build folder, "/"-separated, no leading "/"
    const char* begin;
    const char* end;
    std::string_view bytes() const { return {begin, static_cast<size_t>(end - begin)}; }
  };

  // `entries` sorted by path in byte order, unique, and alive for as long as the table is used.
  explicit WebDist(std::span<const Entry> entries) : entries_(entries) {}

  // The entry whose path is exactly `path` once every "\" in it is read as "/" (bytes compared,
  // case-sensitive), or none.
  std::optional<Entry> get(std::string_view path) const;
  // The bytes of get(path).
  std::optional<std::string_view> bytes_of(std::string_view path) const;

  std::span<const Entry> entries() const { return entries_; }

 private:
  std::span<const Entry> entries_;
};

// What the page answers for a request path (the URI's path as it came, not percent-decoded,
// without the query), wherever it is served: the HTTP fallback, the window's own scheme.
//  - the file at the path without its leading "/"s ("index.html" for none), with the content
//    type of its extension;
//  - 404 {"error":"unknown endpoint"} (JSON) when that text begins with "api/" or "docs";
//  - the page's index.html as "text/html; charset=utf-8", so that the page can serve its own
//    in-page paths;
//  - 404 "web UI not built yet" (plain text) when there is no page.
struct PageAnswer {
  unsigned status = 200;
  std::string_view content_type;
  std::string_view body;  // the file's bytes, or a static text
};
// `files`: the page's file at a relative path ("assets/app.js"), if any.
PageAnswer answer_page_path(const std::function<std::optional<std::string_view>(std::string_view)>& files,
                            std::string_view path);
PageAnswer answer_page_path(const WebDist& page, std::string_view path);

// The files of web/dist at build time (an empty table when the page was not built). Defined by
// the knb_web_page target.
const WebDist& web_page();

// The media type for a file path by the extension of its last segment (the text after the last
// "."), matched without regard to case; one table for the page and the bundle resources. The
// types of the files they commonly hold are fixed ("text/html" for html and htm,
// "text/javascript" for js, "image/x-icon" for ico, "text/x-yaml" for yml and yaml, "text/plain"
// for txt and log, "audio/wav" for wav, ...); other extensions get the system's registered type;
// "application/octet-stream" when there is no extension or no registered type.
std::string_view content_type_for(std::string_view path);

}  // namespace api
