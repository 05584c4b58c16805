// The resource routes: the files a bundle holds besides its button.yml (icons, pictures, the
// scripts its command uses).
//
//   GET  /api/resource?id=&folder=&file=[&t=]     the file's bytes, Content-Type by its extension
//   POST /api/resource/upload?id=&folder=&file=   multipart/form-data -> {"file": last name stored}
//
// GET takes the token in the Authorization header or as `t`, since the page shows resource icons
// with plain image loads, and answers its own errors in plain text: 400 "invalid file" (a name
// holding "/", "\" or ".."), 400 "invalid path" (the path leads out of the library once "." and
// ".." are applied, or once its links are followed), 404 "not found" (anything that is not a
// readable regular file), 413 "too large" (over 5 MiB). A file is served with
// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox": whatever it holds,
// it runs nothing on the API's origin.
//
// POST takes the header only and answers JSON: 400 "invalid file" (the query's name), 400
// "Error parsing `multipart/form-data` request" when a part cannot be read (the body limit
// included), 413 "file too large (5 MB cap)" for a part over 5 MiB, 400 with store::put_resource's
// text ("unknown button", a write error), 400 "no file field" when no part was stored. With
// `file` "*" (the default) each part is stored under its own file name (store::upload_name), or
// "upload.bin"; otherwise every part goes to `file` and the last one wins. Each part is received
// into an unnamed file and then replaces the named one in one step: a refused part leaves
// nothing behind, and two uploads to one name never mix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"

namespace api {

struct ResourceQuery {
  std::string id;
  std::string folder;
  std::string file;
  std::optional<std::string> t;
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.defaulted("folder", folder);
    m.required("file", file);
    m.optional("t", t);
  }
};

struct ResourceUploadQuery {
  std::string id;
  std::string folder;
  std::string file = "*";
  template <class Members>
  void members(Members& m) {
    m.required("id", id);
    m.defaulted("folder", folder);
    m.defaulted("file", file);
  }
};

asio::awaitable<Response> get_resource(const ApiState& state, Request& request);
asio::awaitable<Response> post_resource_upload(const ApiState& state, Request& request);

}  // namespace api
